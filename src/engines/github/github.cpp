#include "engines/github/github.h"

#include "base/io.h"
#include "base/unicode.h"
#include "codec/json.h"

namespace wadwick::engines::github {

namespace {

using base::Fail;
using base::Status;

// How much of an error answer's body goes into the message: enough for GitHub's own short
// JSON errors, while a hostile server cannot fill a message box (or memory) with it.
constexpr std::size_t kErrorBodyLimit = 1024;

// Up to `limit` bytes of the body, cut back to a whole UTF-8 character; a read failure ends it.
std::string ReadPrefix(base::Reader& body, std::size_t limit) {
  std::string out;
  char buf[1024];
  while (out.size() < limit) {
    auto n = body.Read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  if (out.size() == limit) {
    // Drop a multi-byte character the limit split.
    std::size_t end = out.size();
    std::size_t start = end;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) {
      --start;
    }
    if (start > 0) {
      unsigned char lead = static_cast<unsigned char>(out[start - 1]);
      std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (want > 1 && end - (start - 1) < want) out.resize(start - 1);
    }
  }
  return out;
}

Status DecodeAsset(const nlohmann::json& value, const std::string& path, Asset& out) {
  auto r = codec::JsonReader::Of(value, path);
  if (!r) return Fail(r.error());
  if (auto st = r->Read("name", out.name); !st) return st;
  if (auto st = r->Read("browser_download_url", out.url); !st) return st;
  if (auto st = r->Read("size", out.size); !st) return st;
  if (auto st = r->Read("content_type", out.content_type); !st) return st;
  return r->Read("digest", out.digest);
}

Status DecodeRelease(const nlohmann::json& value, const std::string& path, Release& out) {
  auto r = codec::JsonReader::Of(value, path);
  if (!r) return Fail(r.error());
  std::string name;
  if (auto st = r->Read("tag_name", out.tag); !st) return st;
  if (auto st = r->Read("name", name); !st) return st;
  if (auto st = r->Read("html_url", out.url); !st) return st;
  if (auto st = r->Read("published_at", out.published); !st) return st;
  auto assets = r->ForEachElement("assets", [&](const nlohmann::json& a, const std::string& p) {
    Asset asset;
    if (auto st = DecodeAsset(a, p, asset); !st) return st;
    out.assets.push_back(std::move(asset));
    return Status();
  });
  if (!assets) return Fail(assets.error());
  out.version = StripVersionPrefix(out.tag.empty() ? name : out.tag);
  return {};
}

}  // namespace

std::string StripVersionPrefix(std::string_view tag) {
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (tag[i] >= '0' && tag[i] <= '9') return std::string(tag.substr(i));
  }
  return std::string(tag);
}

base::Result<std::vector<Release>> List(const base::Context& ctx, sys::HTTPClient& client,
                                        const std::string& owner, const std::string& repo,
                                        std::string_view api_base) {
  sys::HTTPRequest request;
  request.method = "GET";
  request.url = std::string(api_base) + "/repos/" + owner + "/" + repo + "/releases";
  request.context = ctx;
  request.SetHeader("Accept", "application/vnd.github+json");
  auto response = client.Do(request);
  if (!response) return Fail(response.error());

  if (response->status_code / 100 != 2) {
    std::string body = response->body ? ReadPrefix(*response->body, kErrorBodyLimit) : "";
    return Fail(base::Errorf("github releases {}/{}: HTTP {}: {}", owner, repo,
                             response->status_code, body));
  }

  auto decode_error = [&](const base::Error& cause) {
    return Fail(base::Errorf("github releases {}/{} decode: {}", owner, repo, cause));
  };
  std::string text;
  if (response->body) {
    auto all = base::ReadAll(*response->body);
    if (!all) return decode_error(all.error());
    text = std::move(*all);
  }
  auto json = codec::ParseJson(text);
  if (!json) return decode_error(json.error());
  std::vector<Release> releases;
  if (json->is_null()) return releases;
  if (!json->is_array()) return decode_error(codec::JsonTypeError("releases", "array", *json));
  for (std::size_t i = 0; i < json->size(); ++i) {
    Release release;
    auto st = DecodeRelease((*json)[i], "[" + std::to_string(i) + "]", release);
    if (!st) return decode_error(st.error());
    releases.push_back(std::move(release));
  }
  return releases;
}

}  // namespace wadwick::engines::github
