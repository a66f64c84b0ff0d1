#include "engines/common/digest.h"

#include <openssl/evp.h>

namespace wadwick::engines::common {

std::string SHA256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xf];
  }
  return out;
}

base::Status VerifyAssetDigest(const Asset& asset, std::string_view data,
                               std::string_view error_context) {
  std::string want = asset.SHA256();
  if (want.empty()) return {};
  std::string got = SHA256Hex(data);
  if (got == want) return {};
  return base::Fail(base::Errorf("{}: sha256 mismatch for {}: got {} want {}", error_context,
                                 asset.name, got, want));
}

}  // namespace wadwick::engines::common
