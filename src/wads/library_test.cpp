#include "wads/library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "testsupport/tempdir.h"
#include "wads/wads.h"

namespace wadwick::wads {
namespace {

namespace fs = std::filesystem;

// Every entry below `root`, folders ending in "/"; empty when `root` is missing.
std::vector<std::string> Entries(const std::string& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(e.path(), root).generic_string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A WAD's lock holds, for this process and others, and makes nothing for the WAD: no lock file
// beside the per-WAD files, none for a name that is in no library, and no configuration folder
// again after another copy's reset emptied it. A warp change then fails and makes nothing
// either. The one file all WADs' locks share lies in the owners folder of the data root.
TEST(WADLockTest, TakingAWADsLockMakesNothingForTheWAD) {
  struct Case {
    std::string name;
    std::function<void(const testsupport::TempDir&)> prepare;
  };
  const std::vector<Case> cases = {
      {"the configuration emptied by a reset",
       [](const testsupport::TempDir& tmp) { fs::create_directories(tmp.Sub("config")); }},
      {"no configuration folder at all", [](const testsupport::TempDir&) {}},
      {"the folder of per-WAD files holding another WAD's",
       [](const testsupport::TempDir& tmp) {
         tmp.Write("config/wads/other.toml", "name = 'x'\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir tmp;
    const platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
    fs::create_directories(paths.data);
    c.prepare(tmp);
    const std::vector<std::string> before = Entries(paths.config);

    base::FileSystem& os = base::OSFileSystem();
    {
      auto held = LockWAD(os, paths, "W0001");
      ASSERT_TRUE(held) << held.error().Message();
      // Held in every spelling of the name, from another thread too.
      bool taken = true;
      std::thread([&] {
        auto tried = TryLockWAD(os, paths, "w0001");
        ASSERT_TRUE(tried) << tried.error().Message();
        taken = tried->has_value();
      }).join();
      EXPECT_FALSE(taken);
    }
    auto edited = Edit(os, paths, "w0001", [](const std::string& text) {
      return base::Result<std::string>(text + "warp = '1'\n");
    });
    EXPECT_FALSE(edited);

    EXPECT_EQ(Entries(paths.config), before);
    // Reading state.json (to know the WAD's spelling) takes state.json's own lock beside it;
    // nothing else is made.
    std::vector<std::string> data = Entries(paths.data);
    std::erase(data, "state.json.lock");
    EXPECT_EQ(data, (std::vector<std::string>{"owners/", "owners/wads.lock"}));
    EXPECT_EQ(WADsLockFile(paths), base::Join(paths.data, "owners", "wads.lock"));
  }
}

// The folders and journals the text names are shown as the system writes them: a Windows path
// keeps its single backslashes, so that it can be copied into the file manager.
TEST(UnmendedTextTest, NamesPathsAsTheSystemWritesThem) {
  const UnmendedWAD wad{"tw",
                        {"Z:\\home\\u\\data\\wads\\tw.damaged-1"},
                        {"Z:\\home\\u\\data\\wads\\tw.previous-2"},
                        {"Z:\\home\\u\\data\\wads\\tw.incoming-3"}};
  const std::string text = UnmendedText(wad);
  for (const std::string& path : {wad.journals[0], wad.earlier[0], wad.incoming[0]}) {
    EXPECT_NE(text.find("\"" + path + "\""), std::string::npos) << path << "\n" << text;
  }
  EXPECT_EQ(text.find("\\\\"), std::string::npos) << text;
}

// What adding a listed WAD again keeps is said as it is: the record's settings, not the comment
// lines of its file. A first add cut short has nothing to keep.
TEST(UnmendedTextTest, SaysWhatAddingAgainKeeps) {
  UnmendedWAD wad{"tw", {"/d/.tw.damaged-1"}, {}, {}};
  EXPECT_EQ(UnmendedText(wad).find("keeps"), std::string::npos) << UnmendedText(wad);
  wad.listed = true;
  const std::string text = UnmendedText(wad);
  EXPECT_TRUE(text.ends_with(
      " Adding it again takes its files, engine and IWAD from the add and keeps the rest of what "
      "is set on it (its warp, status bar, extra arguments, gameplay settings and engine "
      "overrides), but not comment lines typed into its config; removing it takes all of that "
      "with it."))
      << text;
}

}  // namespace
}  // namespace wadwick::wads
