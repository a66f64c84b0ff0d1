#include "namedfile/namedfile.h"

#include <algorithm>
#include <vector>

#include "base/path.h"
#include "base/unicode.h"

namespace wadwick::namedfile {

base::Result<std::string> Resolve(base::FileSystem& fs, const std::string& dir,
                                  const std::string& name, const std::string& ext) {
  const std::string exact = base::Join(dir, name + ext);
  auto exists = base::Exists(fs, exact);
  if (!exists) return base::Fail(base::Errorf("namedfile.Resolve: {}", exists.error()));
  if (*exists) return exact;

  auto entries = fs.ReadDir(dir);
  if (!entries) return base::Fail(base::Errorf("namedfile.Resolve: {}", entries.error()));
  std::vector<std::string> matches;
  for (const base::DirEntry& e : *entries) {
    if (e.is_dir || e.name.size() < ext.size() || !e.name.ends_with(ext)) continue;
    std::string_view stem(e.name.data(), e.name.size() - ext.size());
    if (base::EqualFold(stem, name)) matches.push_back(base::Join(dir, e.name));
  }
  if (!matches.empty()) return *std::min_element(matches.begin(), matches.end());
  return base::Fail(base::Errorf("namedfile.Resolve: {}: {}", exact, base::ErrNotExist()));
}

}  // namespace wadwick::namedfile
