#include "startup_log.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "base/win.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/path.h"
#include "library_problems_dialog.h"
#include "local_time.h"

namespace wadwick::shell {
namespace {

#ifdef _WIN32
// The file's handle, as a number so that it fits the atomic; -1 while closed.
using Handle = std::intptr_t;

Handle OpenForAppend(const std::string& path) {
  // Append access alone: the system itself puts every write at the end of the file, so the
  // lines of several threads and instances never overwrite one another. The path is UTF-16,
  // as the user's folder may have any name.
  HANDLE h = CreateFileW(base::Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  return reinterpret_cast<Handle>(h);
}
bool WriteLine(Handle h, const char* data, std::size_t n) {
  DWORD written = 0;
  return WriteFile(reinterpret_cast<HANDLE>(h), data, static_cast<DWORD>(n), &written, nullptr) &&
         written == n;
}
void SyncFile(Handle h) { FlushFileBuffers(reinterpret_cast<HANDLE>(h)); }
void CloseFile(Handle h) { CloseHandle(reinterpret_cast<HANDLE>(h)); }
#else
using Handle = int;

Handle OpenForAppend(const std::string& path) {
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
bool WriteLine(Handle fd, const char* data, std::size_t n) { return ::write(fd, data, n) >= 0; }
void SyncFile(Handle fd) { ::fsync(fd); }
void CloseFile(Handle fd) { ::close(fd); }
#endif

std::atomic<Handle> log_handle{-1};

// Flushing a line to the disk takes a millisecond or more (far more on a spinning disk), and
// start-up logs a line per step on the UI thread: the lines are written at once, so a crash of
// the program loses none, and flushed by a thread of its own, several lines at a time.
struct Flusher {
  std::mutex mu;
  // Held while flushing and while the file is closed, so a closed handle is never flushed; a
  // line written meanwhile does not wait for the disk.
  std::mutex file_mu;
  std::condition_variable wake;
  std::uint64_t written = 0;  // lines written; under mu
  bool started = false;       // under mu
  bool alone = false;         // no thread could be started: each line is flushed at once

  void Written() {
    bool start = false;
    {
      std::lock_guard lock(mu);
      ++written;
      start = !started;
      started = true;
    }
    if (start) {
      try {
        // Never joined: the process ends with the thread waiting.
        std::thread([this] { Run(); }).detach();
      } catch (const std::system_error&) {
        std::lock_guard lock(mu);
        alone = true;
      }
    }
    bool inline_flush = false;
    {
      std::lock_guard lock(mu);
      inline_flush = alone;
    }
    if (inline_flush) return SyncNow();
    wake.notify_one();
  }

  void Run() {
    std::uint64_t flushed = 0;
    for (;;) {
      {
        std::unique_lock lock(mu);
        wake.wait(lock, [&] { return written != flushed; });
        flushed = written;
      }
      SyncNow();
    }
  }

  void SyncNow() {
    std::lock_guard lock(file_mu);
    if (Handle h = log_handle.load(); h >= 0) SyncFile(h);
  }

  void Close() {
    std::lock_guard lock(file_mu);
    Handle h = log_handle.exchange(-1);
    if (h >= 0) CloseFile(h);
  }
};

Flusher& TheFlusher() {
  static Flusher* flusher = new Flusher;  // outlives every thread that logs
  return *flusher;
}

}  // namespace

std::string StartupLogPath() {
  std::filesystem::path dir;
#ifdef _WIN32
  // The user's own temp folder.
  std::error_code ec;
  dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = ".";
  return base::FromFsPath(dir / "wadwick-gui-startup.log");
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
  return (dir / "wadwick-gui-startup.log").string();
#endif
}

bool OpenStartupLog(const std::string& path) {
  Handle h = OpenForAppend(path);
  if (h < 0) return false;
  Handle old = log_handle.exchange(h);
  if (old >= 0) CloseFile(old);
  return true;
}

#ifndef _WIN32
int StartupLogFD() { return log_handle.load(); }
#endif

void AppendToStartupLog(const char* data, std::size_t size) {
  Handle h = log_handle.load();
  if (h < 0) return;
  if (WriteLine(h, data, size)) SyncFile(h);
}

void SyncStartupLog() { TheFlusher().SyncNow(); }

void CloseStartupLog() {
  TheFlusher().SyncNow();
  TheFlusher().Close();
}

void Dbg(const std::string& message) {
  if (log_handle.load() < 0) return;
  auto now = std::chrono::system_clock::now();
  std::tm local = LocalTime(now);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::string line = fmt::format("{:%H:%M:%S}.{:03d} {}\n", local, millis, message);
  // One write per line: appends from several threads never interleave within a line.
  if (Handle h = log_handle.load(); h >= 0 && WriteLine(h, line.data(), line.size())) {
    TheFlusher().Written();
  }
}

std::string LogLibraryProblems(const gui::Snapshot& snapshot) {
  for (const gui::UnreadableWAD& wad : snapshot.unreadable_wads) {
    Dbg(fmt::format("WARNING: WAD {} could not be read: {}{}", wad.name,
                    wad.path.empty() ? "" : wad.path + ": ", wad.reason));
  }
  for (const gui::UnmendedWAD& wad : snapshot.unmended_wads) Dbg("WARNING: " + wad.text);
  for (const gui::MissingIWAD& iwad : snapshot.missing_iwads) {
    Dbg(fmt::format("WARNING: IWAD {}'s file is missing: {}", iwad.name, iwad.path));
  }
  return LibraryProblemsStatus(snapshot);
}

}  // namespace wadwick::shell
