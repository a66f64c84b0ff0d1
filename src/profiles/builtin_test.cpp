#include <gtest/gtest.h>

#include "profiles/profiles.h"
#include "profiles/validate.h"

namespace wadwick::profiles {
namespace {

// The built-in layer written out field by field from its documented tables, so that a typo in
// the embedded TOML (a wrong key name is silently ignored by the reader) shows up here.
Profile DocumentedBuiltin() {
  Profile p;
  p.schema_version = 1;
  p.name = "builtin";
  p.applies_to = {"*"};
  p.video.fullscreen = true;
  p.video.vsync = true;
  p.video.fov = 90;
  p.video.texture_filtering = false;
  p.video.ui_scale = 4;
  p.mouse.sensitivity = 10.0;
  p.mouse.invert_y = false;
  p.mouse.movement = false;
  p.audio.music_volume = 5;
  p.audio.sfx_volume = 5;
  p.audio.quiet_plasma = 0.5;
  p.gameplay.autorun = true;
  p.gameplay.freelook = false;
  p.gameplay.jump = false;
  p.gameplay.crouch = false;
  p.gameplay.pistol_start = true;
  p.gameplay.autosave_on_level_start = true;
  p.gameplay.death_use_action = "reload";
  p.hud.stat_totals = "smart";
  p.rewind.interval_seconds = 3;
  p.keys = {
      {"move_forward", "w"}, {"move_back", "s"},
      {"strafe_left", "a"},  {"strafe_right", "d"},
      {"turn_left", "left"}, {"turn_right", "right"},
      {"fire", "mouse1"},    {"alt_fire", "mouse2"},
      {"use", "space"},      {"jump", "v"},
      {"crouch", "c"},       {"reload", "z"},
      {"weapon_1", "1"},     {"weapon_2", "2"},
      {"weapon_3", "q"},     {"weapon_4", "e"},
      {"weapon_5", "r"},     {"weapon_6", "f"},
      {"weapon_7", "x"},     {"weapon_8", "8"},
      {"weapon_9", "9"},     {"automap_toggle", "tab"},
      {"exhud_toggle", "i"}, {"rewind", ","},
      {"run", "shift"},
  };
  p.engine_overrides["dsda-doom"].raw =
      "videomode \"OpenGL\"\n"
      "fake_contrast_mode 2\n"
      "gl_fade_mode 1\n"
      "uncapped_framerate 1\n"
      "dsda_fps_limit 120\n"
      "dsda_show_fps 1\n";
  p.engine_overrides["gzdoom"].raw =
      "sys_statsenabled49=0\n"
      "anonstats_enabled411=0\n"
      "r_fakecontrast=2\n"
      "vid_maxfps=120\n"
      "vid_fps=true\n"
      "showendoom=0\n";
  return p;
}

TEST(BuiltinTest, MatchesDocumentedLayer) {
  const auto& b = Builtin();
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->keys.size(), 25u);
  EXPECT_EQ(*b, DocumentedBuiltin());
  // The built-in layer must itself pass the launch checks, or no profile could ever launch.
  EXPECT_TRUE(Validate(*b));
}

}  // namespace
}  // namespace wadwick::profiles
