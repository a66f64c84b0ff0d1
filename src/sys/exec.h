// Starting child programs: the seam and its production implementation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace wadwick::sys {

// A started program.
class Process {
 public:
  virtual ~Process() = default;
  virtual int PID() const = 0;
  // Waits until the program has ended and all its output has reached the writers. The error
  // reports a non-zero exit status, a killed program or a failure to copy its output; a second
  // call returns the first call's result.
  virtual base::Status Wait() = 0;
};

class Exec {
 public:
  virtual ~Exec() = default;
  // Runs argv[0] (looked up on the search path when it has no folder part) with the rest as its
  // arguments, its standard output and error copied to `out` and `err`, and returns when it has
  // ended. When `ctx` ends first the program is killed.
  virtual base::Status Run(const base::Context& ctx, const std::vector<std::string>& argv,
                           base::Writer& out, base::Writer& err) = 0;
  // Starts the program and returns at once. The writers must outlive Wait.
  virtual base::Result<std::unique_ptr<Process>> Spawn(const base::Context& ctx,
                                                       const std::vector<std::string>& argv,
                                                       base::Writer& out, base::Writer& err) = 0;
};

// How a program ended badly; carried by Wait's error ("exit status 3", "signal: killed").
struct ExitError {
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;      // the signal that ended it, on POSIX systems
};

// The platform's "executable file not found" error: the lookup of a bare name failed (or the
// argument list was empty, for Run).
const base::Error& ErrNotFound();

// The operating system's process starter. The environment and working folder are inherited,
// standard input is the null device, and no other handle of this program reaches the child.
// When the same writer is given for output and error, both streams share one pipe, so their
// interleaving is kept and the writer is called from one thread only; otherwise each writer is
// called from its own thread.
class OSExec : public Exec {
 public:
  base::Status Run(const base::Context& ctx, const std::vector<std::string>& argv,
                   base::Writer& out, base::Writer& err) override;
  base::Result<std::unique_ptr<Process>> Spawn(const base::Context& ctx,
                                               const std::vector<std::string>& argv,
                                               base::Writer& out, base::Writer& err) override;
};

// The full path of the program `name` would start: `name` itself when it has a folder part,
// else the first match on the search path. Fails with an error carrying ErrNotFound.
base::Result<std::string> LookPath(const std::string& name);

}  // namespace wadwick::sys
