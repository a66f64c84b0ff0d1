#include "engines/gzdoom/assets.h"

#include <gtest/gtest.h>

namespace wadwick::engines::gzdoom {
namespace {

TEST(PickAsset, BySystemWordAndZip) {
  const std::vector<std::string> names = {
      "gzdoom-4-14-2-linux-portable.tar.xz",
      "gzdoom-4-14-2-macOS.zip",
      "gzdoom-4-14-2-windows.7z",
      "GZDoom-4-14-2-Windows.ZIP",
      "gzdoom-4-14-2-windows.zip",
  };
  struct Case {
    const char* os;
    int want;
  };
  const Case cases[] = {{"windows", 3}, {"darwin", 1}};
  for (const Case& c : cases) {
    auto sel = AssetSelector(c.os);
    ASSERT_TRUE(sel) << c.os;
    EXPECT_EQ(PickAsset(*sel, names), c.want) << c.os;
  }
  EXPECT_EQ(PickAsset(*AssetSelector("windows"), {"gzdoom-4-14-2-windows.7z"}), -1);
  EXPECT_FALSE(AssetSelector("linux"));
  EXPECT_FALSE(AssetSelector(""));
}

TEST(VersionFromAssetName, Names) {
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"gzdoom-4-14-2-windows.zip", "4.14.2"},
      {"GZDoom-4-11-3-macOS.zip", "4.11.3"},
      {"gzdoom-g4.8.2-windows.zip", "g4.8.2"},
      {"gzdoom-4-14-linux-arm.zip", "4.14"},
      {"gzdoom-4-14-2-Windows.zip", ""},  // platform words are matched as spelled
      {"gzdoom--windows.zip", ""},        // nothing before the platform word
      {"gzdoom-windows.zip", ""},
      {"zdoom-4-1-windows.zip", ""},
      {"gzdoom", ""},
      // -macOS is looked for first, wherever it stands.
      {"gzdoom-1-windows-2-macOS.zip", "1.windows.2"},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionFromAssetName(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace wadwick::engines::gzdoom
