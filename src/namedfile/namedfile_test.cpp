#include "namedfile/namedfile.h"

#include <gtest/gtest.h>

#include "base/faultfs.h"
#include "base/path.h"
#include "testsupport/oserror.h"
#include "testsupport/tempdir.h"

namespace wadwick::namedfile {
namespace {

TEST(ResolveTest, ExactThenCaseFoldedScan) {
  // Where the filesystem ignores case (Windows), names differing only in case are one file and
  // the exact-path check already finds any spelling: `on_windows` is the name found there ("-":
  // the case cannot be set up there), when it differs.
  struct Case {
    const char* name;
    std::vector<std::string> files;  // a trailing "/" makes a folder
    std::string want_name;           // the base name found; empty: not found
    std::string ext = ".toml";
    const char* on_windows = nullptr;
  } cases[] = {
      {"Doom", {"Doom.toml", "doom.toml"}, "Doom.toml"},
      {"doom", {"DOOM.toml"}, "DOOM.toml", ".toml", "doom.toml"},
      // Both variants match; the upper-case one sorts first in byte order.
      {"Doom", {"doom.toml", "DOOM.toml"}, "DOOM.toml", ".toml", "Doom.toml"},
      {"Doom", {"doom.TOML", "doom.toml/"}, "", ".toml", "-"},
      // Any kind of entry at the exact path counts.
      {"doom", {"doom.toml/"}, "doom.toml"},
      {"\xc3\x9c"
       "ber",
       {"\xc3\xbc"
        "BER.toml"},
       "\xc3\xbc"
       "BER.toml",
       ".toml",
       "\xc3\x9c"
       "ber.toml"},  // Über / üBER
      {"KELVIN",
       {"\xe2\x84\xaa"
        "elvin.toml"},
       "\xe2\x84\xaa"
       "elvin.toml"},
      {"doom", {"doomed.toml", "xdoom.toml"}, ""},
      {"doom", {"doom.wad", "DOOM.WAD"}, "DOOM.WAD", ".WAD", "doom.WAD"},
      {"doom", {}, ""},
  };
  for (auto c : cases) {
#ifdef _WIN32
    if (c.on_windows != nullptr) {
      if (std::string(c.on_windows) == "-") continue;
      c.want_name = c.on_windows;
    }
#endif
    testsupport::TempDir tmp;
    std::string dir = base::Join(tmp.path(), "profiles");
    ASSERT_TRUE(base::OSFileSystem().MkdirAll(dir, 0755));
    for (const auto& f : c.files) {
      if (f.back() == '/') {
        ASSERT_TRUE(base::OSFileSystem().MkdirAll(base::Join(dir, f), 0755));
      } else {
        tmp.Write("profiles/" + f, "x");
      }
    }
    auto got = Resolve(base::OSFileSystem(), dir, c.name, c.ext);
    if (c.want_name.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(base::IsNotExist(got.error())) << c.name;
      EXPECT_EQ(got.error().Message(),
                "namedfile.Resolve: " + base::Join(dir, c.name + c.ext) + ": file does not exist");
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, base::Join(dir, c.want_name)) << c.name;
    }
  }
}

TEST(ResolveTest, FilesystemFailures) {
  testsupport::TempDir tmp;
  base::FaultFS fs(base::OSFileSystem());

  fs.FailOn(base::FaultFS::Op::kStat, 1, base::Error::New("permission denied"));
  auto got = Resolve(fs, tmp.path(), "a", ".toml");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().rfind("namedfile.Resolve: ", 0), 0u);
  EXPECT_FALSE(base::IsNotExist(got.error()));

  // A missing folder is a listing failure, and still tests as "does not exist".
  got = Resolve(fs, base::Join(tmp.path(), "none"), "a", ".toml");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::IsNotExist(got.error()));
  EXPECT_EQ(got.error().Message(), "namedfile.Resolve: open " + base::Join(tmp.path(), "none") +
                                       ": " + testsupport::NoSuchPathText());
}

}  // namespace
}  // namespace wadwick::namedfile
