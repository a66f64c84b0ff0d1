/*
 * Tests the engine installer and its helpers. PickRelease chooses a release and FormatRFC3339
 * formats times, and each is checked alone. The fixture builds an Installer over folders in a
 * temporary directory, a confirmer that records what it is asked, and a fixed clock, then drives
 * Install, Uninstall and SetCurrent through a fake engine adapter. Results are judged by reading
 * the state file back, either parsed with Load or as raw bytes with StateBytes, so a test can
 * prove that a failed or no-op call wrote nothing.
 */
#include "installer/installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "base/faultfs.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "state/state.h"
#include "testsupport/fake_engine.h"
#include "testsupport/tempdir.h"

namespace wadwick::installer {
namespace {

using testsupport::TempDir;

// An adapter whose install writes its executable into the folder, as a real one does, and
// records what it was asked.
class Adapter : public testsupport::FakeEngine {
 public:
  // Both FakeEngine arguments get the same id. The default "fake" is the engine id that VersionDir
  // and the expected messages use.
  explicit Adapter(std::string id = "fake") : FakeEngine(id, id) {}

  // The folder is recorded under the lock before install_error is checked, so even a failing call
  // shows it was attempted. The failure table relies on that. The returned record has an empty
  // path, yet the tests expect the installer's result to carry the version folder.
  base::Result<engines::InstallRecord> Install(const base::Context&, const engines::Asset&,
                                               const std::string& dest) const override {
    {
      std::lock_guard<std::mutex> lock(mu);
      installs.push_back(dest);
    }
    if (install_error) return base::Fail(*install_error);
    std::filesystem::create_directories(dest);
    base::OSFileSystem().WriteFile(BinaryPath({"", dest}), "program", 0755);
    return engines::InstallRecord{asset_version, ""};
  }

  // Empty by default. The tests then expect the release's version in the record; when it is set,
  // it replaces that version but not the folder name.
  std::string asset_version;  // what the adapter reads from the asset's name
  // When set, Install fails before creating the folder or writing the executable.
  std::optional<base::Error> install_error;
  // Mutable because Install is const.
  mutable std::vector<std::string> installs;
  // Guards installs for the concurrent test, where eight threads call Install on different
  // adapters.
  mutable std::mutex mu;  // installs may run on several threads at once
};

// One call to the confirmer, as Recorder stores it.
struct Asked {
  std::string url, label;
  std::int64_t size = 0;
};

// Records every confirmation asked. When decline is set, it fails with an error built on
// download::ErrDeclined(), so callers can test it with Is().
class Recorder : public download::Confirmer {
 public:
  base::Status Confirm(const base::Context&, const std::string& url, const std::string& label,
                       std::int64_t size) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      asked.push_back({url, label, size});
    }
    // The "declined" case expects this message unchanged in the installer's result, with no
    // installer prefix added.
    if (decline) return base::Fail(base::Errorf("{}: host not trusted", download::ErrDeclined()));
    return {};
  }
  bool decline = false;
  std::vector<Asked> asked;
  std::mutex mu;  // confirmations may come from several threads at once
};

// One zip asset of 4096 bytes; that size is what the confirmer is expected to be asked with. The
// tag is the version with a "v" in front.
engines::Release Rel(const std::string& version) {
  engines::Release r;
  r.version = version;
  r.tag = "v" + version;
  r.assets = {{"fake-" + version + ".zip", "https://dl.example/fake-" + version + ".zip", 4096,
               "application/zip", ""}};
  return r;
}

class InstallerTest : public ::testing::Test {
 protected:
  // Members initialize in declaration order, so tmp_ exists before paths_ takes its subfolders,
  // and confirm_ exists before inst_ is given it.
  InstallerTest()
      : paths_{tmp_.Sub("data"), tmp_.Sub("config"), tmp_.Sub("cache")},
        confirm_(std::make_shared<Recorder>()),
        inst_(New(paths_, {WithConfirmer(confirm_), WithClock([] {
                             // A fixed clock makes every install's timestamp the same string, so
                             // whole version lists can be compared exactly.
                             return std::chrono::system_clock::time_point(
                                 std::chrono::seconds(1714564800));  // 2024-05-01T12:00:00Z
                           })})) {}

