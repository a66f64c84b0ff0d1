// A program that starts another through the process starter and then ends while it runs, the
// way the desktop program ends with a game still going:
//   wadwick_spawner <how> <program> [arguments...]
// It prints the started program's process id and a newline, then ends while a thread waits for
// the program: <how> "exit" ends the way the desktop program does after its window closed
// (flushed, without running destructors), "abort" crashes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "sys/exec.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string how = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  // Both outlive main: the program's output keeps arriving until this process is gone.
  auto* out = new wadwick::base::StringWriter();
  auto* exec = new wadwick::sys::OSExec();
  auto p = exec->Spawn(wadwick::base::Background(), args, *out, *out);
  if (!p) {
    std::fprintf(stderr, "%s\n", p.error().Message().c_str());
    return 1;
  }
  std::printf("%d\n", (*p)->PID());
  std::fflush(stdout);
  auto* process = p->release();
  std::thread([process] { (void)process->Wait(); }).detach();
  if (how == "abort") std::abort();
  std::fflush(nullptr);
  std::_Exit(0);
}
