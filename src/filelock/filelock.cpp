#include "filelock/filelock.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/fs.h"
#include "base/path.h"

#ifdef _WIN32
#include <windows.h>

#include "base/win.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wadwick::filelock {

struct Guard::Slot {
  std::mutex mu;
  std::atomic<std::thread::id> owner{};
};

// What one piece of work holds and waits for; every field under Usage().mu.
struct WorkState : std::enable_shared_from_this<WorkState> {
  bool given_up = false;
  int holding = 0;    // locks its thread holds
  int taking = 0;     // locks it has asked for and not got yet, counted as in use
  int uncounted = 0;  // locks it asked for before it was given up, no longer counted
  std::optional<Waited> waiting;
};

namespace {

// The locks in use in this process, and whether new ones may still be taken.
struct InUse {
  std::mutex mu;
  std::condition_variable changed;
  int count = 0;
  bool ended = false;
  // The waits for another process's lock under way, in the order they began (see WaitsNow).
  std::list<OtherWait> waits;
};
InUse& Usage() {
  static auto* usage = new InUse();  // used until the process ends
  return *usage;
}
// The locks the calling thread holds or waits for.
thread_local int held_here = 0;
// The work the calling thread runs (Work::Run), which holds it meanwhile; none outside one.
// A plain pointer: a thread-local that needs a destructor is not safe where threads end (with
// mingw-w64 the destructor runs after the thread's storage for it has been freed).
thread_local WorkState* working = nullptr;

base::Error GivenUpError(const std::string& what) {
  return base::Error::Wrap(ErrGivenUp(), fmt::format("{}: {}", what, ErrGivenUp().Message()));
}

// Counts a lock from the moment it is asked for: a taker that waits for another holder is a
// change under way too. Once locking has ended, a thread that holds no lock waits for ever.
// Gives the work the calling thread runs, which the lock belongs to; work given up asks for
// none.
base::Result<std::shared_ptr<WorkState>> BeginUse(const std::string& what) {
  InUse& u = Usage();
  std::unique_lock lock(u.mu);
  if (held_here == 0 && u.ended) {
    for (;;) u.changed.wait(lock);
  }
  if (working && working->given_up) return base::Fail(GivenUpError(what));
  ++u.count;
  ++held_here;
  if (working == nullptr) return nullptr;
  ++working->taking;
  return working->shared_from_this();
}

// Ends one use of the calling thread: `held` when the lock was got, not only asked for. What
// the work asked for before it was given up counts no more.
void EndUse(WorkState* work, bool held) {
  InUse& u = Usage();
  {
    std::lock_guard lock(u.mu);
    --held_here;
    if (work == nullptr) {
      --u.count;
    } else if (held) {
      --work->holding;
      --u.count;
    } else if (work->uncounted > 0) {
      --work->uncounted;
    } else {
      --work->taking;
      --u.count;
    }
  }
  u.changed.notify_all();
}

bool IsGivenUp(const WorkState* work) {
  if (work == nullptr) return false;
  std::lock_guard lock(Usage().mu);
  return work->given_up;
}

// The lock asked for was got: false when its work was given up meanwhile.
bool Hold(WorkState* work) {
  if (work == nullptr) return true;
  std::lock_guard lock(Usage().mu);
  if (work->given_up) return false;
  --work->taking;
  ++work->holding;
  return true;
}

// A wait for another process's lock, known to the work it is for (when any) and to WaitsNow,
// from its construction to its end.
class WaitForOther {
 public:
  WaitForOther(WorkState* work, Waited waited) : work_(work) {
    std::lock_guard lock(Usage().mu);
    if (work_ != nullptr) work_->waiting = waited;
    at_ = Usage().waits.insert(
        Usage().waits.end(),
        OtherWait{std::move(waited), std::chrono::steady_clock::now(), work_ != nullptr});
  }
  ~WaitForOther() {
    std::lock_guard lock(Usage().mu);
    if (work_ != nullptr) work_->waiting.reset();
    Usage().waits.erase(at_);
  }
  WaitForOther(const WaitForOther&) = delete;
  WaitForOther& operator=(const WaitForOther&) = delete;

