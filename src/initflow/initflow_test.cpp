// First-run setup over a temporary layout.
#include "initflow/initflow.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "base/faultfs.h"
#include "config/config.h"
#include "profiles/profiles.h"
#include "testsupport/filemode.h"
#include "testsupport/tempdir.h"

namespace wadwick::initflow {
namespace {

class InitFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { paths_ = {tmp_.Sub("data"), tmp_.Sub("config"), tmp_.Sub("cache")}; }
  bool Exists(const std::string& path) { return base::Exists(fs_, path).value(); }

  testsupport::TempDir tmp_;
  base::FileSystem& fs_ = base::OSFileSystem();
  platform::Paths paths_;
};

TEST_F(InitFlowTest, SetsUpAnEmptyLayout) {
  // Roots that do not exist yet, not even their parent.
  paths_ = {tmp_.path() + "/new/data", tmp_.path() + "/new/config", tmp_.path() + "/new/cache"};
  ASSERT_TRUE(initflow::Run(fs_, paths_));
  for (const std::string& dir : {paths_.data, paths_.config, paths_.cache, paths_.EnginesDir(),
                                 paths_.IWADsDir(), paths_.DownloadsDir(), paths_.ProfilesDir()}) {
    auto info = fs_.Stat(dir);
    ASSERT_TRUE(info) << dir;
    EXPECT_TRUE(info->is_dir) << dir;
  }

  auto text = fs_.ReadFile(paths_.ConfigFile());
  ASSERT_TRUE(text);
  toml::table doc = toml::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc) keys.emplace_back(k.str());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"default_engines", "default_profile", "schema_version"}));
  auto cfg = config::Load(fs_, paths_.ConfigFile());
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->schema_version, 1);
  EXPECT_EQ(cfg->default_engines, (std::vector<std::string>{"dsda-doom", "gzdoom"}));
  EXPECT_EQ(cfg->default_profile, "default");

  const std::string profile = paths_.ProfileFile("default");
  EXPECT_EQ(fs_.ReadFile(profile).value(), DefaultProfileTOML());
  EXPECT_EQ(fs_.Stat(profile)->mode, testsupport::StatMode(0644));

  // Run again: nothing changes.
  const std::string config_before = *text;
  ASSERT_TRUE(initflow::Run(fs_, paths_));
  EXPECT_EQ(fs_.ReadFile(paths_.ConfigFile()).value(), config_before);
  EXPECT_EQ(fs_.ReadFile(profile).value(), DefaultProfileTOML());
}

TEST_F(InitFlowTest, TheDefaultProfileSetsNothingButItsName) {
  auto p = profiles::Parse(DefaultProfileTOML(), "default.toml");
  ASSERT_TRUE(p) << p.error().Message();
  profiles::Profile want;
  want.schema_version = 1;
  want.name = "default";
  want.applies_to = {"*"};
  EXPECT_EQ(*p, want);
  // Each example, uncommented, is a valid profile setting.
  std::string uncommented;
  for (std::string_view rest = DefaultProfileTOML(); !rest.empty();) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? "" : rest.substr(nl + 1);
    if (line.starts_with("# [") || line.starts_with("# raw") || line.starts_with("# vid_") ||
        line.starts_with("# \"\"\"") ||
        (line.starts_with("# ") && line.find(" = ") != std::string_view::npos &&
         line.find(':') == std::string_view::npos)) {
      line.remove_prefix(2);
    } else if (line.starts_with("#")) {
      continue;
    }
    uncommented += std::string(line) + "\n";
  }
  auto examples = profiles::Parse(uncommented, "examples");
  ASSERT_TRUE(examples) << examples.error().Message() << "\n" << uncommented;
  EXPECT_EQ(examples->video.ui_scale, 2);
  EXPECT_EQ(examples->mouse.sensitivity, 14.0);
  EXPECT_EQ(examples->gameplay.pistol_start, false);
  EXPECT_EQ(examples->gameplay.freelook, true);
  EXPECT_EQ(examples->engine_overrides.at("gzdoom").raw, "vid_maxfps=240\n");
}

TEST_F(InitFlowTest, AnExistingConfigIsKeptAndOnlyTheProfileWritten) {
  tmp_.Write("config/config.toml", "default_profile = \"mine\"\n");
  ASSERT_TRUE(initflow::Run(fs_, paths_));
  EXPECT_EQ(tmp_.Read("config/config.toml"), "default_profile = \"mine\"\n");
  EXPECT_EQ(tmp_.Read("config/profiles/default.toml"), DefaultProfileTOML());
}

