// Checks a profile's raw per-engine override lines against the engines they name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "engines/engines.h"
#include "profiles/profile.h"

namespace wadwick::engines::overrides {

// The runner registered under an engine id, or null when there is none.
using Lookup = std::function<std::shared_ptr<const Runner>(const std::string& id)>;

// Checks every entry of the profile's engine_overrides, in byte order of the keys; the first
// unknown engine or refused override ends the check. `registered` names the known ids in the
// message for an unknown one.
base::Status Validate(const profiles::Profile& profile, const Lookup& lookup,
                      const std::vector<std::string>& registered);

}  // namespace wadwick::engines::overrides
