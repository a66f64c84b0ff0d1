#include "profiles/profile.h"

namespace wadwick::profiles {

const std::vector<std::string>& CanonicalKeyActions() {
  static const std::vector<std::string> kActions = {
      "move_forward",
      "move_back",
      "strafe_left",
      "strafe_right",
      "turn_left",
      "turn_right",
      "run",
      "strafe_modifier",
      "jump",
      "crouch",
      "fire",
      "alt_fire",
      "use",
      "reload",
      "weapon_prev",
      "weapon_next",
      "weapon_1",
      "weapon_2",
      "weapon_3",
      "weapon_4",
      "weapon_5",
      "weapon_6",
      "weapon_7",
      "weapon_8",
      "weapon_9",
      "automap_toggle",
      "automap_zoom_in",
      "automap_zoom_out",
      "screenshot",
  };
  return kActions;
}

}  // namespace wadwick::profiles
