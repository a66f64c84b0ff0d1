#include "configdiff/configdiff.h"

#include <algorithm>

#include "base/strfmt.h"

namespace wadwick::configdiff {

std::string String(Kind kind) {
  switch (kind) {
    case Kind::kChanged:
      return "changed";
    case Kind::kAdded:
      return "added";
    case Kind::kRemoved:
      return "removed";
  }
  return "?";
}

std::vector<Entry> Diff(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::vector<Entry> out;
  for (const auto& [key, old_value] : before) {
    auto it = after.find(key);
    if (it == after.end()) {
      out.push_back({key, old_value, "", Kind::kRemoved});
    } else if (it->second != old_value) {
      out.push_back({key, old_value, it->second, Kind::kChanged});
    }
  }
  for (const auto& [key, new_value] : after) {
    if (!before.contains(key)) out.push_back({key, "", new_value, Kind::kAdded});
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return out;
}

base::Status Format(base::Writer& out, const std::vector<Entry>& entries) {
  std::size_t width = 0;
  for (const auto& e : entries) width = std::max(width, e.key.size());
  const int w = static_cast<int>(width);
  for (const auto& e : entries) {
    std::string line;
    switch (e.kind) {
      case Kind::kChanged:
        line =
            "  " + base::PadRight(e.key, w) + "  " + e.before + " \xe2\x86\x92 " + e.after + "\n";
        break;
      case Kind::kAdded:
        line = "  + " + base::PadRight(e.key, w) + "  " + e.after + "\n";
        break;
      case Kind::kRemoved:
        line = "  - " + base::PadRight(e.key, w) + "  " + e.before + "\n";
        break;
      default:
        continue;
    }
    if (auto st = out.Write(line); !st) return st;
  }
  return {};
}

}  // namespace wadwick::configdiff
