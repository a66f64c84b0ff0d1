#include "engines/dsda/render.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/strfmt.h"
#include "base/unicode.h"
#include "engines/common/common.h"
#include "engines/dsda/config.h"

namespace wadwick::engines::dsda {
namespace {

// DSDA-Doom reads these settings as whole numbers. A value beyond the 64-bit range is held at
// its end, and a NaN (valid in TOML) writes nothing, so the engine keeps its own value.
std::optional<std::int64_t> TruncateTowardZero(double v) {
  if (std::isnan(v)) return std::nullopt;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (v >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(v));
}

class Settings {
 public:
  void Line(std::string_view key, std::string_view value) {
    text_ += fmt::format("{} {}\n", key, value);
  }
  void Switch(std::string_view key, const std::optional<bool>& v) {
    if (v) Line(key, *v ? "1" : "0");
  }
  void Int(std::string_view key, const std::optional<std::int64_t>& v) {
    if (v) Line(key, std::to_string(*v));
  }
  void Truncated(std::string_view key, const std::optional<double>& v) {
    if (!v) return;
    if (auto n = TruncateTowardZero(*v)) Line(key, std::to_string(*n));
  }
  std::string& Text() { return text_; }

 private:
  std::string text_;
};

std::optional<int> DeathUseAction(const std::string& v) {
  if (v == "default") return 0;
  if (v == "nothing") return 1;
  if (v == "reload") return 2;
  return std::nullopt;
}

// The raw lines with their trailing line feeds removed and one line end put back.
std::string RawSection(const profiles::Profile& p) {
  auto it = p.engine_overrides.find("dsda-doom");
  if (it == p.engine_overrides.end()) return "";
  const std::string& raw = it->second.raw;
  if (base::TrimSpace(raw).empty()) return "";
  std::string_view body = raw;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  return fmt::format("\n# engine_overrides.dsda-doom.raw\n{}\n", body);
}

}  // namespace

std::string RenderConfigText(const profiles::Profile& p) {
  Settings s;
  s.Text() = fmt::format("{}\n\n", kGeneratedHeader);

  if (!p.video.resolution.empty()) s.Line("screen_resolution", base::Quote(p.video.resolution));
  s.Switch("use_fullscreen", p.video.fullscreen);
  s.Switch("render_vsync", p.video.vsync);
  s.Int("gl_render_fov", p.video.fov);
  s.Truncated("mouse_sensitivity_horiz", p.mouse.sensitivity);
  s.Truncated("mouse_sensitivity_mlook", p.mouse.sensitivity);
  s.Truncated("dsda_mouse_acceleration", p.mouse.acceleration);
  s.Switch("movement_mouseinvert", p.mouse.invert_y);
  s.Switch("movement_vertmouse", p.mouse.movement);
  s.Int("sfx_volume", p.audio.sfx_volume);
  s.Int("music_volume", p.audio.music_volume);
  s.Switch("autorun", p.gameplay.autorun);
  s.Switch("allow_freelook", p.gameplay.freelook);
  common::CrosshairSetting cross =
      common::ResolveCrosshair(p.gameplay.crosshair, p.gameplay.freelook);
  if (cross.emit) {
    // DSDA-Doom has no "engine default" shape value; its first shape stands in for it.
    std::int64_t shape = cross.shape == common::kCrosshairEngineDefaultShape ? 1 : cross.shape;
    s.Line("hudadd_crosshair", cross.on ? std::to_string(shape) : "0");
  }
  s.Switch("dsda_allow_jumping", p.gameplay.jump);
  s.Switch("dsda_always_pistol_start", p.gameplay.pistol_start);
  s.Switch("dsda_config_auto_save", p.gameplay.autosave_on_level_start);
  if (auto a = DeathUseAction(p.gameplay.death_use_action)) {
    s.Line("dsda_death_use_action", std::to_string(*a));
  }
  s.Int("dsda_auto_key_frame_interval", p.rewind.interval_seconds);

  s.Text() += RenderKeys(p.keys);
  s.Text() += RawSection(p);
  return std::move(s.Text());
}

}  // namespace wadwick::engines::dsda
