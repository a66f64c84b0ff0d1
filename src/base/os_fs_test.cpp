// The operating system's filesystem where the platforms differ underneath: error kinds and texts,
// positioned reads, names beyond ASCII, long paths, read-only files.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "testsupport/oserror.h"
#include "testsupport/tempdir.h"

namespace wadwick::base {
namespace {

TEST(OSFileSystemTest, ErrorKindsAndTexts) {
  testsupport::TempDir tmp;
  FileSystem& fs = OSFileSystem();
  std::string file = tmp.Write("f", "x");
  tmp.Write("d/inside", "y");
  std::string dir = Join(tmp.path(), "d");
  std::string missing = Join(tmp.path(), "missing");
#ifdef _WIN32
  const std::string kNotEmpty = WinErrorText(ERROR_DIR_NOT_EMPTY);
#else
  const std::string kNotEmpty = "directory not empty";
#endif

  // The kind callers test for; kAny where the platforms differ (a file where a folder should be
  // reads as "does not exist" on some).
  enum Kind { kNotExist, kExist, kOther, kAny };
  struct Case {
    const char* what;
    Status got;
    std::string text;  // empty: only the kind is checked
    Kind kind;
  } cases[] = {
      {"stat missing", fs.Stat(missing).map([](auto&&) {}),
       "stat " + missing + ": " + testsupport::NoSuchFileText(), kNotExist},
      {"lstat below a file", fs.Lstat(Join(file, "child")).map([](auto&&) {}), "", kNotExist},
      {"open missing", fs.Open(missing).map([](auto&&) {}),
       "open " + missing + ": " + testsupport::NoSuchFileText(), kNotExist},
      {"rename missing", fs.Rename(missing, Join(tmp.path(), "to")),
       "rename " + missing + " " + Join(tmp.path(), "to") + ": " + testsupport::NoSuchFileText(),
       kNotExist},
      {"remove missing", fs.Remove(missing), "", kNotExist},
      {"remove full folder", fs.Remove(dir), "remove " + dir + ": " + kNotEmpty, kExist},
      {"create over a folder", fs.CreateExclusive(dir, 0644).map([](auto&&) {}), "", kExist},
      {"list a file", fs.ReadDir(file).map([](auto&&) {}), "", kAny},
      {"read a folder", fs.ReadFile(dir).map([](auto&&) {}), "read " + dir + ": is a directory",
       kOther},
      {"mkdir over a file", fs.MkdirAll(Join(file, "sub"), 0755), "", kAny},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(c.got.error().Message(), c.text) << c.what;
    }
    if (c.kind == kAny) continue;
    EXPECT_EQ(IsNotExist(c.got.error()), c.kind == kNotExist)
        << c.what << ": " << c.got.error().Message();
    EXPECT_EQ(IsExist(c.got.error()), c.kind == kExist)
        << c.what << ": " << c.got.error().Message();
  }
  EXPECT_TRUE(fs.MkdirAll(dir, 0755));  // already there
  EXPECT_TRUE(fs.RemoveAll(missing));
  EXPECT_TRUE(fs.SyncDir(tmp.path()));
}

#ifdef _WIN32
// File errors read as Windows words them, not in the C library's words: the system's own
// message of the code, on one line. A code without a message is named by its number.
TEST(OSFileSystemTest, ErrorsInTheSystemsWords) {
  for (DWORD code :
       {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS,
        ERROR_DIR_NOT_EMPTY, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ERROR_INVALID_NAME}) {
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 512, nullptr);
    ASSERT_GT(n, 0u) << code;
    std::wstring want(buf, n);
    while (!want.empty() && (want.back() == L'\n' || want.back() == L'\r' || want.back() == L' ')) {
      want.pop_back();
    }
    const std::string text = WinErrorText(code);
    EXPECT_EQ(text, Narrow(want)) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code;
  }
  EXPECT_NE(WinErrorText(ERROR_FILE_NOT_FOUND), "no such file or directory");
  EXPECT_EQ(WinErrorText(0x20000abcu), "Windows error " + std::to_string(0x20000abcu));
}
#endif

TEST(OSFileSystemTest, PositionedReadsLeaveTheSequentialPosition) {
  testsupport::TempDir tmp;
  auto f = OSFileSystem().Open(tmp.Write("f", "abcdef"));
  ASSERT_TRUE(f);
  char buf[8];
  auto n = (*f)->Read(buf, 2);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "ab");
  n = (*f)->ReadAt(4, buf, 8);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "ef");
  n = (*f)->ReadAt(9, buf, 8);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  n = (*f)->Read(buf, 8);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "cdef");
  n = (*f)->Read(buf, 8);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  auto size = (*f)->Size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 6u);
}

