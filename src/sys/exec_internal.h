// The operating-system half of the process starter: each system provides StartChild, LookPath
// and ErrNotFound; exec.cpp builds the shared machinery (copy threads, context watch, reaping)
// on top.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace wadwick::sys::internal {

// One started child as the operating system sees it.
class Child {
 public:
  virtual ~Child() = default;
  virtual int Pid() const = 0;
  // Blocks until the child has ended, without releasing its process id: until Reap, Kill can
  // never reach another program that was given the same id.
  virtual void AwaitExit() = 0;
  // Collects the exit status and releases the id: success for exit status 0, else an error
  // carrying ExitError.
  virtual base::Status Reap() = 0;
  // Ends the child at once; only called before Reap.
  virtual void Kill() = 0;
};

struct Started {
  std::unique_ptr<Child> child;
  std::unique_ptr<base::Reader> out;  // standard output, and error too when merged
  std::unique_ptr<base::Reader> err;  // null when merged
};

// Starts the program at `path` with `argv` (argv[0] included). Standard input is the null
// device; with `merged` both output streams go into one pipe. The pipe ends reach this child
// only, never a program started at the same time from another thread.
base::Result<Started> StartChild(const std::string& path, const std::vector<std::string>& argv,
                                 bool merged);

// "exit status N", carrying ExitError.
base::Error ExitStatusError(long long code);

// The command line that Windows programs split back into `argv` by the rules of
// CommandLineToArgvW: arguments separated by blanks, quoted when empty or holding blanks or
// quotes, backslashes doubled only before a quote.
// The special characters are all ASCII, so the rules work on UTF-8 text unchanged.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

}  // namespace wadwick::sys::internal
