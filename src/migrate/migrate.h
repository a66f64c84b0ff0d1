// Upgrading a decoded record from an older schema version to the current one, one step at a
// time, and keeping a one-time backup of the file as it was.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/fs.h"

namespace wadwick::migrate {

// "file schema version is newer than this Wadwick build", wrapped by Apply.
const base::Error& ErrFutureVersion();

// A migration chain for one record type R. Built once, then only read: Apply may run on
// several threads at once.
template <typename R>
class Chain {
 public:
  // Turns a record of the version it is registered for into one of a later version.
  using Step = std::function<base::Result<R>(R)>;

  // `current` is the version the program writes; `version_of` reads a record's version (0 for
  // a record that carries none).
  Chain(int current, std::function<int(const R&)> version_of)
      : current_(current), version_of_(std::move(version_of)) {}

  // Registers the step from version `from`; a second step for the same version replaces it.
  Chain& Add(int from, Step step) {
    steps_[from] = std::move(step);
    return *this;
  }

  int Current() const { return current_; }

  // The record at the current version and whether any step ran.
  base::Result<std::pair<R, bool>> Apply(R record) const {
    int version = version_of_(record);
    if (version > current_) {
      return base::Fail(
          base::Errorf("{}: got {}, supported up to {}", ErrFutureVersion(), version, current_));
    }
    if (version == current_) return std::pair<R, bool>(std::move(record), false);
    while (version < current_) {
      auto it = steps_.find(version);
      if (it == steps_.end()) {
        return base::Fail(base::Errorf("migrate: no step from version {}", version));
      }
      auto next = it->second(std::move(record));
      if (!next) {
        return base::Fail(base::Errorf("migrate {}->{}: {}", version, version + 1, next.error()));
      }
      int next_version = version_of_(*next);
      if (next_version <= version) {
        return base::Fail(base::Errorf("migrate: step from {} did not advance version", version));
      }
      record = std::move(*next);
      version = next_version;
    }
    return std::pair<R, bool>(std::move(record), true);
  }

 private:
  int current_;
  std::function<int(const R&)> version_of_;
  std::map<int, Step> steps_;
};

// "<path>.bak.<old_version>".
std::string BackupName(const std::string& path, int old_version);

// Writes `raw`, the file's bytes as they were read, to BackupName(path, old_version) with mode
// 644, creating its folder, by the atomic write: a backup cut short anywhere is whole or absent.
// A backup that exists already is left untouched, but for an empty one where `raw` is not:
// what an earlier build cut short between making the file and writing it, which holds nothing
// to keep. The caller holds the lock of the file backed up, which every writer of its backups
// holds. Returns the backup's path and whether it was written now.
base::Result<std::pair<std::string, bool>> WriteBackup(base::FileSystem& fs,
                                                       const std::string& path,
                                                       std::string_view raw, int old_version);

}  // namespace wadwick::migrate
