// The status-bar manager over the real store, verified fetch and config.toml, with downloads
// served from a loopback server.
#include "statusbarmgr/statusbarmgr.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/strfmt.h"
#include "config/config.h"
#include "engines/common/digest.h"
#include "sys/curl_client.h"
#include "testsupport/httpserver.h"
#include "testsupport/tempdir.h"

namespace wadwick::statusbarmgr {
namespace {

// Records each question as "url | label | size_hint" so tests can check exactly what the user was
// asked. When `refuse` is set, it declines with an error built from download::ErrDeclined.
class Recorder : public download::Confirmer {
 public:
  base::Status Confirm(const base::Context&, const std::string& url, const std::string& label,
                       std::int64_t size_hint) override {
    asked.push_back(url + " | " + label + " | " + std::to_string(size_hint));
    // The error is formatted from ErrDeclined so that the refusal test can match it with Is()
    // after it passes through Get unchanged.
    if (refuse) return base::Fail(base::Errorf("{}: no", download::ErrDeclined()));
    return {};
  }
  std::vector<std::string> asked;
  bool refuse = false;
};

// The body served for every path not under "evil/". It is 20 bytes long, and wide.wad's pin and
// size hint are computed from it, so any such download verifies as wide.wad.
constexpr char kWideBody[] = "PWAD wide status bar";

class StatusBarManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = {tmp_.Sub("data"), tmp_.Sub("config"), tmp_.Sub("cache")};
    // Every request bumps served_, so a test can prove that nothing reached the network. Paths
    // beginning with "evil/" get other bytes under the same file name.
    srv_.server().Get(
        R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
          ++served_;
          std::string name = req.matches[1];
          res.set_content(
              name.starts_with("evil/") ? std::string("something else") : std::string(kWideBody),
              "application/octet-stream");
        });
    srv_.Start();
    // Fields are name, title, iwad, url, sha256 and size hint. wide.wad has no IWAD and alpha.wad
    // names DOOM2, which List copies into the rows.
    catalog_ = {
        {"wide.wad", "Widescreen bar", "", srv_.URL("/files/wide.wad"),
         engines::common::SHA256Hex(kWideBody), 20},
        {"alpha.wad", "Alpha bar", "DOOM2", srv_.URL("/files/alpha.wad"), std::string(64, '0'), 0},
    };
    confirm_ = std::make_shared<Recorder>();
    // The manager gets the real file system and a curl client, not nulls. The test keeps confirm_
    // so it can read `asked` and flip `refuse`.
    m_ = New(paths_, base::OSFileSystemPtr(), std::make_shared<sys::CurlClient>(), confirm_,
             catalog_);
  }

  // Store gives a path relative to the temp directory, for tmp_.Write and tmp_.Read. Stored asks
  // through paths_, so both views of the store are exercised.
  std::string Store(const std::string& name) const { return "data/statusbars/" + name; }
  bool Stored(const std::string& name) const {
    return base::Exists(base::OSFileSystem(), paths_.StatusBarFile(name)).value();
  }

  testsupport::TempDir tmp_;
  platform::Paths paths_;
  testsupport::LoopbackServer srv_;
  // Atomic because the server's handler bumps it while the test thread reads it.
  std::atomic<int> served_ = 0;
  std::vector<statusbar::CatalogEntry> catalog_;
  std::shared_ptr<Recorder> confirm_;
  std::shared_ptr<Manager> m_;
};

TEST_F(StatusBarManagerTest, ListJoinsTheBuiltInListWithTheStore) {
  // Listing works before the store folder exists: only the two catalog rows, alpha.wad first by
  // name, neither in the store.
  auto before = m_->List();  // no store folder yet
  ASSERT_TRUE(before);
  ASSERT_EQ(before->size(), 2u);
  EXPECT_FALSE(before->at(0).in_store);

  tmp_.Write(Store("mine.pk3"), "mine");
  // "sub" comes back from ReadDir as a directory and is skipped, so inner.wad never appears.
  tmp_.Write(Store("sub/inner.wad"), "folders are not bars");
  // What an interrupted download or import leaves behind.
  tmp_.Write(Store("wide.wad.tmp-0123456789abcdef"), "half");
#ifdef _WIN32
  // Names are case-blind there: the stored "Wide.wad" is the built-in bar's file.
  tmp_.Write(Store("Wide.wad"), kWideBody);
  // Row fields are name, title, in_store, curated, iwad. The temp file is filtered out, and
  // Wide.wad folds into the built-in row, marking it stored.
  std::vector<gui::StatusBarRow> want = {
      {"alpha.wad", "Alpha bar", false, true, "DOOM2"},
      {"mine.pk3", "mine.pk3", true, false, ""},
      {"wide.wad", "Widescreen bar", true, true, ""},
  };
#else
  // Here the two names are different files, so both are written and both must show.
  tmp_.Write(Store("wide.wad"), kWideBody);
  tmp_.Write(Store("Wide.wad"), "case matters");
  // Wide.wad becomes a row of its own titled by its file name. It sorts first because the map
  // orders bytes, and "W" comes before "a".
  std::vector<gui::StatusBarRow> want = {
      {"Wide.wad", "Wide.wad", true, false, ""},
      {"alpha.wad", "Alpha bar", false, true, "DOOM2"},
      {"mine.pk3", "mine.pk3", true, false, ""},
      {"wide.wad", "Widescreen bar", true, true, ""},
  };
#endif
  auto rows = m_->List();
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, want);
}

