// One lock per file path, for files that are loaded, changed and saved whole (state.json,
// config.toml, a WAD's files) and for folders whose files are changed together (the sessions
// folder, the status-bar store): holding it across the load, the change and the save keeps two
// tasks from losing each other's change, whether they run in this process or in two copies of
// the program started at once.
//
// A lock is two locks taken in order: an in-process one per path, then an advisory lock of the
// operating system (flock on POSIX systems, LockFileEx on Windows) on the lock file
// "<path>.lock" beside the file or folder, which other processes see. The lock file is created
// when missing and left in place afterwards (removing it would let a waiting process lock a
// file nobody else opens); it holds nothing, and whoever lists a folder that holds one must
// skip it. Things locked by name rather than beside a file of their own (the WADs) are keys of
// one shared lock file instead (LockKey), which leaves nothing per name behind. The lock files
// live on the operating system's filesystem, whatever filesystem interface the caller reads and
// writes through.
//
// Hold a lock only for a load-change-save, never across a prompt or a download: another copy
// of the program waits for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/lockfile.h"

namespace wadwick::filelock {

// Holds the lock of one path until destroyed.
class Guard {
 public:
  Guard(Guard&&) noexcept;
  Guard& operator=(Guard&&) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

  struct Slot;
  struct Taking;

 private:
  friend struct Taking;
  explicit Guard(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  void Release();

  std::shared_ptr<Slot> slot_;
  // The other processes' lock; none where no lock file can be made.
  std::optional<base::LockFile> file_;
};

// Waits for the lock of `path` (paths are compared after lexical cleaning, and without regard
// to case where the filesystem ignores it). Taking a lock that the calling thread already holds
// would wait forever, so it fails at once instead with "<path>: already locked by this thread".
//
// When the folder that would hold the lock file does not exist, or cannot take files, only
// the in-process lock is taken: there is no file there that another process could change. A
// writer that is about to create that folder creates it before it locks. Anything else that
// keeps the lock file from being locked fails the lock, naming the lock file; a link (or
// junction) in its place is never opened through (see base::LockFile::Take).
base::Result<Guard> Lock(const std::string& path);

// The same without waiting: none at once while anyone holds the lock, this thread included.
base::Result<std::optional<Guard>> TryLock(const std::string& path);

// The lock of `key` in the lock file `lock_file`, which many keys share (base::LockFile::TakeKey):
// for things that are locked by name and should leave no file of their own behind. The same
// rules as Lock otherwise (one lock per file and key in this process, keys compared as given),
// but only a missing folder (made by the writer before it locks) leaves the in-process lock
// alone: anything else that keeps the file from being locked, a file in the folder's place
// too, fails the lock, naming the key and the lock file.
base::Result<Guard> LockKey(const std::string& lock_file, std::string_view key);
base::Result<std::optional<Guard>> TryLockKey(const std::string& lock_file, std::string_view key);

// The lock file of `path`: the cleaned path followed by ".lock".
std::string LockFileOf(const std::string& path);

// ---- Ending the process ----
// Every lock is held for one load-change-save, so while a lock is held something is being
// written. A process ends only after those writes.

// The locks of this process held now or being waited for: the load-change-saves under way.
int LocksInUse();

// From now on no load-change-save begins in this process: a thread that holds no lock waits
// for ever on its next one (a thread that holds one still takes the others its change needs).
// Returns once no lock is in use, so that the process can end with nothing half-written. For
// the last moment of a process, after everything it means to write has been written.
void EndLocking();

}  // namespace wadwick::filelock
