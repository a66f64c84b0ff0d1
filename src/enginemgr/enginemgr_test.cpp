// The engine manager over the real registry adapters, installer and state file, with the
// release listings and downloads served from a loopback server.
#include "enginemgr/enginemgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "base/strfmt.h"
#include "config/config.h"
#include "engines/common/digest.h"
#include "engines/dsda/dsda.h"
#include "engines/gzdoom/gzdoom.h"
#include "state/state.h"
#include "sys/curl_client.h"
#include "testsupport/archives.h"
#include "testsupport/httpserver.h"
#include "testsupport/tempdir.h"

namespace wadwick::enginemgr {
namespace {

// A small DSDA-Doom release archive holding the engine's executable.
std::string DsdaArchive(const std::string& version) {
  return testsupport::MakeArchive(
      "zip", {{"dsda-doom-" + version + "/" + std::string(engines::dsda::kBinaryName),
               "engine " + version, false, 0755}});
}

class Refuser : public download::Confirmer {
 public:
  base::Status Confirm(const base::Context&, const std::string& url, const std::string&,
                       std::int64_t) override {
    asked.push_back(url);
    return base::Fail(base::Errorf("{}: no", download::ErrDeclined()));
  }
  std::vector<std::string> asked;
};

class EngineManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = {tmp_.Sub("data"), tmp_.Sub("config"), tmp_.Sub("cache")};
    srv_.server().Get("/repos/kraflab/dsda-doom/releases",
                      [this](const httplib::Request&, httplib::Response& res) {
                        std::lock_guard<std::mutex> lock(mu_);
                        res.status = dsda_status_;
                        res.set_content(DsdaListing(), "application/json");
                      });
    srv_.server().Get("/repos/ZDoom/gzdoom/releases",
                      [this](const httplib::Request&, httplib::Response& res) {
                        std::lock_guard<std::mutex> lock(mu_);
                        res.status = gzdoom_status_;
                        res.set_content(gzdoom_body_, "application/json");
                      });
    srv_.server().Get(R"(/dl/(.+)\.zip)",
                      [this](const httplib::Request& req, httplib::Response& res) {
                        ++downloads_;
                        res.set_content(DsdaArchive(req.matches[1]), "application/zip");
                      });
    srv_.Start();
  }

  // Releases in a deliberately unsorted order, with an unnumbered nightly build.
  std::string DsdaListing() const {
    std::string out = "[";
    for (const std::string v : {"0.28.1", "nightly", "0.29.0", "0.27.5"}) {
      const std::string zip = DsdaArchive(v);
      const std::string url = srv_.URL("/dl/" + v + ".zip");
      std::string assets;
      for (const std::string plat : {"win-x64", "linux-x86_64"}) {
        if (!assets.empty()) assets += ",";
        assets += R"({"name": "dsda-doom-)" + v + "-" + plat + R"(.zip", "size": )" +
                  std::to_string(zip.size()) + R"(, "digest": "sha256:)" +
                  engines::common::SHA256Hex(zip) + R"(", "browser_download_url": ")" + url +
                  R"("})";
      }
      if (out.size() > 1) out += ",";
      const std::string tag = v == "nightly" ? v : "v" + v;
      out += R"({"tag_name": ")" + tag + R"(", "published_at": "pub-)" + v + R"(", "assets": [)" +
             assets + "]}";
    }
    return out + "]";
  }

  void GZDoomAnswers(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    gzdoom_status_ = status;
    gzdoom_body_ = std::move(body);
  }

  void DsdaAnswers(int status) {
    std::lock_guard<std::mutex> lock(mu_);
    dsda_status_ = status;
  }

  registry::Registry Engines() const {
    auto http = std::make_shared<sys::CurlClient>();
    engines::dsda::Settings dsda;
    dsda.github_endpoint = srv_.URL("");
    engines::gzdoom::ReleaseSource gz;
    gz.api_base = srv_.URL("");
    registry::Registry r = registry::New();
    r.Register(std::make_shared<engines::dsda::Engine>(http, dsda));
    r.Register(std::make_shared<engines::gzdoom::Engine>(http, gz));
    return r;
  }

  std::shared_ptr<Manager> Make(std::vector<Option> extra = {}) {
    std::vector<Option> options = {WithRegistry(Engines())};
    for (auto& o : extra) options.push_back(std::move(o));
    return New(paths_, base::OSFileSystemPtr(), options);
  }

  // "<id> <version> <current?>" per row, for comparing lists at a glance.
  static std::vector<std::string> Summary(const std::vector<gui::EngineRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
      out.push_back(r.engine_id + " " + r.version + (r.current ? " *" : ""));
    }
    return out;
  }

  testsupport::TempDir tmp_;
  platform::Paths paths_;
  testsupport::LoopbackServer srv_;
  std::atomic<int> downloads_ = 0;
  std::mutex mu_;
  int gzdoom_status_ = 200;
  int dsda_status_ = 200;
  std::string gzdoom_body_ = "[]";
};

