// The operating system's filesystem on POSIX systems.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/fs.h"
#include "base/path.h"

namespace wadwick::base {

namespace {

// Builds "op from to: reason" from errno; ENOENT is wrapped in ErrNotExist so callers can test for
// a missing name, while any other error stays a plain error. For example, renaming a missing file
// a to b gives "rename a b: " plus the errno text, wrapping ErrNotExist.
Error LinkError(std::string_view op, const std::string& from, const std::string& to, int err) {
  std::string text = std::string(op) + " " + from + " " + to + ": " + ErrnoText(err);
  if (err == ENOENT) return Error::Wrap(ErrNotExist(), text);
  return Error::New(text);
}

// The name is the last part of `path`, not anything stat reports. The mode keeps only the
// permission, set-id and sticky bits (07777); the file's kind goes into the three flags instead.
FileInfo InfoFrom(const std::string& path, const struct stat& st) {
  FileInfo fi;
  fi.name = Base(path);
  fi.size = static_cast<std::uint64_t>(st.st_size);
  fi.mode = st.st_mode & 07777;
  fi.is_dir = S_ISDIR(st.st_mode);
  fi.is_regular = S_ISREG(st.st_mode);
  fi.is_symlink = S_ISLNK(st.st_mode);
  // Whole seconds plus nanoseconds, cast to system_clock's own duration, which truncates when that
  // clock counts in coarser steps than nanoseconds.
  fi.mod_time = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // st_dev and st_ino together identify one file on the system, so two paths with equal pairs name
  // the same file.
  fi.device = static_cast<std::uint64_t>(st.st_dev);
  fi.file_id = static_cast<std::uint64_t>(st.st_ino);
  return fi;
}

// Owns the descriptor: the destructor closes it unless Close already has. After Close, fd_ is -1
// and Write, Sync and Close each fail with "already closed".
class PosixWritable : public WritableFile {
 public:
  PosixWritable(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWritable() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Status Write(std::string_view data) override {
    if (fd_ < 0) return Fail(Error::New("write " + path_ + ": file already closed"));
    // write may take only part of the data: with 10 bytes, a write of 4 leaves 6 for the next
    // turn. EINTR retries the same call.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(PathError("write", path_, errno));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  Status Sync() override {
    if (fd_ < 0) return Fail(Error::New("sync " + path_ + ": file already closed"));
    if (::fsync(fd_) != 0) return Fail(PathError("sync", path_, errno));
    return {};
  }
  Status Close() override {
    if (fd_ < 0) return Fail(Error::New("close " + path_ + ": file already closed"));
    int rc = ::close(fd_);
    // Cleared before rc is checked, so a failed close never leads to a second close of a number
    // the system may have reused. EINTR counts as success and is not retried.
    fd_ = -1;
    if (rc != 0 && errno != EINTR) return Fail(PathError("close", path_, errno));
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

class PosixReadable : public ReadableFile {
 public:
  PosixReadable(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadable() override { ::close(fd_); }
  // One read, so it may return fewer than n bytes; 0 means end of file.
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t k = ::read(fd_, buf, n);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return Fail(PathError("read", path_, errno));
      return static_cast<std::size_t>(k);
    }
  }
  // Loops until n bytes or end of file, so a short count means only that the end was reached:
  // asking 100 bytes where 30 remain past `offset` gives 30. pread leaves the offset that Read
  // uses where it was.
  Result<std::size_t> ReadAt(std::uint64_t offset, char* buf, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      ssize_t k = ::pread(fd_, buf + done, n - done, static_cast<off_t>(offset + done));
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return Fail(PathError("read", path_, errno));
      if (k == 0) break;
      done += static_cast<std::size_t>(k);
    }
    return done;
  }
  Result<std::uint64_t> Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Fail(PathError("stat", path_, errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

 private:
  int fd_;
  std::string path_;
};

class PosixFS : public FileSystem {
 public:
  Result<std::string> ReadFile(const std::string& path) override {
    auto f = Open(path);
    if (!f) return Fail(f.error());
    return ReadAll(**f);
  }

  // Close runs even when Write failed, so the descriptor is always freed; a write error is
  // reported ahead of a close error. Create truncates an existing file, and `mode` applies only to
  // a file it makes.
  Status WriteFile(const std::string& path, std::string_view data, FileMode mode) override {
    auto f = Create(path, mode);
    if (!f) return Fail(f.error());
    auto w = (*f)->Write(data);
    auto c = (*f)->Close();
    if (!w) return w;
    return c;
  }

  Result<std::unique_ptr<WritableFile>> CreateExclusive(const std::string& path,
                                                        FileMode mode) override {
    // O_EXCL fails with EEXIST whenever anything is at `path`, a link too, dangling or not;
    // O_CLOEXEC keeps child programs from inheriting the descriptor.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return Fail(PathError("open", path, errno));
    return std::unique_ptr<WritableFile>(new PosixWritable(fd, path));
  }

  Result<std::unique_ptr<WritableFile>> Create(const std::string& path, FileMode mode) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return Fail(PathError("open", path, errno));
    return std::unique_ptr<WritableFile>(new PosixWritable(fd, path));
  }

  Result<std::unique_ptr<ReadableFile>> Open(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(PathError("open", path, errno));
    return std::unique_ptr<ReadableFile>(new PosixReadable(fd, path));
  }

  Result<FileInfo> Stat(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Fail(PathError("stat", path, errno));
    return InfoFrom(path, st);
  }

  Result<FileInfo> Lstat(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Fail(PathError("lstat", path, errno));
    return InfoFrom(path, st);
  }

  // lstat, so a link is found as the link itself rather than what it points at.
  Result<std::string> NameInFolder(const std::string& path) override {
    // These folders tell letter cases apart: a name found is spelt as asked.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Fail(PathError("lstat", path, errno));
    return Base(path);
  }

  // stat follows links, so a link to a folder counts as one. Parents are made first by recursion:
  // for a/b/c where only a exists, a/b is made, then a/b/c. Each folder made gets `mode`, less the
  // process's umask.
  Status MkdirAll(const std::string& path, FileMode mode) override {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return Fail(PathError("mkdir", path, ENOTDIR));
    }
    std::string parent = Dir(path);
    if (parent != path && parent != "." && parent != "/") {
      if (auto s = MkdirAll(parent, mode); !s) return s;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
      int err = errno;
      // mkdir failed, but another process may have made the folder in between; that still counts
      // as success.
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
      return Fail(PathError("mkdir", path, err));
    }
    return {};
  }

  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override {
    return SortedByName(ListDir(path));
  }

  // Entries come in the order the system lists them; ReadDir sorts them.
  Result<std::vector<DirEntry>> ListDir(const std::string& path) override {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return Fail(PathError("open", path, errno));
    std::vector<DirEntry> out;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry de;
      de.name = name;
      // Most filesystems say each entry's kind in the listing itself; only those that do not
      // cost a look at each entry.
      if (e->d_type != DT_UNKNOWN) {
        de.is_dir = e->d_type == DT_DIR;
        de.is_regular = e->d_type == DT_REG;
        de.is_symlink = e->d_type == DT_LNK;
      } else if (struct stat st; ::lstat(Join(path, name).c_str(), &st) == 0) {
        de.is_dir = S_ISDIR(st.st_mode);
        de.is_regular = S_ISREG(st.st_mode);
        de.is_symlink = S_ISLNK(st.st_mode);
      }
      out.push_back(std::move(de));
    }
    ::closedir(d);
    return out;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    // rename replaces an existing `to` in one step; a missing `from` or `to` folder gives an error
    // wrapping ErrNotExist.
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail(LinkError("rename", from, to, errno));
    return {};
  }

