#include "profiles/profiles.h"

namespace wadwick::profiles {
namespace {

// The layer every resolved profile is laid over. It is kept as profile TOML, read by the same
// decoder as the user's files, so the two cannot drift apart.
constexpr std::string_view kBuiltinTOML = R"toml(schema_version = 1
name = 'builtin'
applies_to = ['*']

[video]
fullscreen = true
vsync = true
fov = 90
texture_filtering = false
ui_scale = 4

[mouse]
sensitivity = 10.0
invert_y = false
movement = false

[audio]
music_volume = 5
sfx_volume = 5
quiet_plasma = 0.5

[gameplay]
autorun = true
freelook = false
jump = false
crouch = false
pistol_start = true
autosave_on_level_start = true
death_use_action = 'reload'

[hud]
stat_totals = 'smart'

[rewind]
interval_seconds = 3

[keys]
move_forward = 'w'
move_back = 's'
strafe_left = 'a'
strafe_right = 'd'
turn_left = 'left'
turn_right = 'right'
fire = 'mouse1'
alt_fire = 'mouse2'
use = 'space'
jump = 'v'
crouch = 'c'
reload = 'z'
weapon_1 = '1'
weapon_2 = '2'
weapon_3 = 'q'
weapon_4 = 'e'
weapon_5 = 'r'
weapon_6 = 'f'
weapon_7 = 'x'
weapon_8 = '8'
weapon_9 = '9'
automap_toggle = 'tab'
exhud_toggle = 'i'
rewind = ','
run = 'shift'

[engine_overrides.dsda-doom]
raw = '''
videomode "OpenGL"
fake_contrast_mode 2
gl_fade_mode 1
uncapped_framerate 1
dsda_fps_limit 120
dsda_show_fps 1
'''

[engine_overrides.gzdoom]
raw = '''
sys_statsenabled49=0
anonstats_enabled411=0
r_fakecontrast=2
vid_maxfps=120
vid_fps=true
showendoom=0
'''
)toml";

}  // namespace

const base::Result<Profile>& Builtin() {
  // A function-local static: initialised exactly once, even when several threads ask at once.
  static const base::Result<Profile> kBuiltin = []() -> base::Result<Profile> {
    auto p = Parse(kBuiltinTOML, "builtin.toml");
    if (!p) return base::Fail(base::Wrap("profiles: parse embedded builtin.toml", p.error()));
    return p;
  }();
  return kBuiltin;
}

}  // namespace wadwick::profiles