  // An empty version asks for the newest release.
  base::Result<engines::InstallRecord> Install(const std::string& version = "") {
    return inst_.Install(base::Background(), adapter_, version, {"windows", "amd64"});
  }
  // A state file that fails to load fails the test, and an empty State is returned so the test can
  // go on.
  state::State Load() {
    auto s = state::Load(base::OSFileSystem(), paths_.StateFile());
    EXPECT_TRUE(s) << s.error().Message();
    return s ? *s : state::State{};
  }
  std::string StateBytes() {
    auto raw = base::OSFileSystem().ReadFile(paths_.StateFile());
    return raw ? *raw : "<none>";
  }
  std::string VersionDir(const std::string& v) { return paths_.EngineVersionDir("fake", v); }

  TempDir tmp_;
  platform::Paths paths_;
  std::shared_ptr<Recorder> confirm_;
  Installer inst_;
  Adapter adapter_;
};

// Versions compare numerically: "0.10.0" beats "0.9.9". Tags without digits are never picked as
// newest, but an asked version matches by exact text, so "nightly" can be asked for, and "1.0.0"
// does not pick "1.0".
TEST(PickRelease, Choice) {
  struct Case {
    const char* name;
    std::vector<std::string> versions;
    std::string asked;
    std::string want;  // the version taken, or the error
  };
  const Case cases[] = {
      {"empty list", {}, "", "installer: no releases available"},
      {"newest listed second", {"0.9.1", "0.10.0", "0.9.9"}, "", "0.10.0"},
      {"tags without digits never newest",
       {"nightly", "1.2", "windows_dependencies", "v9"},
       "",
       "1.2"},
      {"only tags without digits",
       {"nightly", "latest"},
       "",
       "installer: no release with a version number available"},
      {"asked exactly", {"1.0", "1.0.0"}, "1.0.0", "1.0.0"},
      {"asked tag text", {"nightly", "1.0"}, "nightly", "nightly"},
      {"asked but absent", {"1.0"}, "2.0", "installer: version 2.0 not found"},
  };
  for (const Case& c : cases) {
    std::vector<engines::Release> rels;
    for (const auto& v : c.versions) rels.push_back(Rel(v));
    auto got = PickRelease(rels, c.asked);
    // The chosen version or the error message goes into one string, so a single expectation covers
    // both outcomes.
    EXPECT_EQ(got ? got->version : got.error().Message(), c.want) << c.name;
  }
}

TEST(FormatRFC3339, UTCToTheSecond) {
  using namespace std::chrono;
  // 999 ms past the second still formats as the same second: fractions are truncated, not rounded.
  EXPECT_EQ(FormatRFC3339(system_clock::time_point(seconds(1714564800) + milliseconds(999))),
            "2024-05-01T12:00:00Z");
  EXPECT_EQ(FormatRFC3339(system_clock::time_point(seconds(0))), "1970-01-01T00:00:00Z");
}

