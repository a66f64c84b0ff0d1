/*
 * Tests the per-WAD record's TOML form: a round trip with every field, the exact text of a minimal
 * record, the load rules and their error prefix, an atomic save, in-place edits of single keys,
 * and how a record's overrides are laid over a profile.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/faultfs.h"
#include "base/fs.h"
#include "testsupport/filemode.h"
#include "testsupport/tempdir.h"
#include "wads/wads.h"

namespace wadwick::wads {
namespace {

using testsupport::TempDir;

// Fills every field, with a quote inside an author and a newline inside the description, so the
// round trip also covers strings that need escaping.
Metadata Full() {
  Metadata m;
  m.name = "going-down";
  m.title = "Going Down";
  m.authors = {"Mouldy", "Someone 'Else'"};
  m.author = "Mouldy";
  m.year = "2013";
  m.description = "32 maps.\nGoing down a skyscraper.";
  m.source = {"idgames", "levels/doom2/Ports/megawads/gd.zip", std::string(64, 'a')};
  m.launch.engine = "dsda-doom";
  m.launch.engine_version = "0.28.1";
  m.launch.iwad = "DOOM2";
  m.launch.complevel = 9;
  m.launch.extra_args = {"-fast", "-skill", "4"};
  m.launch.status_bar = "doom_uwide.wad";
  m.files = {"gd.wad", "gd.deh"};
  m.warp = "1 5";
  profiles::Gameplay g;
  g.crosshair = "2";
  g.autoaim = false;
  g.jump = true;
  g.pistol_start = false;
  g.death_use_action = "nothing";
  m.gameplay = g;
  m.engine_overrides = {{"gzdoom", {"vid_fps=false\n"}}, {"dsda-doom", {"dsda_show_fps 0\n"}}};
  return m;
}

TEST(MetadataTest, RoundTripWithEveryField) {
  Metadata m = Full();
  auto back = Parse(Encode(m).value(), "x.toml");
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, m);

  // An empty gameplay table is present, not absent.
  m.gameplay = profiles::Gameplay{};
  back = Parse(Encode(m).value(), "x.toml");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->gameplay.has_value());
}

TEST(MetadataTest, MinimalRecordLeavesEmptyKeysOutButWritesFiles) {
  Metadata m;
  m.name = "sunlust";
  m.source.kind = "local";
  m.launch.engine = "gzdoom";
  m.launch.iwad = "DOOM2";
  std::string text = Encode(m).value();
  // Optional keys that are not set are left out, but files = [] is always written, and source and
  // launch appear as tables after the top-level keys.
  EXPECT_EQ(text,
            "schema_version = 1\n"
            "name = 'sunlust'\n"
            "files = []\n"
            "\n"
            "[source]\n"
            "kind = 'local'\n"
            "\n"
            "[launch]\n"
            "engine = 'gzdoom'\n"
            "iwad = 'DOOM2'\n");
  auto back = Parse(text, "x.toml");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

TEST(MetadataTest, LoadRules) {
  TempDir tmp;
  auto& fs = base::OSFileSystem();
  struct Case {
    std::string text;
    std::string err;  // empty: loads
  } cases[] = {
      {"name = 'a'\n[launch]\nengine = 'gzdoom'\n", ""},
      {"schema_version = 1\nname = 'a'\nunknown = 3\n[launch]\nengine = 'gzdoom'\nmystery = 1\n",
       ""},
      {"schema_version = 2\nname = 'a'\n", "schema_version 2 is newer than supported 1"},
      {"name = 'a'\nfiles = 'a.wad'\n", "files"},
      {"name = 'a'\n[gameplay]\njump = 'yes'\n", "jump"},
      {"name = = 'a'\n", "line 1"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so the error prefix checked below always names the same
    // path.
    std::string path = tmp.Write("wads/a.toml", c.text);
    auto m = Load(fs, path);
    if (c.err.empty()) {
      ASSERT_TRUE(m) << c.text << ": " << m.error().Message();
      EXPECT_EQ(m->schema_version, 1);
      EXPECT_EQ(m->name, "a");
      EXPECT_EQ(m->launch.engine, "gzdoom");
      EXPECT_TRUE(m->files.empty());
      EXPECT_FALSE(m->gameplay.has_value());
      continue;
    }
    ASSERT_FALSE(m) << c.text;
    const std::string& msg = m.error().Message();
    EXPECT_EQ(msg.rfind("wads.Load " + path + ": ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.err), std::string::npos) << msg;
  }
  // A missing file fails as not-exist and still carries the "wads.Load <path>: " prefix.
  auto missing = Load(fs, tmp.Sub("wads") + "/none.toml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().Message().rfind("wads.Load " + tmp.Sub("wads") + "/none.toml: ", 0),
            0u);
}

TEST(MetadataTest, SaveCreatesFolderAndKeepsOldFileOnFailure) {
  TempDir tmp;
  auto& fs = base::OSFileSystem();
  std::string path = tmp.Sub("config/wads") + "/going-down.toml";
  ASSERT_TRUE(Save(fs, path, Full()));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // StatMode maps 0644 to what the platform reports for that mode.
  EXPECT_EQ(st.st_mode & 0777, testsupport::StatMode(0644));
  std::string before = tmp.Read("config/wads/going-down.toml");

  Metadata changed = Full();
  changed.warp = "2 1";
  // One run cuts the first write short and another fails the rename; each must leave the earlier
  // file's text byte for byte.
  for (auto op : {base::FaultFS::Op::kWrite, base::FaultFS::Op::kRename}) {
    base::FaultFS faulty(fs);
    if (op == base::FaultFS::Op::kWrite) {
      faulty.ShortWriteOn(1);
    } else {
      faulty.FailOn(op);
    }
    EXPECT_FALSE(Save(faulty, path, changed));
    EXPECT_EQ(tmp.Read("config/wads/going-down.toml"), before);
  }
  auto entries = fs.ReadDir(tmp.Sub("config/wads"));
  ASSERT_TRUE(entries);
  // A single entry means neither failed save left its temporary file in the folder.
  EXPECT_EQ(entries->size(), 1u);  // no temporary file left
}

TEST(MetadataTest, SetFieldInText) {
  struct Case {
    const char* what;
    std::string text;
    Field field;
    std::string value;
    std::string want;  // the text, or part of the error when it starts with "error: "
  } cases[] = {
      {"same value: text as it is", "name = 'a'\nwarp  =  \"7\"\n", Field::kWarp, "7",
       "name = 'a'\nwarp  =  \"7\"\n"},
      {"cleared inside an inline table: empty text", "launch = { engine = 'e', statusbar = 'w' }\n",
       Field::kStatusBar, "", "launch = { engine = 'e', statusbar = '' }\n"},
      {"not a per-WAD file", "warp = 7\n", Field::kWarp, "1",
       "error: wads.Load x.toml: warp: expected string"},
  };
  for (const auto& c : cases) {
    auto got = SetField(c.text, "x.toml", c.field, c.value);
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_NE(got.error().Message().find(c.want.substr(7)), std::string::npos)
          << c.what << ": " << got.error().Message();
    } else {
      ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.what;
    }
  }
}

TEST(MetadataTest, ApplyOverrides) {
  profiles::Profile p;
  p.name = "default";
  p.gameplay.jump = false;
  p.gameplay.autorun = true;
  p.gameplay.death_use_action = "reload";
  p.video.fov = 90;
  p.engine_overrides = {{"dsda-doom", {"videomode \"OpenGL\"\nfake_contrast_mode 2\n"}},
                        {"gzdoom", {"vid_maxfps=120\n"}}};

  Metadata none;
  // A record with no gameplay and no overrides gives back the profile unchanged.
  EXPECT_EQ(none.ApplyOverrides(p), p);

  Metadata m;
  profiles::Gameplay g;
  g.jump = true;
  g.death_use_action = "nothing";
  m.gameplay = g;
  m.engine_overrides = {{"dsda-doom", {"dsda_show_fps 0\n"}}};
  // Only the keys the record sets change: autorun, video and the gzdoom override stay as the
  // profile has them.
  profiles::Profile want = p;
  want.gameplay.jump = true;
  want.gameplay.death_use_action = "nothing";
  want.engine_overrides["dsda-doom"].raw = "dsda_show_fps 0\n";
  EXPECT_EQ(m.ApplyOverrides(p), want);
}

}  // namespace
}  // namespace wadwick::wads
