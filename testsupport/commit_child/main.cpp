// Commits a staged folder to the WAD library as the program does, and can stop inside the
// commit so that a test can kill it there:
//   wadwick_commit_child <data> <config> <cache> <staged> <name> <digest> <stop> <file>...
// The per-WAD record gets `digest` as its archive digest and the files as its list. When
// <stop> is n > 0, the n-th step of the commit writes "stopped <step>\n" and the program waits
// to be killed; a commit with fewer steps ends with "finished\n" (or "failed: <error>\n").
// Before the commit it leaves a staging folder in the system's temporary folder, as a killed
// add does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fs.h"
#include "base/path.h"
#include "base/tempdir.h"
#include "platform/platform.h"
#include "testsupport/marks.h"
#include "testsupport/stop_at.h"
#include "wads/play/unpack.h"
#include "wads/play/wiring/wiring.h"
#include "wads/wads.h"

int main(int argc, char** argv) {
  using namespace wadwick;
  wadwick::testsupport::UseMarksOfEnvironment();
  if (argc < 8) {
    std::fprintf(stderr,
                 "usage: wadwick_commit_child data config cache staged name digest stop "
                 "file...\n");
    return 2;
  }
  const platform::Paths paths{argv[1], argv[2], argv[3]};
  const std::string staged = argv[4], name = argv[5];
  const int stop = std::atoi(argv[7]);
  wads::Metadata md;
  md.name = name;
  md.source = {"local", "/x/" + name + ".zip", argv[6]};
  md.launch.engine = "dsda-doom";
  for (int i = 8; i < argc; ++i) md.files.push_back(argv[i]);

  auto staging = base::MakeTempDir(wads::play::kStagedPrefix);
  if (!staging || !base::OSFileSystem().WriteFile(base::Join(*staging, "big.wad"), "PWAD", 0644)) {
    std::printf("failed: staging folder\n");
    return 1;
  }

  wads::play::wiring::Catalog catalog(base::OSFileSystemPtr(), paths);
  catalog.SetCommitSeam(testsupport::StopAtStep(stop));
  auto st = catalog.Commit(staged, name, md);
  return testsupport::ReportOutcome(st);
}