// The first install of an engine becomes current; a later one is added to the list without
// changing current. Both entries keep install order.
TEST_F(InstallerTest, FirstVersionBecomesCurrentSecondLeavesIt) {
  adapter_.releases = {Rel("1.0"), Rel("1.1")};
  auto first = Install("1.0");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, (engines::InstallRecord{"1.0", VersionDir("1.0")}));
  // One confirmation per download, labelled "<engine id> <version>".
  ASSERT_EQ(confirm_->asked.size(), 1u);
  EXPECT_EQ(confirm_->asked[0].url, "https://dl.example/fake-1.0.zip");
  EXPECT_EQ(confirm_->asked[0].label, "fake 1.0");
  EXPECT_EQ(confirm_->asked[0].size, 4096);
  EXPECT_EQ(adapter_.installs, std::vector<std::string>{VersionDir("1.0")});

  auto second = Install();  // the newest: 1.1
  ASSERT_TRUE(second) << second.error().Message();
  state::State s = Load();
  const auto& e = s.engines.at("fake");
  EXPECT_EQ(e.current, "1.0");
  ASSERT_TRUE(e.versions);
  EXPECT_EQ(*e.versions, (std::vector<state::EngineInstall>{
                             {"1.0", "2024-05-01T12:00:00Z", VersionDir("1.0")},
                             {"1.1", "2024-05-01T12:00:00Z", VersionDir("1.1")}}));
}

// Asking again for an installed version whose executable exists returns the record without
// confirming, calling the adapter, or rewriting the state file, not even its timestamp.
TEST_F(InstallerTest, InstalledVersionReturnedWithoutDownload) {
  adapter_.releases = {Rel("1.0")};
  ASSERT_TRUE(Install());
  std::string before = StateBytes();
  auto again = Install("1.0");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, (engines::InstallRecord{"1.0", VersionDir("1.0")}));
  EXPECT_EQ(confirm_->asked.size(), 1u);
  EXPECT_EQ(adapter_.installs.size(), 1u);
  EXPECT_EQ(StateBytes(), before);
}

// With the executable gone, the same version is confirmed and installed again, and its row is
// replaced rather than duplicated.
TEST_F(InstallerTest, MissingExecutableIsInstalledAgain) {
  adapter_.releases = {Rel("1.0")};
  ASSERT_TRUE(Install());
  std::filesystem::remove(adapter_.BinaryPath({"1.0", VersionDir("1.0")}));
  auto again = Install("1.0");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(adapter_.installs.size(), 2u);
  EXPECT_EQ(confirm_->asked.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(adapter_.BinaryPath({"1.0", VersionDir("1.0")})));
  state::State s = Load();
  const auto& versions = *s.engines.at("fake").versions;
  EXPECT_EQ(versions.size(), 1u);
}

// Each failure must leave no state file. The adapter must not be called unless the adapter itself
// is the one failing.
TEST_F(InstallerTest, FailuresLeaveTheStateFileAlone) {
  struct Case {
    const char* name;
    std::vector<engines::Release> releases;
    std::string version;
    bool decline = false;
    std::optional<base::Error> install_error;
    std::string want;
  };
  engines::Release no_assets = Rel("3.0");
  no_assets.assets.clear();
  const base::Error boom = base::Error::New("fake.Install: HTTP 500");
  const std::vector<Case> cases = {
      {"declined", {Rel("1.0")}, "", true, {}, "download declined: host not trusted"},
      {"version not found", {Rel("1.0")}, "2.0", false, {}, "installer: version 2.0 not found"},
      {"adapter fails", {Rel("1.0")}, "", false, boom, "fake.Install: HTTP 500"},
      {"no asset", {no_assets}, "", false, {}, "no asset"},
      {"unsafe listed version",
       {Rel("../../outside")},
       "../../outside",
       false,
       {},
       "installer: release version \"../../outside\" cannot name a folder"},
  };
  for (const Case& c : cases) {
    adapter_.releases = c.releases;
    adapter_.install_error = c.install_error;
    // Only installs is reset between cases; confirm_->asked keeps growing, but no case checks it.
    adapter_.installs.clear();
    confirm_->decline = c.decline;
    auto got = Install(c.version);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
    if (c.decline) {
      EXPECT_TRUE(got.error().Is(download::ErrDeclined())) << c.name;
    }
    EXPECT_EQ(StateBytes(), "<none>") << c.name;
    // A case may have called the adapter only when it supplies the adapter's own error.
    EXPECT_TRUE(adapter_.installs.empty() || c.install_error) << c.name;
  }
  // The "../../outside" version is refused before any folder is made from it.
  EXPECT_FALSE(std::filesystem::exists(tmp_.Sub("outside")));
}

