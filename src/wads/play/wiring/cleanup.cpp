#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "base/lockfile.h"
#include "base/path.h"
#include "base/tempdir.h"
#include "fsutil/fsutil.h"
#include "iwads/freedoom/freedoom.h"
#include "iwads/iwads.h"
#include "wads/library.h"
#include "wads/play/unpack.h"
#include "wads/play/wiring/wiring.h"

namespace wadwick::wads::play::wiring {

bool IsStagingName(std::string_view name) {
  return name.starts_with(kStagedPrefix) || name.starts_with(kUnzipPrefix) ||
         name.starts_with(iwads::freedoom::kStagingPrefix);
}

std::vector<std::string> CleanUpAtStart(const platform::Paths& paths,
                                        const std::function<void(const std::string&)>& notices,
                                        const std::function<void(std::string_view)>& seam) {
  std::shared_ptr<base::FileSystem> fs = base::OSFileSystemPtr();
  std::vector<std::string> problems;
  auto add = [&problems](std::vector<std::string> more) {
    problems.insert(problems.end(), more.begin(), more.end());
  };
  auto step = [&seam](std::string_view name) {
    if (seam) seam(name);
  };
  // Only the processes that had ended before any name was looked at are forgotten at the end:
  // one that ends meanwhile may have had its names taken for a running copy's, and they must
  // still read as an ended process's at the next start.
  const std::vector<std::uint32_t> ended = base::EndedProcesses();
  step("ended");
  // Records first, while the folders of the commits they need are still there.
  Catalog catalog(fs, paths);
  catalog.SetNotices(notices);
  add(catalog.RecoverInterrupted());
  add(iwads::New(fs, paths.IWADsDir(), paths.StateFile()).RecoverInterrupted());
  step("recovered");
  const auto now = std::chrono::system_clock::now();
  // Every folder in the WADs' data folder is a WAD's own, or one of the names a commit or a
  // removal makes beside it, which recovery has dealt with (or which a running copy still
  // uses): a file in a WAD named like a temporary file is the WAD's.
  const std::string wads_folder = base::FileNameKey(paths.WADsDataDir());
  auto in_wads_folder = [&](const std::string& folder) {
    return base::FileNameKey(base::Dir(folder)) == wads_folder;
  };
  for (const std::string& root : {paths.config, paths.data, paths.cache}) {
    add(fsutil::RemoveLeftovers(
        *fs, root, /*recursive=*/true,
        [](std::string_view name) {
          return fsutil::IsTempName(name) || archive::IsStagingName(name);
        },
        now, in_wads_folder));
  }
  add(fsutil::RemoveLeftovers(*fs, base::SystemTempDir(), /*recursive=*/false, IsStagingName, now));
  add(wads::RemoveOldLockFiles(*fs, paths));
  step("swept");
  base::ForgetEndedProcesses(ended);
  return problems;
}

}  // namespace wadwick::wads::play::wiring
