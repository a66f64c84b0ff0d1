#include "engines/dsda/saves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/path.h"
#include "engines/dsda/assets.h"

namespace wadwick::engines::dsda {
namespace {

TEST(SavesTest, WadDirName) {
  struct Row {
    const char* path;
    const char* want;
  };
  for (const Row& r : std::vector<Row>{{"/iwads/DOOM2.WAD", "doom2"},
                                       {"Levels.wad", "levels"},
                                       {"/x/Fix.WaD", "fix"},
                                       {"/x/a.wad", "a"},
                                       {"/x/.wad", ""},
                                       {"/x/music.pk3", ""},
                                       {"/x/patch.deh", ""},
                                       {"/x/wad", ""},
                                       {"", ""}}) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(WadDirName(r.path), r.want);
  }
}

TEST(SavesTest, SaveDirTakesStemsUpToTheLimit) {
  const std::string root = "/eng/dsda_doom_data";
  EXPECT_EQ(SaveDir(root, "/iwads/DOOM2.WAD", {"/w/Levels.wad", "/w/music.pk3", "/w/Fix.WAD"}),
            base::Join(root, "doom2", "levels", "fix"));

  std::vector<std::string> ten;
  std::string want = base::Join(root, "doom2");
  for (int i = 0; i < 10; ++i) {
    ten.push_back("/w/p" + std::to_string(i) + ".wad");
    if (i < 8) want = base::Join(want, "p" + std::to_string(i));
  }
  EXPECT_EQ(SaveDir(root, "/iwads/doom2.wad", ten), want);

  // An IWAD without a .wad stem adds no component; stemless PWADs do not use up the limit.
  EXPECT_EQ(SaveDir(root, "/iwads/doom2.ipk3", {"/w/a.deh", "/w/b.wad"}), base::Join(root, "b"));
}

// Gameplay PWAD paths g0.wad ... g<n-1>.wad.
std::vector<std::string> Gameplay(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("/w/g" + std::to_string(i) + ".wad");
  return out;
}

std::string Dir(std::vector<std::string> stems) {
  std::string d = "/d";
  for (const auto& s : stems) d = base::Join(d, s);
  return d;
}

std::vector<std::string> Stems(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("g" + std::to_string(i));
  return out;
}

template <typename... T>
std::vector<std::string> Cat(std::vector<std::string> a, T... rest) {
  (a.insert(a.end(), rest.begin(), rest.end()), ...);
  return a;
}

TEST(SavesTest, LegacySaveDirs) {
  const std::string qp = "/cache/derived/qp50.wad";
  const std::string sb = "/bars/Bar.wad";
  const std::string iwad = "/iwads/DOOM2.WAD";
  const std::vector<std::string> doom2 = {"doom2"};
  const std::vector<std::string> qps = {"qp50"};
  const std::vector<std::string> sbs = {"bar"};
  struct Row {
    const char* name;
    int gameplay;
    std::string qp, sb;
    std::vector<std::string> want;
  };
  std::vector<Row> rows = {
      {"neither", 2, "", "", {}},
      {"quiet plasma only", 2, qp, "", {Dir(Cat(doom2, qps, Stems(2)))}},
      {"status bar only", 2, "", sb, {Dir(Cat(doom2, Stems(2), sbs))}},
      {"both, six stems",
       6,
       qp,
       sb,
       {Dir(Cat(doom2, qps, Stems(6), sbs)), Dir(Cat(doom2, qps, Stems(6))),
        Dir(Cat(doom2, Stems(6), sbs))}},
      {"both, seven stems: the status bar falls beyond the limit",
       7,
       qp,
       sb,
       {Dir(Cat(doom2, qps, Stems(7))), Dir(Cat(doom2, Stems(7), sbs))}},
      {"both, eight stems", 8, qp, sb, {Dir(Cat(doom2, qps, Stems(7)))}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string current = SaveDir("/d", iwad, Gameplay(r.gameplay));
    EXPECT_EQ(current, Dir(Cat(doom2, Stems(std::min(r.gameplay, 8)))));
    EXPECT_EQ(LegacySaveDirs("/d", iwad, Gameplay(r.gameplay), r.qp, r.sb, current), r.want);
  }
}

TEST(AssetsTest, VersionFromAssetName) {
  struct Row {
    const char* name;
    const char* want;
  };
  for (const Row& r : std::vector<Row>{
           {"dsda-doom-0.28.1-win64.zip", "0.28.1"},
           {"dsda-doom-0.29.4-linux-x86_64.appimage", "0.29.4"},
           {"dsda-doom-0.28.1", ""},            // no second hyphen
           {"dsda-doom--win64.zip", ""},        // the hyphen right after the prefix
           {"DSDA-Doom-0.28.1-win64.zip", ""},  // the prefix's case counts
           {"gzdoom-4-14.zip", ""},
           {"dsda-doom-", ""},
       }) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(VersionFromAssetName(r.name), r.want);
  }
}

TEST(AssetsTest, TokenSetsPerPlatform) {
  using Sets = std::vector<std::vector<std::string>>;
  EXPECT_EQ(AssetTokenSets("windows", "amd64"), (Sets{{"win", "x64"}, {"windows"}}));
  EXPECT_EQ(AssetTokenSets("windows", "arm64"), (Sets{{"win", "arm64"}}));
  EXPECT_EQ(AssetTokenSets("linux", "amd64"),
            (Sets{{"linux", "x86_64"}, {"linux", "x64"}, {"linux"}}));
  EXPECT_EQ(AssetTokenSets("linux", "arm64"), (Sets{{"linux", "arm64"}, {"linux"}}));
  EXPECT_EQ(AssetTokenSets("darwin", "amd64"),
            (Sets{{"mac", "x86_64"}, {"mac", "x64"}, {"macos"}}));
  EXPECT_EQ(AssetTokenSets("darwin", "arm64"), (Sets{{"mac", "arm64"}, {"macos"}}));
  EXPECT_TRUE(AssetTokenSets("freebsd", "amd64").empty());
  EXPECT_TRUE(AssetTokenSets("windows", "386").empty());
}

}  // namespace
}  // namespace wadwick::engines::dsda