TEST_F(InstallerTest, ListingFailureIsWrapped) {
  class Broken : public Adapter {
    base::Result<std::vector<engines::Release>> ListReleases(const base::Context&) const override {
      // The installer is expected to prefix this with "installer: list releases: ".
      return base::Fail(base::Error::New("github releases o/r: HTTP 403: slow down"));
    }
  } broken;
  auto got = inst_.Install(base::Background(), broken, "", {"windows", "amd64"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "installer: list releases: github releases o/r: HTTP 403: slow down");
}

TEST_F(InstallerTest, FailedStateSaveIsReported) {
  base::FaultFS faulty(base::OSFileSystem());
  // A rename is made to fail. The check that no state file exists shows the failed save left
  // nothing half-written.
  faulty.FailOn(base::FaultFS::Op::kRename, 1, base::Error::New("rename: disk full"));
  // The no-op deleter stops the shared_ptr from deleting faulty, which lives on the stack.
  Installer inst = New(paths_, {WithFS(std::shared_ptr<base::FileSystem>(&faulty, [](auto*) {}))});
  adapter_.releases = {Rel("1.0")};
  auto got = inst.Install(base::Background(), adapter_, "", {"windows", "amd64"});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("rename: disk full"), std::string::npos)
      << got.error().Message();
  EXPECT_EQ(StateBytes(), "<none>");
}

// Installs of several engines at once, each recording itself: none loses another's record.
TEST_F(InstallerTest, ConcurrentInstallsKeepEveryRecord) {
  // Eight engines, each with its own adapter and thread, all share one state file. If two
  // concurrent saves overwrite each other, an engine's row goes missing and the count check fails.
  constexpr int kEngines = 8;
  std::vector<std::unique_ptr<Adapter>> adapters;
  for (int i = 0; i < kEngines; ++i) {
    adapters.push_back(std::make_unique<Adapter>("engine" + std::to_string(i)));
    adapters.back()->releases = {Rel("1.0")};
  }
  std::vector<std::thread> threads;
  // One slot per thread, so no two threads write the same string.
  std::vector<std::string> errs(kEngines);
  for (int i = 0; i < kEngines; ++i) {
    // i is copied because the loop variable changes; the rest is captured by reference, which is
    // fine since every thread is joined before the checks.
    threads.emplace_back([&, i] {
      auto got = inst_.Install(base::Background(), *adapters[i], "", {"windows", "amd64"});
      if (!got) errs[i] = got.error().Message();
    });
  }
  for (auto& t : threads) t.join();
  state::State s = Load();
  for (int i = 0; i < kEngines; ++i) {
    EXPECT_EQ(errs[i], "") << i;
    EXPECT_EQ(s.engines.count("engine" + std::to_string(i)), 1u) << i;
  }
}

// The adapter's version ("4.14.0") becomes the record's version and current, while the folder
// keeps the release's name ("4.14").
TEST_F(InstallerTest, AdapterVersionIsRecordedInTheReleaseFolder) {
  adapter_.releases = {Rel("4.14")};
  adapter_.asset_version = "4.14.0";
  auto got = Install();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (engines::InstallRecord{"4.14.0", VersionDir("4.14")}));
  state::State s = Load();
  EXPECT_EQ(s.engines.at("fake").current, "4.14.0");
  EXPECT_EQ(s.engines.at("fake").versions->at(0).path, VersionDir("4.14"));
}

