// The check of a downloaded release file against the digest its listing gives: an engine
// archive is code that will be run, so a file that is not what was published is never unpacked.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "engines/engines.h"

namespace wadwick::engines::common {

// The lower-case hex SHA-256 of `data`.
std::string SHA256Hex(std::string_view data);

// Succeeds when the asset's listing gives no SHA-256 or `data` has that digest; otherwise
// "<error_context>: sha256 mismatch for <asset name>: got <hex> want <hex>".
base::Status VerifyAssetDigest(const Asset& asset, std::string_view data,
                               std::string_view error_context);

}  // namespace wadwick::engines::common
