#include "engines/dsda/saves.h"

#include <algorithm>

#include "base/path.h"
#include "base/unicode.h"

namespace wadwick::engines::dsda {

std::string WadDirName(std::string_view path) {
  std::string base = base::Base(path);
  if (base.size() <= 4) return "";
  std::string_view ext = std::string_view(base).substr(base.size() - 4);
  if (!base::EqualFold(ext, ".wad")) return "";
  return base::ToLower(std::string_view(base).substr(0, base.size() - 4));
}

std::string SaveDir(const std::string& data_root, const std::string& iwad,
                    const std::vector<std::string>& pwads) {
  std::string dir = data_root;
  std::string stem = WadDirName(iwad);
  if (!stem.empty()) dir = base::Join(dir, stem);
  int taken = 0;
  for (const auto& pwad : pwads) {
    if (taken == kDataDirLimit - 1) break;
    stem = WadDirName(pwad);
    if (stem.empty()) continue;
    dir = base::Join(dir, stem);
    ++taken;
  }
  return dir;
}

std::vector<std::string> LegacySaveDirs(const std::string& data_root, const std::string& iwad,
                                        const std::vector<std::string>& gameplay,
                                        const std::string& quiet_plasma,
                                        const std::string& status_bar, const std::string& current) {
  std::vector<bool> qp_choices =
      quiet_plasma.empty() ? std::vector<bool>{false} : std::vector<bool>{true, false};
  std::vector<bool> sb_choices =
      status_bar.empty() ? std::vector<bool>{false} : std::vector<bool>{true, false};
  std::vector<std::string> out;
  for (bool qp : qp_choices) {
    for (bool sb : sb_choices) {
      std::vector<std::string> pwads;
      if (qp) pwads.push_back(quiet_plasma);
      pwads.insert(pwads.end(), gameplay.begin(), gameplay.end());
      if (sb) pwads.push_back(status_bar);
      std::string dir = SaveDir(data_root, iwad, pwads);
      if (dir == current || std::find(out.begin(), out.end(), dir) != out.end()) continue;
      out.push_back(std::move(dir));
    }
  }
  return out;
}

}  // namespace wadwick::engines::dsda
