#include "startup_log.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "local_time.h"

namespace wadwick::shell {
namespace {

std::atomic<int> log_fd{-1};

#ifdef _WIN32
int OpenForAppend(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, 0644);
}
bool WriteLine(int fd, const std::string& line) {
  return _write(fd, line.data(), static_cast<unsigned>(line.size())) >= 0;
}
void SyncFile(int fd) { _commit(fd); }
void CloseFile(int fd) { _close(fd); }
#else
int OpenForAppend(const std::string& path) {
  // The name is fixed and its folder may be one other users write to (the system's temporary
  // folder is the last resort), so another user could have put a link, a pipe or a file of
  // their own there to catch or read what is logged: links are not followed, opening a pipe
  // never waits for a reader, and anything but the user's own regular file is refused.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                  0600);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  // A log left by an earlier build may still be readable by others.
  if ((st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}
bool WriteLine(int fd, const std::string& line) {
  return ::write(fd, line.data(), line.size()) >= 0;
}
void SyncFile(int fd) { ::fsync(fd); }
void CloseFile(int fd) { ::close(fd); }
#endif

}  // namespace

std::string StartupLogPath() {
  std::filesystem::path dir;
#ifdef _WIN32
  // The user's own temp folder.
  std::error_code ec;
  dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = ".";
#else
  for (const char* var : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(var);
    // A relative value would put the log wherever the program was started.
    if (value != nullptr && value[0] == '/') {
      dir = value;
      break;
    }
  }
  if (dir.empty()) dir = "/tmp";
#endif
  return (dir / "wadwick-gui-startup.log").string();
}

bool OpenStartupLog(const std::string& path) {
  int fd = OpenForAppend(path);
  if (fd < 0) return false;
  int old = log_fd.exchange(fd);
  if (old >= 0) CloseFile(old);
  return true;
}

int StartupLogFD() { return log_fd.load(); }

void CloseStartupLog() {
  int fd = log_fd.exchange(-1);
  if (fd >= 0) CloseFile(fd);
}

void Dbg(const std::string& message) {
  int fd = log_fd.load();
  if (fd < 0) return;
  auto now = std::chrono::system_clock::now();
  std::tm local = LocalTime(now);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::string line = fmt::format("{:%H:%M:%S}.{:03d} {}\n", local, millis, message);
  // One write per line: appends from several threads never interleave within a line.
  if (WriteLine(fd, line)) SyncFile(fd);
}

}  // namespace wadwick::shell