TEST_F(StatusBarManagerTest, GetVerifiesTheDownloadAgainstThePin) {
  // Get confirms with the catalog URL, the label "status bar wide.wad" and the size hint 20, then
  // writes the verified bytes.
  ASSERT_TRUE(m_->Get(base::Background(), "wide.wad"));
  EXPECT_EQ(tmp_.Read(Store("wide.wad")), kWideBody);
  EXPECT_EQ(confirm_->asked, (std::vector<std::string>{srv_.URL("/files/wide.wad") +
                                                       " | status bar wide.wad | 20"}));

  // alpha.wad's pin matches nothing the server sends: the store keeps what it had.
  tmp_.Write(Store("alpha.wad"), "old alpha");
  // FetchVerified rejects the body against alpha.wad's pin, and the file already in the store is
  // left as it was.
  auto bad = m_->Get(base::Background(), "alpha.wad");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("sha256 mismatch"), std::string::npos);
  EXPECT_EQ(tmp_.Read(Store("alpha.wad")), "old alpha");
}

TEST_F(StatusBarManagerTest, GetRefusesWhatTheListLacksAndWhatTheUserDeclines) {
  // Get matches catalog names exactly, so an unlisted name fails before the confirmer is asked.
  auto unknown = m_->Get(base::Background(), "other.wad");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "statusbarmgr: \"other.wad\" is not a curated status bar");

  // A refusal returns before FetchVerified, so served_ stays 0 and no file appears.
  confirm_->refuse = true;
  auto declined = m_->Get(base::Background(), "wide.wad");
  ASSERT_FALSE(declined);
  EXPECT_TRUE(declined.error().Is(download::ErrDeclined()));
  EXPECT_EQ(served_.load(), 0);
  EXPECT_FALSE(Stored("wide.wad"));
}

TEST_F(StatusBarManagerTest, AddFileImportsIntoTheStore) {
  // The stored name keeps the source's case, "Mine.PK3"; only the extension check is case-blind.
  std::string src = tmp_.Write("elsewhere/Mine.PK3", "mine");
  auto name = m_->AddFile(src);
  ASSERT_TRUE(name) << name.error().Message();
  EXPECT_EQ(*name, "Mine.PK3");
  EXPECT_EQ(tmp_.Read(Store("Mine.PK3")), "mine");
}

TEST_F(StatusBarManagerTest, AddURLStoresUnderTheAddressFileName) {
  // The query is not part of the parsed path, so the name is "bar.PK3". AddURL always passes size
  // hint 0.
  auto name = m_->AddURL(base::Background(), srv_.URL("/files/bars/bar.PK3?x=1"));
  ASSERT_TRUE(name) << name.error().Message();
  EXPECT_EQ(*name, "bar.PK3");
  EXPECT_EQ(tmp_.Read(Store("bar.PK3")), kWideBody);
  EXPECT_EQ(confirm_->asked, (std::vector<std::string>{srv_.URL("/files/bars/bar.PK3?x=1") +
                                                       " | status bar bar.PK3 | 0"}));
  // The path is decoded before its last element is taken.
  auto decoded = m_->AddURL(base::Background(), srv_.URL("/files/my%20bar.wad"));
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(*decoded, "my bar.wad");
}

