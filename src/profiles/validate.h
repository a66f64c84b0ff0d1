// Checks of an effective profile before a launch: key bindings that collide, and the few
// settings whose values are a closed set or a range. Everything else is taken as it stands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "profiles/profile.h"

namespace wadwick::profiles {

// ValidateKeys, ValidateGameplay, ValidateHUD, ValidateRewind, ValidateAudio in that order; the
// first failure is returned.
base::Status Validate(const Profile& profile);

// Two or more actions on one key (keys compared trimmed and lower-cased) fail, every conflict
// in one message.
base::Status ValidateKeys(const std::map<std::string, std::string>& keys);
base::Status ValidateGameplay(const Gameplay& gameplay);
base::Status ValidateHUD(const HUD& hud);
base::Status ValidateRewind(const std::optional<std::int64_t>& interval_seconds);
base::Status ValidateAudio(const Audio& audio);

}  // namespace wadwick::profiles
