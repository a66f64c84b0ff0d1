// The filesystem interface most file access goes through, so that failure paths can be tested
// with a fault-injecting wrapper instead of permission tricks (tests run as root in CI).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace wadwick::base {

using FileMode = std::uint32_t;  // permission bits, as in 0644

// The platform's "does not exist" and "already exists" errors; every filesystem failure of that
// kind carries one of them in its chain ("open /x: no such file or directory").
const Error& ErrNotExist();
const Error& ErrExist();
inline bool IsNotExist(const Error& e) { return e.Is(ErrNotExist()); }
inline bool IsExist(const Error& e) { return e.Is(ErrExist()); }

// The C library's error number of a failed system call, carried (as a typed error) by every
// error made by PathError, for the few callers that must tell one reason from another.
struct SysErrno {
  int code = 0;
};

// "<op> <path>: <reason>" for a system call that failed with the C error number `err`,
// carrying SysErrno and, where that is the reason, ErrNotExist (ENOENT, ENOTDIR) or ErrExist
// (EEXIST, ENOTEMPTY).
Error PathError(std::string_view op, const std::string& path, int err);
// The C library's text for `err`, beginning in lower case ("no such file or directory").
std::string ErrnoText(int err);

struct FileInfo {
  std::string name;  // base name
  std::uint64_t size = 0;
  FileMode mode = 0;  // permission bits only
  bool is_dir = false;
  bool is_regular = false;
  bool is_symlink = false;
  std::chrono::system_clock::time_point mod_time;
  // The file's identity where the platform gives one (device and inode, or volume serial and
  // file index): two paths with equal, known identities name the same file. Both 0 when unknown.
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
};

// True when both infos carry a known identity and it is the same: the paths they were taken
// from name one file (through a link, a second hard link or another spelling of the path).
inline bool SameFile(const FileInfo& a, const FileInfo& b) {
  bool known = a.device != 0 || a.file_id != 0;
  return known && a.device == b.device && a.file_id == b.file_id;
}

struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool is_regular = false;
  bool is_symlink = false;
};

class WritableFile : public Writer {
 public:
  // Flushes the file's data to stable storage.
  virtual Status Sync() = 0;
  // Closes the file; a failure here can mean the data never reached the disk.
  virtual Status Close() = 0;
};

class ReadableFile : public Reader {
 public:
  // Reads up to `n` bytes at `offset` without moving the sequential position; fewer bytes than
  // asked only at the end of the file.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset, char* buf, std::size_t n) = 0;
  virtual Result<std::uint64_t> Size() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // Creates or truncates `path` and writes `data`; `mode` applies when the file is created.
  virtual Status WriteFile(const std::string& path, std::string_view data, FileMode mode) = 0;
  // Creates `path`, failing with ErrExist when anything is there already.
  virtual Result<std::unique_ptr<WritableFile>> CreateExclusive(const std::string& path,
                                                                FileMode mode) = 0;
  // Creates or truncates `path` for writing.
  virtual Result<std::unique_ptr<WritableFile>> Create(const std::string& path, FileMode mode) = 0;
  virtual Result<std::unique_ptr<ReadableFile>> Open(const std::string& path) = 0;
  // Follows links.
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  // Does not follow a final link.
  virtual Result<FileInfo> Lstat(const std::string& path) = 0;
  // The final element of `path` as its folder spells it, a final link not followed: where the
  // folder ignores letter case (as Windows' folders do), `path` may have found it under another
  // spelling.
  virtual Result<std::string> NameInFolder(const std::string& path) = 0;
  // Creates the folder and its missing parents with `mode` (0755 by convention).
  virtual Status MkdirAll(const std::string& path, FileMode mode) = 0;
  // The folder's entries (without "." and ".."), sorted by name in byte order.
  virtual Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
  // The same entries in the order the system lists them, for a look that needs no order: a
  // folder of thousands of entries is not sorted for it.
  virtual Result<std::vector<DirEntry>> ListDir(const std::string& path) { return ReadDir(path); }
  // Renames, replacing an existing target.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Removes a file or an empty folder.
  virtual Status Remove(const std::string& path) = 0;
  // Removes a tree; a missing path is success.
  virtual Status RemoveAll(const std::string& path) = 0;
  virtual Status Chmod(const std::string& path, FileMode mode) = 0;
  // Flushes a folder's entries (after a rename into it) to stable storage where the platform
  // can; a no-op where it has no such flush. A filesystem that cannot flush folders (some
  // network and FUSE ones) answers with the error number EINVAL or ENOTSUP in SysErrno.
  virtual Status SyncDir(const std::string& path) = 0;
};

// The operating system's filesystem (shared, stateless).
FileSystem& OSFileSystem();
std::shared_ptr<FileSystem> OSFileSystemPtr();

// Copies the file `from` to `to` (created or truncated with `mode`) through `fs`, streaming.
Status CopyFile(FileSystem& fs, const std::string& from, const std::string& to, FileMode mode);

// True when `path` exists (any kind of entry); errors other than "does not exist" are returned.
Result<bool> Exists(FileSystem& fs, const std::string& path);

// A listing sorted by name in byte order, as ReadDir gives it; a failure as it is.
Result<std::vector<DirEntry>> SortedByName(Result<std::vector<DirEntry>> listed);

}  // namespace wadwick::base
