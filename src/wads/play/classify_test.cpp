#include "wads/play/classify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testsupport/tempdir.h"

namespace wadwick::wads::play {
namespace {

// Runs the test inside a fresh working folder, so bare words can name files there.
class InWorkingFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    saved_ = buf;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }

  testsupport::TempDir dir_;
  std::string saved_;
};

TEST_F(InWorkingFolder, ClassifyRules) {
  dir_.Write("Eviternity", "");
  dir_.Write("maps/readme.txt", "");
#ifndef _WIN32
  dir_.Write("HTTP:/x", "");  // "HTTP://x" names this file: a path, not an address
#endif
  const std::set<std::string> catalog{"sunlust", "http://cataloged"};
  struct Row {
    std::string input;
    const std::set<std::string>* catalog;
    Kind want;
  } rows[] = {
      {"", &catalog, KindBareName},
      {"sunlust", &catalog, KindCatalog},
      {"Sunlust", &catalog, KindBareName},  // the catalog is asked exactly
      {"sunlust", nullptr, KindBareName},
      {"http://cataloged", &catalog, KindCatalog},  // the catalog comes first
      {"http://example.com/a.zip", nullptr, KindHTTP},
      {"https://example.com/a.zip", nullptr, KindHTTP},
      {"HTTP://example.com", nullptr, KindBareName},  // letter case counts; no such path
#ifndef _WIN32
      {"HTTP://x", nullptr, KindLocal},
#endif
      {"idgames://levels/doom2/a.zip", nullptr, KindIdgames},
      {"Eviternity", nullptr, KindLocal},  // a file in the working folder
      {"eviternity2", nullptr, KindBareName},
      {"maps", nullptr, KindLocal},
      {dir_.path(), nullptr, KindLocal},
      {"maps/missing.wad", nullptr, KindBareName},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Classify(r.input, r.catalog), r.want) << r.input;
  }
}

TEST(LooksLikePathTest, Table) {
  struct Row {
    std::string input;
    bool want;
  } rows[] = {
      {"/home/me/wads/map.zip", true},
      {"wads\\map.zip", true},
      {"~/map", true},
      {"./sunlust", true},
      {"..", true},
      {"C:", true},
      {"d:maps", true},
      {"map.ZIP", true},
      {"scythe.wad", true},
      // Blanks around it, as a quoted path may keep them, change nothing.
      {"a.wad ", true},
      {" .x", true},
      {" ~maps", true},
      {"\tEviternity II ", false},
      {"Sunlust", false},
      {"Eviternity II", false},
      {"doom 2 megawad.txt", false},  // not an extension the pipeline loads
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(LooksLikePath(r.input), r.want) << r.input;
}

TEST(ParseEngineRefTest, Table) {
  struct Row {
    std::string text, engine, version;
  } rows[] = {
      {" gzdoom @ 4.12.2 ", "gzdoom", "4.12.2"},
      {"dsda-doom", "dsda-doom", ""},
      {"@1.0", "", "1.0"},
      {"   ", "", ""},
      {"a@b@c", "a", "b@c"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ParseEngineRef(r.text), std::make_pair(r.engine, r.version)) << r.text;
  }
}

}  // namespace
}  // namespace wadwick::wads::play
