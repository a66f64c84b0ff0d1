#include <fmt/format.h>

#include "profiles/profiles.h"

namespace wadwick::profiles {

base::Result<Profile> Load(base::FileSystem& fs, const std::string& path) {
  auto text = fs.ReadFile(path);
  if (!text) return base::Fail(base::Errorf("profiles.Load {}: {}", path, text.error()));
  auto p = Parse(*text, path);
  if (!p) return base::Fail(base::Errorf("profiles.Load {}: {}", path, p.error()));
  if (p->schema_version > kCurrentSchemaVersion) {
    return base::Fail(base::Errorf("profiles.Load {}: schema_version {} is newer than supported {}",
                                   path, p->schema_version, kCurrentSchemaVersion));
  }
  return p;
}

}  // namespace wadwick::profiles
