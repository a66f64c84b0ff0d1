// The processes' marks of one test and of the programs it starts, kept apart from other tests.
#pragma once

#include <optional>
#include <string>

#include "base/lockfile.h"
#include "base/path.h"
#include "platform/platform.h"
#include "testsupport/env.h"

namespace wadwick::testsupport {

// The owners folder of the data root the environment names (XDG_DATA_HOME), as the program's
// composition hands it down: for the programs tests start, which share it with their test.
inline void UseMarksOfEnvironment() {
  if (auto paths = platform::NewPaths()) (void)base::UseOwnersDir(paths->OwnersDir());
}

// Points the marks folder (base::OwnersDir, in the per-user data folder) at `data_home` for this
// process and the programs it starts, so that the start-up clean-up of another test running
// beside this one cannot forget the marks of this test's ended programs. A process keeps the
// first marks folder it was given: when an earlier test of the same program gave one already,
// the programs started are pointed at that folder instead, so that they and this process always
// share one.
class PrivateMarks {
 public:
  explicit PrivateMarks(const std::string& data_home) : env_("XDG_DATA_HOME", data_home) {
    const std::string mine = base::Join(data_home, "wadwick", "owners");
    (void)base::UseOwnersDir(mine);
    const std::string owners = base::OwnersDir();
    if (!owners.empty() && owners != mine) {
      fixed_.emplace("XDG_DATA_HOME", base::Dir(base::Dir(owners)));
    }
  }

 private:
  ScopedEnv env_;
  std::optional<ScopedEnv> fixed_;
};

}  // namespace wadwick::testsupport
