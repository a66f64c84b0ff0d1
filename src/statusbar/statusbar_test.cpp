#include "statusbar/statusbar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/faultfs.h"
#include "base/fs.h"
#include "base/path.h"
#include "testsupport/filemode.h"
#include "testsupport/tempdir.h"

namespace wadwick::statusbar {
namespace {

using testsupport::TempDir;

TEST(CatalogTest, BuiltInListMatchesItsTable) {
  struct Row {
    std::string name, title;
    std::int64_t size;
    std::string sha256;
  } want[] = {
      {"doom_uwide.wad", "Doom & Doom II \xe2\x80\x94 ultra-wide", 23652,
       "e1d29d0ed7db6e7adbac97ffd34018cb35c26d8fb607ba7d57f7a1155f46d0c5"},
      {"freedoom_uwide.wad", "Freedoom \xe2\x80\x94 ultra-wide", 23570,
       "67594ebbd71a1a3fdcac5876154e82d43a2272f1be1fd5099ec446182bd26b84"},
      {"chex_uwide.wad", "Chex Quest 3 \xe2\x80\x94 ultra-wide", 23570,
       "1fd77cfe2f36ec3107659e85eaee80ef0cd257e9f6e77b044a1862242c459b2f"},
      {"hacx_uwide.wad", "HacX \xe2\x80\x94 ultra-wide", 23570,
       "53d2bc74516d0868bf9ed798f205cbed3db5b58e0c71778c4519c90d513d28bb"},
      {"harm1_uwide.wad", "Harmony \xe2\x80\x94 ultra-wide", 23570,
       "f13d8461b9e87c8e2fa7d50d555e160cdd5b3ce8a3c8ca3d20897d065ee6c5a5"},
      {"id1_uwide.wad", "Legacy of Rust \xe2\x80\x94 ultra-wide", 23652,
       "b3d2d1d30b74cb84d74e90793a7f9b7232803f46d86aae09306da69f7575b176"},
      {"rekkr_uwide.wad", "REKKR \xe2\x80\x94 ultra-wide", 31524,
       "c5829d9db0c5ce9dc69ffbd2d4443e2628dd74fa27d729d2b6e809b6e1fa5328"},
  };
  auto rows = Catalog();
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), std::size(want));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const CatalogEntry& got = (*rows)[i];
    EXPECT_EQ(got, (CatalogEntry{want[i].name, want[i].title, "",
                                 "https://github.com/NightFright2k19/doom_widehud/raw/v2509/iwad/" +
                                     want[i].name,
                                 want[i].sha256, want[i].size}));
  }
}

