// Which file of a DSDA-Doom release suits a platform, and the version its name carries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wadwick::engines::dsda {

// The token sets tried in order for an operating system and architecture; an asset matches a
// set when its lower-cased name contains every token. Empty for platforms without releases.
const std::vector<std::vector<std::string>>& AssetTokenSets(std::string_view os,
                                                            std::string_view arch);

// The index of the asset to install among `names` (listing order), or -1 when none matches.
int PickAsset(const std::vector<std::vector<std::string>>& token_sets,
              const std::vector<std::string>& names);

// The version in a release file name such as "dsda-doom-0.28.1-win64.zip"; "" when the name
// does not have that shape.
std::string VersionFromAssetName(std::string_view name);

}  // namespace wadwick::engines::dsda
