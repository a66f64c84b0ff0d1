// Status bars: small add-on WADs (widescreen status-bar graphics) loaded last on the engine's
// command line. They live in one folder, the store; this package holds the built-in list of
// downloadable ones, the import of a user's file into the store, and the choice of which one a
// launch loads.
//
// A status-bar choice is a text: empty leaves it to the defaults, "none" in any letter case
// means no status bar, anything else names a file of the store (a bare file name). The WAD's
// own choice (or a session's) wins over the defaults per IWAD, per engine and global, in that
// order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "platform/platform.h"

namespace wadwick::statusbar {

// The choice that means no status bar, in any letter case.
inline constexpr std::string_view kStatusBarNone = "none";
// True for the choice that means no status bar.
inline bool IsNone(std::string_view choice) { return base::EqualFold(choice, kStatusBarNone); }

// One row of the built-in list.
struct CatalogEntry {
  std::string name;            // the file name in the store: a bare file name
  std::string title;           // display title
  std::string iwad;            // the IWAD it is meant for; no built-in row sets it
  std::string url;             // https download address
  std::string sha256;          // expected digest of the file, 64 lower-case hex digits
  std::int64_t size_hint = 0;  // the file's size in bytes, shown before the download

  bool operator==(const CatalogEntry&) const = default;
};

// The built-in list as compiled into the program (TOML, rows under [[entry]]).
std::string_view CatalogText();

// The built-in list's rows in order, parsed anew on every call.
base::Result<std::vector<CatalogEntry>> Catalog();
// The same over any text in the built-in list's format.
base::Result<std::vector<CatalogEntry>> ParseCatalog(std::string_view text);

// True for a name that may be a file of the store: base::IsSafePathElement (not empty, not "."
// or "..", no separator, no ':' and no control character).
bool IsBareFileName(std::string_view name);

// True for a choice that can be stored: empty, "none" in any case, or a bare file name.
bool IsValidChoice(std::string_view choice);

// True when the choice `choice` loads the store file `bar`: the two name one file as the file
// system tells names apart (on Windows in any letter case). The empty choice and "none" name no
// file.
bool ChoiceNames(std::string_view choice, std::string_view bar);

// Copies a user's .wad, .pk3 or .pk7 file into the store under its own file name (its case
// kept) and returns that name. Importing the same bytes again succeeds; different bytes under
// a name the store already holds are refused, also when two imports (of this program or of
// two copies of it) race: the store's lock is held from the look at the stored file to the
// write. The write is atomic, so a failure never leaves a truncated file in the store.
base::Result<std::string> ImportFile(base::FileSystem& fs, const platform::Paths& paths,
                                     const std::string& source);

struct Resolution {
  std::string path;      // absolute path of the store file; empty when none applies
  bool applied = false;  // whether a status bar is to be loaded

  bool operator==(const Resolution&) const = default;
};

// Which store file a launch loads. A WAD's own choice that names a missing file is an error; a
// default that does is skipped, and the launch goes on without a status bar.
base::Result<Resolution> Resolve(const std::string& per_wad, const std::string& per_iwad,
                                 const std::string& per_engine, const std::string& global,
                                 const platform::Paths& paths, base::FileSystem& fs);

}  // namespace wadwick::statusbar
