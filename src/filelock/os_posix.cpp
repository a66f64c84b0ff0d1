// File locks on POSIX systems: flock on the lock file.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "filelock/os.h"

namespace wadwick::filelock::internal {

namespace {

// No lock file can be made there, so no other process can replace the file beside it either.
bool CannotHoldFiles(int err) {
  return err == ENOENT || err == ENOTDIR || err == EACCES || err == EPERM || err == EROFS;
}

// The filesystem keeps no locks (some network and FUSE ones): the in-process lock is all
// there is, as before locks across processes existed.
bool NoLocksHere(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL; }

}  // namespace

base::Result<Guard::Handle> LockFile(const std::string& lock_path) {
  for (;;) {
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (CannotHoldFiles(errno)) return Guard::kNoHandle;
      return base::Fail(base::PathError("open", lock_path, errno));
    }
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int err = errno;
      ::close(fd);
      if (NoLocksHere(err)) return Guard::kNoHandle;
      return base::Fail(base::PathError("flock", lock_path, err));
    }
    // A lock file removed (with its folder, by a reset) while this process waited for it is no
    // longer the one the next process opens: lock the file that is there now instead (or none,
    // when its folder went too).
    struct stat held {};
    struct stat now {};
    if (::fstat(fd, &held) != 0 || (::stat(lock_path.c_str(), &now) == 0 &&
                                    held.st_dev == now.st_dev && held.st_ino == now.st_ino)) {
      return static_cast<Guard::Handle>(fd);
    }
    ::close(fd);
  }
}

void UnlockFile(Guard::Handle handle) {
  // Closing the only descriptor of the open file releases its lock.
  ::close(static_cast<int>(handle));
}

}  // namespace wadwick::filelock::internal

#endif  // _WIN32
