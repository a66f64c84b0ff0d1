#include "base/tempdir.h"

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>

#include "base/win.h"
#else
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

#include <iterator>
#include <utility>

#include "base/fs.h"
#include "base/lockfile.h"
#include "base/path.h"

namespace wadwick::base {

namespace {

// Names tried before giving up; a clash is already unlikely at the first.
constexpr int kAttempts = 100;

// Creates `path` as a new folder: false when something of that name already exists.
Result<bool> CreateNew(const std::string& path) {
#ifdef _WIN32
  if (CreateDirectoryW(Widen(path).c_str(), nullptr)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return false;
  return Fail(WinPathError("mkdir", path, code));
#else
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  const int err = errno;
  if (err == EEXIST) return false;
  std::string text = fmt::format("mkdir {}: {}", path, std::strerror(err));
  if (err == ENOENT || err == ENOTDIR) return Fail(Error::Wrap(ErrNotExist(), text));
  return Fail(Error::New(text));
#endif
}

}  // namespace

std::string SystemTempDir() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(static_cast<DWORD>(std::size(buf)), buf);
  if (n > 0 && n < std::size(buf)) return Clean(Narrow(std::wstring_view(buf, n)));
  return Clean("C:\\Windows\\Temp");
#else
  const char* env = std::getenv("TMPDIR");
  if (env != nullptr && *env != '\0') return Clean(env);
  return "/tmp";
#endif
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  return MakeTempDirIn(SystemTempDir(), prefix);
}

Result<std::string> MakeTempDirIn(std::string_view dir, std::string_view prefix) {
  for (int i = 0; i < kAttempts; ++i) {
    std::string path = Join(dir, std::string(prefix) + OwnedRandomPart());
    auto created = CreateNew(path);
    if (!created) return Fail(created.error());
    if (*created) return path;
  }
  return Fail(Error::New(
      fmt::format("mkdir {}: no unused name after {} attempts", Join(dir, prefix), kAttempts)));
}

ScopedDir::~ScopedDir() { (void)Remove(); }

ScopedDir::ScopedDir(ScopedDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScopedDir& ScopedDir::operator=(ScopedDir&& other) noexcept {
  if (this != &other) {
    (void)Remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

Result<ScopedDir> ScopedDir::Make(std::string_view prefix) {
  auto path = MakeTempDir(prefix);
  if (!path) return Fail(path.error());
  return ScopedDir(std::move(*path));
}

std::string ScopedDir::Release() { return std::exchange(path_, {}); }

Status ScopedDir::Remove() {
  if (path_.empty()) return {};
  return OSFileSystem().RemoveAll(std::exchange(path_, {}));
}

}  // namespace wadwick::base
