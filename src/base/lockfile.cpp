#include "base/lockfile.h"

#include <fmt/format.h>

#ifdef _WIN32
// windows.h must come first.
#include <windows.h>

#include "base/win.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <atomic>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/path.h"

namespace wadwick::base {

namespace {

#ifdef _WIN32

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// False once the file has been removed: a holder removes it while others may already wait on
// it, and a lock on a removed file keeps nobody out of the file now at the path.
bool StillThere(HANDLE h) {
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof(info))) return true;
  return !info.DeletePending;
}

#else

bool SameIdentity(int fd, const std::string& path) {
  struct stat held;
  struct stat now;
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &now) != 0) return false;
  return held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

#endif

// How often a lock file that vanished under a waiter is opened again before giving up; each
// round needs another holder to remove the file, so this is never reached in practice.
constexpr int kReopenAttempts = 1000;

// A lock taken through a link would lock (or make) whatever the link points at, and lock
// nothing that other copies of the program open under the lock file's name.
Error NotALockFile(const std::string& path, std::string_view what) {
  return Error::Wrap(ErrNotALockFile(),
                     fmt::format("the lock file {} is {}; a lock is never taken through it "
                                 "(remove it to go on)",
                                 path, what));
}

}  // namespace

const Error& ErrNotALockFile() {
  static const Error e = Error::New("not a lock file");
  return e;
}

Result<std::optional<LockFile>> LockFile::Take(const std::string& path, Wait wait,
                                               Removal removal) {
  return TakeAt(path, wait, removal, std::nullopt);
}

Result<std::optional<LockFile>> LockFile::TakeKey(const std::string& path, std::string_view key,
                                                  Wait wait) {
  // FNV-1a: the same byte for the same key in every process and every build. 62 bits keep the
  // byte within what every system's locks reach; keys that meet by chance only wait on each
  // other.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return TakeAt(path, wait, Removal::kKept, h & ((std::uint64_t{1} << 62) - 1));
}

Result<std::optional<LockFile>> LockFile::TakeAt(const std::string& path, Wait wait,
                                                 Removal removal,
                                                 std::optional<std::uint64_t> key_at) {
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
#ifdef _WIN32
    // Shared for deletion so that a holder can remove the file while others wait on it.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (removal == Removal::kAllowed) share |= FILE_SHARE_DELETE;
    // The link itself is opened, never what it points at.
    HANDLE h =
        CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
        // A folder or junction in the file's place refuses the open too.
        const DWORD attrs = GetFileAttributesW(Widen(path).c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
          return Fail(NotALockFile(path, "a link"));
        }
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
          return Fail(NotALockFile(path, "not a file"));
        }
        // A file being removed refuses new opens until its last handle closes, and one that
        // someone opened for removal refuses those that do not share it.
        if (attempt + 1 < kReopenAttempts) {
          Sleep(1);
          continue;
        }
      }
      return Fail(WinPathError("open", path, code));
    }
    BY_HANDLE_FILE_INFORMATION opened{};
    if (GetFileInformationByHandle(h, &opened) &&
        (opened.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      CloseHandle(h);
      return Fail(NotALockFile(path, (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                                         ? "a link"
                                         : "not a file"));
    }
    OVERLAPPED ov{};
    const std::uint64_t at = key_at.value_or(0);
    ov.Offset = static_cast<DWORD>(at & 0xffffffffULL);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK;
    if (wait == Wait::kTry) flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (!LockFileEx(h, flags, 0, 1, 0, &ov)) {
      const DWORD code = GetLastError();
      // As on the other systems, a filesystem without locks keeps nobody out.
      if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) {
        return std::optional<LockFile>(
            LockFile(path, reinterpret_cast<std::intptr_t>(h), /*keeps_out=*/false));
      }
      CloseHandle(h);
      if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
        return std::optional<LockFile>();
      }
      return Fail(WinPathError("lock", path, code));
    }
    if (!StillThere(h)) {
      CloseHandle(h);
      continue;
    }
    return std::optional<LockFile>(LockFile(path, reinterpret_cast<std::intptr_t>(h)));
