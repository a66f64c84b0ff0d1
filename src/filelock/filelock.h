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

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/lockfile.h"

namespace wadwick::filelock {

struct WorkState;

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
  Guard(std::shared_ptr<Slot> slot, std::shared_ptr<WorkState> work)
      : slot_(std::move(slot)), work_(std::move(work)) {}
  void Release();

  std::shared_ptr<Slot> slot_;
  // The other processes' lock; none where no lock file can be made.
  std::optional<base::LockFile> file_;
  // The work the lock was taken for (see Work), and whether it was got (not only asked for).
  std::shared_ptr<WorkState> work_;
  bool held_ = false;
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

// ---- Waits for other processes, and work given up ----
// Another copy of the program may hold a lock for long: it is in the middle of a change, or it
// was stopped or hangs. A blocking lock tries the other processes' lock first and waits only
// once that is refused, so a wait for another process is known as one (a wait for a holder in
// this process never is). A piece of work (a change a window queued) runs through Work, which
// says what it waits for and lets it be given up while it has not begun to write.

// A lock that another process holds and that is waited for: the lock file, and the key (empty
// for a lock of the whole file, as Lock takes).
struct Waited {
  std::string lock_file;
  std::string key;
  bool operator==(const Waited&) const = default;
};

// A wait for another process's lock under way in this process, and since when; `work` tells
// whether it is a piece of work's (see Work), which Work::WaitingFor tells of too.
struct OtherWait {
  Waited waited;
  std::chrono::steady_clock::time_point since;
  bool work = false;
};

// Every wait for another process's lock under way in this process now, the oldest first,
// whoever waits: work or not (a task's load-change-save of state.json or config.toml, the
// start-up clean-up), given up or not. A window shows from it what it waits for.
std::vector<OtherWait> WaitsNow();

// What a lock asked for by work that was given up fails with.
const base::Error& ErrGivenUp();

// A handle on one piece of work; copies share it. Safe to use from any thread.
class Work {
 public:
  Work();

  // Runs `fn` on the calling thread as this work, unless the work was given up: then `fn` does
  // not run and the result is false. The locks the thread takes meanwhile are the work's.
  bool Run(const std::function<void()>& fn) const;

  // The lock of another process the work waits for now; none while it waits for none.
  std::optional<Waited> WaitingFor() const;
  // Whether it holds a lock now: it is then in the middle of a load-change-save.
  bool Writing() const;
  bool GivenUp() const;

  // Gives the work up unless it is writing (then false: it is left to finish). From then on it
  // writes nothing: it does not run, any lock it asks for fails with ErrGivenUp (one it gets
  // after a wait that cannot be cut short is let go at once), and a lock it waits for no longer
  // counts in LocksInUse, so that the process can end without waiting for it.
  bool GiveUp();

 private:
  std::shared_ptr<WorkState> state_;
};

// ---- Ending the process ----
// Every lock is held for one load-change-save, so while a lock is held something is being
// written. A process ends only after those writes.

// The locks of this process held now or being waited for: the load-change-saves under way. The
// waits of work given up are none of them.
int LocksInUse();

// From now on no load-change-save begins in this process: a thread that holds no lock waits
// for ever on its next one (a thread that holds one still takes the others its change needs).
// Returns once no lock is in use, so that the process can end with nothing half-written (the
// waits of work given up are not waited for). For the last moment of a process, after
// everything it means to write has been written.
void EndLocking();

}  // namespace wadwick::filelock
