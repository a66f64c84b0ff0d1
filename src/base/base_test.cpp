#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/faultfs.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "testsupport/oserror.h"
#include "testsupport/tempdir.h"

namespace wadwick::base {
namespace {

struct NoMatch {
  std::string input;
};

// The expected path in the platform's separators: the tables below are written with "/".
std::string Native(std::string p) {
#ifdef _WIN32
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
#endif
  return p;
}

TEST(ErrorTest, SentinelAndTypeSurviveTwoWraps) {
  static const Error kDeclined = Error::New("download declined");
  Error inner = Errorf("fetch {}: {}", "x.zip", kDeclined);
  Error outer = Wrap("launcher: render config", inner);
  EXPECT_EQ(outer.Message(), "launcher: render config: fetch x.zip: download declined");
  EXPECT_TRUE(outer.Is(kDeclined));
  EXPECT_FALSE(outer.Is(Error::New("download declined")));  // identity, not text

  Error typed = Error::Typed(NoMatch{"doom"}, "no match for \"doom\"");
  Error wrapped = Wrap("b", Wrap("a", typed));
  ASSERT_NE(As<NoMatch>(wrapped), nullptr);
  EXPECT_EQ(As<NoMatch>(wrapped)->input, "doom");
  EXPECT_EQ(As<int>(wrapped), nullptr);
  EXPECT_EQ(wrapped.Message(), "b: a: no match for \"doom\"");
}

TEST(StrfmtTest, Quote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\n", "\"tab\\tnl\\n\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff", "\"\\xff\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},  // zero-width space is not printable
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// A path is shown as the system writes it: a Windows path keeps its single backslashes, and
// only what would break the line or hide a character is escaped.
TEST(StrfmtTest, QuotePath) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Z:\\home\\u\\data\\wads\\tw.previous", "\"Z:\\home\\u\\data\\wads\\tw.previous\""},
      {"\\\\server\\share\\a b", "\"\\\\server\\share\\a b\""},
      {"/home/u/.local/share/wadwick/data/tw", "\"/home/u/.local/share/wadwick/data/tw\""},
      {"/a/say \"hi\"", "\"/a/say \"hi\"\""},
      {"/a/new\nline\t", "\"/a/new\\nline\\t\""},
      {"C:\\caf\xc3\xa9\\\xff", "\"C:\\caf\xc3\xa9\\\\xff\""},
      {"/a/\xe2\x80\x8b", "\"/a/\\u200b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotePath(c.in), c.want) << c.in;
}

TEST(StrfmtTest, FormatNumber) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},        {2.5, "2.5"},         {0.1, "0.1"},          {-3, "-3"},
      {100000, "100000"}, {1e6, "1e+06"},    {1234567, "1.234567e+06"}, {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {1.25, "1.25"},    {NAN, "NaN"},          {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"}, {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.want) << c.want;
}

TEST(StrfmtTest, PadRightCountsCodePoints) {
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(PadRight("\xc3\xa9t\xc3\xa9", 5), "\xc3\xa9t\xc3\xa9  ");
  EXPECT_EQ(PadRight("toolong", 3), "toolong");
}

TEST(UnicodeTest, FoldLowerTrim) {
  struct Case {
    std::string in, fold, lower;
  } cases[] = {
      {"DOOM2", "doom2", "doom2"},
      {"\xc7\x85", "\xc7\x86", "\xc7\x86"},          // ǅ
      {"\xe2\x84\xaa", "k", "k"},                    // KELVIN SIGN
      {"\xc3\x9c" "BER", "\xc3\xbc" "ber", "\xc3\xbc" "ber"},  // ÜBER
      {"\xce\xa3", "\xcf\x83", "\xcf\x83"},          // Σ
      {"\xe1\xba\x9e", "\xc3\x9f", "\xc3\x9f"},      // ẞ folds to ß
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldCase(c.in), c.fold) << c.in;
    EXPECT_EQ(ToLower(c.in), c.lower) << c.in;
  }
  EXPECT_TRUE(EqualFold("\xe2\x84\xaa" "ey", "KEY"));
  EXPECT_TRUE(EqualFold("\xc7\x84", "\xc7\x85"));  // Ǆ and ǅ
  EXPECT_EQ(TrimSpace("\xc2\xa0 \t name \xe3\x80\x80\n"), "name");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(ToUpper("freedoom2"), "FREEDOOM2");
  EXPECT_EQ(ToLower("\xff" "A"), "\xef\xbf\xbd" "a");
}

TEST(PathTest, CleanAndExt) {
  struct Case {
    const char* in;
    const char* clean;
  } cases[] = {
      {"", "."},         {"a/b/..", "a"},       {"a//b/./c/", "a/b/c"}, {"/../a", "/a"},
      {"../../x", "../../x"}, {"a/../../b", "../b"}, {"/", "/"},          {"./", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), Native(c.clean)) << c.in;

  struct ExtCase {
    const char* in;
    const char* ext;
  } exts[] = {{"a/b.tar.gz", ".gz"}, {"a.b/c", ""}, {"x.", "."}, {".hidden", ".hidden"},
              {"noext", ""}};
  for (const auto& c : exts) EXPECT_EQ(Ext(c.in), c.ext) << c.in;

  EXPECT_EQ(Join("/data", "engines", "dsda-doom"), Native("/data/engines/dsda-doom"));
  EXPECT_EQ(Join("a", "", "b"), Native("a/b"));
  EXPECT_EQ(Base("/a/b/"), "b");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Dir("/a/b"), Native("/a"));
  EXPECT_EQ(Dir("b"), ".");
#ifdef _WIN32
  EXPECT_FALSE(IsAbs("/x"));  // rooted, but on no particular drive
#else
  EXPECT_TRUE(IsAbs("/x"));
#endif
  EXPECT_FALSE(IsAbs("x/y"));
}