TEST_F(EngineManagerTest, InstallListSetCurrentAndUninstall) {
  auto m = Make();
  auto empty = m->List();
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ(Summary(*empty), (std::vector<std::string>{"dsda-doom ", "gzdoom "}));
  EXPECT_EQ(empty->at(0).display_name, "DSDA-Doom");
  EXPECT_EQ(empty->at(1).display_name, "GZDoom");

  // The id in any case; the first install becomes current.
  for (const std::string v : {"0.28.1", "0.29.0", "0.27.5"}) {
    auto st = m->Install(base::Background(), "DSDA-Doom", v);
    ASSERT_TRUE(st) << st.error().Message();
  }
  auto rows = m->List();
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(Summary(*rows), (std::vector<std::string>{"dsda-doom 0.29.0", "dsda-doom 0.28.1 *",
                                                      "dsda-doom 0.27.5", "gzdoom "}));
  EXPECT_EQ(rows->at(0).path, paths_.EngineVersionDir("dsda-doom", "0.29.0"));
  EXPECT_EQ(tmp_.Read("data/engines/dsda-doom/0.29.0/" + std::string(engines::dsda::kBinaryName)),
            "engine 0.29.0");

  ASSERT_TRUE(m->SetCurrent("dsda-doom", "0.29.0"));
  auto refused = m->SetCurrent("dsda-doom", "0.30.0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message().rfind("enginemgr: set current dsda-doom@0.30.0: ", 0), 0u);

  // Removing the current version makes the newest that is left current, not the last listed.
  // Its folder went with it, so there is nothing to say of it.
  auto removed = m->Uninstall("dsda-doom", "0.29.0");
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_EQ(*removed, "");
  EXPECT_EQ(Summary(*m->List()),
            (std::vector<std::string>{"dsda-doom 0.28.1 *", "dsda-doom 0.27.5", "gzdoom "}));
  EXPECT_FALSE(
      base::Exists(base::OSFileSystem(), paths_.EngineVersionDir("dsda-doom", "0.29.0")).value());
  // Removing one that is not current leaves the current one alone.
  ASSERT_TRUE(m->Uninstall("dsda-doom", "0.27.5"));
  EXPECT_EQ(Summary(*m->List()), (std::vector<std::string>{"dsda-doom 0.28.1 *", "gzdoom "}));
  // Removing the last leaves the engine without versions.
  ASSERT_TRUE(m->Uninstall("dsda-doom", "0.28.1"));
  EXPECT_EQ(Summary(*m->List()), (std::vector<std::string>{"dsda-doom ", "gzdoom "}));
  auto st = state::Load(base::OSFileSystem(), paths_.StateFile());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->engines.at("dsda-doom").current, "");
}

// A recorded folder outside the engine's folder (the data root moved) is not deleted: the
// record goes, the folder stays, and the uninstall says so, also when it then makes another
// version current.
TEST_F(EngineManagerTest, AnUninstallSaysWhichFolderItKept) {
  auto m = Make();
  for (const std::string v : {"0.29.0", "0.28.1"}) {
    ASSERT_TRUE(m->Install(base::Background(), "dsda-doom", v));
  }
  const std::string moved = tmp_.Sub("old-root/engines/dsda-doom/0.29.0");
  tmp_.Write("old-root/engines/dsda-doom/0.29.0/dsda-doom", "engine 0.29.0");
  ASSERT_TRUE(state::Update(base::OSFileSystem(), paths_.StateFile(), [&](state::State& s) {
    for (auto& rec : *s.engines.at("dsda-doom").versions) {
      if (rec.version == "0.29.0") rec.path = moved;
    }
    return base::Status{};
  }));

  auto removed = m->Uninstall("dsda-doom", "0.29.0");
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_EQ(*removed, "dsda-doom@0.29.0: record removed; " + base::QuotePath(moved) +
                          " was not deleted: not inside " + paths_.EngineDir("dsda-doom"));
  EXPECT_EQ(tmp_.Read("old-root/engines/dsda-doom/0.29.0/dsda-doom"), "engine 0.29.0");
  EXPECT_EQ(Summary(*m->List()), (std::vector<std::string>{"dsda-doom 0.28.1 *", "gzdoom "}));
}

TEST_F(EngineManagerTest, InstallWithoutVersionTakesTheNewestNumberedRelease) {
  auto m = Make();
  ASSERT_TRUE(m->Install(base::Background(), "dsda-doom", ""));
  EXPECT_EQ(Summary(*m->List()), (std::vector<std::string>{"dsda-doom 0.29.0 *", "gzdoom "}));
}

TEST_F(EngineManagerTest, UnknownEnginesAreRefusedBeforeAnyDownload) {
  auto m = Make();
  auto inst = m->Install(base::Background(), "Quake", "1.0");
  ASSERT_FALSE(inst);
  EXPECT_EQ(inst.error().Message(), "enginemgr: unknown engine \"Quake\"");
  auto un = m->Uninstall("quake", "1.0");
  ASSERT_FALSE(un);
  EXPECT_EQ(un.error().Message(), "enginemgr: unknown engine \"quake\"");
  auto rel = m->ListReleases(base::Background(), "quake");
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().Message(), "enginemgr: unknown engine \"quake\"");
  EXPECT_EQ(downloads_.load(), 0);
}

