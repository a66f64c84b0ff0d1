// What the engine adapters share: a whole-body download and the crosshair rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "sys/http.h"

namespace wadwick::engines::common {

// The shape that means "the engine's own default shape".
inline constexpr std::int64_t kCrosshairEngineDefaultShape = 0;

struct CrosshairSetting {
  bool emit = false;  // write a crosshair setting at all
  bool on = false;    // crosshair shown
  std::int64_t shape = kCrosshairEngineDefaultShape;

  bool operator==(const CrosshairSetting&) const = default;
};

// One GET of `url`, the whole body returned. Failures read "<error_context>: ..."; a status
// outside 2xx is "<error_context>: HTTP <code>".
base::Result<std::string> Fetch(const base::Context& ctx, sys::HTTPClient& client,
                                const std::string& url, std::string_view error_context);

// The profile's crosshair text (a word for off, a shape number, anything else for on), with the
// freelook switch deciding when the text is empty.
CrosshairSetting ResolveCrosshair(std::string_view crosshair, std::optional<bool> freelook);

}  // namespace wadwick::engines::common
