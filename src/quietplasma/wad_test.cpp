#include "quietplasma/wad.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/faultfs.h"
#include "base/fs.h"
#include "testsupport/filemode.h"
#include "testsupport/oserror.h"
#include "testsupport/tempdir.h"

namespace wadwick::quietplasma {
namespace {

using testsupport::TempDir;

std::string U32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

std::string Header(std::string_view magic, std::uint32_t count, std::uint32_t dir_offset) {
  return std::string(magic) + U32(count) + U32(dir_offset);
}

std::string Entry(std::uint32_t pos, std::uint32_t size, std::string name) {
  name.resize(8, '\0');
  return U32(pos) + U32(size) + name;
}

// A WAD of the given lumps, laid out the usual way: header, data, directory.
std::string Wad(std::string_view magic,
                const std::vector<std::pair<std::string, std::string>>& lumps) {
  std::string data, dir;
  for (const auto& [name, bytes] : lumps) {
    dir += Entry(static_cast<std::uint32_t>(12 + data.size()),
                 static_cast<std::uint32_t>(bytes.size()), name);
    data += bytes;
  }
  return Header(magic, static_cast<std::uint32_t>(lumps.size()),
                static_cast<std::uint32_t>(12 + data.size())) +
         data + dir;
}

TEST(ReadLumpTest, Table) {
  const std::string two = Wad("IWAD", {{"PLAYPAL", "pal"}, {"DSPLASMA", "plasma"}});
  struct Case {
    std::string label, file, name;
    std::optional<std::string> want;  // the lump, or nothing when not found
    std::string want_error;           // after "quietplasma.ReadLump: "
  } cases[] = {
      {"shorter than a header",
       std::string("PWAD\0", 5),
       "DSPLASMA",
       {},
       "file too short (5 bytes)"},
      {"wrong magic",
       "PK\x03\x04" + U32(0) + U32(12),
       "DSPLASMA",
       {},
       "not a WAD (magic=\"PK\\x03\\x04\")"},
      {"magic letter case counts",
       Header("iwad", 0, 12),
       "DSPLASMA",
       {},
       "not a WAD (magic=\"iwad\")"},
      {"directory in the header",
       Header("IWAD", 0, 4),
       "DSPLASMA",
       {},
       "directory offset 4 overlaps header"},
      {"the entry's last byte one past the end",
       Header("PWAD", 1, 12) + Entry(12, 0, "A").substr(0, 15),
       "DSPLASMA",
       {},
       "directory overruns file (end=28, len=27)"},
      {"a huge count does not wrap",
       Header("PWAD", 0xffffffff, 0xffffffff),
       "DSPLASMA",
       {},
       "directory overruns file (end=73014444015, len=12)"},
      {"the wanted lump overruns",
       Header("PWAD", 1, 12) + Entry(0xffffffff, 0xffffffff, "DSPLASMA"),
       "DSPLASMA",
       {},
       "lump \"DSPLASMA\" overruns file"},
      {"another lump's overrun does not matter",
       Header("PWAD", 2, 12) + Entry(0xfffffff0, 100, "BROKEN") + Entry(0, 4, "DSPLASMA"),
       "DSPLASMA", std::string("PWAD"), ""},
      {"empty PWAD", Header("PWAD", 0, 12), "DSPLASMA", std::nullopt, ""},
      {"found", two, "DSPLASMA", std::string("plasma"), ""},
      {"letter case counts", two, "dsplasma", std::nullopt, ""},
      {"a shorter name is zero-padded", Wad("PWAD", {{"DSPLAS", "short"}, {"DSPLASMA", "x"}}),
       "DSPLAS", std::string("short"), ""},
      {"padding must be zero bytes",
       Header("PWAD", 1, 12) + U32(0) + U32(4) + std::string("DSPLAS\0X", 8), "DSPLAS",
       std::nullopt, ""},
      {"only the first 8 bytes of the name count", two, "DSPLASMA_LONGER", std::string("plasma"),
       ""},
      {"the first of two equal names", Wad("PWAD", {{"DSPLASMA", "one"}, {"DSPLASMA", "two"}}),
       "DSPLASMA", std::string("one"), ""},
      {"an empty lump", Wad("PWAD", {{"DSPLASMA", ""}}), "DSPLASMA", std::string(""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    auto got = ReadLump(base::OSFileSystem(), tmp.Write("x.wad", c.file), c.name);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "quietplasma.ReadLump: " + c.want_error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ReadLumpTest, ErrorsCarryTheirCauses) {
  TempDir tmp;
  auto missing = ReadLump(base::OSFileSystem(), tmp.path() + "/none.wad", "DSPLASMA");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "quietplasma.ReadLump: open " + tmp.path() +
                                           "/none.wad: " + testsupport::NoSuchFileText());
  EXPECT_TRUE(base::IsNotExist(missing.error()));

  auto pk3 = ReadLump(base::OSFileSystem(), tmp.Write("x.pk3", "PK\x03\x04 and more"), "DSPLASMA");
  ASSERT_FALSE(pk3);
  EXPECT_TRUE(pk3.error().Is(ErrNotWAD()));
}

TEST(WritePWADTest, LayoutAndRoundTrip) {
  TempDir tmp;
  const std::string path = tmp.path() + "/derived/sub/q.wad";
  ASSERT_TRUE(WritePWAD(base::OSFileSystem(), path, {{"DSPLASMA", std::string(100, 'a')}}));
  const std::string want =
      Header("PWAD", 1, 112) + std::string(100, 'a') + Entry(12, 100, "DSPLASMA");
  EXPECT_EQ(tmp.Read("derived/sub/q.wad"), want);
  EXPECT_EQ(want.size(), 128u);
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, testsupport::StatMode(0644));
#endif

  // Several lumps, one empty, back to back; each reads back.
  std::vector<Lump> lumps = {{"A", "xyz"}, {"EMPTY", ""}, {"LONGNAME", "12"}};
  ASSERT_TRUE(WritePWAD(base::OSFileSystem(), path, lumps));
  EXPECT_EQ(tmp.Read("derived/sub/q.wad"), Header("PWAD", 3, 17) + "xyz12" + Entry(12, 3, "A") +
                                               Entry(15, 0, "EMPTY") + Entry(15, 2, "LONGNAME"));
  for (const auto& l : lumps) {
    auto got = ReadLump(base::OSFileSystem(), path, l.name);
    ASSERT_TRUE(got && got->has_value()) << l.name;
    EXPECT_EQ(**got, l.data);
  }

  ASSERT_TRUE(WritePWAD(base::OSFileSystem(), path, {}));
  EXPECT_EQ(tmp.Read("derived/sub/q.wad"), Header("PWAD", 0, 12));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path() + "/derived/sub"),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file left beside it
}

TEST(WritePWADTest, FailuresLeaveNoFileOrTheOldOne) {
  TempDir tmp;
  auto long_name = WritePWAD(base::OSFileSystem(), tmp.path() + "/a.wad", {{"NINECHARS", "x"}});
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error().Message(),
            "quietplasma.WritePWAD: lump name \"NINECHARS\" exceeds 8 chars");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  tmp.Write("file", "x");
  auto mkdir = WritePWAD(base::OSFileSystem(), tmp.path() + "/file/a.wad", {});
  ASSERT_FALSE(mkdir);
  EXPECT_EQ(mkdir.error().Message().rfind("quietplasma.WritePWAD: mkdir: ", 0), 0u)
      << mkdir.error().Message();

  // A write that fails half way, or a failed rename, keeps the previous file whole and leaves
  // no temporary file behind.
  struct Fault {
    std::string label;
    void (*arm)(base::FaultFS&);
  } faults[] = {
      {"short write", [](base::FaultFS& f) { f.ShortWriteOn(1); }},
      {"sync", [](base::FaultFS& f) { f.FailOn(base::FaultFS::Op::kSync); }},
      {"close", [](base::FaultFS& f) { f.FailOn(base::FaultFS::Op::kClose); }},
      {"rename", [](base::FaultFS& f) { f.FailOn(base::FaultFS::Op::kRename); }},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.label);
    TempDir dir;
    const std::string path = dir.path() + "/q.wad";
    ASSERT_TRUE(WritePWAD(base::OSFileSystem(), path, {{"DSPLASMA", "old"}}));
    const std::string before = dir.Read("q.wad");
    base::FaultFS faulty(base::OSFileSystem());
    f.arm(faulty);
    EXPECT_FALSE(WritePWAD(faulty, path, {{"DSPLASMA", std::string(1000, 'n')}}));
    EXPECT_EQ(dir.Read("q.wad"), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

}  // namespace
}  // namespace wadwick::quietplasma
