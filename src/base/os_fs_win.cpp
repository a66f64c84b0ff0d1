// The operating system's filesystem on Windows, over the wide-character Win32 calls.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/path.h"
#include "base/win.h"

namespace wadwick::base {

namespace {

constexpr int kRenameAttempts = 50;  // 20 ms apart

Error LastError(std::string_view op, const std::string& path) {
  return WinPathError(op, path, GetLastError());
}

std::chrono::system_clock::time_point TimeFrom(const FILETIME& ft) {
  // FILETIME counts 100 ns steps since 1601-01-01; the clock counts from 1970-01-01.
  constexpr std::uint64_t kEpochDelta = 116444736000000000ULL;
  std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  auto since_1970 = std::chrono::nanoseconds((static_cast<std::int64_t>(t - kEpochDelta)) * 100);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_1970));
}

// Only symbolic links and junctions count as links; other reparse points (cloud placeholders,
// deduplicated files) are ordinary files and folders to the program.
bool IsLinkTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

DWORD ReparseTag(const std::string& path) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(WidePath(path).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                              nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fd.dwReserved0 : 0;
}

// Windows keeps no permission bits; as elsewhere in the program's view of it, a file is 0666
// (0444 when read-only) and a folder 0777 (0555).
FileMode ModeFrom(DWORD attrs) {
  bool dir = attrs & FILE_ATTRIBUTE_DIRECTORY;
  FileMode m = dir ? 0777 : 0666;
  if (attrs & FILE_ATTRIBUTE_READONLY) m &= ~0222u;
  return m;
}

FileInfo InfoFrom(const std::string& path, DWORD attrs, DWORD size_high, DWORD size_low,
                  const FILETIME& mtime, bool link) {
  FileInfo fi;
  fi.name = Base(path);
  fi.mode = ModeFrom(attrs);
  fi.is_symlink = link;
  fi.is_dir = !link && (attrs & FILE_ATTRIBUTE_DIRECTORY);
  fi.is_regular = !link && !fi.is_dir && !(attrs & FILE_ATTRIBUTE_DEVICE);
  fi.size = fi.is_dir ? 0 : (static_cast<std::uint64_t>(size_high) << 32) | size_low;
  fi.mod_time = TimeFrom(mtime);
  return fi;
}

class WinWritable : public WritableFile {
 public:
  WinWritable(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinWritable() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Status Write(std::string_view data) override {
    if (h_ == INVALID_HANDLE_VALUE)
      return Fail(Error::New("write " + path_ + ": file already closed"));
    while (!data.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
      DWORD n = 0;
      if (!WriteFile(h_, data.data(), chunk, &n, nullptr)) return Fail(LastError("write", path_));
      data.remove_prefix(n);
    }
    return {};
  }
  Status Sync() override {
    if (h_ == INVALID_HANDLE_VALUE)
      return Fail(Error::New("sync " + path_ + ": file already closed"));
    if (!FlushFileBuffers(h_)) return Fail(LastError("sync", path_));
    return {};
  }
  Status Close() override {
    if (h_ == INVALID_HANDLE_VALUE)
      return Fail(Error::New("close " + path_ + ": file already closed"));
    BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    if (!ok) return Fail(LastError("close", path_));
    return {};
  }

 private:
  HANDLE h_;
  std::string path_;
};

// Reads go through explicit offsets, so a positioned read never moves the sequential position
// (a synchronous handle's own file pointer would).
class WinReadable : public ReadableFile {
 public:
  WinReadable(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinReadable() override { CloseHandle(h_); }
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto k = ReadOnce(pos_, buf, n);
    if (k) pos_ += *k;
    return k;
  }
  Result<std::size_t> ReadAt(std::uint64_t offset, char* buf, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      auto k = ReadOnce(offset + done, buf + done, n - done);
      if (!k) return Fail(k.error());
      if (*k == 0) break;
      done += *k;
    }
    return done;
  }
  Result<std::uint64_t> Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h_, &size)) return Fail(LastError("stat", path_));
    return static_cast<std::uint64_t>(size.QuadPart);
  }

 private:
  Result<std::size_t> ReadOnce(std::uint64_t offset, char* buf, std::size_t n) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h_, buf, chunk, &got, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) return std::size_t{0};
      return Fail(WinPathError("read", path_, err));
    }
    return static_cast<std::size_t>(got);
  }

  HANDLE h_;
  std::string path_;
  std::mutex mu_;
  std::uint64_t pos_ = 0;
};

