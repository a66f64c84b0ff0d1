#include "engines/common/common.h"

#include <limits>

#include "base/io.h"
#include "base/unicode.h"

namespace wadwick::engines::common {

namespace {

// A signed decimal integer with an optional sign; nothing when the text is anything else or
// does not fit.
std::optional<std::int64_t> ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so the most negative value fits too.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (value < (kMin + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace

base::Result<std::string> Fetch(const base::Context& ctx, sys::HTTPClient& client,
                                const std::string& url, std::string_view error_context) {
  sys::HTTPRequest request;
  request.method = "GET";
  request.url = url;
  request.context = ctx;
  auto response = client.Do(request);
  if (!response) return base::Fail(base::Errorf("{}: {}", error_context, response.error()));
  if (response->status_code / 100 != 2) {
    return base::Fail(base::Errorf("{}: HTTP {}", error_context, response->status_code));
  }
  if (!response->body) return std::string();
  auto body = base::ReadAll(*response->body);
  if (!body) return base::Fail(base::Errorf("{}: {}", error_context, body.error()));
  return std::move(*body);
}

CrosshairSetting ResolveCrosshair(std::string_view crosshair, std::optional<bool> freelook) {
  std::string text = base::ToLower(base::TrimSpace(crosshair));
  if (text.empty()) {
    if (!freelook) return {false, false, kCrosshairEngineDefaultShape};
    return {true, *freelook, kCrosshairEngineDefaultShape};
  }
  if (text == "none" || text == "off" || text == "no" || text == "false" || text == "0") {
    return {true, false, kCrosshairEngineDefaultShape};
  }
  auto n = ParseInt(text);
  if (n && *n > 0) return {true, true, *n};
  return {true, true, kCrosshairEngineDefaultShape};
}

}  // namespace wadwick::engines::common