TEST(CatalogTest, ParseFailures) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"[[entry]]\nname = 'sub/x.wad'\n",
       "statusbar: catalog entry name \"sub/x.wad\" must be a bare filename"},
      {"[[entry]]\nname = 'a.wad'\n[[entry]]\ntitle = 'no name'\n",
       "statusbar: catalog entry name \"\" must be a bare filename"},
      {"[[entry]]\nname = '..'\n", "statusbar: catalog entry name \"..\" must be a bare filename"},
  };
  for (const auto& c : cases) {
    auto r = ParseCatalog(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  for (std::string bad : {"[[entry]\n", "[[entry]]\nname = 'a.wad'\nsize = 'big'\n"}) {
    auto r = ParseCatalog(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message().rfind("statusbar: parse catalog: ", 0), 0u)
        << r.error().Message();
  }
  auto empty = ParseCatalog("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    paths_.data = tmp_.Sub("data");
    paths_.config = tmp_.Sub("config");
    paths_.cache = tmp_.Sub("cache");
  }
  TempDir tmp_;
  platform::Paths paths_;
  base::FileSystem& fs_ = base::OSFileSystem();
};

TEST_F(StoreTest, ImportKeepsCaseAndRefusesADifferentFileOfTheSameName) {
  std::string src = tmp_.Write("bars/Wide.PK3", "PWAD one");
  auto name = ImportFile(fs_, paths_, src);
  ASSERT_TRUE(name) << name.error().Message();
  EXPECT_EQ(*name, "Wide.PK3");
  EXPECT_EQ(tmp_.Read("data/statusbars/Wide.PK3"), "PWAD one");
  struct stat st {};
  ASSERT_EQ(::stat(paths_.StatusBarFile("Wide.PK3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, testsupport::StatMode(0644));

  // The same bytes again: nothing to refuse.
  ASSERT_TRUE(ImportFile(fs_, paths_, src));

  std::string other = tmp_.Write("elsewhere/Wide.PK3", "PWAD two");
  auto refused = ImportFile(fs_, paths_, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "a different \"Wide.PK3\" already exists in the status-bar store; rename the file");
  EXPECT_EQ(tmp_.Read("data/statusbars/Wide.PK3"), "PWAD one");
}

TEST_F(StoreTest, ImportRefusals) {
  struct Case {
    std::string rel, want;
  } cases[] = {
      {"notes.txt", "status bar must be a .wad/.pk3/.pk7 file, got \".txt\""},
      {"README", "status bar must be a .wad/.pk3/.pk7 file, got \"\""},
      {"bar.WAD.bak", "status bar must be a .wad/.pk3/.pk7 file, got \".bak\""},
  };
  for (const auto& c : cases) {
    std::string src = tmp_.Write("in/" + c.rel, "x");
    auto r = ImportFile(fs_, paths_, src);
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  auto missing = ImportFile(fs_, paths_, tmp_.Sub("in") + "/gone.wad");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::IsNotExist(missing.error())) << missing.error().Message();
  EXPECT_FALSE(*base::Exists(fs_, paths_.StatusBarsDir()));
}

TEST_F(StoreTest, FailedImportLeavesNoPartialFile) {
  std::string src = tmp_.Write("bars/bar.wad", std::string(4096, 'w'));
  for (auto fault : {base::FaultFS::Op::kWrite, base::FaultFS::Op::kRename}) {
    base::FaultFS faulty(fs_);
    if (fault == base::FaultFS::Op::kWrite) {
      faulty.ShortWriteOn(1);
    } else {
      faulty.FailOn(fault);
    }
    ASSERT_FALSE(ImportFile(faulty, paths_, src));
    auto entries = fs_.ReadDir(paths_.StatusBarsDir());
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty()) << (*entries)[0].name;
  }
}

TEST_F(StoreTest, Resolve) {
  tmp_.Write("data/statusbars/bar.wad", "bar");
  tmp_.Write("data/statusbars/other.wad", "other");
  ASSERT_TRUE(fs_.MkdirAll(paths_.StatusBarFile("dir.wad"), 0755));
  const std::string bar = paths_.StatusBarFile("bar.wad");
  const std::string other = paths_.StatusBarFile("other.wad");
  struct Case {
    std::string wad, iwad, engine, global;
    std::string path;  // empty: nothing applied
    std::string err;
  } cases[] = {
      {"", "", "", "", "", ""},
      {"NONE", "", "", "bar.wad", "", ""},
      {"None", "bar.wad", "bar.wad", "bar.wad", "", ""},
      {"", "", "bar.wad", "", bar, ""},
      {"", "", "", "bar.wad", bar, ""},
      {"other.wad", "bar.wad", "bar.wad", "bar.wad", other, ""},
      {"", "other.wad", "bar.wad", "", other, ""},
      // The first default set decides, even when its file is missing.
      {"", "gone.wad", "bar.wad", "", "", ""},
      {"", "", "", "gone.wad", "", ""},
      {"gone.wad", "", "", "bar.wad", "",
       "status bar \"gone.wad\" not found in store (" + paths_.StatusBarFile("gone.wad") + ")"},
      {"sub/bar.wad", "", "", "", "", "status bar name \"sub/bar.wad\" must be a bare filename"},
      {"", "", "", "sub/bar.wad", "", "status bar name \"sub/bar.wad\" must be a bare filename"},
      {".", "", "", "", "", "status bar name \".\" must be a bare filename"},
      {"..", "", "", "", "", "status bar name \"..\" must be a bare filename"},
      {"", "..", "", "", "", "status bar name \"..\" must be a bare filename"},
      // A folder is no status bar.
      {"dir.wad", "", "", "", "",
       "status bar \"dir.wad\" not found in store (" + paths_.StatusBarFile("dir.wad") + ")"},
      {"", "", "dir.wad", "", "", ""},
  };
  for (const auto& c : cases) {
    std::string label = c.wad + "|" + c.iwad + "|" + c.engine + "|" + c.global;
    auto r = Resolve(c.wad, c.iwad, c.engine, c.global, paths_, fs_);
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error().Message(), c.err) << label;
      continue;
    }
    ASSERT_TRUE(r) << label << ": " << r.error().Message();
    EXPECT_EQ(*r, (Resolution{c.path, !c.path.empty()})) << label;
  }
}

}  // namespace
}  // namespace wadwick::statusbar
