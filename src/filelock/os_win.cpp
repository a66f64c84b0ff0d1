// File locks on Windows: LockFileEx on the lock file.
#ifdef _WIN32

#include <windows.h>

#include "base/win.h"
#include "filelock/os.h"

namespace wadwick::filelock::internal {

namespace {

// No lock file can be made there, so no other process can replace the file beside it either;
// a lock file that a reset is deleting right now cannot be opened either.
bool CannotHoldFiles(DWORD code) {
  return code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND || code == ERROR_DIRECTORY ||
         code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT;
}

// The filesystem keeps no locks: the in-process lock is all there is.
bool NoLocksHere(DWORD code) {
  return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION;
}

}  // namespace

base::Result<Guard::Handle> LockFile(const std::string& lock_path) {
  // Shared for deletion too, so that a reset can remove the folder around a lock file that
  // another copy of the program holds for a moment.
  HANDLE h = CreateFileW(base::WidePath(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (CannotHoldFiles(code)) return Guard::kNoHandle;
    return base::Fail(base::WinPathError("open", lock_path, code));
  }
  // The first byte, exclusively; without LOCKFILE_FAIL_IMMEDIATELY this waits for the holder.
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    DWORD code = GetLastError();
    CloseHandle(h);
    if (NoLocksHere(code)) return Guard::kNoHandle;
    return base::Fail(base::WinPathError("lock", lock_path, code));
  }
  return reinterpret_cast<Guard::Handle>(h);
}

void UnlockFile(Guard::Handle handle) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  OVERLAPPED at{};
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
}

}  // namespace wadwick::filelock::internal

#endif  // _WIN32
