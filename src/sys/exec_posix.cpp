// Starting child programs on POSIX systems: posix_spawn with close-on-exec pipes.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/fs.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "platform/platform.h"
#include "sys/exec.h"
#include "sys/exec_internal.h"

extern char** environ;

namespace wadwick::sys {

namespace {

// Messages read like "no such file or directory": the system's text with its first letter
// lowered, unless it starts with an acronym.
std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

std::string ErrnoText(int err) { return LowerFirst(::strerror(err)); }

// "killed", "segmentation fault".
std::string SignalText(int sig) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  const char* d = ::sigdescr_np(sig);
#else
  const char* d = ::strsignal(sig);
#endif
  if (d == nullptr) return fmt::format("signal {}", sig);
  return LowerFirst(d);
}

class PipeReader : public base::Reader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}
  ~PipeReader() override { ::close(fd_); }
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t k = ::read(fd_, buf, n);
      if (k >= 0) return static_cast<std::size_t>(k);
      if (errno != EINTR) return base::Fail(base::Error::New(ErrnoText(errno)));
    }
  }

 private:
  int fd_;
};

class PosixChild : public internal::Child {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  int Pid() const override { return static_cast<int>(pid_); }
  void AwaitExit() override {
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
  }
  base::Status Reap() override {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return base::Fail(base::Error::New("wait: " + ErrnoText(errno)));
    if (WIFEXITED(status)) {
      if (WEXITSTATUS(status) == 0) return {};
      return base::Fail(internal::ExitStatusError(WEXITSTATUS(status)));
    }
    if (WIFSIGNALED(status)) {
      ExitError e;
      e.signal = WTERMSIG(status);
      return base::Fail(base::Error::Typed(e, "signal: " + SignalText(e.signal)));
    }
    return base::Fail(base::Error::New(fmt::format("wait: unexpected status {}", status)));
  }
  void Kill() override { ::kill(pid_, SIGKILL); }

 private:
  pid_t pid_;
};

// Closes what it holds unless released.
struct Fds {
  int fd[4] = {-1, -1, -1, -1};
  ~Fds() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  int Release(int i) {
    int f = fd[i];
    fd[i] = -1;
    return f;
  }
};

// posix_spawn cannot give a child an ignored signal of its own; it keeps an ignored one of
// this program's through exec. So this program ignores SIGPIPE too, once, which only turns a
// write to a closed pipe or socket here into an EPIPE error (all its writes check their
// result). A handler installed by someone else is left alone.
void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
  });
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

const base::Error& ErrNotFound() {
  static const base::Error e = base::Error::New("executable file not found in $PATH");
  return e;
}

base::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  if (!name.empty()) {
    std::string path = platform::Getenv("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      std::string dir = path.substr(start, end - start);
      start = end + 1;
      // Empty and relative entries would resolve against the working folder, which would let
      // a file dropped there stand in for a system program.
      if (dir.empty() || !base::IsAbs(dir)) continue;
      std::string candidate = base::Join(dir, name);
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  return base::Fail(base::Errorf("exec: {}: {}", base::Quote(name), ErrNotFound()));
}

namespace internal {

base::Result<Started> StartChild(const std::string& path, const std::vector<std::string>& argv,
                                 bool merged) {
  // Pipes are close-on-exec from birth, so a program started from another thread at the same
  // moment cannot inherit them; dup2 in the child clears the flag on fds 1 and 2 only.
  Fds fds;  // out read, out write, err read, err write
  if (::pipe2(fds.fd, O_CLOEXEC) != 0) {
    return base::Fail(base::Error::New("pipe: " + ErrnoText(errno)));
  }
  if (!merged && ::pipe2(fds.fd + 2, O_CLOEXEC) != 0) {
    return base::Fail(base::Error::New("pipe: " + ErrnoText(errno)));
  }

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, fds.fd[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, merged ? fds.fd[1] : fds.fd[3], 2);

  // The child starts with no blocked signals and default dispositions, whatever this program
  // set up for itself, except SIGPIPE, which it starts with ignored: its output pipes close
  // when this program ends, and a game must not die of its next console line then.
  IgnoreBrokenPipes();
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none, all_but_pipe;
  sigemptyset(&none);
  sigfillset(&all_but_pipe);
  sigdelset(&all_but_pipe, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all_but_pipe);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::string text = "start " + path + ": " + ErrnoText(rc);
    if (rc == ENOENT || rc == ENOTDIR)
      return base::Fail(base::Error::Wrap(base::ErrNotExist(), text));
    return base::Fail(base::Error::New(text));
  }

  Started s;
  s.child = std::make_unique<PosixChild>(pid);
  s.out = std::make_unique<PipeReader>(fds.Release(0));
  if (!merged) s.err = std::make_unique<PipeReader>(fds.Release(2));
  // The write ends close here, with `fds`: the child holds its own copies, so the readers see
  // the end of the streams when it (and anything it started) has ended.
  return s;
}

}  // namespace internal

}  // namespace wadwick::sys

#endif  // !_WIN32
