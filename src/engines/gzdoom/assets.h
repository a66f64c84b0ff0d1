// Which file of a GZDoom release suits a platform, and the version its name carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wadwick::engines::gzdoom {

// The two tokens an asset name must contain (lower-cased) for an operating system: the system
// word and the archive extension; none for systems GZDoom publishes no archive for.
std::optional<std::pair<std::string, std::string>> AssetSelector(std::string_view os);

// The index of the first name (listing order) whose lower-cased form contains both tokens, or -1.
int PickAsset(const std::pair<std::string, std::string>& selector,
              const std::vector<std::string>& names);

// The version in a release file name such as "gzdoom-4-14-2-windows.zip" (4.14.2); "" when the
// name does not have that shape.
std::string VersionFromAssetName(std::string_view name);

}  // namespace wadwick::engines::gzdoom
