#include "engines/dsda/config.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace wadwick::engines::dsda {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(KeyTablesTest, HoldTheDocumentedRows) {
  EXPECT_EQ(DsdaKeyMap().size(), 25u);
  EXPECT_EQ(DsdaKeyMap().at("move_back"), "input_backward");
  EXPECT_EQ(DsdaKeyMap().at("automap_toggle"), "input_map");
  EXPECT_EQ(DsdaKeyMap().at("exhud_toggle"), "input_exhud");
  EXPECT_EQ(DsdaKeyMap().count("jump"), 0u);

  EXPECT_EQ(DsdaKeycodes().size(), 52u);
  struct Row {
    const char* name;
    bool mouse;
    int button;
    int code;
  };
  for (const Row& r :
       std::vector<Row>{{"a", false, 0, 97},     {"z", false, 0, 122},    {"0", false, 0, 48},
                        {"9", false, 0, 57},     {"space", false, 0, 32}, {"enter", false, 0, 13},
                        {"tab", false, 0, 9},    {"esc", false, 0, 27},   {"shift", false, 0, 182},
                        {"ctrl", false, 0, 157}, {"alt", false, 0, 184},  {"up", false, 0, 173},
                        {"down", false, 0, 175}, {"left", false, 0, 172}, {"right", false, 0, 174},
                        {",", false, 0, 44},     {".", false, 0, 46},     {"mouse1", true, 0, 0},
                        {"mouse2", true, 1, 0},  {"mouse3", true, 2, 0}}) {
    SCOPED_TRACE(r.name);
    const KeyBinding& b = DsdaKeycodes().at(r.name);
    EXPECT_EQ(b.is_mouse, r.mouse);
    EXPECT_EQ(b.mouse_button, r.button);
    EXPECT_EQ(b.key_code, r.code);
  }
}

TEST(RenderKeysTest, MapsKnownActionsAndKeysInActionOrder) {
  EXPECT_EQ(RenderKeys({{"fire", "Mouse1"}, {"use", "e"}, {"jump", "space"}}),
            "\n# Keys\n"
            "input_fire 0 0 -1 | 0 -1 -1 | 0 -1 -1\n"
            "input_use 101 -1 -1 | 0 -1 -1 | 0 -1 -1\n");
  EXPECT_EQ(RenderKeys({{"weapon_1", "1"}, {"run", "SHIFT"}, {"rewind", ","}}),
            "\n# Keys\n"
            "input_rewind 44 -1 -1 | 0 -1 -1 | 0 -1 -1\n"
            "input_speed 182 -1 -1 | 0 -1 -1 | 0 -1 -1\n"
            "input_weapon1 49 -1 -1 | 0 -1 -1 | 0 -1 -1\n");
}

TEST(RenderKeysTest, NothingWhenNoBindingMaps) {
  // Unknown action, unknown key, a key name with a leading blank (not trimmed), no bindings.
  EXPECT_EQ(RenderKeys({{"jump", "v"}, {"fire", "f13"}, {"use", " e"}}), "");
  EXPECT_EQ(RenderKeys({}), "");
}

TEST(HUDTest, StatTotalsLines) {
  struct Row {
    ContainerSlot slot;
    const char* mode;
    const char* want;
  };
  for (const Row& r : std::vector<Row>{
           {kOffContainer, "smart", "stat_totals 2 8 bottom_left 1 1 1 0 1 1"},
           {kExContainer, "smart", "stat_totals 2 8 bottom_left 1 1 1 0 1 0"},
           {kFullContainer, "smart", "stat_totals 2 32 bottom_left 1 1 1 0 1 0"},
           {kOffContainer, "always", "stat_totals 2 8 bottom_left 1 1 1 0 1 0"},
           {kFullContainer, "always", "stat_totals 2 32 bottom_left 1 1 1 0 1 0"},
           {kOffContainer, "off", ""},
           {kOffContainer, "Smart", ""},
       }) {
    SCOPED_TRACE(r.mode);
    EXPECT_EQ(StatTotalsLine(r.slot, r.mode), r.want);
  }
}

