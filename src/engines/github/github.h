// The releases of one repository, from GitHub's public REST interface.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engines/engines.h"
#include "sys/http.h"

namespace wadwick::engines::github {

// The REST interface's scheme and host; tests point List at a loopback server instead.
inline constexpr std::string_view kDefaultAPIBase = "https://api.github.com";

// One request for the repository's releases: the releases of the first response page, in the
// order the service gives them, neither filtered nor sorted. Transport failures come back
// unchanged.
base::Result<std::vector<Release>> List(const base::Context& ctx, sys::HTTPClient& client,
                                        const std::string& owner, const std::string& repo,
                                        std::string_view api_base = kDefaultAPIBase);

// The tag from its first ASCII digit on ("v1.2.3" gives "1.2.3"); a text without digits whole.
std::string StripVersionPrefix(std::string_view tag);

}  // namespace wadwick::engines::github