#ifdef _WIN32
TEST(PathTest, WindowsVolumesAndBackslashes) {
  struct Case {
    const char* in;
    const char* clean;
    const char* base;
    const char* dir;
    bool abs;
  } cases[] = {
      {"C:/Users/x/../y", "C:\\Users\\y", "y", "C:\\Users", true},
      {"c:\\a\\b.wad", "c:\\a\\b.wad", "b.wad", "c:\\a", true},
      {"C:\\", "C:\\", "\\", "C:\\", true},
      {"C:", "C:.", "\\", "C:.", false},
      {"C:a\\..", "C:.", "..", "C:a", false},
      {"\\\\host\\share\\x\\..", "\\\\host\\share\\", "..", "\\\\host\\share\\x", true},
      {"\\\\host\\share", "\\\\host\\share", "\\", "\\\\host\\share", true},
      {"\\a/b\\", "\\a\\b", "b", "\\a\\b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clean(c.in), c.clean) << c.in;
    EXPECT_EQ(Base(c.in), c.base) << c.in;
    EXPECT_EQ(Dir(c.in), c.dir) << c.in;
    EXPECT_EQ(IsAbs(c.in), c.abs) << c.in;
  }
  EXPECT_EQ(Join("C:\\data", "engines/dsda-doom", "0.28.1"),
            "C:\\data\\engines\\dsda-doom\\0.28.1");
  EXPECT_EQ(Ext("a\\b.c\\d"), "");
}
#endif

TEST(PathTest, SafeElement) {
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:", "a\nb", "\x7f"}) {
    EXPECT_FALSE(IsSafePathElement(bad)) << bad;
  }
  for (const char* good : {"0.26.2", "doom_uwide.wad", "..a", "caf\xc3\xa9"}) {
    EXPECT_TRUE(IsSafePathElement(good)) << good;
  }
#ifdef _WIN32
  // Windows would drop the trailing dots and blanks and land on "." or "..".
  for (const char* bad : {"...", ".. ", " . "}) EXPECT_FALSE(IsSafePathElement(bad)) << bad;
#endif
}