TEST_F(InitFlowTest, EnsureDefaultProfileNeverReplacesOrWritesEarly) {
  ASSERT_TRUE(EnsureDefaultProfile(fs_, paths_));
  EXPECT_FALSE(Exists(paths_.ProfilesDir()));  // not initialised: nothing written

  tmp_.Write("config/config.toml", "schema_version = 1\n");
  tmp_.Write("config/profiles/default.toml", "name = \"default\"\n# edited\n");
  ASSERT_TRUE(EnsureDefaultProfile(fs_, paths_));
  EXPECT_EQ(tmp_.Read("config/profiles/default.toml"), "name = \"default\"\n# edited\n");

  ASSERT_TRUE(fs_.Remove(paths_.ProfileFile("default")));
  ASSERT_TRUE(fs_.Remove(paths_.ProfilesDir()));
  ASSERT_TRUE(EnsureDefaultProfile(fs_, paths_));
  EXPECT_EQ(tmp_.Read("config/profiles/default.toml"), DefaultProfileTOML());
}

// A check that fails for another reason than "does not exist" must not count as missing: the
// user's file would be replaced by the defaults.
TEST_F(InitFlowTest, AFailingExistenceCheckWritesNothing) {
  tmp_.Write("config/config.toml", "default_profile = \"mine\"\n");
  tmp_.Write("config/profiles/default.toml", "# edited\n");
  struct Case {
    std::string path;
    std::string file;
  };
  for (const Case& c : {Case{paths_.ConfigFile(), "config/config.toml"},
                        Case{paths_.ProfileFile("default"), "config/profiles/default.toml"}}) {
    base::FaultFS faulty(fs_);
    faulty.FailPath(base::FaultFS::Op::kStat, c.path, base::Error::New("permission denied"));
    const std::string before = tmp_.Read(c.file);
    for (auto step : {&initflow::Run, &EnsureDefaultProfile}) {
      auto st = step(faulty, paths_);
      ASSERT_FALSE(st) << c.path;
      EXPECT_EQ(st.error().Message(),
                "initflow: check " + c.path + ": " + c.path + ": permission denied");
    }
    EXPECT_EQ(faulty.Calls(base::FaultFS::Op::kCreate), 0);
    EXPECT_EQ(tmp_.Read(c.file), before);
  }
}

// Another copy's first run, and a setting the user confirmed there, may land between this run's
// look for config.toml and its write: that file is kept, the look being asked again under the
// file's lock.
TEST_F(InitFlowTest, AConfigMadeMeanwhileIsKept) {
  // Says the file is missing, as the first look saw it, and makes the other copy's file.
  struct Quicker : base::FaultFS {
    Quicker(base::FileSystem& inner, std::string config) : FaultFS(inner), config(config) {}
    base::Result<base::FileInfo> Lstat(const std::string& path) override {
      auto info = FaultFS::Lstat(path);
      if (path == config && !made) {
        made = true;
        auto saved = config::Update(*this, config, [](config::Config& c) {
          c.default_iwad = "FREEDOOM2";
          return base::Status();
        });
        EXPECT_TRUE(saved) << saved.error().Message();
      }
      return info;
    }
    std::string config;
    bool made = false;
  };
  Quicker quicker(fs_, paths_.ConfigFile());
  ASSERT_TRUE(initflow::Run(quicker, paths_));
  ASSERT_TRUE(quicker.made);
  auto cfg = config::Load(fs_, paths_.ConfigFile());
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->default_iwad, "FREEDOOM2");
  EXPECT_EQ(fs_.ReadFile(paths_.ProfileFile("default")).value(), DefaultProfileTOML());
}

TEST_F(InitFlowTest, StopsAtTheFirstFolderItCannotCreate) {
  base::FaultFS faulty(fs_);
  faulty.FailOn(base::FaultFS::Op::kMkdir, 4);  // the engines folder
  auto st = initflow::Run(faulty, paths_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message().rfind("initflow: mkdir " + paths_.EnginesDir() + ": ", 0), 0u);
  EXPECT_FALSE(Exists(paths_.IWADsDir()));
  EXPECT_FALSE(Exists(paths_.ConfigFile()));
  // Running again completes the rest.
  ASSERT_TRUE(initflow::Run(fs_, paths_));
  EXPECT_TRUE(Exists(paths_.ConfigFile()));
}

}  // namespace
}  // namespace wadwick::initflow