class WinFS : public FileSystem {
 public:
  Result<std::string> ReadFile(const std::string& path) override {
    // Files read whole are read without their lock (state.json, config.toml, a session), while
    // a writer may be replacing them: the open shares everything, so the writer's replace goes
    // on (or tries again for a moment, see Rename), and the reader sees the old file or the new
    // one. A file caught in the middle of its replace refuses the open for that moment ("access
    // denied" while the old one is deleted): it is opened again, as the rename is.
    for (int attempt = 1;; ++attempt) {
      DWORD err = 0;
      auto f = OpenWith(path, err);
      if (f) return ReadAll(**f);
      const bool busy = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION;
      if (!busy || attempt >= kRenameAttempts) return Fail(f.error());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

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
    return CreateWith(path, mode, CREATE_NEW);
  }

  Result<std::unique_ptr<WritableFile>> Create(const std::string& path, FileMode mode) override {
    return CreateWith(path, mode, CREATE_ALWAYS);
  }

  Result<std::unique_ptr<ReadableFile>> Open(const std::string& path) override {
    DWORD err = 0;
    return OpenWith(path, err);
  }

  // The open of Open; `err` gets the system's error of a failed one.
  static Result<std::unique_ptr<ReadableFile>> OpenWith(const std::string& path, DWORD& err) {
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      err = GetLastError();
      // A folder cannot be opened as a file; say so instead of "permission denied".
      DWORD attrs = GetFileAttributesW(WidePath(path).c_str());
      if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
          (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        err = ERROR_DIRECTORY;  // for good, unlike a file's sharing
        return Fail(Error::New("read " + path + ": is a directory"));
      }
      return Fail(WinPathError("open", path, err));
    }
    return std::unique_ptr<ReadableFile>(new WinReadable(h, path));
  }