TEST_F(EngineManagerTest, InstallFailuresNameTheEngineAndVersion) {
  auto m = Make();
  auto missing = m->Install(base::Background(), "dsda-doom", "9.9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "enginemgr: install dsda-doom@9.9: installer: version 9.9 not found");

  // Without a chosen version only the engine is named: no "@" with nothing after it.
  GZDoomAnswers(503, "{}");
  auto latest = m->Install(base::Background(), "gzdoom", "");
  ASSERT_FALSE(latest);
  EXPECT_EQ(latest.error().Message().rfind("enginemgr: install gzdoom: ", 0), 0u)
      << latest.error().Message();
}

TEST_F(EngineManagerTest, TheGivenConfirmerSeesEveryDownload) {
  auto refuser = std::make_shared<Refuser>();
  auto m = Make({WithConfirmer(refuser)});
  auto st = m->Install(base::Background(), "dsda-doom", "0.29.0");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(download::ErrDeclined()));
  EXPECT_EQ(refuser->asked.size(), 1u);
  EXPECT_EQ(downloads_.load(), 0);
  EXPECT_EQ(Summary(*m->List()), (std::vector<std::string>{"dsda-doom ", "gzdoom "}));
}

TEST_F(EngineManagerTest, ListReleasesNewestFirst) {
  auto m = Make();
  auto rel = m->ListReleases(base::Background(), "dsda-doom");
  ASSERT_TRUE(rel) << rel.error().Message();
  std::vector<std::string> got;
  for (const auto& r : *rel) got.push_back(r.version + " " + r.published);
  EXPECT_EQ(got, (std::vector<std::string>{"nightly pub-nightly", "0.29.0 pub-0.29.0",
                                           "0.28.1 pub-0.28.1", "0.27.5 pub-0.27.5"}));

  GZDoomAnswers(500, "{}");
  auto failed = m->ListReleases(base::Background(), "GZDoom");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message().rfind("enginemgr: list releases GZDoom: ", 0), 0u);
}

TEST_F(EngineManagerTest, RefreshReleasesKeepsWhatItLearnsAndNamesEachFailure) {
  auto m = Make();
  // A listing with no releases gives no entry and no error.
  GZDoomAnswers(200, "[]");
  gui::ReleaseCheck ok = m->RefreshReleases(base::Background());
  EXPECT_FALSE(ok.error);
  // Unnumbered builds are not releases to update to.
  EXPECT_EQ(ok.latest, (std::map<std::string, std::string>{{"dsda-doom", "0.29.0"}}));

  GZDoomAnswers(503, "{}");
  engines::gzdoom::ReleaseSource gz;
  gz.api_base = srv_.URL("");
  auto cause = engines::gzdoom::Engine(std::make_shared<sys::CurlClient>(), gz)
                   .ListReleases(base::Background());
  ASSERT_FALSE(cause);
  gui::ReleaseCheck partial = m->RefreshReleases(base::Background());
  EXPECT_EQ(partial.latest, (std::map<std::string, std::string>{{"dsda-doom", "0.29.0"}}));
  ASSERT_TRUE(partial.error);
  EXPECT_EQ(partial.error.Message(),
            "enginemgr: RefreshReleases: gzdoom: " + cause.error().Message());

  // Two failures are joined by "; ", and nothing trails the last.
  DsdaAnswers(503);
  gui::ReleaseCheck none = m->RefreshReleases(base::Background());
  EXPECT_TRUE(none.latest.empty());
  ASSERT_TRUE(none.error);
  const std::string text = none.error.Message();
  EXPECT_EQ(text.rfind("enginemgr: RefreshReleases: dsda-doom: ", 0), 0u) << text;
  EXPECT_NE(text.find("; gzdoom: " + cause.error().Message()), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - cause.error().Message().size()), cause.error().Message());
}

TEST_F(EngineManagerTest, AnUnreadableStateFailsListAndUninstall) {
  auto m = Make();
  tmp_.Write("data/state.json", "{not json");
  auto rows = m->List();
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().Message().rfind("enginemgr: load state: ", 0), 0u);
  auto un = m->Uninstall("dsda-doom", "0.29.0");
  ASSERT_FALSE(un);
  EXPECT_EQ(un.error().Message().rfind("enginemgr: load state: ", 0), 0u);
}

TEST_F(EngineManagerTest, PriorityIsDefaultEnginesAsStored) {
  auto m = Make();
  EXPECT_TRUE(m->Priority().empty());  // no config.toml yet
  config::Config c = config::Defaults();
  c.default_engines = {"gzdoom", "dsda-doom@0.28.1"};
  ASSERT_TRUE(config::Save(base::OSFileSystem(), paths_.ConfigFile(), c));
  EXPECT_EQ(m->Priority(), (std::vector<std::string>{"gzdoom", "dsda-doom@0.28.1"}));
  tmp_.Write("config/config.toml", "default_engines = [");
  EXPECT_TRUE(m->Priority().empty());
}

}  // namespace
}  // namespace wadwick::enginemgr
