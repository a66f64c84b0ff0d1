#include "profiles/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/strfmt.h"
#include "base/unicode.h"

namespace wadwick::profiles {
namespace {

using base::Error;
using base::Fail;
using base::Status;

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

Status ValidateKeys(const std::map<std::string, std::string>& keys) {
  std::map<std::string, std::vector<std::string>> by_key;
  for (const auto& [action, key] : keys) {
    std::string norm = base::ToLower(base::TrimSpace(key));
    if (norm.empty()) continue;  // an unbound action collides with nothing
    by_key[norm].push_back(action);
  }
  std::vector<std::string> conflicts;
  for (auto& [key, actions] : by_key) {
    if (actions.size() < 2) continue;
    std::sort(actions.begin(), actions.end());
    conflicts.push_back(fmt::format("{} bound to {}", base::Quote(key), Join(actions, ", ")));
  }
  if (conflicts.empty()) return {};
  std::sort(conflicts.begin(), conflicts.end());
  return Fail(Error::New(fmt::format("profile key conflicts: {}", Join(conflicts, "; "))));
}

Status ValidateGameplay(const Gameplay& gameplay) {
  const std::string& v = gameplay.death_use_action;
  if (v.empty() || v == "default" || v == "nothing" || v == "reload") return {};
  return Fail(Error::New(fmt::format(
      "profile gameplay.death_use_action: invalid value {} (want \"default\", \"nothing\", "
      "\"reload\")",
      base::Quote(v))));
}

Status ValidateHUD(const HUD& hud) {
  const std::string& v = hud.stat_totals;
  if (v.empty() || v == "smart" || v == "always" || v == "off") return {};
  return Fail(Error::New(
      fmt::format("profile hud.stat_totals: invalid value {} (want \"smart\", \"always\", \"off\")",
                  base::Quote(v))));
}

Status ValidateRewind(const std::optional<std::int64_t>& interval_seconds) {
  if (!interval_seconds || (*interval_seconds >= 1 && *interval_seconds <= 600)) return {};
  return Fail(Error::New(fmt::format(
      "profile rewind.interval_seconds: {} out of range (want 1\u2013600)", *interval_seconds)));
}

Status ValidateAudio(const Audio& audio) {
  if (!audio.quiet_plasma) return {};
  double v = *audio.quiet_plasma;
  // Written as "inside the range" so that NaN, which compares false with everything, fails.
  if (v >= 0.0 && v <= 1.0) return {};
  return Fail(Error::New(fmt::format(
      "profile audio.quiet_plasma: {} out of range (want 0.0\u20131.0)", base::FormatNumber(v))));
}

Status Validate(const Profile& profile) {
  if (auto st = ValidateKeys(profile.keys); !st) return st;
  if (auto st = ValidateGameplay(profile.gameplay); !st) return st;
  if (auto st = ValidateHUD(profile.hud); !st) return st;
  if (auto st = ValidateRewind(profile.rewind.interval_seconds); !st) return st;
  return ValidateAudio(profile.audio);
}

}  // namespace wadwick::profiles
