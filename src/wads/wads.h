// The per-WAD catalog record (`wads/<name>.toml` under the configuration root) and the catalog
// name under which a WAD's record, its folder of files and its sessions meet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "codec/toml.h"
#include "platform/platform.h"
#include "profiles/profile.h"

namespace wadwick::wads {

// The per-WAD file format version this build writes.
inline constexpr std::int64_t kCurrentSchemaVersion = 1;

// Where the WAD came from.
struct Source {
  std::string kind;    // the WAD source that fetched it: "local", "http" or "idgames"
  std::string url;     // the address or path it came from
  std::string sha256;  // lower-case hex digest of the fetched archive

  bool operator==(const Source&) const = default;
};

// How to launch the WAD.
struct LaunchSpec {
  std::string engine;          // engine id
  std::string engine_version;  // a pinned version; empty: the current one
  std::string iwad;
  std::optional<std::int64_t> complevel;  // DSDA-Doom's compatibility level
  std::vector<std::string> extra_args;
  // The WAD's own status-bar choice: empty for the defaults, "none" in any case for none, else
  // a file of the status-bar store.
  std::string status_bar;

  bool operator==(const LaunchSpec&) const = default;
};

struct Metadata {
  std::int64_t schema_version = kCurrentSchemaVersion;
  std::string name;  // the catalog name, as CanonicalName gives it
  std::string title;
  std::vector<std::string> authors;
  std::string author;
  std::string year;
  std::string description;
  Source source;
  LaunchSpec launch;
  // The WAD's files in load order, relative to its folder; always written, an empty list too.
  std::vector<std::string> files;
  // The map to start on: empty, "<map>" or "<episode> <map>".
  std::string warp;
  // Gameplay settings laid over the profile's.
  std::optional<profiles::Gameplay> gameplay;
  // Raw engine lines that replace the profile's for that engine id.
  std::map<std::string, profiles::EngineOverride> engine_overrides;

  // The resolved profile with this WAD's own settings laid over it: each gameplay field the
  // file sets wins, and the file's raw lines replace the profile's whole raw text for that
  // engine id. Nothing else of the profile changes.
  profiles::Profile ApplyOverrides(const profiles::Profile& profile) const;

  bool operator==(const Metadata&) const = default;
};

// The longest catalog name. The files and folders named after a WAD add to its name (".toml",
// a session's "-<n>.toml", the commit's ".<name>.incoming-<16 random digits>"), and each must
// still fit in the longest file name (base::kMaxNameBytes), also for a WAD file whose own name
// is as long as a file name can be.
inline constexpr std::size_t kMaxNameLength = 228;

// Turns an address, a path (of any platform) or a file name into a catalog name: the last path
// element without one known archive or WAD extension, cut at " - ", lower-cased, with every
// character other than a-z and 0-9 turned into "-" and runs of "-" collapsed and trimmed, and
// cut to kMaxNameLength (a "-" it then ends in dropped too).
// Can be empty (for a name of accented or non-Latin letters only): see RequireName.
std::string CanonicalName(std::string_view input);

// The distinct error of an input that gives an empty catalog name.
const base::Error& ErrEmptyName();

// CanonicalName, refusing an empty result. Every caller that makes a folder or file from the
// name must come through here: an empty name would make the WAD's folder the whole `wads`
// folder, which a later removal of the WAD would delete.
base::Result<std::string> RequireName(std::string_view input);

// The launch section's table, shared with the files that embed it (a session's snapshot):
// `engine` and `iwad` always, the other keys only when set.
void EncodeLaunch(const LaunchSpec& launch, codec::TomlTable& table);
// Reads the launch keys present in `table` into `launch`; a value of the wrong type fails.
base::Status DecodeLaunch(const codec::TomlReader& table, LaunchSpec& launch);

// Reads a per-WAD file. Unknown keys are ignored; a schema_version of 0 (absent) becomes the
// current one, a newer one fails.
base::Result<Metadata> Load(base::FileSystem& fs, const std::string& path);

// Writes the record as TOML in field order, leaving out empty optional keys, creating the
// folder (0755). The file is replaced atomically with mode 0644, so a failed write keeps the
// previous record rather than a truncated one.
base::Status Save(base::FileSystem& fs, const std::string& path, const Metadata& metadata);

// The TOML text Save writes; fails only on keys that would be written alike (see
// codec::EncodeToml).
base::Result<std::string> Encode(const Metadata& metadata);

// The per-WAD keys that the library sets on their own: `warp`, and `statusbar` of the launch
// table.
enum class Field { kWarp, kStatusBar };

// The per-WAD text with one field set to `value` (empty removes the key), changing only that
// key's line: the user's comments, the layout and keys this program does not know stay byte for
// byte. A value the text already holds gives the text unchanged. Fails when the text does not
// parse as a per-WAD file, or when the key stands where it cannot be changed alone (see
// codec::SetTomlKey); `source` names the text in errors.
base::Result<std::string> SetField(std::string_view text, const std::string& source, Field field,
                                   const std::string& value);

// Changes the per-WAD file of the WAD `name` in any letter case (FindWADFile) under the WAD's
// lock (LockWAD, which other copies of the program take too), held from the read to the write,
// once what a change of the WAD cut short left is finished or undone (LockToChange, whose
// failures are returned as they are): `change` gets the file's text and gives the new text,
// which replaces the file atomically (mode 0644) unless it is the same. A missing file is an
// error ("wads.Load <path>: ..."); an error of `change` is returned as it is.
base::Status Edit(base::FileSystem& fs, const platform::Paths& paths, const std::string& name,
                  const std::function<base::Result<std::string>(const std::string&)>& change);

// Decodes per-WAD TOML text; `source` (normally the path) names it in error messages.
base::Result<Metadata> Parse(std::string_view text, const std::string& source);

}  // namespace wadwick::wads
