#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/fs.h"
#include "profiles/profiles.h"
#include "profiles/validate.h"

namespace wadwick::profiles {
namespace {

using Files = std::map<std::string, std::string>;

// Profiles by exact name, read from memory; a missing one fails as "does not exist".
Loader MemoryLoader(const Files& files) {
  return [&files](const std::string& name) -> base::Result<Profile> {
    auto it = files.find(name);
    if (it == files.end()) {
      return base::Fail(base::Errorf("open {}.toml: {}", name, base::ErrNotExist()));
    }
    return Parse(it->second, name);
  };
}

const Profile& BuiltinLayer() {
  const auto& b = Builtin();
  EXPECT_TRUE(b);
  return *b;
}

const std::string kDsdaBuiltin =
    "videomode \"OpenGL\"\nfake_contrast_mode 2\ngl_fade_mode 1\nuncapped_framerate 1\n"
    "dsda_fps_limit 120\ndsda_show_fps 1\n";
const std::string kGzdoomBuiltin =
    "sys_statsenabled49=0\nanonstats_enabled411=0\nr_fakecontrast=2\nvid_maxfps=120\n"
    "vid_fps=true\nshowendoom=0\n";

TEST(ResolveTest, Chains) {
  struct Case {
    std::string label;
    Files files;
    std::function<void(Profile&)> want;  // applied to a copy of the built-in layer
  } cases[] = {
      {"single file over the built-in layer",
       {{"fast", "name = 'fast'\n[audio]\nquiet_plasma = 0.2\n"}},
       [](Profile& p) {
         p.name = "fast";
         p.audio.quiet_plasma = 0.2;
       }},
      {"no name key resolves with an empty name",
       {{"fast", "[video]\nfov = 100\n"}},
       [](Profile& p) {
         p.name = "";
         p.video.fov = 100;
       }},
      {"two parents: the later parent wins, the child over both",
       {{"fast", "name = 'fast'\nextends = ['b', 'c']\n[video]\nui_scale = 2\n"},
        {"b", "name = 'b'\n[video]\nfov = 100\n[gameplay]\njump = true\ncrosshair = 'dot'\n"},
        {"c", "name = 'c'\n[video]\nfov = 110\nui_scale = 3\n"}},
       [](Profile& p) {
         p.name = "fast";
         p.video.fov = 110;
         p.video.ui_scale = 2;
         p.gameplay.jump = true;
         p.gameplay.crosshair = "dot";
       }},
      {"diamond: a shared grandparent is allowed",
       {{"a", "name = 'a'\nextends = ['b', 'c']\n[video]\nvsync = false\n"},
        {"b", "extends = ['d']\n[video]\nfov = 100\n[gameplay]\ncrosshair = 'dot'\n"},
        {"c", "extends = ['d']\n[video]\nfov = 110\n"},
        {"d", "[video]\nfov = 80\ngamma = 1.5\n[gameplay]\nfreelook = true\n"}},
       [](Profile& p) {
         p.name = "a";
         p.video.vsync = false;
         p.video.fov = 110;
         p.video.gamma = 1.5;
         p.gameplay.crosshair = "dot";
         p.gameplay.freelook = true;
       }},
      {"death_use_action through a chain over the built-in reload",
       {{"a", "name = 'a'\nextends = ['b']\n"},
        {"b", "[gameplay]\ndeath_use_action = 'nothing'\n"}},
       [](Profile& p) {
         p.name = "a";
         p.gameplay.death_use_action = "nothing";
       }},
      {"a child's false switch and zero number override the parent's",
       {{"a", "extends = ['b']\n[gameplay]\nautorun = false\n[audio]\nsfx_volume = 0\n"},
        {"b", "[gameplay]\nautorun = true\n[audio]\nsfx_volume = 9\n"}},
       [](Profile& p) {
         p.name = "";
         p.gameplay.autorun = false;
         p.audio.sfx_volume = 0;
       }},
      {"schema_version and applies_to are taken when set, kept when not",
       {{"a", "schema_version = 1\napplies_to = ['doom2']\n"}},
       [](Profile& p) {
         p.name = "";
         p.applies_to = {"doom2"};
       }},
      {"key overlay wins per action, an empty key text included",
       {{"a", "[keys]\nfire = ''\nuse = 'f'\nscreenshot = 'p'\n"}},
       [](Profile& p) {
         p.name = "";
         p.keys["fire"] = "";
         p.keys["use"] = "f";
         p.keys["screenshot"] = "p";
       }},
      {"one raw line is appended to the six built-in lines",
       {{"a", "[engine_overrides.dsda-doom]\nraw = 'render_smooth 1'\n"}},
       [](Profile& p) {
         p.name = "";
         p.engine_overrides["dsda-doom"].raw = kDsdaBuiltin + "render_smooth 1";
       }},
      {"leading newlines of the profile's raw are dropped",
       {{"a", "[engine_overrides.gzdoom]\nraw = \"\\n\\nvid_vsync=1\\n\"\n"}},
       [](Profile& p) {
         p.name = "";
         p.engine_overrides["gzdoom"].raw = kGzdoomBuiltin + "vid_vsync=1\n";
       }},
      {"a blank raw keeps the built-in lines",
       {{"a", "[engine_overrides.dsda-doom]\nraw = \"  \\n\\t\"\n"}},
       [](Profile& p) { p.name = ""; }},
      {"parent and child raw: the child replaces the parent, built-in lines stay",
       {{"a", "extends = ['b']\n[engine_overrides.gzdoom]\nraw = 'vid_vsync=1'\n"},
        {"b", "[engine_overrides.gzdoom]\nraw = 'vid_vsync=0'\n[engine_overrides.x]\nraw = 'y'\n"}},
       [](Profile& p) {
         p.name = "";
         p.engine_overrides["gzdoom"].raw = kGzdoomBuiltin + "vid_vsync=1";
         p.engine_overrides["x"].raw = "y";
       }},
      {"an engine the built-in layer does not know is taken as it is",
       {{"a", "[engine_overrides.other]\nraw = \"\\nline\\n\"\n"}},
       [](Profile& p) {
         p.name = "";
         p.engine_overrides["other"].raw = "\nline\n";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string root = c.files.count("fast") ? "fast" : "a";
    auto got = ResolveWith(MemoryLoader(c.files), root);
    ASSERT_TRUE(got) << got.error().Message();
    Profile want = BuiltinLayer();
    c.want(want);
    EXPECT_EQ(*got, want);
    EXPECT_TRUE(got->extends.empty());
  }
}

TEST(ResolveTest, Failures) {
  struct Case {
    std::string label;
    Files files;
    std::string want;
    bool not_exist;
  } cases[] = {
      {"two-profile cycle names the first name met again",
       {{"a", "extends = ['b']\n"}, {"b", "extends = ['a']\n"}},
       "profiles.Resolve: extends cycle detected at \"a\"",
       false},
      {"a profile extending itself",
       {{"a", "extends = ['c', 'a']\n"}, {"c", ""}},
       "profiles.Resolve: extends cycle detected at \"a\"",
       false},
      {"missing parent: the lookup's error as it is",
       {{"a", "extends = ['b', 'gone']\n"}, {"b", ""}},
       "open gone.toml: file does not exist",
       true},
      {"malformed parent fails the whole resolution",
       {{"a", "extends = ['b']\n"}, {"b", "[video]\nfov = 'wide'\n"}},
       "line 2: video.fov: want an integer, found a text",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = ResolveWith(MemoryLoader(c.files), "a");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_EQ(base::IsNotExist(got.error()), c.not_exist);
  }
}

// The append rule against built-in lines that do or do not end in newlines.
TEST(ResolveTest, AppendRuleOverBuiltinLineEnds) {
  struct Case {
    std::string builtin_raw, profile_raw, want;
  } cases[] = {
      {"a 1\nb 2\n\n\n", "c 3\n", "a 1\nb 2\nc 3\n"},
      {"a 1\nb 2", "\n\nc 3", "a 1\nb 2\nc 3"},
      {"a 1", "", "a 1"},
      {" \n\t", "c 3", "c 3"},  // a blank built-in entry gives way entirely
      {"", "\nc 3", "\nc 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builtin_raw + "|" + c.profile_raw);
    Profile builtin;
    builtin.engine_overrides["dsda-doom"].raw = c.builtin_raw;
    Loader load = [&](const std::string&) -> base::Result<Profile> {
      Profile p;
      p.engine_overrides["dsda-doom"].raw = c.profile_raw;
      return p;
    };
    auto got = ResolveWith(load, "a", &builtin);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->engine_overrides.at("dsda-doom").raw, c.want);
  }

  Profile bare;
  auto got =
      ResolveWith([](const std::string&) { return base::Result<Profile>(Profile{}); }, "a", &bare);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->engine_overrides.empty());
}

TEST(ResolveTest, KeysMergedOverBuiltinCanConflict) {
  // The built-in layer binds weapon_4 to e; a profile taking e for use without rebinding
  // weapon_4 must be caught before launch.
  Files files = {{"a", "[keys]\nuse = 'E '\n"}};
  auto got = ResolveWith(MemoryLoader(files), "a");
  ASSERT_TRUE(got) << got.error().Message();
  auto st = Validate(*got);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "profile key conflicts: \"e\" bound to use, weapon_4");
}

TEST(MergeGameplayTest, EverySetFieldWins) {
  Gameplay base;
  base.crosshair = "dot";
  base.autoaim = true;
  base.jump = true;
  base.death_use_action = "reload";
  Gameplay overlay;
  overlay.autoaim = false;
  overlay.crouch = true;
  overlay.weapon_switch = "smart";
  overlay.hud_style = "full";
  overlay.death_use_action = "nothing";
  overlay.autorun = false;
  overlay.freelook = true;
  overlay.pistol_start = false;
  overlay.autosave_on_level_start = false;

  Gameplay want = overlay;
  want.crosshair = "dot";  // unset in the overlay: the base's stays
  want.jump = true;
  EXPECT_EQ(MergeGameplay(base, overlay), want);
  EXPECT_EQ(MergeGameplay(base, Gameplay{}), base);
}

}  // namespace
}  // namespace wadwick::profiles
