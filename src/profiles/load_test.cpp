#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/fs.h"
#include "profiles/profiles.h"
#include "testsupport/tempdir.h"

namespace wadwick::profiles {
namespace {

TEST(LoadTest, Decodes) {
  struct Case {
    std::string label, text;
    std::function<void(Profile&)> want;  // applied to an empty profile
  } cases[] = {
      {"empty file", "", [](Profile&) {}},
      {"integers where numbers are expected",
       "[video]\ngamma = 2\n[mouse]\nsensitivity = 12\nacceleration = -1\n",
       [](Profile& p) {
         p.video.gamma = 2.0;
         p.mouse.sensitivity = 12.0;
         p.mouse.acceleration = -1.0;
       }},
      {"unknown keys and tables are ignored",
       "colour = 'red'\n[video]\nhdr = true\nfov = 75\n[extra]\nx = 1\n"
       "[engine_overrides.gzdoom]\nraw = 'a'\nnote = 1\n",
       [](Profile& p) {
         p.video.fov = 75;
         p.engine_overrides["gzdoom"].raw = "a";
       }},
      {"false and zero are kept apart from unset",
       "[video]\nfullscreen = false\nfov = 0\n[audio]\nquiet_plasma = 0.0\n",
       [](Profile& p) {
         p.video.fullscreen = false;
         p.video.fov = 0;
         p.audio.quiet_plasma = 0.0;
       }},
      {"nothing is normalised",
       "schema_version = -3\nname = ' Odd '\nextends = ['B', 'b']\n[keys]\nFire = ' Mouse1'\n"
       "use = ''\n[engine_overrides.GZDoom]\n",
       [](Profile& p) {
         p.schema_version = -3;
         p.name = " Odd ";
         p.extends = {"B", "b"};
         p.keys = {{"Fire", " Mouse1"}, {"use", ""}};
         p.engine_overrides["GZDoom"] = {};
       }},
      {"schema version 1", "schema_version = 1\nname = 'x'\napplies_to = ['*']\n",
       [](Profile& p) {
         p.schema_version = 1;
         p.name = "x";
         p.applies_to = {"*"};
       }},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = dir.Write("p.toml", c.text);
    auto got = Load(base::OSFileSystem(), path);
    ASSERT_TRUE(got) << got.error().Message();
    Profile want;
    c.want(want);
    EXPECT_EQ(*got, want);
  }
}

TEST(LoadTest, NaNQuietPlasmaIsReadAsNaN) {
  // Valid TOML; it must reach validation as NaN so the range check can refuse it.
  auto got = Parse("[audio]\nquiet_plasma = nan\n", "p.toml");
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(got->audio.quiet_plasma.has_value());
  EXPECT_TRUE(std::isnan(*got->audio.quiet_plasma));
}

TEST(LoadTest, Failures) {
  testsupport::TempDir dir;
  const std::string path = dir.Sub("p.toml");
  struct Case {
    std::string text, want;  // want follows "profiles.Load <path>: "
  } cases[] = {
      {"schema_version = 2\n", "schema_version 2 is newer than supported 1"},
      {"[video]\nfov = 90.5\n", "line 2: video.fov: want an integer, found a number"},
      {"[video]\nfullscreen = 1\n",
       "line 2: video.fullscreen: want a switch (true or false), found an integer"},
      {"extends = 'base'\n", "line 1: extends: want a list of texts, found a text"},
      {"extends = ['a', 2]\n", "line 1: extends: want a list of texts, found an integer"},
      {"name = 2022-01-01\n", "line 1: name: want a text, found a date or time"},
      {"video = 3\n", "line 1: video: want a table, found an integer"},
      {"[keys]\nfire = 1\n", "line 2: keys.fire: want a text, found an integer"},
      {"[engine_overrides]\ndsda-doom = 'x'\n",
       "line 2: engine_overrides.dsda-doom: want a table, found a text"},
      {"[engine_overrides.gzdoom]\nraw = ['x']\n",
       "line 2: engine_overrides.gzdoom.raw: want a text, found a list"},
      {"[gameplay]\njump = 'yes'\n",
       "line 2: gameplay.jump: want a switch (true or false), found a text"},
      {"[rewind]\ninterval_seconds = 1.5\n",
       "line 2: rewind.interval_seconds: want an integer, found a number"},
      {"[audio]\nquiet_plasma = '0.5'\n",
       "line 2: audio.quiet_plasma: want a number, found a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dir.Write("p.toml", c.text);
    auto got = Load(base::OSFileSystem(), path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "profiles.Load " + path + ": " + c.want);
  }

  // Malformed TOML: the parser's own description, placed by line and column.
  dir.Write("p.toml", "name = 'x'\n[video\n");
  auto bad = Load(base::OSFileSystem(), path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("profiles.Load " + path + ": line 2, column ", 0), 0u)
      << bad.error().Message();

  auto missing = Load(base::OSFileSystem(), dir.Sub("none.toml"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().Message().rfind("profiles.Load " + dir.Sub("none.toml") + ": ", 0), 0u);
}

}  // namespace
}  // namespace wadwick::profiles