TEST(PathTest, SafeRelativePath) {
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {
      {"a.wad", true},
      {"maps/a.wad", true},
      {"..a/b..", true},
      {"", false},
      {"../a.wad", false},
      {"maps/../../a.wad", false},
      {"maps/./a.wad", false},
      {"maps//a.wad", false},
      {"maps/", false},
      {"/etc/passwd", false},
      {"C:/x.wad", false},
      {"C:x.wad", false},
      {"\\\\host\\share\\x.wad", false},
      {"..\\a.wad", false},  // a separator on Windows, an unsafe character elsewhere
      {"a\nb.wad", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
    auto joined = JoinInside("/wads/gd", c.path);
    EXPECT_EQ(joined.has_value(), c.safe) << c.path;
    if (joined) {
      EXPECT_EQ(*joined, Join("/wads/gd", c.path));
    } else {
      EXPECT_EQ(joined.error().Message(),
                "refusing " + Quote(c.path) + ": not a relative path inside /wads/gd");
    }
  }
#ifdef _WIN32
  EXPECT_TRUE(IsSafeRelativePath("maps\\a.wad"));
#endif
}

TEST(PathTest, FitNameShortensOnlyTheHeadAndNeverSplitsACharacter) {
  const std::string tail = ".tmp-0123456789abcdef";
  EXPECT_EQ(FitName("state.json", tail), "state.json" + tail);
  const std::string exact(kMaxNameBytes - tail.size(), 'x');
  EXPECT_EQ(FitName(exact, tail), exact + tail);

  // "\xc3\xa9" is one character of two bytes; the cut falls inside one and backs off it.
  std::string accented;
  while (accented.size() < kMaxNameBytes) accented += "\xc3\xa9";
  std::string fitted = FitName("a" + accented, tail);
  EXPECT_LE(fitted.size(), kMaxNameBytes);
  EXPECT_GE(fitted.size(), kMaxNameBytes - 1);
  EXPECT_TRUE(ValidUTF8(fitted)) << fitted;
  EXPECT_TRUE(fitted.ends_with(tail));
  EXPECT_EQ(fitted.rfind("a\xc3\xa9", 0), 0u);
}

TEST(ContextTest, CancelAndDeadline) {
  Context bg = Background();
  EXPECT_FALSE(bg.Done());
  auto [ctx, cancel] = WithCancel(bg);
  auto [child, cancel_child] = WithCancel(ctx);
  EXPECT_FALSE(child.Done());
  std::thread t([c = cancel] { c(); });
  EXPECT_TRUE(child.WaitFor(std::chrono::seconds(5)));
  t.join();
  EXPECT_TRUE(child.Err().Is(ErrCanceled()));
  EXPECT_EQ(child.Err().Message(), "context canceled");

  auto [dl, cancel_dl] = WithTimeout(bg, std::chrono::milliseconds(20));
  EXPECT_TRUE(dl.WaitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(dl.Err().Is(ErrDeadlineExceeded()));
  EXPECT_EQ(dl.Err().Message(), "context deadline exceeded");
  cancel_dl();
  cancel_child();
}


// A detached child outlives its parent's deadline but not its parent's cancellation, and a
// deadline set below it applies again.
TEST(ContextTest, WithoutDeadlineKeepsOnlyCancellation) {
  using std::chrono::milliseconds;
  auto [parent, cancel_parent] = WithTimeout(Background(), milliseconds(10));
  auto [detached, cancel_detached] = WithoutDeadline(parent);
  auto [bounded, cancel_bounded] = WithTimeout(detached, milliseconds(10));
  EXPECT_FALSE(detached.Deadline().has_value());
  EXPECT_TRUE(bounded.Deadline().has_value());
  EXPECT_TRUE(parent.WaitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(bounded.WaitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(bounded.Err().Is(ErrDeadlineExceeded()));
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.WaitFor(milliseconds(20)));

  cancel_parent();
  EXPECT_TRUE(detached.Done());
  EXPECT_TRUE(detached.Err().Is(ErrCanceled()));
  auto [late, cancel_late] = WithoutDeadline(parent);
  EXPECT_TRUE(late.Err().Is(ErrCanceled()));
  cancel_detached();
  cancel_bounded();
  cancel_late();
}
TEST(FileSystemTest, NotExistAndSortedListing) {
  testsupport::TempDir tmp;
  FileSystem& fs = OSFileSystem();
  auto missing = fs.ReadFile(Join(tmp.path(), "nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().Message(),
            "open " + Join(tmp.path(), "nope") + ": " + testsupport::NoSuchFileText());

  ASSERT_TRUE(fs.MkdirAll(Join(tmp.path(), "d", "e"), 0755));
  for (const char* n : {"b", "B", "a", "_"}) ASSERT_TRUE(fs.WriteFile(Join(tmp.path(), "d", n), n, 0644));
  auto list = fs.ReadDir(Join(tmp.path(), "d"));
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (auto& e : *list) names.push_back(e.name);
#ifdef _WIN32
  // Names that differ only in case are one file there: "B" rewrote "b".
  EXPECT_EQ(names, (std::vector<std::string>{"_", "a", "b", "e"}));
  EXPECT_TRUE((*list)[3].is_dir);
#else
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "b", "e"}));
  EXPECT_TRUE((*list)[4].is_dir);
#endif

  auto ex = fs.CreateExclusive(Join(tmp.path(), "d", "a"), 0644);
  ASSERT_FALSE(ex);
  EXPECT_TRUE(IsExist(ex.error()));

  auto f = fs.Open(Join(tmp.path(), "d", "a"));
  ASSERT_TRUE(f);
  char buf[4];
  auto n = (*f)->ReadAt(0, buf, 4);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
}

TEST(FaultFSTest, FailsTheNthCallAndShortWrites) {
  testsupport::TempDir tmp;
  FaultFS fs(OSFileSystem());
  fs.FailOn(FaultFS::Op::kRename, 2, Error::New("rename refused"));
  ASSERT_TRUE(fs.WriteFile(Join(tmp.path(), "a"), "x", 0644));
  EXPECT_TRUE(fs.Rename(Join(tmp.path(), "a"), Join(tmp.path(), "b")));
  auto second = fs.Rename(Join(tmp.path(), "b"), Join(tmp.path(), "c"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), Join(tmp.path(), "b") + ": rename refused");
  EXPECT_TRUE(fs.Rename(Join(tmp.path(), "b"), Join(tmp.path(), "c")));

  fs.ShortWriteOn(1);
  auto f = fs.Create(Join(tmp.path(), "short"), 0644);
  ASSERT_TRUE(f);
  auto w = (*f)->Write("abcdef");
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().Message().find("short write"), std::string::npos);
  ASSERT_TRUE((*f)->Close());
  EXPECT_EQ(tmp.Read("short"), "abc");

  fs.FailOn(FaultFS::Op::kWrite);
  EXPECT_FALSE(fs.WriteFile(Join(tmp.path(), "w"), "data", 0644));
  EXPECT_EQ(fs.Calls(FaultFS::Op::kRename), 3);
}

}  // namespace
}  // namespace wadwick::base