// Uninstalling keeps save folders, the "Save" folder, and files ending in ".wadwick-backup" after
// a real name. A bare ".wadwick-backup", the config file, the executable and the empty fm_banks
// folder are removed.
TEST_F(InstallerTest, UninstallKeepsSavesAndBackups) {
  adapter_.releases = {Rel("1.0"), Rel("1.1")};
  ASSERT_TRUE(Install("1.0"));
  ASSERT_TRUE(Install("1.1"));
  const std::string dir = VersionDir("1.0");
  auto& fs = base::OSFileSystem();
  ASSERT_TRUE(fs.MkdirAll(base::Join(dir, "dsda_doom_data", "doom2"), 0755));
  ASSERT_TRUE(fs.WriteFile(base::Join(dir, "dsda_doom_data", "doom2", "save0.dsg"), "s", 0644));
  ASSERT_TRUE(fs.MkdirAll(base::Join(dir, "Save"), 0755));
  ASSERT_TRUE(fs.WriteFile(base::Join(dir, "fake.cfg.wadwick-backup"), "old", 0644));
  ASSERT_TRUE(fs.WriteFile(base::Join(dir, "fake.cfg"), "new", 0644));
  ASSERT_TRUE(fs.MkdirAll(base::Join(dir, "fm_banks"), 0755));
  ASSERT_TRUE(fs.WriteFile(base::Join(dir, ".wadwick-backup"), "not a backup", 0644));

  // Removing the current version clears current; no other version is promoted.
  ASSERT_TRUE(inst_.Uninstall(adapter_, "1.0"));
  auto left = fs.ReadDir(dir);
  ASSERT_TRUE(left);
  std::vector<std::string> names;
  for (const auto& e : *left) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Save", "dsda_doom_data", "fake.cfg.wadwick-backup"}));
  EXPECT_EQ(*fs.ReadFile(base::Join(dir, "dsda_doom_data", "doom2", "save0.dsg")), "s");

  state::State s = Load();
  const auto& e = s.engines.at("fake");
  EXPECT_EQ(e.current, "");  // the current version was removed; none is chosen here
  ASSERT_EQ(e.versions->size(), 1u);
  EXPECT_EQ(e.versions->at(0).version, "1.1");
  EXPECT_TRUE(std::filesystem::exists(adapter_.BinaryPath({"1.1", VersionDir("1.1")})));

  // Nothing kept: the folder goes as well.
  ASSERT_TRUE(inst_.Uninstall(adapter_, "1.1"));
  // When nothing worth keeping is left, the version folder itself is removed.
  EXPECT_FALSE(std::filesystem::exists(VersionDir("1.1")));
  EXPECT_TRUE(Load().engines.at("fake").versions->empty());
}

// Uninstalling a version or engine that was never recorded succeeds and changes no state. A
// same-named folder left on disk is not touched.
TEST_F(InstallerTest, UninstallOfAVersionNeverInstalled) {
  adapter_.releases = {Rel("1.0")};
  ASSERT_TRUE(Install());
  auto before = Load();
  // A leftover folder of that name is not the program's record; it stays.
  ASSERT_TRUE(base::OSFileSystem().MkdirAll(VersionDir("2.0"), 0755));
  ASSERT_TRUE(inst_.Uninstall(adapter_, "2.0"));
  EXPECT_EQ(Load(), before);
  EXPECT_TRUE(std::filesystem::exists(VersionDir("2.0")));

  testsupport::FakeEngine other("other", "Other");
  ASSERT_TRUE(inst_.Uninstall(other, "1.0"));
  EXPECT_EQ(Load(), before);
}

