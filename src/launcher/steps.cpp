#include "launcher/steps.h"

#include <fmt/format.h>

#include "base/path.h"
#include "base/unicode.h"
#include "fsutil/fsutil.h"

namespace wadwick::launcher {

Snapshot TakeSnapshot(base::FileSystem& fs, const std::string& config_path) {
  Snapshot snap;
  auto bytes = fs.ReadFile(config_path);
  if (!bytes) {
    if (!base::IsNotExist(bytes.error())) {
      snap.warning = fmt::format("could not snapshot config for session diff: {}", bytes.error());
    }
    return snap;
  }
  // The copy is for the user to look at; the diff works from the bytes in memory.
  (void)fs.WriteFile(config_path + kPreLaunchSuffix, *bytes, 0644);
  snap.bytes = std::move(*bytes);
  return snap;
}

namespace {

// True when `path` exists, false when it is known not to; any other failure is an error.
base::Result<bool> Present(base::FileSystem& fs, const std::string& path) {
  auto info = fs.Stat(path);
  if (info) return true;
  if (base::IsNotExist(info.error())) return false;
  return base::Fail(info.error());
}

}  // namespace

base::Status BackupOnce(base::FileSystem& fs, const std::string& path) {
  auto original = Present(fs, path);
  if (!original) return base::Fail(original.error());
  if (!*original) return {};
  const std::string backup = path + kBackupSuffix;
  auto existing = Present(fs, backup);
  if (!existing) return base::Fail(existing.error());
  if (*existing) return {};
  auto bytes = fs.ReadFile(path);
  if (!bytes) return base::Fail(bytes.error());
  return fsutil::WriteFileAtomic(fs, backup, *bytes, 0644);
}

base::Status WriteWithBackup(base::FileSystem& fs, const std::string& path,
                             const std::string& contents) {
  if (auto st = BackupOnce(fs, path); !st) return st;
  return fs.WriteFile(path, contents, 0644);
}

base::Status CopyMissingSaves(base::FileSystem& fs, const std::string& from, const std::string& to,
                              std::vector<std::string>& warnings) {
  auto entries = fs.ReadDir(from);
  if (!entries) return {};  // no older folder: nothing to carry over
  for (const auto& entry : *entries) {
    if (entry.is_dir || !base::EqualFold(base::Ext(entry.name), ".dsg")) continue;
    const std::string target = base::Join(to, entry.name);
    if (fs.Stat(target)) continue;  // never overwrite a save the folder already has
    const std::string source = base::Join(from, entry.name);
    auto bytes = fs.ReadFile(source);
    if (!bytes) {
      warnings.push_back(fmt::format("could not migrate save {}: {}", source, bytes.error()));
      continue;
    }
    if (auto st = fs.WriteFile(target, *bytes, 0644); !st) {
      return base::Fail(base::Errorf("launcher: migrate save {}: {}", entry.name, st.error()));
    }
  }
  return {};
}

}  // namespace wadwick::launcher