  Status Remove(const std::string& path) override {
    if (::unlink(path.c_str()) == 0) return {};
    // unlink's error is kept unless rmdir shows that the path is a folder.
    int err = errno;
    if (::rmdir(path.c_str()) == 0) return {};
    // rmdir of a file says ENOTDIR; any other answer means the path is a folder, and its error
    // ("directory not empty") is the one that explains the failure.
    if (errno != ENOTDIR) err = errno;
    return Fail(PathError("remove", path, err));
  }

  Status RemoveAll(const std::string& path) override {
    std::error_code ec;
    // remove_all removes a link itself without following it; a path already missing counts as
    // success.
    std::filesystem::remove_all(ToFsPath(path), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Fail(PathError("remove", path, ec.value()));
    }
    return {};
  }

  Status Chmod(const std::string& path, FileMode mode) override {
    if (::chmod(path.c_str(), mode) != 0) return Fail(PathError("chmod", path, errno));
    return {};
  }

  Status SyncDir(const std::string& path) override {
    // Flushing the folder makes the names created, renamed or removed in it survive a crash.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(PathError("open", path, errno));
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    // EINVAL and ENOTSUP (a filesystem without folder flushes) are reported too: whether that
    // matters is the caller's choice.
    if (rc != 0) return Fail(PathError("sync", path, err));
    return {};
  }
};

}  // namespace

// One PosixFS per process, built on the first call; C++ makes that first build safe when threads
// race to it.
FileSystem& OSFileSystem() {
  static PosixFS fs;
  return fs;
}

std::shared_ptr<FileSystem> OSFileSystemPtr() {
  // The deleter does nothing, so owners of the pointer never destroy the static object.
  return std::shared_ptr<FileSystem>(&OSFileSystem(), [](FileSystem*) {});
}

}  // namespace wadwick::base

#endif  // !_WIN32
