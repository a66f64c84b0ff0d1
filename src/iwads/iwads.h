// The IWAD store: game data files (DOOM2, FREEDOOM2, ...) copied into the IWAD folder and
// registered by name, file name and SHA-256 in state.json's `iwads` list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "state/state.h"

namespace wadwick::iwads {

using state::IWADEntry;

// The IWAD name of a file: its base name without the extension (from the last "." on, unless
// that "." is the first character), upper-cased. "doom2.wad" gives "DOOM2".
std::string CanonicalName(std::string_view filename);

// A path FindPath gives for a registration.
struct Found {
  std::string path;
  bool found = false;
};

// A registration whose file is not in the IWAD folder: nothing can be played with it until
// the file is imported again or the IWAD removed.
struct MissingFile {
  std::string name;  // the registered IWAD name
  std::string path;  // where its file belongs

  bool operator==(const MissingFile&) const = default;
};

// The registrations of `entries` whose file `iwads_dir` lacks, in their order: a look at each
// file, and no lock, so that a window's read may make it. Only a file seen missing counts: a
// look that fails says nothing, and a file name that cannot lie in the folder (a hand-edited
// state.json) names no file to look for.
std::vector<MissingFile> MissingFiles(base::FileSystem& fs, const std::string& iwads_dir,
                                      const std::vector<IWADEntry>& entries);

class Manager {
 public:
  // `fs` serves every file operation, `iwads_dir` is the IWAD folder and `state_file` the path
  // of state.json. Nothing is cached: every operation loads state.json afresh.
  Manager(std::shared_ptr<base::FileSystem> fs, std::string iwads_dir, std::string state_file);

  // Copies the file into the IWAD folder under its own base name and registers it, replacing a
  // registration of the same IWAD name (compared without regard to case). The copy is hashed
  // while it is written, goes to a temporary file in the folder and replaces the target only
  // when complete, under state.json's lock together with the registration, so a failed import
  // leaves an earlier file and its registration as they were, and of two imports of one file the
  // later is the one registered. A source that already is the file in the folder (by identity, not
  // by spelling) is only hashed and registered.
  base::Result<IWADEntry> Import(const std::string& source_path) const;

  // Finishes what imports cut short (the program killed between replacing a file and saving
  // its registration) left: a file that holds the new copy gets its registration. Imports that
  // another running copy of the program is making are left alone, and so are those whose maker
  // cannot be told until their note is old enough to be a leftover (fsutil::IsLeftover). Only
  // complete notes are read. Returns what it could not mend, and each registration whose file is
  // missing, one text each.
  std::vector<std::string> RecoverInterrupted() const;

  // The registrations in their stored order.
  base::Result<std::vector<IWADEntry>> List() const;

  // Deletes the registered file and unregisters every entry of the name. A file that is
  // already gone is no obstacle; a name that is not registered fails with
  // "iwads.Remove: <name> not registered".
  base::Status Remove(const std::string& name) const;

  // The IWAD folder joined with the file name of the first registration of `name`; found false
  // (and no error) when there is none. Whether the file exists is not checked.
  base::Result<Found> FindPath(const std::string& name) const;

  const std::string& iwads_dir() const { return iwads_dir_; }

 private:
  std::shared_ptr<base::FileSystem> fs_;
  std::string iwads_dir_;
  std::string state_file_;
};

Manager New(std::shared_ptr<base::FileSystem> fs, std::string iwads_dir, std::string state_file);

}  // namespace wadwick::iwads
