// The profile manager over a temporary configuration root.
#include "profilemgr/profilemgr.h"

#include <gtest/gtest.h>

#include "base/faultfs.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "config/config.h"
#include "platform/platform.h"
#include "profiles/profiles.h"
#include "testsupport/tempdir.h"

namespace wadwick::profilemgr {
namespace {

TEST(ValidateNameTest, RulesInOrder) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"Speedrun", ""},
      {"UV max 2", ""},
      {"", "profilemgr: empty profile name"},
      {"a/b", "profilemgr: profile name \"a/b\" must not contain a path separator"},
      {"a\\b", "profilemgr: profile name \"a\\\\b\" must not contain a path separator"},
      // The separator rule comes first, so a name with both names the separator.
      {std::string("a/\0", 3),
       "profilemgr: profile name \"a/\\x00\" must not contain a path separator"},
      {".", "profilemgr: invalid profile name \".\""},
      {"..", "profilemgr: invalid profile name \"..\""},
      {std::string("a\0b", 3), "profilemgr: profile name contains a NUL byte"},
      {"c:fast", "profilemgr: invalid profile name \"c:fast\""},
      {"tab\there", "profilemgr: invalid profile name \"tab\\there\""},
  };
  for (const auto& c : cases) {
    auto st = ValidateName(c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.name;
    } else {
      ASSERT_FALSE(st) << c.error;
      EXPECT_EQ(st.error().Message(), c.error);
    }
  }
}

class ProfileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = {tmp_.Sub("data"), tmp_.Sub("config"), tmp_.Sub("cache")};
    m_ = New(paths_, base::OSFileSystemPtr());
  }
  void WriteConfig(const std::string& default_profile) {
    config::Config c = config::Defaults();
    c.default_profile = default_profile;
    ASSERT_TRUE(config::Save(base::OSFileSystem(), paths_.ConfigFile(), c));
  }
  bool Exists(const std::string& name) {
    return base::Exists(base::OSFileSystem(), paths_.ProfileFile(name)).value();
  }

  testsupport::TempDir tmp_;
  platform::Paths paths_;
  std::shared_ptr<Manager> m_;
};

TEST_F(ProfileManagerTest, CreateWritesAnEmptyProfileUnderTheTrimmedName) {
  // Not set up (or reset meanwhile): nothing is made, the profiles folder included.
  for (auto st : {m_->Create("Speedrun", ""), m_->Remove("Speedrun")}) {
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(platform::ErrNotSetUp())) << st.error().Message();
  }
  EXPECT_FALSE(base::Exists(base::OSFileSystem(), paths_.ProfilesDir()).value());

  WriteConfig("default");
  ASSERT_TRUE(m_->Create("  Speedrun \t", ""));
  auto p = profiles::Load(base::OSFileSystem(), paths_.ProfileFile("Speedrun"));
  ASSERT_TRUE(p) << p.error().Message();
  profiles::Profile want;
  want.schema_version = 1;
  want.name = "Speedrun";
  want.applies_to = {"*"};
  EXPECT_EQ(*p, want);

  auto again = m_->Create("speedrun", "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "profilemgr: profile \"speedrun\" already exists");

  // The parent is stored as given.
  ASSERT_TRUE(m_->Create("Tyson", " Speedrun "));
  EXPECT_EQ(profiles::Load(base::OSFileSystem(), paths_.ProfileFile("Tyson"))->extends,
            (std::vector<std::string>{" Speedrun "}));

  auto bad = m_->Create(" ../evil ", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "profilemgr: profile name \"../evil\" must not contain a path separator");
}

TEST_F(ProfileManagerTest, RemoveRefusesProtectedProfiles) {
  WriteConfig("Speedrun");
  ASSERT_TRUE(m_->Create("Speedrun", ""));
  ASSERT_TRUE(m_->Create("Casual", ""));
  ASSERT_TRUE(m_->Create("default", ""));
  for (const std::string name : {"default", "DeFault", " DEFAULT "}) {
    auto st = m_->Remove(name);
    ASSERT_FALSE(st) << name;
    EXPECT_TRUE(st.error().Is(ErrProtected()));
    EXPECT_EQ(st.error().Message(), "profilemgr: " + base::Quote(base::TrimSpace(name)) +
                                        ": profile is protected: it is recreated on the next "
                                        "launch");
  }
  auto configured = m_->Remove("speedRUN");
  ASSERT_FALSE(configured);
  EXPECT_TRUE(configured.error().Is(ErrProtected()));
  EXPECT_EQ(configured.error().Message(),
            "profilemgr: \"speedRUN\": profile is protected: it is the configured "
            "default_profile");
  EXPECT_TRUE(Exists("Speedrun"));
  EXPECT_TRUE(Exists("default"));

  ASSERT_TRUE(m_->Remove("CASUAL"));
  EXPECT_FALSE(Exists("Casual"));
  auto missing = m_->Remove("Casual");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::IsNotExist(missing.error()));
}

TEST_F(ProfileManagerTest, RemoveRefusesNamesThatAreNoFileName) {
  tmp_.Write("config/outside.toml", "kept");
  for (const std::string bad : {"", "  ", "..", "../outside", "c:outside"}) {
    EXPECT_FALSE(m_->Remove(bad)) << bad;
  }
  EXPECT_EQ(tmp_.Read("config/outside.toml"), "kept");
}

TEST_F(ProfileManagerTest, DefaultReadsConfigOnlyWhenItExists) {
  EXPECT_EQ(m_->Default().value(), "");
  tmp_.Write("config/config.toml", "schema_version = 1\n");
  EXPECT_EQ(m_->Default().value(), "default");  // the loader's value for an absent key
  WriteConfig("Speedrun");
  EXPECT_EQ(m_->Default().value(), "Speedrun");
  tmp_.Write("config/config.toml", "default_profile = [");
  auto broken = m_->Default();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message().rfind("profilemgr: load config: ", 0), 0u);

  base::FaultFS faulty(base::OSFileSystem());
  faulty.FailPath(base::FaultFS::Op::kStat, paths_.ConfigFile());
  Manager m(paths_, std::shared_ptr<base::FileSystem>(&faulty, [](base::FileSystem*) {}));
  EXPECT_EQ(m.Default().value(), "");
}

}  // namespace
}  // namespace wadwick::profilemgr
