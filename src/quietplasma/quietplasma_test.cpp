#include "quietplasma/quietplasma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/faultfs.h"
#include "base/fs.h"
#include "base/path.h"
#include "engines/common/digest.h"
#include "testsupport/oserror.h"
#include "testsupport/tempdir.h"

namespace wadwick::quietplasma {
namespace {

using testsupport::TempDir;

std::string DMX(std::vector<int> samples, int format = 3, int declared = -1) {
  std::string s;
  s.push_back(static_cast<char>(format & 0xff));
  s.push_back(static_cast<char>(format >> 8));
  s += "\x11\x2b";  // 11025 Hz, kept as it is
  std::uint32_t n = declared < 0 ? static_cast<std::uint32_t>(samples.size()) : declared;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  for (int v : samples) s.push_back(static_cast<char>(v));
  return s;
}

std::vector<int> Samples(const std::string& lump) {
  std::vector<int> out;
  for (std::size_t i = 8; i < lump.size(); ++i) out.push_back(static_cast<unsigned char>(lump[i]));
  return out;
}

TEST(AttenuateTest, Samples) {
  struct Case {
    double factor;
    std::vector<int> in, want;
  } cases[] = {
      {0.5, {0, 127, 128, 255}, {64, 128, 128, 192}},  // 127.5 and 191.5 round away from zero
      {0.5, {1, 129, 254}, {65, 129, 191}},            // 64.5 -> 65, 128.5 -> 129, 191 exact
      {0.25, {2, 126}, {97, 128}},                     // 96.5 -> 97, 127.5 -> 128
      {0, {0, 200, 255}, {128, 128, 128}},
      {1, {0, 77, 255}, {0, 77, 255}},
      {-1, {0, 100, 255}, {255, 156, 1}},  // 256 is limited to 255
      {2, {0, 100, 255}, {0, 72, 255}},    // -128 and 382 are limited
      {NAN, {0, 100, 255}, {0, 100, 255}},
      {INFINITY, {0, 128, 129}, {0, 128, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    auto got = AttenuateDMXSound(DMX(c.in), c.factor);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->substr(0, 8), DMX(c.in).substr(0, 8));  // header unchanged
    EXPECT_EQ(Samples(*got), c.want);
  }
}

TEST(AttenuateTest, Errors) {
  struct Case {
    std::string lump, want;
  } cases[] = {
      {std::string("\x03\0\x11\x2b\0\0\0", 7), "lump too short (7 bytes)"},
      {DMX({1, 2, 3}, 2), "unsupported format 2 (want 3)"},
      {DMX({1, 2, 3}, 3, 10), "declared 10 samples, body has 3"},
      {DMX({1, 2, 3}, 3, 2), "declared 2 samples, body has 3"},
  };
  for (const auto& c : cases) {
    auto got = AttenuateDMXSound(c.lump, 0.5);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Message(), "quietplasma.AttenuateDMXSound: " + c.want);
  }
  EXPECT_TRUE(AttenuateDMXSound(DMX({}), 0.5));  // a header and no samples is well-formed
}

class SynthesizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plasma_ = DMX({0, 60, 127, 128, 200, 255});
    iwad_ = tmp_.path() + "/DOOM2.WAD";
    ASSERT_TRUE(WritePWAD(base::OSFileSystem(), iwad_,
                          {{"PLAYPAL", "pal"}, {"DSPLASMA", plasma_}, {"DSPISTOL", "p"}}));
    digest_ = engines::common::SHA256Hex(plasma_);
    derived_ = tmp_.path() + "/cache/derived";
  }
  Synthesizer Make(std::shared_ptr<base::FileSystem> fs = nullptr) {
    if (!fs) fs = base::OSFileSystemPtr();
    return NewWithHashes(fs, derived_, {digest_});
  }
  std::string Name(const std::string& pct) {
    return base::Join(derived_, "quiet-plasma-" + digest_.substr(0, 8) + "-" + pct + ".wad");
  }
  std::string LumpOf(const std::string& pwad) {
    auto got = ReadLump(base::OSFileSystem(), pwad, "DSPLASMA");
    EXPECT_TRUE(got && got->has_value());
    return got && got->has_value() ? **got : "";
  }

  TempDir tmp_;
  std::string plasma_, iwad_, digest_, derived_;
};

TEST_F(SynthesizeTest, NothingToDoDoesNotReadTheIWAD) {
  for (double f : {1.0, 1.3, static_cast<double>(NAN)}) {
    auto faults = std::make_shared<base::FaultFS>(base::OSFileSystem());
    auto got = Make(faults).Synthesize(iwad_, f);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->applied);
    EXPECT_EQ(got->path, "");
    EXPECT_EQ(faults->Calls(base::FaultFS::Op::kOpen), 0) << f;
  }
}