#else
    (void)removal;  // removing a file never waits for its holders here
    // The link itself is never followed: a dangling one would make its target (anywhere), and
    // either kind locks nothing the other copies lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      const int err = errno;
      struct stat there;
      if (err == ELOOP && ::lstat(path.c_str(), &there) == 0 && S_ISLNK(there.st_mode)) {
        return Fail(NotALockFile(path, "a link"));
      }
      return Fail(PathError("open", path, err));
    }
    if (struct stat opened; ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      return Fail(NotALockFile(path, "not a file"));
    }
    int rc;
    if (key_at) {
      // A lock of the opening, not of the process (as flock's is): closing another opening of
      // the file in this process leaves it, and two openings keep each other out.
      struct flock range {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      range.l_start = static_cast<off_t>(*key_at);
      range.l_len = 1;
      do {
        rc = ::fcntl(fd, wait == Wait::kTry ? F_OFD_SETLK : F_OFD_SETLKW, &range);
      } while (rc != 0 && errno == EINTR);
    } else {
      int op = LOCK_EX | (wait == Wait::kTry ? LOCK_NB : 0);
      do {
        rc = ::flock(fd, op);
      } while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
      const int err = errno;
      // A filesystem without locks (some network and FUSE ones) cannot keep other processes
      // out; the caller goes on as the only one there, as it would have without locks.
      if (err == ENOLCK || err == ENOTSUP || err == EOPNOTSUPP || err == EINVAL) {
        return std::optional<LockFile>(LockFile(path, fd, /*keeps_out=*/false));
      }
      ::close(fd);
      if (err == EWOULDBLOCK || err == EAGAIN || err == EACCES) return std::optional<LockFile>();
      return Fail(PathError(key_at ? "fcntl" : "flock", path, err));
    }
    if (!SameIdentity(fd, path)) {
      ::close(fd);
      continue;
    }
    return std::optional<LockFile>(LockFile(path, fd));
#endif
  }
  return Fail(Error::New(fmt::format("lock {}: the file keeps being replaced", path)));
}

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, -1)),
      keeps_out_(other.keeps_out_) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
    keeps_out_ = other.keeps_out_;
  }
  return *this;
}

LockFile::~LockFile() { Release(); }

void LockFile::Release() {
  if (handle_ == -1) return;
#ifdef _WIN32
  CloseHandle(AsHandle(handle_));
#else
  ::close(static_cast<int>(handle_));
#endif
  handle_ = -1;
}

void LockFile::RemoveAndRelease() {
  if (handle_ == -1) return;
#ifdef _WIN32
  (void)DeleteFileW(Widen(path_).c_str());
#else
  (void)::unlink(path_.c_str());
#endif
  Release();
}

namespace {

constexpr std::size_t kMarkDigits = 8;
constexpr std::string_view kLockSuffix = ".lock";

std::uint32_t Random32() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<std::uint32_t>(rng());
}

// Makes the folder of the processes' lock files when missing and checks that it is this user's
// own real folder; why not, when it is not.
Status MakeOwnersDir(const std::string& dir) {
  auto refuse = [&dir](std::string_view why) {
    return Fail(Error::New(fmt::format("the owners folder {} {}", dir, why)));
  };
  // Its parent is the data root, made as every other part of the program makes it.
  if (auto st = OSFileSystem().MkdirAll(Dir(dir), 0755); !st) {
    return refuse(fmt::format("cannot be made: {}", st.error().Message()));
  }
#ifdef _WIN32
  if (!CreateDirectoryW(WidePath(dir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return refuse(
        fmt::format("cannot be made: {}", WinPathError("mkdir", dir, GetLastError()).Message()));
  }
  // A link or junction in its place could lead elsewhere.
  const DWORD attrs = GetFileAttributesW(WidePath(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    return refuse(
        fmt::format("cannot be read: {}", WinPathError("stat", dir, GetLastError()).Message()));
  }
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return refuse("is a link");
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return refuse("is not a folder");
#else
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return refuse(fmt::format("cannot be made: {}", PathError("mkdir", dir, errno).Message()));
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    return refuse(fmt::format("cannot be read: {}", PathError("lstat", dir, errno).Message()));
  }
  if (S_ISLNK(st.st_mode)) return refuse("is a link");
  if (!S_ISDIR(st.st_mode)) return refuse("is not a folder");
  if (st.st_uid != ::getuid()) return refuse("belongs to another user");
  // Others must not plant or take away the locks that tell which processes run.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return refuse(fmt::format("is open to other users and cannot be closed: {}",
                              PathError("chmod", dir, errno).Message()));
  }
#endif
  return {};
}

std::string LockName(std::uint32_t id) { return fmt::format("{:08x}{}", id, kLockSuffix); }

struct Owner {
  std::uint32_t id = 0;
  std::optional<LockFile> lock;
  std::string dir;
};

