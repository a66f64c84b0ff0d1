#include "engines/dsda/assets.h"

#include <map>
#include <utility>

#include "base/unicode.h"

namespace wadwick::engines::dsda {

using TokenSets = std::vector<std::vector<std::string>>;

const TokenSets& AssetTokenSets(std::string_view os, std::string_view arch) {
  static const auto* const kSets = new std::map<std::pair<std::string, std::string>, TokenSets>{
      {{"windows", "amd64"}, {{"win", "x64"}, {"windows"}}},
      {{"windows", "arm64"}, {{"win", "arm64"}}},
      {{"linux", "amd64"}, {{"linux", "x86_64"}, {"linux", "x64"}, {"linux"}}},
      {{"linux", "arm64"}, {{"linux", "arm64"}, {"linux"}}},
      {{"darwin", "amd64"}, {{"mac", "x86_64"}, {"mac", "x64"}, {"macos"}}},
      {{"darwin", "arm64"}, {{"mac", "arm64"}, {"macos"}}},
  };
  static const TokenSets kNone;
  auto it = kSets->find({std::string(os), std::string(arch)});
  return it == kSets->end() ? kNone : it->second;
}

int PickAsset(const TokenSets& token_sets, const std::vector<std::string>& names) {
  std::vector<std::string> lowered;
  lowered.reserve(names.size());
  for (const auto& n : names) lowered.push_back(base::ToLower(n));
  for (const auto& set : token_sets) {
    for (std::size_t i = 0; i < lowered.size(); ++i) {
      bool all = true;
      for (const auto& token : set) {
        if (lowered[i].find(token) == std::string::npos) {
          all = false;
          break;
        }
      }
      if (all) return static_cast<int>(i);
    }
  }
  return -1;
}

std::string VersionFromAssetName(std::string_view name) {
  constexpr std::string_view kPrefix = "dsda-doom-";
  if (name.substr(0, kPrefix.size()) != kPrefix) return "";
  std::string_view rest = name.substr(kPrefix.size());
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0) return "";
  return std::string(rest.substr(0, dash));
}

}  // namespace wadwick::engines::dsda