TEST_F(SynthesizeTest, NamesAndContents) {
  struct Case {
    double factor;
    std::string pct;
    double applied_factor;
  } cases[] = {
      {0.5, "50", 0.5},  {0.994, "99", 0.994}, {0.996, "99", 0.996},
      {-0.5, "00", 0.0}, {0.07, "07", 0.07},   {0.0, "00", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    std::filesystem::remove_all(derived_);
    auto got = Make().Synthesize(iwad_, c.factor);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_TRUE(got->applied);
    EXPECT_EQ(got->path, Name(c.pct));
    EXPECT_EQ(LumpOf(got->path), *AttenuateDMXSound(plasma_, c.applied_factor));
  }
  EXPECT_EQ(Samples(LumpOf(Name("00"))), std::vector<int>(6, 128));
}

TEST_F(SynthesizeTest, ReusesOnlyAWellFormedFile) {
  // 0.501 and 0.504 share the name; the second call keeps the first one's samples.
  auto first = Make().Synthesize(iwad_, 0.501);
  ASSERT_TRUE(first);
  auto second = Make().Synthesize(iwad_, 0.504);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, first->path);
  EXPECT_EQ(first->path, Name("50"));
  ASSERT_NE(*AttenuateDMXSound(plasma_, 0.501), *AttenuateDMXSound(plasma_, 0.504));
  EXPECT_EQ(LumpOf(second->path), *AttenuateDMXSound(plasma_, 0.501));

  const std::string good = tmp_.Read("cache/derived/" + Name("50").substr(derived_.size() + 1));
  struct Case {
    std::string label, contents;
  } cases[] = {
      {"garbage", "not a wad"},
      {"torn", good.substr(0, good.size() - 5)},
      {"right size, other magic", "IWAD" + good.substr(4)},
      {"right size, other lump", good.substr(0, good.size() - 8) + std::string("DSPISTOL")},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(Name("50"));
    tmp_.Write("cache/derived/" + Name("50").substr(derived_.size() + 1), c.contents);
    auto got = Make().Synthesize(iwad_, 0.504);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(LumpOf(got->path), *AttenuateDMXSound(plasma_, 0.504));
  }
}

TEST_F(SynthesizeTest, SkippedWithoutError) {
  struct Case {
    std::string label, file;
  } cases[] = {
      {"no DSPLASMA", "no-plasma.wad"},
      {"unknown sample", "other.wad"},
      {"not a WAD file (a .pk3 IWAD)", "freedoom.ipk3"},
  };
  ASSERT_TRUE(WritePWAD(base::OSFileSystem(), tmp_.path() + "/no-plasma.wad", {{"DSPISTOL", "p"}}));
  ASSERT_TRUE(
      WritePWAD(base::OSFileSystem(), tmp_.path() + "/other.wad", {{"DSPLASMA", DMX({1, 2, 3})}}));
  tmp_.Write("freedoom.ipk3", std::string("PK\x03\x04", 4) + std::string(100, 'z'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = Make().Synthesize(tmp_.path() + "/" + c.file, 0.5);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_FALSE(got->applied);
    EXPECT_EQ(got->path, "");
  }
  // The default set matches nothing, this IWAD's sample included.
  auto got = New(base::OSFileSystemPtr(), derived_).Synthesize(iwad_, 0.5);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->applied);
  EXPECT_FALSE(std::filesystem::exists(derived_));
}

TEST_F(SynthesizeTest, Failures) {
  auto missing = Make().Synthesize(tmp_.path() + "/none.wad", 0.5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "quietplasma.Synthesize: read DSPLASMA: quietplasma.ReadLump: open " + tmp_.path() +
                "/none.wad: " + testsupport::NoSuchFileText());

  tmp_.Write("short.wad", "PWAD");
  auto short_wad = Make().Synthesize(tmp_.path() + "/short.wad", 0.5);
  ASSERT_FALSE(short_wad);
  EXPECT_EQ(
      short_wad.error().Message(),
      "quietplasma.Synthesize: read DSPLASMA: quietplasma.ReadLump: file too short (4 bytes)");

  // A known digest of a lump that is no digital sound.
  const std::string odd = DMX({1, 2}, 2);
  ASSERT_TRUE(WritePWAD(base::OSFileSystem(), tmp_.path() + "/odd.wad", {{"DSPLASMA", odd}}));
  auto bad = NewWithHashes(base::OSFileSystemPtr(), derived_, {engines::common::SHA256Hex(odd)})
                 .Synthesize(tmp_.path() + "/odd.wad", 0.5);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "quietplasma.Synthesize: attenuate: quietplasma.AttenuateDMXSound: unsupported format "
            "2 (want 3)");

  tmp_.Write("cache/derived", "a file where the folder should be");
  auto write = Make().Synthesize(iwad_, 0.5);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().Message().rfind("quietplasma.Synthesize: write PWAD: "
                                          "quietplasma.WritePWAD: mkdir: ",
                                          0),
            0u)
      << write.error().Message();
}

}  // namespace
}  // namespace wadwick::quietplasma