  Result<FileInfo> Stat(const std::string& path) override {
    auto st = Attributes("stat", path);
    if (!st) return st;
    // The handle opens the final target of a link; its information also gives the file's
    // identity (volume serial number and file index).
    HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION bi;
    BOOL ok = FALSE;
    DWORD err = 0;
    if (h != INVALID_HANDLE_VALUE) {
      ok = GetFileInformationByHandle(h, &bi);
      err = GetLastError();
      CloseHandle(h);
    } else {
      err = GetLastError();
    }
    if (!ok) {
      // The entry's own attributes serve for anything but a link, whose target is wanted;
      // its identity is then unknown.
      if (st->is_symlink) return Fail(WinPathError("stat", path, err));
      return st;
    }
    FileInfo fi = InfoFrom(path, bi.dwFileAttributes, bi.nFileSizeHigh, bi.nFileSizeLow,
                           bi.ftLastWriteTime, false);
    fi.device = bi.dwVolumeSerialNumber;
    fi.file_id = (static_cast<std::uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
    return fi;
  }

  Result<FileInfo> Lstat(const std::string& path) override { return Attributes("lstat", path); }

  Result<std::string> NameInFolder(const std::string& path) override {
    // A search for the one name gives it as the folder keeps it; wildcards would widen the
    // search to other names.
    if (Base(path).find_first_of("*?") != std::string::npos) {
      return Fail(WinPathError("lstat", path, ERROR_INVALID_NAME));
    }
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(WidePath(path).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return Fail(LastError("lstat", path));
    FindClose(h);
    return Narrow(fd.cFileName);
  }

  Status MkdirAll(const std::string& path, FileMode mode) override {
    DWORD attrs = GetFileAttributesW(WidePath(path).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
      return Fail(WinPathError("mkdir", path, ERROR_DIRECTORY));
    }
    std::string parent = Dir(path);
    if (parent != path && parent != "." && !IsPathSeparator(parent.back())) {
      if (auto s = MkdirAll(parent, mode); !s) return s;
    }
    if (!CreateDirectoryW(WidePath(path).c_str(), nullptr)) {
      DWORD err = GetLastError();
      attrs = GetFileAttributesW(WidePath(path).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
      return Fail(WinPathError("mkdir", path, err));
    }
    return {};
  }

  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override {
    return SortedByName(ListDir(path));
  }

  Result<std::vector<DirEntry>> ListDir(const std::string& path) override {
    std::string pattern = path;
    if (pattern.empty() || !IsPathSeparator(pattern.back())) pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(WidePath(pattern).c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    std::vector<DirEntry> out;
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      // An empty drive root has not even "." to list.
      DWORD attrs = GetFileAttributesW(WidePath(path).c_str());
      if (err == ERROR_FILE_NOT_FOUND && attrs != INVALID_FILE_ATTRIBUTES &&
          (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        return out;
      }
      if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        err = ERROR_DIRECTORY;
      }
      return Fail(WinPathError("open", path, err));
    }
    do {
      std::string name = Narrow(fd.cFileName);
      if (name == "." || name == "..") continue;
      DirEntry de;
      de.name = std::move(name);
      de.is_symlink =
          (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(fd.dwReserved0);
      de.is_dir = !de.is_symlink && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
      de.is_regular = !de.is_symlink && !de.is_dir;
      out.push_back(std::move(de));
    } while (FindNextFileW(h, &fd));
    DWORD err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return Fail(WinPathError("readdir", path, err));
    return out;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    // Write-through: the move is on disk when the call returns, which is what syncing the
    // folder after a rename gives elsewhere. Replacing a file fails with "access denied" or a
    // sharing violation while something else holds the target for a moment (another rename
    // onto it, a reader, a virus scanner), so those are tried again for about a second.
    const std::wstring wfrom = WidePath(from), wto = WidePath(to);
    for (int attempt = 1;; ++attempt) {
      if (MoveFileExW(wfrom.c_str(), wto.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
      }
      DWORD err = GetLastError();
      const bool busy = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ||
                        err == ERROR_LOCK_VIOLATION;
      if (busy && attempt < kRenameAttempts) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::string text = "rename " + from + " " + to + ": " + WinErrorText(err);
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
        return Fail(Error::Wrap(ErrNotExist(), text));
      }
      return Fail(Error::New(text));
    }
  }

  Status Remove(const std::string& path) override {
    std::wstring w = WidePath(path);
    if (DeleteFileW(w.c_str())) return {};
    DWORD err = GetLastError();
    if (RemoveDirectoryW(w.c_str())) return {};
    DWORD dir_err = GetLastError();
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        err = dir_err;
      } else if (attrs & FILE_ATTRIBUTE_READONLY) {
        // A read-only file can be removed elsewhere (the folder decides); here the attribute
        // has to go first.
        if (SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
          if (DeleteFileW(w.c_str())) return {};
          err = GetLastError();
          SetFileAttributesW(w.c_str(), attrs);
        }
      }
    }
    return Fail(WinPathError("remove", path, err));
  }

  Status RemoveAll(const std::string& path) override {
    auto st = Lstat(path);
    if (!st) {
      if (IsNotExist(st.error())) return {};
      return Fail(st.error());
    }
    if (st->is_dir) {
      auto entries = ReadDir(path);
      if (!entries) return Fail(entries.error());
      for (const auto& e : *entries) {
        if (auto s = RemoveAll(Join(path, e.name)); !s) return s;
      }
    }
    auto s = Remove(path);
    if (!s && IsNotExist(s.error())) return {};
    return s;
  }

  Status Chmod(const std::string& path, FileMode mode) override {
    std::wstring w = WidePath(path);
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(LastError("chmod", path));
    DWORD want =
        (mode & 0200) ? (attrs & ~FILE_ATTRIBUTE_READONLY) : (attrs | FILE_ATTRIBUTE_READONLY);
    if (want != attrs && !SetFileAttributesW(w.c_str(), want))
      return Fail(LastError("chmod", path));
    return {};
  }

  Status SyncDir(const std::string& path) override {
    // Windows has no flush for a folder's entries; renames are written through instead. The
    // folder must still exist, as elsewhere.
    DWORD attrs = GetFileAttributesW(WidePath(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(LastError("open", path));
    return {};
  }

 private:
  // The entry itself, a link not followed.
  static Result<FileInfo> Attributes(std::string_view op, const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA ad;
    if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &ad)) {
      return Fail(LastError(op, path));
    }
    bool link = (ad.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(ReparseTag(path));
    return InfoFrom(path, ad.dwFileAttributes, ad.nFileSizeHigh, ad.nFileSizeLow,
                    ad.ftLastWriteTime, link);
  }

  static Result<std::unique_ptr<WritableFile>> CreateWith(const std::string& path, FileMode mode,
                                                          DWORD disposition) {
    // Without write permission in the mode the new file is read-only, as elsewhere.
    DWORD attrs = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, attrs, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
    return std::unique_ptr<WritableFile>(new WinWritable(h, path));
  }
};

}  // namespace

FileSystem& OSFileSystem() {
  static WinFS fs;
  return fs;
}

std::shared_ptr<FileSystem> OSFileSystemPtr() {
  return std::shared_ptr<FileSystem>(&OSFileSystem(), [](FileSystem*) {});
}

}  // namespace wadwick::base

#endif  // _WIN32
