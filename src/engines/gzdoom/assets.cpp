#include "engines/gzdoom/assets.h"

#include <algorithm>

#include "base/unicode.h"

namespace wadwick::engines::gzdoom {

std::optional<std::pair<std::string, std::string>> AssetSelector(std::string_view os) {
  if (os == "darwin") return std::make_pair(std::string("macos"), std::string(".zip"));
  if (os == "windows") return std::make_pair(std::string("windows"), std::string(".zip"));
  return std::nullopt;
}

int PickAsset(const std::pair<std::string, std::string>& selector,
              const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string lower = base::ToLower(names[i]);
    if (lower.find(selector.first) != std::string::npos &&
        lower.find(selector.second) != std::string::npos) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string VersionFromAssetName(std::string_view name) {
  constexpr std::string_view kPrefix = "gzdoom-";
  // The prefix test is on the lower-cased name; the platform words below are matched as
  // GZDoom's release files spell them.
  if (base::ToLower(name.substr(0, kPrefix.size())) != kPrefix) return "";
  std::string_view rest = name.substr(kPrefix.size());
  for (std::string_view marker : {"-macOS", "-windows", "-linux"}) {
    std::size_t at = rest.find(marker);
    if (at == std::string_view::npos || at == 0) continue;
    std::string version(rest.substr(0, at));
    std::replace(version.begin(), version.end(), '-', '.');
    return version;
  }
  return "";
}

}  // namespace wadwick::engines::gzdoom