const std::vector<std::string> kBlockA = {
    "composite_time 2 16 bottom_left",
    "free_text 2 24 bottom_left",
    "tracker 2 32 bottom_left",
    "render_stats 2 8 top_left",
    "coordinate_display 2 8 top_left",
    "line_display 98 8 top_left",
    "command_display 198 8 bottom_right",
    "event_split 10 16 top_left",
    "level_splits 2 2 top",
    "fps 298 0 top_right",
    "minimap 264 8 top_right 48 48 1024",
    "message 0 0 top_left",
    "secret_message 0 76 none",
    "add_offset 1 top_left",
};
const std::vector<std::string> kBlockB = {
    "ready_ammo_text 2 8 bottom_left",
    "health_text 2 16 bottom_left",
    "armor_text 52 16 bottom_left",
    "weapon_text 2 24 bottom_left",
};
const std::vector<std::string> kBlockC = {
    "composite_time 2 40 bottom_left",
    "free_text 2 48 bottom_left",
    "tracker 2 56 bottom_left",
    "ammo_text 256 32 bottom_right",
    "keys 241 30 bottom_right",
    "render_stats 2 8 top_left",
    "coordinate_display 2 8 top_left",
    "line_display 98 8 top_left",
    "command_display 198 48 bottom_right",
    "event_split 10 16 top_left",
    "level_splits 2 2 top",
    "fps 298 0 top_right",
    "minimap 264 8 top_right 48 48 1024",
    "message 0 0 top_left",
    "secret_message 0 76 none",
    "add_offset 1 top_left",
};
const std::vector<std::string> kBlockD = {
    "map_time 2 40 top_left", "map_coordinates 255 8 top_right", "map_title 2 8 bottom_left",
    "message 0 0 top_left",   "secret_message 0 76 none",
};

// The whole file, line by line, built from the documented layout.
std::vector<std::string> WantHUD(const std::string& off, const std::string& ex,
                                 const std::string& full, const std::string& map) {
  std::vector<std::string> w = {
      "# Generated by Wadwick. Do not edit by hand.",
      "# Overrides the doom off / doom ex / doom full / doom map containers of DSDA's built-in "
      "HUD.",
      ""};
  auto add = [&w](const std::vector<std::string>& b) { w.insert(w.end(), b.begin(), b.end()); };
  auto opt = [&w](const std::string& l) {
    if (!l.empty()) w.push_back(l);
  };
  w.push_back("doom off");
  opt(off);
  add(kBlockA);
  w.insert(w.end(), {"", "doom ex"});
  opt(ex);
  add(kBlockA);
  w.insert(w.end(), {"", "doom full"});
  add(kBlockB);
  opt(full);
  add(kBlockC);
  w.insert(w.end(), {"", "doom map"});
  opt(map);
  add(kBlockD);
  return w;
}

TEST(HUDTest, EachModeLineByLine) {
  struct Row {
    const char* mode;
    std::vector<std::string> want;
  };
  for (const Row& r : std::vector<Row>{
           {"smart",
            WantHUD("stat_totals 2 8 bottom_left 1 1 1 0 1 1",
                    "stat_totals 2 8 bottom_left 1 1 1 0 1 0",
                    "stat_totals 2 32 bottom_left 1 1 1 0 1 0", "map_totals 2 8 top_left 1 1 1 1")},
           {"always",
            WantHUD("stat_totals 2 8 bottom_left 1 1 1 0 1 0",
                    "stat_totals 2 8 bottom_left 1 1 1 0 1 0",
                    "stat_totals 2 32 bottom_left 1 1 1 0 1 0", "map_totals 2 8 top_left 1 1 1 0")},
           {"off", WantHUD("", "", "", "")},
       }) {
    SCOPED_TRACE(r.mode);
    std::string text = RenderHUDLump(r.mode);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(Lines(text), r.want);
  }
}

