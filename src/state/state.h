// state.json: the program's own inventory of installed engine versions (and which one is
// current), registered IWADs and cataloged WADs. Only the program writes it, as JSON. Files of
// older schema versions are migrated on load, with a one-time backup of the old bytes.
//
// Writers go through Update, which holds the file's lock (filelock: across threads and across
// copies of the program) over the load, the change and the save, so two tasks changing the file
// at once (an engine install beside an Add WAD) both keep their change. Save takes the same lock
// for its own run. Load takes none: every write replaces the file whole, so a reader sees one
// version or the next, and a window's read never waits for another copy's change.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace wadwick::state {

inline constexpr int kCurrentSchemaVersion = 2;

struct EngineInstall {
  std::string version;       // the release version
  std::string installed_at;  // UTC, RFC 3339
  std::string path;          // the installation folder

  bool operator==(const EngineInstall&) const = default;
};

struct EngineState {
  // Absent is written as null, present and empty as [].
  std::optional<std::vector<EngineInstall>> versions;
  std::string current;  // the version launched when a request names none; may be empty

  bool operator==(const EngineState&) const = default;
};

struct IWADEntry {
  std::string name;      // upper case, such as DOOM2
  std::string filename;  // the file's name inside the IWAD folder
  std::string sha256;    // lower-case hex

  bool operator==(const IWADEntry&) const = default;
};

struct WadEntry {
  std::string name;            // the catalog name
  std::string dir;             // the folder of the WAD's files
  std::string sha256_archive;  // of the archive it came from; may be empty

  bool operator==(const WadEntry&) const = default;
};

struct State {
  int schema_version = 0;
  std::map<std::string, EngineState> engines;  // by exact engine id
  // Absent is written as null, present and empty as [].
  std::optional<std::vector<IWADEntry>> iwads;
  std::vector<WadEntry> wads;
  std::string last_update_check;  // written only when not empty

  bool operator==(const State&) const = default;

  // Creates the engine's entry when absent; replaces a record with exactly the same version
  // text in place, else appends. `current` is left alone.
  void AddInstall(const std::string& engine_id, const EngineInstall& install);
  // Drops the engine's records of that exact version and empties `current` when it names it;
  // the entry stays even when emptied. An unknown engine changes nothing.
  void RemoveInstall(const std::string& engine_id, const std::string& version);
  // Creates the engine's entry when absent and sets `current` (installed or not).
  void SetCurrent(const std::string& engine_id, const std::string& version);

  // Names compare without regard to case. Add replaces the first entry of the same name in
  // its place (taking the new spelling), else appends; Remove drops every entry of the name.
  void AddIWAD(const IWADEntry& entry);
  void RemoveIWAD(const std::string& name);
  std::optional<IWADEntry> FindIWAD(const std::string& name) const;
  void AddWad(const WadEntry& entry);
  void RemoveWad(const std::string& name);
  std::optional<WadEntry> FindWad(const std::string& name) const;
};

// Loads the file without waiting for any lock. A missing file gives an empty record at the
// current version and writes nothing. An older file is migrated; when its lock is free at once,
// its bytes are kept once as "<path>.bak.<old version>" and it is rewritten, else it stays as it
// is until the next Update migrates and rewrites it so. A file newer than this build is refused
// (the error tests as migrate::ErrFutureVersion()).
base::Result<State> Load(base::FileSystem& fs, const std::string& path);

// Saves the record (normalised on a copy) atomically with mode 644, creating the folder. A file
// of an older schema that it replaces is kept once as its backup, as Load keeps it.
base::Status Save(base::FileSystem& fs, const std::string& path, const State& state);

// Loads the file, applies `change` and saves the result, all under the file's lock; returns
// the saved record. An error from `change` is returned as it is and nothing is saved. `change`
// must not save this same file (that fails rather than waiting for itself); a Load in it reads
// the file as it was before the change.
base::Result<State> Update(base::FileSystem& fs, const std::string& path,
                           const std::function<base::Status(State&)>& change);

// The text Save writes for `state` (after its normalisation).
std::string Encode(const State& state);

}  // namespace wadwick::state
