// The file steps of carrying out a launch, each on its own so that its failure paths can be
// tested without starting an engine: the pre-launch snapshot of the configuration file, the
// one-time backup, writing the rendered files and carrying saves over from older save folders.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace wadwick::launcher {

inline constexpr char kPreLaunchSuffix[] = ".wadwick-pre";
inline constexpr char kBackupSuffix[] = ".wadwick-backup";

// The configuration file as it stood before the launch: the bytes, or none when the file does
// not exist, or none and a warning when it could not be read.
struct Snapshot {
  std::optional<std::string> bytes;
  std::string warning;
};

// Reads `config_path` whole and, when that works, also leaves the copy "<config_path>.wadwick-pre"
// (mode 644) beside it for the user; a failure to write that copy does not matter.
Snapshot TakeSnapshot(base::FileSystem& fs, const std::string& config_path);

// Copies `path` to "<path>.wadwick-backup" when `path` exists and no backup does yet. The backup
// is the only copy of the user's own file, so it appears under its name only complete (written
// to a temporary file and renamed), and only when it is known not to exist: a failure to examine
// either file is an error, never taken for "absent".
base::Status BackupOnce(base::FileSystem& fs, const std::string& path);

// Takes the one-time backup of `path`, then writes `contents` over it in place (mode 644).
base::Status WriteWithBackup(base::FileSystem& fs, const std::string& path,
                             const std::string& contents);

// Copies the saves ("*.dsg", any letter case, folders excluded) of `from` that `to` does not
// have yet. A folder that cannot be listed gives nothing; a save that cannot be read is left
// out and named in `warnings`; a failed write ends the copy with an error.
base::Status CopyMissingSaves(base::FileSystem& fs, const std::string& from, const std::string& to,
                              std::vector<std::string>& warnings);

}  // namespace wadwick::launcher
