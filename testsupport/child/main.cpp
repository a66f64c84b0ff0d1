// A small child program for the process-starter tests. Its arguments are commands, run in order:
//   out=<text>   writes the text to standard output (no newline added), flushed
//   err=<text>   writes the text to standard error, flushed
//   bulk=<n>     writes n bytes to standard output
//   sleep=<ms>   sleeps
//   env=<name>   writes the variable's value and a newline to standard output
//   cwd          writes the working folder and a newline
//   fds          writes the numbers of its open descriptors above 2, each followed by a blank
//   exit=<n>     exits at once with that status
//   mark         writes a temporary name this process made, with its mark, and a newline
//   lock=<path>  takes the lock of that file (filelock::Lock) and writes "locked <path>\n"; the
//                lock is held until the program ends (another copy in the middle of a change)
//   lockkey=<key>@<lock file>
//                the same for that key's lock (filelock::LockKey), writing "locked <key>\n"
//   lockwad=<name>@<data folder>
//                the same for the WAD's lock in the library of that data folder (wads::LockWAD)
//   --           writes each remaining argument followed by a newline, then ends
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/lockfile.h"
#include "filelock/filelock.h"
#include "platform/platform.h"
#include "testsupport/marks.h"
#include "wads/library.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

void Put(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wadwick;
  testsupport::UseMarksOfEnvironment();
  std::vector<filelock::Guard> held;  // until the program ends
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto eq = a.find('=');
    std::string cmd = a.substr(0, eq);
    std::string arg = eq == std::string::npos ? "" : a.substr(eq + 1);
    if (cmd == "out") {
      Put(stdout, arg);
    } else if (cmd == "err") {
      Put(stderr, arg);
    } else if (cmd == "bulk") {
      Put(stdout, std::string(std::strtoul(arg.c_str(), nullptr, 10), 'x'));
    } else if (cmd == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
    } else if (cmd == "env") {
      const char* v = std::getenv(arg.c_str());
      Put(stdout, std::string(v ? v : "") + "\n");
    } else if (cmd == "cwd") {
      Put(stdout, std::filesystem::current_path().string() + "\n");
    } else if (cmd == "fds") {
#ifndef _WIN32
      std::string list;
      for (int fd = 3; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) list += std::to_string(fd) + " ";
      }
      Put(stdout, list);
#endif
    } else if (cmd == "mark") {
      Put(stdout, "x.tmp-" + base::OwnedRandomPart() + "\n");
    } else if (cmd == "lock" || cmd == "lockkey" || cmd == "lockwad") {
      const auto at = cmd == "lock" ? std::string::npos : arg.find('@');
      const std::string key = arg.substr(0, at);
      const std::string where = at == std::string::npos ? "" : arg.substr(at + 1);
      auto guard = cmd == "lock" ? filelock::Lock(key)
                   : cmd == "lockkey"
                       ? filelock::LockKey(where, key)
                       : wads::LockWAD(base::OSFileSystem(), platform::Paths{where, "", ""}, key);
      if (!guard) {
        Put(stderr, guard.error().Message() + "\n");
        return 1;
      }
      held.push_back(std::move(*guard));
      Put(stdout, "locked " + key + "\n");
    } else if (cmd == "exit") {
      return std::atoi(arg.c_str());
    } else if (cmd == "--") {
      for (int j = i + 1; j < argc; ++j) Put(stdout, std::string(argv[j]) + "\n");
      return 0;
    }
  }
  return 0;
}