TEST_F(StatusBarManagerTest, AddURLRefusesBadAddressesBeforeAsking) {
  const std::string base = srv_.URL("/files/");
  struct Case {
    std::string address;
    std::string error;
  };
  // "dir%5Cbar.zip" decodes to "dir\bar.zip", and LastElement cuts at the backslash, giving
  // "bar.zip". "a%3Ab.wad" decodes to "a:b.wad", which passes the extension test but not
  // IsBareFileName.
  const std::vector<Case> cases = {
      {base + "bar.zip", "status bar URL must end in .wad/.pk3/.pk7, got \"bar.zip\""},
      {base + "bar", "status bar URL must end in .wad/.pk3/.pk7, got \"bar\""},
      {base + "dir%5Cbar.zip", "status bar URL must end in .wad/.pk3/.pk7, got \"bar.zip\""},
      {base + "a%3Ab.wad", "statusbarmgr: bad name \"a:b.wad\""},
      {"ftp://127.0.0.1/bar.wad",
       "statusbarmgr: status bar URL must be an http or https address, got "
       "\"ftp://127.0.0.1/bar.wad\""},
      {"file:///tmp/bar.wad",
       "statusbarmgr: status bar URL must be an http or https address, got "
       "\"file:///tmp/bar.wad\""},
  };
  for (const auto& c : cases) {
    auto got = m_->AddURL(base::Background(), c.address);
    ASSERT_FALSE(got) << c.address;
    EXPECT_EQ(got.error().Message(), c.error) << c.address;
  }
  // An unterminated IPv6 bracket makes ParseURL fail, and AddURL prefixes libcurl's message with
  // "statusbarmgr: bad url: ".
  auto garbage = m_->AddURL(base::Background(), "http://[::1");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().Message().rfind("statusbarmgr: bad url: ", 0), 0u);
  // Every case fails before the confirmer and before any request.
  EXPECT_TRUE(confirm_->asked.empty());
  EXPECT_EQ(served_.load(), 0);
}

TEST_F(StatusBarManagerTest, AddURLNeverReplacesABuiltInBarWithOtherBytes) {
  // Both names fold to the catalog's wide.wad, so the fetch is held to its pin. The "evil/" bytes
  // then fail verification.
  tmp_.Write(Store("wide.wad"), kWideBody);
  // Same name as the built-in bar (in any case), other contents: refused, store unchanged.
  for (const std::string path : {"/files/evil/wide.wad", "/files/evil/WIDE.wad"}) {
    auto evil = m_->AddURL(base::Background(), srv_.URL(path));
    ASSERT_FALSE(evil) << path;
    EXPECT_NE(evil.error().Message().find("sha256 mismatch"), std::string::npos);
  }
  EXPECT_EQ(tmp_.Read(Store("wide.wad")), kWideBody);
  // Exactly one entry remains: no replacement and no leftover temporary file.
  auto stored = base::OSFileSystem().ReadDir(paths_.StatusBarsDir());
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->at(0).name, "wide.wad");
  // The pinned bytes from another address are the same bar and are stored.
  auto same = m_->AddURL(base::Background(), srv_.URL("/files/mirror/wide.wad"));
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_EQ(*same, "wide.wad");
}

TEST_F(StatusBarManagerTest, RemoveDeletesOnlyStoreFiles) {
  tmp_.Write(Store("mine.pk3"), "mine");
  tmp_.Write("data/victim.wad", "outside the store");
  // Each name fails IsBareFileName before any removal is attempted, so nothing outside the store
  // can be reached.
  for (const std::string bad : {"", ".", "..", "../victim.wad", "a\\b.wad", "c:victim.wad"}) {
    auto st = m_->Remove(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().Message(), "statusbarmgr: bad name " + base::Quote(bad));
  }
  EXPECT_EQ(tmp_.Read("data/victim.wad"), "outside the store");
  ASSERT_TRUE(m_->Remove("mine.pk3"));
  EXPECT_FALSE(Stored("mine.pk3"));
  // A not-exist error from the file system is treated as success.
  EXPECT_TRUE(m_->Remove("never-stored.wad"));
}

