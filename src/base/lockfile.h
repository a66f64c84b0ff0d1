// Advisory locks on files that other processes see too (flock on POSIX systems, LockFileEx on
// Windows), and the mark that ties a temporary name to the process that made it, so that a
// clean-up can tell a leftover of a process that ended from a name another running copy is
// still using.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wadwick::base {

// An exclusive lock on one file, held until the object goes (or the process ends, however it
// ends). The lock file is created when missing; the handle is not passed on to child programs.
class LockFile {
 public:
  enum class Wait { kBlock, kTry };

  // Locks `path`, whose folder must exist. kBlock waits for another holder to let go; kTry
  // gives none at once instead. A file that a holder removed while this call waited for it is
  // opened and locked afresh, so two callers never both hold "the" lock of a path. On a
  // filesystem that has no locks the lock is given without keeping anyone out.
  // kKept: on Windows nobody can remove the file while it is held (a lock held for a whole
  // process's life, whose folder a removal of everything in it should not wait on).
  enum class Removal { kAllowed, kKept };
  static Result<std::optional<LockFile>> Take(const std::string& path, Wait wait,
                                              Removal removal = Removal::kAllowed);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  // Lets go; the file stays.
  ~LockFile();

  const std::string& path() const { return path_; }
  // False when the filesystem has no locks, so that holding this keeps nobody out.
  bool keeps_others_out() const { return keeps_out_; }
  // Removes the file while still holding it, then lets go.
  void RemoveAndRelease();

 private:
  LockFile(std::string path, std::intptr_t handle, bool keeps_out = true)
      : path_(std::move(path)), handle_(handle), keeps_out_(keeps_out) {}
  void Release();

  std::string path_;
  std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE's value; -1 when holding nothing
  bool keeps_out_ = true;
};

// The 16 lower-case hexadecimal digits that end every temporary name this program makes: the
// first 8 name this process (a lock it holds for its life in OwnersDir()), the other 8 are
// random. When the process cannot take that lock its names carry the mark 00000000, which no
// clean-up ever treats as ended.
std::string OwnedRandomPart();

// What is known of the process that made a temporary name.
enum class Maker {
  // Running (this process too), or it cannot be told.
  kRunning,
  // Its lock shows that it has ended.
  kEnded,
  // The name carries no mark, or one of no process that registered and was not forgotten since:
  // a name made before names carried marks, or one whose maker ended long ago.
  kUnknown,
};
// Looks at the 16 hexadecimal digits `name` ends with.
Maker MakerOf(std::string_view name);

// The folder that holds the processes' locks, made when missing: "owners" in the program's
// per-user data folder, found by the same rules as the program's data root (XDG_DATA_HOME when
// it is an absolute path, else ~/.local/share/wadwick; on Windows the local application-data
// folder's wadwick), read once per process. Every copy of the program that shares a library
// shares it, whatever temporary folder each was given. Empty when it cannot be made or is not
// this user's own folder (a link, another user's, or on a filesystem without locks): names
// then carry no mark and no other process's mark can be told.
std::string OwnersDir();

// Removes the lock files of processes that have ended from the folder that holds them; their
// names then read as kUnknown.
void ForgetEndedProcesses();

}  // namespace wadwick::base
