// Advisory locks on files that other processes see too (flock on POSIX systems, LockFileEx on
// Windows), and the mark that ties a temporary name to the process that made it, so that a
// clean-up can tell a leftover of a process that ended from a name another running copy is
// still using.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // filesystem that has no locks the lock is given without keeping anyone out. A link (or
  // junction), a folder or anything else but a file at `path` is never opened through: the
  // error then wraps ErrNotALockFile and names the path.
  // kKept: on Windows nobody can remove the file while it is held (a lock held for a whole
  // process's life, whose folder a removal of everything in it should not wait on).
  enum class Removal { kAllowed, kKept };
  static Result<std::optional<LockFile>> Take(const std::string& path, Wait wait,
                                              Removal removal = Removal::kAllowed);
  // Locks `key` of the lock file `path`, which any number of keys share: each key is one byte
  // of it, far past its end, picked by the key's text, so that no file is made per key and
  // holders of two keys keep each other out only when these fall on one byte (by chance, one in
  // 2^62). Each LockFile holds its key through an opening of its own, so two holders in one
  // process keep each other out too. Otherwise as Take; on Windows nobody can remove the file
  // while a key of it is held, elsewhere a file that a holder's waiter finds replaced is opened
  // and locked afresh.
  static Result<std::optional<LockFile>> TakeKey(const std::string& path, std::string_view key,
                                                 Wait wait);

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
  // The whole file, or the one byte at `key_at`.
  static Result<std::optional<LockFile>> TakeAt(const std::string& path, Wait wait, Removal removal,
                                                std::optional<std::uint64_t> key_at);
  void Release();

  std::string path_;
  std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE's value; -1 when holding nothing
  bool keeps_out_ = true;
};

// What a lock file's place holds when it is no file of its own (see LockFile::Take).
const Error& ErrNotALockFile();

// The 16 lower-case hexadecimal digits that end every temporary name this program makes: the
// first 8 name this process (a lock it holds for its life in OwnersDir()), the other 8 are
// random. Until the process has an owners folder its names carry the mark 00000000, which no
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
// Looks at the 16 hexadecimal digits `name` ends with. Without an owners folder every mark
// reads as running.
Maker MakerOf(std::string_view name);

// Gives this process its owners folder, the folder that holds the processes' locks: "owners" in
// the program's data root, handed down by the code that composes the program before it makes
// any temporary name, so that every copy sharing a library shares it, whatever temporary folder
// each was given. The folder is made when missing. The first usable folder given is kept for the
// process's life; a later call only checks the folder it is given. Fails, naming the folder and
// saying why, when it cannot be used (a link, another user's, no folder, on a filesystem without
// locks): the process then has none, and leftovers of ended processes cannot be told from names
// still in use, so they stay.
Status UseOwnersDir(const std::string& dir);

// The owners folder this process uses; empty when it has none.
std::string OwnersDir();

// The marks of the processes whose locks show, now, that they have ended.
std::vector<std::uint32_t> EndedProcesses();

// Removes the lock files of the processes of `ended` (as EndedProcesses gave them) from the
// folder that holds them; their names then read as kUnknown. A clean-up takes `ended` before it
// looks at any name and forgets them once it has dealt with their names: a process that ends
// while the clean-up runs may have had names looked at while it still ran, so its lock file
// stays, and its names still read as an ended process's at the next clean-up.
void ForgetEndedProcesses(const std::vector<std::uint32_t>& ended);

}  // namespace wadwick::base
