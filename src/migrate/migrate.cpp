#include "migrate/migrate.h"

#include "base/path.h"
#include "fsutil/fsutil.h"

namespace wadwick::migrate {

const base::Error& ErrFutureVersion() {
  static const base::Error e =
      base::Error::New("file schema version is newer than this Wadwick build");
  return e;
}

std::string BackupName(const std::string& path, int old_version) {
  return fmt::format("{}.bak.{}", path, old_version);
}

base::Result<std::pair<std::string, bool>> WriteBackup(base::FileSystem& fs,
                                                       const std::string& path,
                                                       std::string_view raw, int old_version) {
  std::string backup = BackupName(path, old_version);
  auto st = fs.Lstat(backup);
  if (st && !(st->is_regular && !st->is_symlink && st->size == 0 && !raw.empty())) {
    return std::pair<std::string, bool>(backup, false);
  }
  if (!st && !base::IsNotExist(st.error())) {
    return base::Fail(base::Errorf("migrate.WriteBackup: stat {}: {}", backup, st.error()));
  }
  std::string dir = base::Dir(backup);
  if (auto mk = fs.MkdirAll(dir, 0755); !mk) {
    return base::Fail(base::Errorf("migrate.WriteBackup: mkdir {}: {}", dir, mk.error()));
  }
  if (auto w = fsutil::WriteFileAtomic(fs, backup, raw, 0644); !w) {
    return base::Fail(base::Errorf("migrate.WriteBackup: write {}: {}", backup, w.error()));
  }
  return std::pair<std::string, bool>(backup, true);
}

}  // namespace wadwick::migrate