 private:
  WorkState* work_;
  std::list<OtherWait>::iterator at_;
};

std::shared_ptr<Guard::Slot> SlotFor(const std::string& key) {
  static std::mutex registry_mu;
  // The program locks a handful of files, so slots are kept for the life of the process.
  static auto* registry = new std::map<std::string, std::shared_ptr<Guard::Slot>>();
  std::lock_guard<std::mutex> hold(registry_mu);
  auto& slot = (*registry)[key];
  if (!slot) slot = std::make_shared<Guard::Slot>();
  return slot;
}

// No lock file can be made beside the file: its folder is missing (a writer makes it before
// it locks), not a folder or read-only (or, on Windows, the lock file is being deleted by a
// reset). Then no other process can replace the file there either, and the in-process lock is
// all there is. Anything else standing in the lock file's place, a link above all, fails the
// lock: going on without it would let two copies of the program lose each other's changes.
bool NoLockFileHere(const std::string& lock_path, const base::Error& err) {
  if (err.Is(base::ErrNotALockFile())) return false;
  const std::string dir = base::Dir(lock_path);
#ifdef _WIN32
  const DWORD attrs = GetFileAttributesW(base::WidePath(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return true;
  if (attrs & FILE_ATTRIBUTE_READONLY) return true;
  return GetFileAttributesW(base::WidePath(lock_path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  return ::access(dir.c_str(), W_OK) != 0;
#endif
}

// The folder of a shared lock file is missing: the writer makes it before it locks when there
// is anything to lock, so nothing of its own lies there. Anything else that keeps the file from
// being locked (a file in the folder's place) fails the lock: the things locked by its keys lie
// elsewhere, and other copies could still change them.
bool NoFolderHere(const std::string& lock_path, const base::Error& err) {
  if (err.Is(base::ErrNotALockFile())) return false;
  auto there = base::Exists(base::OSFileSystem(), base::Dir(lock_path));
  return there && !*there;
}

using Taker = std::function<base::Result<std::optional<base::LockFile>>(base::LockFile::Wait)>;
using NoLockHere = bool (*)(const std::string& lock_path, const base::Error& err);

// The other processes' lock on `lock_path`: none (the outer optional) where `no_lock` says no
// lock file can be made, else what `take` gives. A folder that another writer makes between the
// open and the look at it is no reason to go on without the lock: the open is tried again.
base::Result<std::optional<std::optional<base::LockFile>>> TakeFileLock(
    const std::string& lock_path, const Taker& take, NoLockHere no_lock,
    base::LockFile::Wait wait) {
  constexpr int kAttempts = 100;
  for (int attempt = 1;; ++attempt) {
    auto taken = take(wait);
    if (taken) return std::optional<std::optional<base::LockFile>>(std::move(*taken));
    if (no_lock(lock_path, taken.error())) {
      return std::optional<std::optional<base::LockFile>>();
    }
    if (!base::IsNotExist(taken.error()) || attempt == kAttempts) return base::Fail(taken.error());
  }
}

}  // namespace

Guard::Guard(Guard&& other) noexcept
    : slot_(std::move(other.slot_)),
      file_(std::exchange(other.file_, std::nullopt)),
      work_(std::move(other.work_)),
      held_(std::exchange(other.held_, false)) {}

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = std::move(other.slot_);
    file_ = std::exchange(other.file_, std::nullopt);
    work_ = std::move(other.work_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

Guard::~Guard() { Release(); }

void Guard::Release() {
  // The other processes' lock first: this process's next holder takes it again at once.
  file_.reset();
  if (!slot_) return;
  slot_->owner.store(std::thread::id());
  slot_->mu.unlock();
  slot_.reset();
  EndUse(work_.get(), std::exchange(held_, false));
  work_.reset();
}

std::string LockFileOf(const std::string& path) { return base::Clean(path) + ".lock"; }

// One lock: the in-process one of `slot_key`, then the other processes' one on `lock_path`
// that `take` takes (the key `key` of it; empty for the whole file); `what` names it in errors.
struct Guard::Taking {
  static base::Result<std::optional<Guard>> Take(const std::string& slot_key,
                                                 const std::string& what,
                                                 const std::string& lock_path, std::string_view key,
                                                 const Taker& take, NoLockHere no_lock,
                                                 base::LockFile::Wait wait) {
    using base::LockFile;
    auto slot = SlotFor(slot_key);
    if (slot->owner.load() == std::this_thread::get_id()) {
      // A mutex its own thread holds must not be tried again.
      if (wait == LockFile::Wait::kTry) return std::optional<Guard>();
      return base::Fail(base::Errorf("{}: already locked by this thread", what));
    }
    auto work = BeginUse(what);
    if (!work) return base::Fail(work.error());
    if (wait == LockFile::Wait::kTry) {
      if (!slot->mu.try_lock()) {
        EndUse(work->get(), false);
        return std::optional<Guard>();
      }
    } else {
      slot->mu.lock();
    }
    slot->owner.store(std::this_thread::get_id());
    // From here the guard owns the slot, so a failure below releases it.
    Guard guard(std::move(slot), std::move(*work));
    if (IsGivenUp(guard.work_.get())) return base::Fail(GivenUpError(what));
    // Tried first: only a refusal tells that another process holds the lock, and this thread
    // then waits for that process, which may take long.
    auto taken = TakeFileLock(lock_path, take, no_lock, LockFile::Wait::kTry);
    if (wait == LockFile::Wait::kBlock && taken && taken->has_value() && !taken->value()) {
      WaitForOther waiting(guard.work_.get(), Waited{lock_path, std::string(key)});
      taken = TakeFileLock(lock_path, take, no_lock, LockFile::Wait::kBlock);
    }
    if (!taken) return base::Fail(base::Errorf("{}: lock: {}", what, taken.error()));
    if (taken->has_value()) {
      if (!taken->value()) return std::optional<Guard>();
      guard.file_ = std::move(*taken->value());
    }
    // Work given up while it waited writes nothing: what it got goes with the guard.
    if (!Hold(guard.work_.get())) return base::Fail(GivenUpError(what));
    guard.held_ = true;
    return std::optional<Guard>(std::move(guard));
  }
};

namespace {

Taker WholeFile(const std::string& lock_path) {
  return [lock_path](base::LockFile::Wait wait) { return base::LockFile::Take(lock_path, wait); };
}

Taker KeyOf(const std::string& lock_path, std::string_view key) {
  return [lock_path, key = std::string(key)](base::LockFile::Wait wait) {
    return base::LockFile::TakeKey(lock_path, key, wait);
  };
}

// A key's slot never meets a path's: no path holds a NUL.
std::string KeySlot(const std::string& lock_file, std::string_view key) {
  return base::FileNameKey(lock_file) + '\0' + std::string(key);
}

std::string KeyName(const std::string& lock_file, std::string_view key) {
  return fmt::format("{} in {}", key, lock_file);
}

base::Result<Guard> Blocking(base::Result<std::optional<Guard>> taken) {
  if (!taken) return base::Fail(taken.error());
  // Waiting gives a guard or an error; none would be a system's lock that refused to wait.
  if (!*taken) return base::Fail(base::Error::New("a lock that was waited for was refused"));
  return std::move(**taken);
}

}  // namespace

base::Result<Guard> Lock(const std::string& path) {
  const std::string lock_path = LockFileOf(path);
  return Blocking(Guard::Taking::Take(base::FileNameKey(base::Clean(path)), path, lock_path, "",
                                      WholeFile(lock_path), NoLockFileHere,
                                      base::LockFile::Wait::kBlock));
}

base::Result<std::optional<Guard>> TryLock(const std::string& path) {
  const std::string lock_path = LockFileOf(path);
  return Guard::Taking::Take(base::FileNameKey(base::Clean(path)), path, lock_path, "",
                             WholeFile(lock_path), NoLockFileHere, base::LockFile::Wait::kTry);
}

base::Result<Guard> LockKey(const std::string& lock_file, std::string_view key) {
  const std::string file = base::Clean(lock_file);
  return Blocking(Guard::Taking::Take(KeySlot(file, key), KeyName(file, key), file, key,
                                      KeyOf(file, key), NoFolderHere,
                                      base::LockFile::Wait::kBlock));
}

base::Result<std::optional<Guard>> TryLockKey(const std::string& lock_file, std::string_view key) {
  const std::string file = base::Clean(lock_file);
  return Guard::Taking::Take(KeySlot(file, key), KeyName(file, key), file, key, KeyOf(file, key),
                             NoFolderHere, base::LockFile::Wait::kTry);
}

const base::Error& ErrGivenUp() {
  static const base::Error e = base::Error::New("given up before it began to write");
  return e;
}

Work::Work() : state_(std::make_shared<WorkState>()) {}

bool Work::Run(const std::function<void()>& fn) const {
  if (GivenUp()) return false;
  // Restored however `fn` ends.
  struct Running {
    explicit Running(WorkState* work) : outer(std::exchange(working, work)) {}
    ~Running() { working = outer; }
    WorkState* outer;
  } running(state_.get());
  fn();
  return true;
}

std::optional<Waited> Work::WaitingFor() const {
  std::lock_guard lock(Usage().mu);
  return state_->waiting;
}

bool Work::Writing() const {
  std::lock_guard lock(Usage().mu);
  return state_->holding > 0;
}

bool Work::GivenUp() const { return IsGivenUp(state_.get()); }

bool Work::GiveUp() {
  InUse& u = Usage();
  {
    std::lock_guard lock(u.mu);
    if (state_->holding > 0) return false;
    if (state_->given_up) return true;
    state_->given_up = true;
    // What it asks for now no longer keeps the process from ending.
    u.count -= state_->taking;
    state_->uncounted += state_->taking;
    state_->taking = 0;
  }
  u.changed.notify_all();
  return true;
}

std::vector<OtherWait> WaitsNow() {
  InUse& u = Usage();
  std::lock_guard lock(u.mu);
  return {u.waits.begin(), u.waits.end()};
}

int LocksInUse() {
  InUse& u = Usage();
  std::lock_guard lock(u.mu);
  return u.count;
}

void EndLocking() {
  InUse& u = Usage();
  std::unique_lock lock(u.mu);
  u.ended = true;
  u.changed.wait(lock, [&] { return u.count == 0; });
}

}  // namespace wadwick::filelock
