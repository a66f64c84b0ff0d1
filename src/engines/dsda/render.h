// dsda-doom.cfg from a resolved profile.
#pragma once

#include <string>

#include "profiles/profile.h"

namespace wadwick::engines::dsda {

// The whole dsda-doom.cfg text: the generated header, one line per setting the profile sets,
// the key bindings and the profile's raw DSDA-Doom lines.
std::string RenderConfigText(const profiles::Profile& profile);

}  // namespace wadwick::engines::dsda