// Empty, ".." and path-climbing versions are refused before anything changes: the state bytes and
// the installed executable stay as they were.
TEST_F(InstallerTest, UninstallRefusesUnsafeVersions) {
  adapter_.releases = {Rel("1.0")};
  ASSERT_TRUE(Install());
  std::string before = StateBytes();
  struct Case {
    std::string version, want;
  };
  const Case cases[] = {
      {"", "installer: uninstall fake: no version given"},
      {"..", "installer: uninstall fake: version \"..\" cannot name a folder"},
      {"1.0/../..", "installer: uninstall fake: version \"1.0/../..\" cannot name a folder"},
  };
  for (const Case& c : cases) {
    auto got = inst_.Uninstall(adapter_, c.version);
    ASSERT_FALSE(got) << c.version;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  EXPECT_EQ(StateBytes(), before);
  EXPECT_TRUE(std::filesystem::exists(adapter_.BinaryPath({"1.0", VersionDir("1.0")})));
}

// A record pointing outside the engine's folder, as a moved data root or a hand-edited file
// gives: the row goes, the folder stays, and the result says so.
TEST_F(InstallerTest, UninstallOutsideTheEngineFolderDropsOnlyTheRecord) {
  // One row points outside the engine folder and one at the engine folder itself. Both count as
  // "not inside" it, so only the row is dropped and the result names the folder left in place.
  adapter_.releases = {Rel("1.0")};
  ASSERT_TRUE(Install());
  tmp_.Write("precious/keep.txt", "x");
  const std::string outside = tmp_.Sub("precious");
  const std::string engine_dir = paths_.EngineDir("fake");
  // The rows are written straight into the state, bypassing the installer, to mimic a hand-edited
  // file.
  ASSERT_TRUE(state::Update(base::OSFileSystem(), paths_.StateFile(), [&](state::State& s) {
    s.AddInstall("fake", {"9.9", "2024-05-01T12:00:00Z", outside});
    s.AddInstall("fake", {"9.8", "2024-05-01T12:00:00Z", engine_dir});
    return base::Status{};
  }));

  struct Case {
    std::string version, dir;
  };
  for (const Case& c : {Case{"9.9", outside}, Case{"9.8", engine_dir}}) {
    auto got = inst_.Uninstall(adapter_, c.version);
    ASSERT_TRUE(got) << c.version << ": " << got.error().Message();
    EXPECT_EQ(got->left_in_place, std::vector<std::string>{c.dir});
    EXPECT_EQ(got->note, "fake@" + c.version + ": record removed; " + base::QuotePath(c.dir) +
                             " was not deleted: not inside " + engine_dir);
  }
  EXPECT_TRUE(std::filesystem::exists(base::Join(outside, "keep.txt")));
  EXPECT_TRUE(std::filesystem::exists(adapter_.BinaryPath({"1.0", VersionDir("1.0")})));
  const std::vector<state::EngineInstall> versions = *Load().engines.at("fake").versions;
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].version, "1.0");

  // An ordinary uninstall has nothing to say.
  auto plain = inst_.Uninstall(adapter_, "1.0");
  // A normal uninstall inside the version folder gives an empty note and no folders left in place.
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->note, "");
  EXPECT_TRUE(plain->left_in_place.empty());
}

// SetCurrent accepts only a recorded version. The engine id is case-sensitive ("FAKE" fails), and
// every refusal leaves the state bytes as they were.
TEST_F(InstallerTest, SetCurrent) {
  adapter_.releases = {Rel("1.0"), Rel("1.1")};
  ASSERT_TRUE(Install("1.0"));
  ASSERT_TRUE(Install("1.1"));
  ASSERT_TRUE(inst_.SetCurrent("fake", "1.1"));
  EXPECT_EQ(Load().engines.at("fake").current, "1.1");

  struct Case {
    const char* id;
    const char* version;
    const char* want;
  };
  const Case cases[] = {
      {"FAKE", "1.0", "installer.SetCurrent: FAKE@1.0 is not installed"},
      {"fake", "2.0", "installer.SetCurrent: fake@2.0 is not installed"},
      {"other", "1.0", "installer.SetCurrent: other@1.0 is not installed"},
  };
  std::string before = StateBytes();
  for (const Case& c : cases) {
    auto st = inst_.SetCurrent(c.id, c.version);
    ASSERT_FALSE(st) << c.id;
    EXPECT_EQ(st.error().Message(), c.want);
  }
  EXPECT_EQ(StateBytes(), before);
}

}  // namespace
}  // namespace wadwick::installer