TEST(ParseConfigTest, ReadsKeysValuesAndSkipsNoise) {
  auto got = ParseConfig(
      "# comment\r\n"
      "\n"
      "   \t \n"
      "screen_resolution \"1920x1080\"\r\n"
      "  autorun\t 1  \n"
      "input_fire 0 0 -1 | 0 -1 -1 | 0 -1 -1\n"
      "lonely\n"
      "autorun 0\n"
      "    # indented comment\n"
      "last 5");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  std::map<std::string, std::string> want = {
      {"screen_resolution", "\"1920x1080\""},
      {"autorun", "0"},
      {"input_fire", "0 0 -1 | 0 -1 -1 | 0 -1 -1"},
      {"lonely", ""},
      {"last", "5"},
  };
  EXPECT_EQ(*got, want);
}

TEST(ParseConfigTest, LineLengthLimit) {
  // A line of exactly the limit, its line feed included, is read; one byte more is refused.
  std::string ok = "k " + std::string(kMaxConfigLine - 3, 'v') + "\n";
  ASSERT_EQ(ok.size(), kMaxConfigLine);
  EXPECT_TRUE(ParseConfig("a 1\n" + ok + "b 2\n").has_value());

  std::string bad = "k " + std::string(kMaxConfigLine - 2, 'v') + "\n";
  auto got = ParseConfig("a 1\n" + bad);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Message().find("line 2"), std::string::npos) << got.error().Message();

  // Without a line feed at the end the same count applies.
  EXPECT_FALSE(ParseConfig("k " + std::string(kMaxConfigLine, 'v')).has_value());
}

TEST(DiffConfigTest, ChangedAddedRemovedInKeyOrder) {
  using configdiff::Entry;
  using configdiff::Kind;
  auto got =
      DiffConfig("# Generated\n\nautorun 1\nsfx_volume 5\ninput_fire 0 0 -1 | 0 -1 -1 | 0 -1 -1\n",
                 "# Doom config file\nsfx_volume 8\n\nautorun 1\nmusic_volume 3\r\n");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<Entry>{
                      {"input_fire", "0 0 -1 | 0 -1 -1 | 0 -1 -1", "", Kind::kRemoved},
                      {"music_volume", "", "3", Kind::kAdded},
                      {"sfx_volume", "5", "8", Kind::kChanged},
                  }));
}

TEST(DiffConfigTest, CommentsAndBlankLinesMakeNoDifference) {
  auto got = DiffConfig("a 1\nb 2\n", "# one\n\na  1\n   # two\nb\t2\n\n");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

TEST(DiffConfigTest, AnOverLongLineOnEitherSideFails) {
  std::string long_line = "k " + std::string(kMaxConfigLine, 'v') + "\n";
  EXPECT_FALSE(DiffConfig(long_line, "a 1\n").has_value());
  EXPECT_FALSE(DiffConfig("a 1\n", long_line).has_value());
}

TEST(ValidateOverrideTest, Table) {
  struct Row {
    const char* raw;
    const char* want;  // "" passes
  };
  for (const Row& r : std::vector<Row>{
           {"", ""},
           {"videomode \"OpenGL\"\nfake_contrast_mode 2\n", ""},
           {"a 1\r\nb\t2\r\n", ""},
           {"# only a comment\n\n   \n", ""},
           {"key = value", "line 1: looks like INI syntax (key=value); DSDA expects \"key value\""},
           {"a 1\nx=1", "line 2: looks like INI syntax (key=value); DSDA expects \"key value\""},
           {"# comment\nlonely", "line 2: bare key \"lonely\" has no value"},
           {"a 1\n\n  lonely \r\n", "line 3: bare key \"lonely\" has no value"},
           {"odd\"key", "line 1: bare key \"odd\\\"key\" has no value"},
           {"bare\nkey=v", "line 1: bare key \"bare\" has no value"},
       }) {
    SCOPED_TRACE(r.raw);
    auto st = ValidateOverride(r.raw);
    if (std::string(r.want).empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().Message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Message(), r.want);
    }
  }
}

}  // namespace
}  // namespace wadwick::engines::dsda