// The defaults that name a removed bar would load nothing, without a word: they go with it, and
// only they. config.toml is written only when one did, so a removal before the first run makes
// none.
TEST_F(StatusBarManagerTest, RemoveClearsTheDefaultsNamingTheBar) {
  tmp_.Write(Store("plain2.wad"), "bar");
  // No default names the bar, so Remove returns empty defaults before Update, and config.toml is
  // never created.
  auto none = m_->Remove("plain2.wad");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(*none, gui::StatusBarDefaults{});
  EXPECT_FALSE(base::Exists(base::OSFileSystem(), paths_.ConfigFile()).value());

  tmp_.Write(Store("plain2.wad"), "bar");
  ASSERT_TRUE(m_->SetGlobalDefault("plain2.wad"));
  // "other.wad" and "none" do not name the removed bar, so these entries must survive.
  for (const auto& [iwad, bar] :
       {std::pair{"DOOM2", "plain2.wad"}, {"DOOM", "other.wad"}, {"TNT", "none"}}) {
    ASSERT_TRUE(m_->SetIWADDefault(iwad, bar));
  }
  ASSERT_TRUE(m_->SetEngineDefault("gzdoom", "plain2.wad"));
  // Whether "PLAIN2.WAD" names the same bar depends on the file system's name rules, so the
  // expected results split below.
  ASSERT_TRUE(m_->SetEngineDefault("dsda-doom", "PLAIN2.WAD"));
  auto cleared = m_->Remove("plain2.wad");
  ASSERT_TRUE(cleared) << cleared.error().Message();
  EXPECT_FALSE(Stored("plain2.wad"));
  // Fields are global, by_iwad and by_engine. Remove returns exactly the entries it erased.
  gui::StatusBarDefaults want_cleared{
      "plain2.wad", {{"DOOM2", "plain2.wad"}}, {{"gzdoom", "plain2.wad"}}};
  gui::StatusBarDefaults want_left{"", {{"DOOM", "other.wad"}, {"TNT", "none"}}, {}};
  // Another letter case is the same file only where the file system says so.
#ifdef _WIN32
  want_cleared.by_engine["dsda-doom"] = "PLAIN2.WAD";
#else
  want_left.by_engine["dsda-doom"] = "PLAIN2.WAD";
#endif
  EXPECT_EQ(*cleared, want_cleared);
  EXPECT_EQ(*m_->Defaults(), want_left);

  // A config.toml that cannot be read keeps its defaults; the error says the bar went.
  tmp_.Write(Store("plain2.wad"), "bar");
  // The unparseable file makes Load fail, which skips the early return. Update then fails too,
  // after the bar file is already removed, and the error wraps the Load failure.
  tmp_.Write("config/config.toml", "statusbar_default = 'plain2.wad'\nnot toml\n");
  auto failed = m_->Remove("plain2.wad");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message().rfind(
                "statusbarmgr: removed plain2.wad, but the defaults naming it could not be "
                "cleared: config.Load ",
                0),
            0u)
      << failed.error().Message();
  EXPECT_FALSE(Stored("plain2.wad"));
}

TEST_F(StatusBarManagerTest, DefaultsAreSetAndClearedLevelByLevel) {
  // Without config.toml a setter creates it with the loader's defaults and the one change.
  ASSERT_TRUE(m_->SetGlobalDefault("wide.wad"));
  auto cfg = config::Load(base::OSFileSystem(), paths_.ConfigFile());
  ASSERT_TRUE(cfg);
  config::Config want = config::Defaults();
  want.statusbar_default = "wide.wad";
  EXPECT_EQ(*cfg, want);

  ASSERT_TRUE(m_->SetIWADDefault("DOOM2", "wide.wad"));
  // "NONE" passes CheckChoice and is stored in the case given.
  ASSERT_TRUE(m_->SetIWADDefault("TNT", "NONE"));
  ASSERT_TRUE(m_->SetEngineDefault("gzdoom", "mine.pk3"));
  // An empty choice drops the DOOM2 entry rather than storing an empty one, as the expected
  // defaults show.
  ASSERT_TRUE(m_->SetIWADDefault("DOOM2", ""));
  auto d = m_->Defaults();
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(*d, (gui::StatusBarDefaults{"wide.wad", {{"TNT", "NONE"}}, {{"gzdoom", "mine.pk3"}}}));

  ASSERT_TRUE(m_->SetGlobalDefault(""));
  EXPECT_EQ(m_->Defaults()->global, "");

  // A choice that could not name a store file is refused and nothing changes.
  auto bad = m_->SetEngineDefault("gzdoom", "../x.wad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "statusbarmgr: bad name \"../x.wad\"");
  EXPECT_EQ(m_->Defaults()->by_engine.at("gzdoom"), "mine.pk3");

  // Once config.toml cannot be parsed, both reading the defaults and any setter fail.
  tmp_.Write("config/config.toml", "statusbar_default = [");
  EXPECT_FALSE(m_->Defaults());
  EXPECT_FALSE(m_->SetGlobalDefault("wide.wad"));
}

}  // namespace
}  // namespace wadwick::statusbarmgr
