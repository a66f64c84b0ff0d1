#include "wads/play/unpack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "testsupport/env.h"
#include "testsupport/tempdir.h"
#include "testsupport/zipfile.h"

namespace wadwick::wads::play {
namespace {

namespace fs = std::filesystem;
using testsupport::MakeZip;
using Tree = std::map<std::string, std::string>;  // relative path -> contents

Tree ReadTree(const std::string& root) {
  Tree out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[fs::relative(e.path(), root).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// Points the system's temporary folder at a folder of the test's own, so what the unpacker
// leaves there can be seen.
class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.Sub("tmp"));
    env_.emplace(testsupport::kTempDirEnv, tmp_.Sub("tmp"));
  }
  void TearDown() override { env_.reset(); }
  // Names left in the temporary folder.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_.Sub("tmp"))) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  testsupport::TempDir tmp_;
  std::optional<testsupport::ScopedEnv> env_;
};

TEST_F(UnpackTest, ArchivesAndFiles) {
  const std::string wad = "PWAD...";
  struct Row {
    std::string name;
    std::string bytes;
    Tree want;
  } rows[] = {
      // One top folder is lifted; every file of the archive comes along.
      {"eviternity.zip",
       MakeZip(
           {{"Eviternity/", ""}, {"Eviternity/Eviternity.wad", wad}, {"Eviternity/ev.txt", "r"}}),
       {{"Eviternity.wad", wad}, {"ev.txt", "r"}}},
      // A WAD in a subfolder beside a readme keeps its place.
      {"nested.ZIP",
       MakeZip({{"readme.txt", "r"}, {"wads/nested.wad", wad}, {"wads/x.deh", "d"}}),
       {{"readme.txt", "r"}, {"wads/nested.wad", wad}, {"wads/x.deh", "d"}}},
      // An archive inside is copied, not opened.
      {"outer.zip",
       MakeZip({{"a.wad", wad}, {"inner.zip", "PK\x03\x04zz"}}),
       {{"a.wad", wad}, {"inner.zip", "PK\x03\x04zz"}}},
      // Sniffed by its signature, whatever the name says.
      {"level.dat", MakeZip({{"lvl.wad", wad}}), {{"lvl.wad", wad}}},
      {"noext", MakeZip({{"lvl.wad", wad}}, true), {{"lvl.wad", wad}}},
      {"level2.dat", "not a zip", {{"level2.dat", "not a zip"}}},
      {"PK.txt", "PK\x01\x02", {{"PK.txt", "PK\x01\x02"}}},
      {"single.WAD", wad, {{"single.WAD", wad}}},
      {"patch.bex", "Patch", {{"patch.bex", "Patch"}}},
  };
  for (const auto& r : rows) {
    const std::string path = tmp_.Write("in/" + r.name, r.bytes);
    auto staged = UnpackArchive(path);
    ASSERT_TRUE(staged) << r.name << ": " << staged.error().Message();
    EXPECT_EQ(fs::path(staged->path()).parent_path(), fs::path(tmp_.Sub("tmp"))) << r.name;
    EXPECT_EQ(fs::path(staged->path()).filename().string().rfind("wadwick-staged-", 0), 0u);
    EXPECT_EQ(ReadTree(staged->path()), r.want) << r.name;
    EXPECT_EQ(Leftovers().size(), 1u) << r.name;  // the staged folder; no unzip folder
  }
  EXPECT_TRUE(Leftovers().empty());  // each staged folder went with its owner
}

TEST_F(UnpackTest, FolderGathersLoadableFilesAtAnyDepth) {
  const std::string src = tmp_.Sub("src/");
  tmp_.Write("src/a.wad", "A");
  tmp_.Write("src/b.txt", "B");
  tmp_.Write("src/d.ZIP", MakeZip({{"Mod/", ""}, {"Mod/x.wad", "X"}, {"Mod/x.txt", "t"}}));
  tmp_.Write("src/sub/c.wad", "C");
  tmp_.Write("src/sub/deeper/e.pk3", "E");
  tmp_.Write("src/sub/skip.7z", "7z");
  tmp_.Write("src/sub/skip.RAR", "rar");
  tmp_.Write("src/__MACOSX/._a.wad", "fork");
#ifndef _WIN32
  // A link back up must not be followed (folder links need privileges on Windows).
  fs::create_directory_symlink("..", tmp_.Sub("src/sub/loop"));
#endif
  auto staged = UnpackArchive(tmp_.Sub("src"));
  ASSERT_TRUE(staged) << staged.error().Message();
  EXPECT_EQ(ReadTree(staged->path()), (Tree{{"a.wad", "A"},
                                            {"x.wad", "X"},
                                            {"x.txt", "t"},
                                            {"sub/c.wad", "C"},
                                            {"sub/deeper/e.pk3", "E"}}));
}

TEST_F(UnpackTest, FailuresRemoveTheirFolders) {
  struct Row {
    std::string name;
    std::string bytes;
    std::string want;  // the error text (after the archive's path when it begins with ": ")
  } rows[] = {
      {"mod.7z", "7z", "unpack: .7z archives are not supported"},
      {"mod.RAR", "rar", "unpack: .RAR archives are not supported"},
      {"fake.zip", "this is no archive", ": Unrecognized archive format"},
      {"evil.zip", MakeZip({{"ok.wad", "W"}, {"../evil.wad", "E"}}),
       ": refusing path outside destination: ../evil.wad"},
  };
  for (const auto& r : rows) {
    const std::string path = tmp_.Write("in/" + r.name, r.bytes);
    auto staged = UnpackArchive(path);
    ASSERT_FALSE(staged) << r.name;
    EXPECT_EQ(staged.error().Message(), r.want.starts_with(": ") ? path + r.want : r.want);
    EXPECT_TRUE(Leftovers().empty()) << r.name;
  }
  EXPECT_FALSE(fs::exists(tmp_.Sub("evil.wad")));
  EXPECT_FALSE(fs::exists(tmp_.Sub("tmp/evil.wad")));

  auto missing = UnpackArchive(tmp_.Sub("in/missing.wad"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::IsNotExist(missing.error()));
}

// An extra input gathered into the same staged folder never replaces the main input's file.
TEST_F(UnpackTest, FirstFileOfANameWins) {
  auto staged = UnpackArchive(tmp_.Write("in/main.zip", MakeZip({{"map.wad", "main"}})));
  ASSERT_TRUE(staged);
  ASSERT_TRUE(GatherInto(staged->path(), tmp_.Write("extra/map.wad", "extra")));
  ASSERT_TRUE(GatherInto(
      staged->path(), tmp_.Write("extra/more.zip", MakeZip({{"map.wad", "x"}, {"b.deh", "d"}}))));
  EXPECT_EQ(ReadTree(staged->path()), (Tree{{"map.wad", "main"}, {"b.deh", "d"}}));
}

TEST(GatherNamesTest, GatherableAndZipSignatures) {
  for (std::string n : {"a.wad", "A.PK3", "b.pk7", "c.Deh", "d.bex", "e.zip", "dir\\f.ZIP"}) {
    EXPECT_TRUE(IsGatherable(n)) << n;
  }
  for (std::string n : {"a.7z", "b.rar", "readme.txt", "wad", "x.wad/readme", "zip"}) {
    EXPECT_FALSE(IsGatherable(n)) << n;
  }
  testsupport::TempDir tmp;
  struct Row {
    std::string bytes;
    bool want;
  } rows[] = {{"PK\x03\x04rest", true}, {"PK\x05\x06", true}, {"PK\x07\x08", true},
              {"PK\x01\x02", false},    {"PK\x03", false},    {"", false}};
  int i = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(LooksLikeZip(tmp.Write("f" + std::to_string(i++), r.bytes)), r.want) << i;
  }
  EXPECT_FALSE(LooksLikeZip(tmp.Sub("missing")));
}

}  // namespace
}  // namespace wadwick::wads::play
