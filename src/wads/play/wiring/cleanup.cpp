#include <chrono>
#include <string_view>

#include "archive/archive.h"
#include "base/lockfile.h"
#include "base/tempdir.h"
#include "fsutil/fsutil.h"
#include "iwads/freedoom/freedoom.h"
#include "iwads/iwads.h"
#include "wads/play/unpack.h"
#include "wads/play/wiring/wiring.h"

namespace wadwick::wads::play::wiring {

bool IsStagingName(std::string_view name) {
  return name.starts_with(kStagedPrefix) || name.starts_with(kUnzipPrefix) ||
         name.starts_with(iwads::freedoom::kStagingPrefix);
}

std::vector<std::string> CleanUpAtStart(const platform::Paths& paths) {
  std::shared_ptr<base::FileSystem> fs = base::OSFileSystemPtr();
  std::vector<std::string> problems;
  auto add = [&problems](std::vector<std::string> more) {
    problems.insert(problems.end(), more.begin(), more.end());
  };
  // Records first, while the folders of the commits they need are still there.
  add(Catalog(fs, paths).RecoverInterrupted());
  add(iwads::New(fs, paths.IWADsDir(), paths.StateFile()).RecoverInterrupted());
  const auto now = std::chrono::system_clock::now();
  for (const std::string& root : {paths.config, paths.data, paths.cache}) {
    add(fsutil::RemoveLeftovers(
        *fs, root, /*recursive=*/true,
        [](std::string_view name) {
          return fsutil::IsTempName(name) || archive::IsStagingName(name);
        },
        now));
  }
  add(fsutil::RemoveLeftovers(*fs, base::SystemTempDir(), /*recursive=*/false, IsStagingName, now));
  base::ForgetEndedProcesses();
  return problems;
}

}  // namespace wadwick::wads::play::wiring