// Set once, when a usable folder is first given, and kept to the very end of the process: its
// lock is what tells others it still runs. Until then names carry no mark and no other
// process's mark can be told.
std::atomic<const Owner*> this_process{nullptr};

const Owner& ThisProcess() {
  static const Owner none;
  const Owner* owner = this_process.load(std::memory_order_acquire);
  return owner != nullptr ? *owner : none;
}

std::optional<std::uint32_t> ParseMark(std::string_view digits) {
  if (digits.size() != kMarkDigits) return std::nullopt;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  std::uint32_t id = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), id, 16);
  return id;
}

Maker MakerOfMark(std::uint32_t id, const std::string& dir) {
  if (id == 0 || id == ThisProcess().id) return Maker::kRunning;
  const std::string path = Join(dir, LockName(id));
  auto there = Exists(OSFileSystem(), path);
  if (!there) return Maker::kRunning;
  if (!*there) return Maker::kUnknown;
  auto taken = LockFile::Take(path, LockFile::Wait::kTry);
  if (!taken || !*taken || !(*taken)->keeps_others_out()) return Maker::kRunning;
  return Maker::kEnded;
}

}  // namespace

std::string OwnedRandomPart() { return fmt::format("{:08x}{:08x}", ThisProcess().id, Random32()); }

Maker MakerOf(std::string_view name) {
  if (name.size() < 2 * kMarkDigits) return Maker::kUnknown;
  std::string_view tail = name.substr(name.size() - 2 * kMarkDigits);
  auto id = ParseMark(tail.substr(0, kMarkDigits));
  if (!id || !ParseMark(tail.substr(kMarkDigits))) return Maker::kUnknown;
  if (*id == 0 || *id == ThisProcess().id) return Maker::kRunning;
  const std::string& dir = ThisProcess().dir;
  if (dir.empty()) return Maker::kRunning;
  return MakerOfMark(*id, dir);
}

Status UseOwnersDir(const std::string& dir) {
  static std::mutex mu;
  std::lock_guard<std::mutex> hold(mu);
  if (auto st = MakeOwnersDir(dir); !st) return st;
  if (this_process.load(std::memory_order_acquire) != nullptr) return {};
  auto owner = std::make_unique<Owner>();
  for (int attempt = 0; attempt < 16 && !owner->lock; ++attempt) {
    std::uint32_t id = Random32();
    if (id == 0) continue;
    auto taken =
        LockFile::Take(Join(dir, LockName(id)), LockFile::Wait::kTry, LockFile::Removal::kKept);
    if (!taken) {
      return Fail(Error::New(
          fmt::format("the owners folder {} takes no lock: {}", dir, taken.error().Message())));
    }
    if (!*taken) continue;  // another running process has this mark
    // Without locks a running process's mark would read as ended.
    if (!(*taken)->keeps_others_out()) {
      return Fail(
          Error::New(fmt::format("the owners folder {} is on a filesystem without locks", dir)));
    }
    owner->id = id;
    owner->lock = std::move(*taken);
  }
  if (!owner->lock) {
    return Fail(Error::New(fmt::format("the owners folder {} has no free mark left", dir)));
  }
  owner->dir = dir;
  this_process.store(owner.release(), std::memory_order_release);
  return {};
}

std::string OwnersDir() { return ThisProcess().dir; }

std::vector<std::uint32_t> EndedProcesses() {
  std::vector<std::uint32_t> out;
  const std::string& dir = ThisProcess().dir;
  if (dir.empty()) return out;
  auto entries = OSFileSystem().ReadDir(dir);
  if (!entries) return out;
  for (const DirEntry& e : *entries) {
    std::string_view name = e.name;
    if (name.size() != kMarkDigits + kLockSuffix.size() || !name.ends_with(kLockSuffix)) continue;
    auto id = ParseMark(name.substr(0, kMarkDigits));
    if (id && MakerOfMark(*id, dir) == Maker::kEnded) out.push_back(*id);
  }
  return out;
}

void ForgetEndedProcesses(const std::vector<std::uint32_t>& ended) {
  const std::string& dir = ThisProcess().dir;
  if (dir.empty()) return;
  for (std::uint32_t id : ended) {
    if (id == 0 || id == ThisProcess().id) continue;
    // Taken again: a mark that a starting process took over since runs now.
    auto taken = LockFile::Take(Join(dir, LockName(id)), LockFile::Wait::kTry);
    if (taken && *taken && (*taken)->keeps_others_out()) (*taken)->RemoveAndRelease();
  }
}

}  // namespace wadwick::base
