// The operating system's half of a file lock, one implementation per platform.
#pragma once

#include <string>

#include "base/error.h"
#include "filelock/filelock.h"

namespace wadwick::filelock::internal {

// Opens (creating when missing) and locks the lock file `lock_path`, waiting while another
// process holds it. kNoHandle, and no error, when the file cannot exist there (its folder is
// missing, read-only or not a folder) or the filesystem has no locks.
base::Result<Guard::Handle> LockFile(const std::string& lock_path);
// Unlocks and closes a handle LockFile gave.
void UnlockFile(Guard::Handle handle);

}  // namespace wadwick::filelock::internal
