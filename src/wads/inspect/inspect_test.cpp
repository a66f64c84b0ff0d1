#include "wads/inspect/inspect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "testsupport/tempdir.h"
#include "testsupport/zipfile.h"

namespace wadwick::wads::inspect {
namespace {

namespace fs = std::filesystem;
using testsupport::MakeZip;
using Names = std::vector<std::string>;

void PutI32(std::string& out, std::int64_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

// A WAD whose lumps are empty: the header, then the directory.
std::string MakeWad(const Names& lumps, const std::string& magic = "PWAD") {
  std::string out = magic;
  PutI32(out, static_cast<std::int64_t>(lumps.size()));
  PutI32(out, 12);
  for (const auto& n : lumps) {
    PutI32(out, 12);
    PutI32(out, 0);
    std::string name = n.substr(0, 8);
    name.resize(8, '\0');
    out += name;
  }
  return out;
}

std::string Header(const std::string& magic, std::int64_t count, std::int64_t offset) {
  std::string out = magic;
  PutI32(out, count);
  PutI32(out, offset);
  return out;
}

const char* kLoadOrder =
    "load order: .wad/.deh first, then .pk3/.pk7 containers (container defs load last and win)";
const char* kDoom2 = "iwad=DOOM2: found MAP01-style map lumps";
const char* kDoom = "iwad=DOOM: found E1M*/E2M*-style map lumps";
const char* kPk3Default =
    "could not detect the IWAD from the pk3/pk7 contents; defaulting to DOOM2 — override via "
    "`wadwick wad edit` (or --iwad) if this mod targets Doom 1 or something else";
const char* kPatchesOnly =
    "archive contains no .wad/.pk3 — only patches; double-check this is what you want";

Names Maps32() {
  Names n;
  for (int i = 1; i <= 32; ++i) n.push_back((i < 10 ? "MAP0" : "MAP") + std::to_string(i));
  return n;
}

struct File {
  std::string rel, bytes;
};

struct Row {
  std::string label;
  std::vector<File> files;
  std::string engine, iwad;
  Names want_files, reasons, warnings;
};

TEST(InspectTest, Drafts) {
  const std::string big_count = Header("PWAD", 0x7fffffff, 12) + std::string(40, 'x');
  Row rows[] = {
      {"single WAD with MAP01..MAP32",
       {{"sunlust.wad", MakeWad(Maps32())}},
       "",
       "DOOM2",
       {"sunlust.wad"},
       {kDoom2},
       {}},
      {"E1M1 WAD",
       {{"e1.WAD", MakeWad({"E1M1", "THINGS", "E4M9"})}},
       "",
       "DOOM",
       {"e1.WAD"},
       {kDoom},
       {}},
      {"near-miss map names",
       {{"a.wad", MakeWad({"MAP33", "map01", "MAP00", "E5M1", "E1M10", "XMAP01"})}},
       "",
       "",
       {"a.wad"},
       {},
       {}},
      {"both kinds of map",
       {{"a.wad", MakeWad({"E1M1", "MAP01"})}},
       "",
       "",
       {"a.wad"},
       {},
       {"WAD contains both DOOM and DOOM2 map names; iwad left blank — please edit"}},
      {"load order with a container",
       {{"b.wad", MakeWad({"DEMO1"})},
        {"a.Pk3", MakeZip({{"maps/MAP07.wad", "x"}})},
        {"c.deh", "Patch File"},
        {"readme.txt", "r"}},
       "gzdoom",
       "DOOM2",
       {"b.wad", "c.deh", "a.Pk3"},
       {kLoadOrder, "engine=gzdoom: a.Pk3 is a ZDoom-family container; DSDA can't load .pk3/.pk7",
        kDoom2},
       {}},
      {"pk3 of scripts only",
       {{"mod.pk3", MakeZip({{"zscript/", ""}, {"zscript/main.zs", "x"}, {"MAPINFO.txt", ""}})}},
       "gzdoom",
       "DOOM2",
       {"mod.pk3"},
       {"engine=gzdoom: mod.pk3 is a ZDoom-family container; DSDA can't load .pk3/.pk7"},
       {kPk3Default}},
      {"GZDoom hints without BEHAVIOR",
       {{"z.wad", MakeWad({"DECORATE", "MAP01", "ZSCRIPT", "DECORATE"})}},
       "",
       "DOOM2",
       {"z.wad"},
       {kDoom2},
       {"GZDoom-specific lumps detected (DECORATE, ZSCRIPT); the .wad is still MBF/DSDA-runnable "
        "so engine defaults accordingly — switch to gzdoom via `wadwick wad edit` if you want the "
        "enhancements"}},
      {"BEHAVIOR",
       {{"a.wad", MakeWad({"MAP01"})}, {"z.wad", MakeWad({"DECORATE", "BEHAVIOR", "ZSCRIPT"})}},
       "gzdoom",
       "DOOM2",
       {"a.wad", "z.wad"},
       {kLoadOrder,
        "engine=gzdoom: z.wad contains a BEHAVIOR lump (Hexen-format compiled ACS); DSDA can't "
        "run those maps",
        kDoom2},
       {}},
      {"DEHACKED-only patch",
       {{"fix.deh", "Patch File"}, {"fix.bex", "[STRINGS]"}},
       "",
       "",
       {"fix.bex", "fix.deh"},
       {kLoadOrder},
       {kPatchesOnly}},
      {"pk7 is a container but is not read",
       {{"m.pk7", "7z bytes"}},
       "gzdoom",
       "DOOM2",
       {"m.pk7"},
       {"engine=gzdoom: m.pk7 is a ZDoom-family container; DSDA can't load .pk3/.pk7"},
       {kPk3Default}},
      {"unreadable files become warnings",
       {{"pk.wad", "PK\x03\x04 not a wad"},
        {"zero.wad", Header("PWAD", 0, 12)},
        {"low.wad", Header("IWAD", 3, 8)},
        {"neg.wad", Header("PWAD", 1, -2147483647 - 1)},
        {"huge.wad", big_count},
        {"cut.wad", MakeWad({"MAP01", "MAP02"}).substr(0, 12 + 16 + 10)},
        {"tiny.wad", "PW"},
        {"bad.pk3", "not a zip"}},
       "gzdoom",
       "DOOM2",
       {"cut.wad", "huge.wad", "low.wad", "neg.wad", "pk.wad", "tiny.wad", "zero.wad", "bad.pk3"},
       {kLoadOrder,
        "engine=gzdoom: bad.pk3 is a ZDoom-family container; DSDA can't load .pk3/.pk7"},
       // A failed read gives no names at all, so the cut WAD's MAP01 is not seen.
       {"cut.wad: unexpected EOF", "huge.wad: EOF",
        "low.wad: wadheader: implausible header (numLumps=3, infoTableOfs=8)",
        "neg.wad: wadheader: implausible header (numLumps=1, infoTableOfs=-2147483648)",
        "pk.wad: wadheader: not a WAD (bad magic)",
        "tiny.wad: wadheader: read magic: unexpected EOF",
        "zero.wad: wadheader: implausible header (numLumps=0, infoTableOfs=12)",
        // libarchive's own text follows the name.
        "bad.pk3: ", kPk3Default}},
      {"WADs in subfolders, forks left out",
       {{"readme.txt", "r"},
        {"wads/b.wad", MakeWad({"MAP01"})},
        {"a.wad", MakeWad({"DEMO1"})},
        {"__MACOSX/wads/._b.wad", "fork"},
        {"wads/x/y.deh", "Patch"}},
       "",
       "DOOM2",
       {"a.wad", "wads/b.wad", "wads/x/y.deh"},
       {kLoadOrder, kDoom2},
       {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    testsupport::TempDir tmp;
    for (const auto& f : r.files) tmp.Write("wadwick-staged-Ab12/" + f.rel, f.bytes);
    auto d = Inspect(tmp.Sub("wadwick-staged-Ab12"));
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(d->name, "wadwick-staged-ab12");
    EXPECT_EQ(d->engine, r.engine);
    EXPECT_EQ(d->iwad, r.iwad);
    EXPECT_EQ(d->files, r.want_files);
    EXPECT_EQ(d->reasons, r.reasons);
    ASSERT_EQ(d->warnings.size(), r.warnings.size());
    for (std::size_t i = 0; i < r.warnings.size(); ++i) {
      EXPECT_EQ(d->warnings[i].substr(0, r.warnings[i].size()), r.warnings[i]);
    }
  }
}

TEST(InspectTest, FolderFailures) {
  testsupport::TempDir tmp;
  tmp.Write("empty/readme.txt", "r");
  tmp.Write("empty/a.zip", "z");
  auto none = Inspect(tmp.Sub("empty"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "inspect: no loadable files in " + tmp.Sub("empty"));

  auto missing = Inspect(tmp.Sub("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("inspect: read " + tmp.Sub("missing") + ": ", 0), 0u);
  EXPECT_TRUE(base::IsNotExist(missing.error()));
}

TEST(ReadLumpNamesTest, NamesAndLimits) {
  testsupport::TempDir tmp;
  auto read = [&](const std::string& bytes) {
    auto file = base::OSFileSystem().Open(tmp.Write("x.wad", bytes));
    EXPECT_TRUE(file);
    return ReadLumpNames(**file);
  };
  // Eight characters keep all eight; a zero byte ends a name; letter case stays.
  std::string wad = MakeWad({"ABCDEFGH", "map01", "X"});
  auto names = read(wad);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (Names{"ABCDEFGH", "map01", "X"}));

  // More entries than one read takes.
  Names many(10000, "THING");
  many[9999] = "LAST";
  names = read(MakeWad(many));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 10000u);
  EXPECT_EQ(names->back(), "LAST");

  struct Row {
    std::string bytes, want;
  } rows[] = {
      {"", "wadheader: read magic: EOF"},
      {std::string("IWAD\x01\x00", 6), "wadheader: read numlumps: unexpected EOF"},
      {std::string("IWAD\x01\x00\x00\x00", 8), "wadheader: read infotableofs: EOF"},
      {"WAD2" + std::string(8, '\0'), "wadheader: not a WAD (bad magic)"},
      {Header("PWAD", -1, 12), "wadheader: implausible header (numLumps=-1, infoTableOfs=12)"},
      // A directory offset past the end, and a count the file cannot hold.
      {Header("PWAD", 1, 0x7ffffff0), "EOF"},
      {Header("PWAD", 0x7fffffff, 12) + std::string(16 * 3, 'A'), "EOF"},
      {Header("PWAD", 2, 12) + std::string(16 + 4, 'A'), "EOF"},
      {Header("PWAD", 2, 12) + std::string(16 + 6, 'A'), "unexpected EOF"},
  };
  for (const auto& r : rows) {
    auto got = read(r.bytes);
    ASSERT_FALSE(got) << r.want;
    EXPECT_EQ(got.error().Message(), r.want);
  }
}

TEST(Pk3LumpNamesTest, LastElementWithoutExtensionUpperCased) {
  testsupport::TempDir tmp;
  const std::string path = tmp.Write("m.pk3", MakeZip({{"maps/", ""},
                                                       {"maps/map07.wad", "x"},
                                                       {"Sprites/a.b.png", "y"},
                                                       {"win\\style.txt", "z"},
                                                       {"README", "r"},
                                                       {"ü.lmp", "u"}}));
  auto names = Pk3LumpNames(path);
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_EQ(*names, (Names{"MAP07", "A.B", "STYLE", "README", "Ü"}));
  EXPECT_FALSE(Pk3LumpNames(tmp.Sub("missing.pk3")));
  EXPECT_TRUE(IsContainer("A.PK7") && IsContainer("x.pk3") && !IsContainer("x.wad"));
  EXPECT_TRUE(HasContainer({"a.wad", "b.Pk3"}) && !HasContainer({"a.wad"}));
}

// Debian's Freedoom: a real IWAD of thousands of lumps.
TEST(RealIWADInspect, Freedoom2) {
#ifdef _WIN32
  GTEST_SKIP() << "needs Debian's freedoom package, which is Linux-only";
#endif
  const std::string iwad = "/usr/share/games/doom/freedoom2.wad";
  if (!fs::exists(iwad)) GTEST_SKIP() << "Debian's freedoom package is not installed";
  testsupport::TempDir tmp;
  fs::create_directories(tmp.Sub("staged"));
  fs::create_symlink(iwad, tmp.Sub("staged/freedoom2.wad"));
  auto d = Inspect(tmp.Sub("staged"));
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->files, Names{"freedoom2.wad"});
  EXPECT_EQ(d->iwad, "DOOM2");
  EXPECT_EQ(d->engine, "");
  EXPECT_EQ(d->reasons, Names{kDoom2});

  auto file = base::OSFileSystem().Open(iwad);
  ASSERT_TRUE(file);
  auto names = ReadLumpNames(**file);
  ASSERT_TRUE(names);
  EXPECT_GT(names->size(), 1000u);
  EXPECT_NE(std::find(names->begin(), names->end(), "MAP32"), names->end());
}

}  // namespace
}  // namespace wadwick::wads::inspect
