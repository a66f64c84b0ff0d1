// Removes a WAD from the library as the program does, and can stop inside the removal so that
// a test can kill it there:
//   wadwick_remove_child <data> <config> <cache> <name> <stop>
// When <stop> is n > 0, the n-th step of the removal writes "stopped <step>\n" and the program
// waits to be killed; a removal with fewer steps ends with "finished\n" (or "failed: <error>\n").
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fs.h"
#include "platform/platform.h"
#include "testsupport/marks.h"
#include "testsupport/stop_at.h"
#include "wadmgr/wadmgr.h"

int main(int argc, char** argv) {
  using namespace wadwick;
  wadwick::testsupport::UseMarksOfEnvironment();
  if (argc != 6) {
    std::fprintf(stderr, "usage: wadwick_remove_child data config cache name stop\n");
    return 2;
  }
  const platform::Paths paths{argv[1], argv[2], argv[3]};
  const int stop = std::atoi(argv[5]);
  wadmgr::Manager manager(paths, base::OSFileSystemPtr());
  manager.SetRemoveSeam(testsupport::StopAtStep(stop));
  auto st = manager.Remove(argv[4]);
  return testsupport::ReportOutcome(st);
}