// Names beyond ASCII and paths longer than the old 260-character limit of Windows make the
// round trip through every operation.
TEST(OSFileSystemTest, UnicodeNamesAndLongPaths) {
  testsupport::TempDir tmp;
  FileSystem& fs = OSFileSystem();
  const std::string name = "caf\xc3\xa9-\xf0\x9f\x98\x80.wad";
  std::string deep = tmp.path();
  for (int i = 0; i < 12; ++i) deep = Join(deep, "a-rather-long-folder-name-" + std::to_string(i));
  ASSERT_GT(deep.size(), 300u);

  for (const std::string& dir : {tmp.path(), deep}) {
    SCOPED_TRACE(dir.size());
    ASSERT_TRUE(fs.MkdirAll(dir, 0755));
    std::string path = Join(dir, name);
    ASSERT_TRUE(fs.WriteFile(path, "doom", 0644));
    auto data = fs.ReadFile(path);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, "doom");
    auto st = fs.Stat(path);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->name, name);
    EXPECT_EQ(st->size, 4u);
    EXPECT_TRUE(st->is_regular);
    auto list = fs.ReadDir(dir);
    ASSERT_TRUE(list);
    bool found = false;
    for (const auto& e : *list) found = found || (e.name == name && e.is_regular);
    EXPECT_TRUE(found);
    ASSERT_TRUE(fs.Rename(path, path + ".old"));
    EXPECT_TRUE(fs.Remove(path + ".old"));
  }
  EXPECT_TRUE(fs.RemoveAll(Join(tmp.path(), "a-rather-long-folder-name-0")));
  auto gone = Exists(fs, deep);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST(OSFileSystemTest, ReadOnlyFilesKeepTheirModeAndCanBeRemoved) {
  testsupport::TempDir tmp;
  FileSystem& fs = OSFileSystem();
  std::string ro = Join(tmp.path(), "ro");
  ASSERT_TRUE(fs.WriteFile(ro, "x", 0444));
  auto st = fs.Stat(ro);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->mode, 0444u);
  ASSERT_TRUE(fs.Chmod(ro, 0644));
  st = fs.Stat(ro);
  ASSERT_TRUE(st);
#ifdef _WIN32
  EXPECT_EQ(st->mode, 0666u);  // Windows keeps only the read-only flag
#else
  EXPECT_EQ(st->mode, 0644u);
#endif
  ASSERT_TRUE(fs.Chmod(ro, 0444));
  EXPECT_TRUE(fs.Remove(ro));

  tmp.Write("tree/sub/keep", "y");
  ASSERT_TRUE(fs.Chmod(Join(tmp.path(), "tree", "sub", "keep"), 0444));
  EXPECT_TRUE(fs.RemoveAll(Join(tmp.path(), "tree")));
  auto there = Exists(fs, Join(tmp.path(), "tree"));
  ASSERT_TRUE(there);
  EXPECT_FALSE(*there);
}

TEST(OSFileSystemTest, SameFileByIdentity) {
  testsupport::TempDir tmp;
  FileSystem& fs = OSFileSystem();
  std::string file = tmp.Write("d/doom2.wad", "IWAD");
  std::string copy = tmp.Write("d/copy.wad", "IWAD");
  std::string link = Join(tmp.path(), "d", "hard.wad");
  std::filesystem::create_hard_link(ToFsPath(file), ToFsPath(link));
  // Another spelling of the path, not cleaned, as a user's pick may come.
  std::string respelled = tmp.path() + std::string(1, kPathSeparator) + "d" + kPathSeparator + "." +
                          kPathSeparator + "doom2.wad";

  auto info = fs.Stat(file);
  ASSERT_TRUE(info);
  for (const auto& [path, same] :
       std::vector<std::pair<std::string, bool>>{{respelled, true}, {link, true}, {copy, false}}) {
    SCOPED_TRACE(path);
    auto other = fs.Stat(path);
    ASSERT_TRUE(other);
    EXPECT_EQ(SameFile(*info, *other), same);
  }
  // Infos without an identity never match, not even each other.
  EXPECT_FALSE(SameFile(FileInfo{}, FileInfo{}));
}

// A name asked for in another letter case is found only where the folder ignores case, and is
// then given as the folder keeps it.
TEST(OSFileSystemTest, NameInFolderIsTheFoldersOwnSpelling) {
  testsupport::TempDir tmp;
  FileSystem& fs = OSFileSystem();
  tmp.Write("Alpha.toml", "x");
  auto asked = fs.NameInFolder(Join(tmp.path(), "Alpha.toml"));
  ASSERT_TRUE(asked) << asked.error().Message();
  EXPECT_EQ(*asked, "Alpha.toml");
  auto other = fs.NameInFolder(Join(tmp.path(), "alpha.toml"));
#ifdef _WIN32
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_EQ(*other, "Alpha.toml");
  // A wildcard is a name like any other: it finds no other file.
  auto wild = fs.NameInFolder(Join(tmp.path(), "*.toml"));
  ASSERT_FALSE(wild);
#else
  ASSERT_FALSE(other);
  EXPECT_TRUE(IsNotExist(other.error()));
#endif
  auto missing = fs.NameInFolder(Join(tmp.path(), "beta.toml"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
}

}  // namespace
}  // namespace wadwick::base
