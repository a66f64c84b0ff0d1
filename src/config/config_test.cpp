/*
 * Tests the config record against a real temporary folder. They cover defaults for a missing file,
 * the exact TOML text and file mode of a save, normalisation and error messages on load, and
 * service addresses. They also cover the Get/Set key table, the status-bar maps and the locking
 * writers. Table-driven tests give each case its own TempDir, so no file carries over between
 * cases.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/fs.h"
#include "base/path.h"
#include "platform/platform.h"
#include "testsupport/filemode.h"
#include "testsupport/tempdir.h"

namespace wadwick::config {
namespace {

using testsupport::TempDir;

// The real file system, so locks, modes and atomic replaces behave as they do in the program.
base::FileSystem& OS() { return base::OSFileSystem(); }

TEST(ConfigFileTest, MissingFileGivesDefaults) {
  TempDir dir;
  std::string path = dir.Sub("config.toml");
  auto c = Load(OS(), path);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->schema_version, 1);
  EXPECT_EQ(c->default_profile, "default");
  EXPECT_EQ(c->server_url, kBuiltinServerURL);
  EXPECT_TRUE(c->default_engines.empty());
  EXPECT_EQ(*c, Defaults());
  // Loading a missing file must not create it.
  EXPECT_FALSE(*base::Exists(OS(), path));
}

// Every key set; the maps come last in the record, but their scalar neighbours stay above the
// tables.
TEST(ConfigFileTest, SavesEveryKeyAndReadsItBack) {
  // The values reach each quoting path of the writer. A quote inside a string forces double
  // quotes, a newline needs an escape, and a space in a map key makes a quoted key.
  Config c;
  c.default_engines = {"dsda-doom", "gzdoom@4.12.2"};
  c.default_profile = "fast";
  c.default_iwad = "DOOM2";
  c.show_session_diff = false;
  c.server_url = "https://example.test/";
  c.update_url = "https://example.test/m.json";
  c.startup_update_check = true;
  c.trusted_download_hosts = {"github.com", "www.doomworld.com"};
  c.statusbar_default = "nyan's bar.wad";
  // std::map orders keys, so the file lists DOOM2, 'MY IWAD', TNT whatever the insertion order.
  c.status_bar_by_iwad = {{"TNT", "tnt.wad"}, {"DOOM2", "d2.wad"}, {"MY IWAD", "m.wad"}};
  c.status_bar_by_engine = {{"gzdoom", "gz.wad"}};
  c.update_username = "marine";
  c.account_username = "old";
  c.account_token = "line1\nline2";

  TempDir dir;
  std::string path = dir.Sub("cfg/config.toml");
  ASSERT_TRUE(Save(OS(), path, c));
  // The trailing "/" of server_url is saved as given; only address building strips it.
  EXPECT_EQ(dir.Read("cfg/config.toml"),
            "schema_version = 1\n"
            "default_engines = ['dsda-doom', 'gzdoom@4.12.2']\n"
            "default_profile = 'fast'\n"
            "default_iwad = 'DOOM2'\n"
            "show_session_diff = false\n"
            "server_url = 'https://example.test/'\n"
            "update_url = 'https://example.test/m.json'\n"
            "startup_update_check = true\n"
            "trusted_download_hosts = ['github.com', 'www.doomworld.com']\n"
            "statusbar_default = \"nyan's bar.wad\"\n"
            "update_username = 'marine'\n"
            "account_username = 'old'\n"
            "account_token = \"line1\\nline2\"\n"
            "\n"
            "[status_bar_by_iwad]\n"
            "DOOM2 = 'd2.wad'\n"
            "'MY IWAD' = 'm.wad'\n"
            "TNT = 'tnt.wad'\n"
            "\n"
            "[status_bar_by_engine]\n"
            "gzdoom = 'gz.wad'\n");
  auto info = OS().Stat(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode, testsupport::StatMode(0600));

  auto back = Load(OS(), path);
  ASSERT_TRUE(back) << back.error().Message();
  // The record was saved with schema 0, written as 1 and read back as 1, so only that field needs
  // adjusting before comparing.
  c.schema_version = 1;
  EXPECT_EQ(*back, c);
}

TEST(ConfigFileTest, EmptyKeysAreLeftOut) {
  Config c;  // schema 0 is saved as 1
  TempDir dir;
  ASSERT_TRUE(Save(OS(), dir.Sub("config.toml"), c));
  // Only schema_version is written: empty strings, empty lists, empty maps and unset optionals are
  // all left out.
  EXPECT_EQ(dir.Read("config.toml"), "schema_version = 1\n");
}

TEST(ConfigFileTest, LoadNormalises) {
  struct Case {
    std::string name, text;
    std::function<void(const Config&)> check;
  } cases[] = {
      {"schema 0 and empty texts", "schema_version = 0\ndefault_profile = ''\nserver_url = ''\n",
       [](const Config& c) {
         EXPECT_EQ(c.schema_version, 1);
         EXPECT_EQ(c.default_profile, "default");
         EXPECT_EQ(c.server_url, kBuiltinServerURL);
       }},
      {"legacy manifest address", std::string("update_url = '") + kLegacyManifestURL + "'\n",
       [](const Config& c) {
         EXPECT_EQ(c.update_url, "");
         EXPECT_EQ(c.ManifestURL(),
                   std::string(kBuiltinServerURL) + "/releases/wadwick-manifest.json");
       }},
      {"another manifest address", "update_url = 'https://mirror.test/m.json'\n",
       [](const Config& c) { EXPECT_EQ(c.ManifestURL(), "https://mirror.test/m.json"); }},
      {"engines are never defaulted, unknown keys ignored",
       "schema_version = 1\nnot_a_key = 3\n[unknown_table]\nx = 1\n",
       [](const Config& c) {
         EXPECT_TRUE(c.default_engines.empty());
         EXPECT_EQ(c.schema_version, 1);
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto loaded = Load(OS(), dir.Write("config.toml", c.text));
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().Message();
    c.check(*loaded);
  }
}

TEST(ConfigFileTest, LoadFailures) {
  struct Case {
    std::string name, text, want;  // want: "" + path + rest, or a whole message
    bool with_path;
  } cases[] = {
      {"newer schema", "schema_version = 2\n",
       "config.Load: schema_version 2 is newer than supported 1", false},
      {"wrong type", "default_engines = 'gzdoom'\n", "default_engines: expected array, got string",
       true},
      {"map value type", "[status_bar_by_iwad]\nDOOM2 = 1\n",
       "status_bar_by_iwad.DOOM2: expected string, got integer", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.Write("config.toml", c.text);
    auto loaded = Load(OS(), path);
    ASSERT_FALSE(loaded) << c.name;
    // Type errors from decoding carry "config.Load <path>: " in front, while the schema check
    // builds its own message without the path.
    EXPECT_EQ(loaded.error().Message(),
              c.with_path ? "config.Load " + path + ": " + c.want : c.want)
        << c.name;
  }
  // Parse-error positions come from the TOML parser, so only the prefix up to "column " is
  // checked. rfind from 0 returns 0 only when the message starts with it.
  TempDir dir;
  std::string path = dir.Write("config.toml", "server_url = \n");
  auto bad = Load(OS(), path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("config.Load " + path + ": line 1, column ", 0), 0u)
      << bad.error().Message();
}

TEST(ConfigTest, ServiceAddresses) {
  struct Case {
    std::string server_url, wads_url;
  } cases[] = {
      {"https://svc.test", "https://svc.test/api/v1/wads"},
      {"https://svc.test/", "https://svc.test/api/v1/wads"},
      {"https://svc.test//", "https://svc.test//api/v1/wads"},  // only one "/" is removed
      {"/", std::string(kBuiltinServerURL) + "/api/v1/wads"},
      {"", std::string(kBuiltinServerURL) + "/api/v1/wads"},
  };
  // "/" is stripped to nothing and so falls back like the empty address; "//" loses only one
  // slash.
  for (const auto& c : cases) {
    Config cfg;
    cfg.server_url = c.server_url;
    EXPECT_EQ(cfg.WADsURL(), c.wads_url) << c.server_url;
  }
  Config cfg;
  cfg.server_url = "https://svc.test/";
  EXPECT_EQ(cfg.APIURL("/x?y"), "https://svc.test/x?y");  // the path as given
  // Without update_url the manifest address follows the stripped base.
  EXPECT_EQ(cfg.ManifestURL(), "https://svc.test/releases/wadwick-manifest.json");
}

TEST(ConfigTest, GetAndSet) {
  Config c;
  // Spaces around items are trimmed, and the empty items between and after commas are dropped.
  ASSERT_TRUE(c.Set("default_engines", " gzdoom , ,dsda-doom@0.28.1 ,"));
  EXPECT_EQ(c.default_engines, (std::vector<std::string>{"gzdoom", "dsda-doom@0.28.1"}));
  EXPECT_EQ(c.Get("default_engines"), "gzdoom,dsda-doom@0.28.1");
  EXPECT_EQ(c.EnginePriority(), c.default_engines);
  // Only blanks: every item is empty after trimming, so the list ends up empty.
  ASSERT_TRUE(c.Set("trusted_download_hosts", " \t "));
  EXPECT_TRUE(c.trusted_download_hosts.empty());

  const char* text_keys[] = {"server_url",      "update_url",      "default_iwad",
                             "default_profile", "update_username", "statusbar_default"};
  // Text keys are stored untrimmed, unlike list items.
  for (const char* key : text_keys) {
    ASSERT_TRUE(c.Set(key, " as given ")) << key;
    EXPECT_EQ(c.Get(key), " as given ") << key;
  }
  EXPECT_EQ(c.default_iwad, " as given ");

  Config before = c;
  // These fail even where they name real fields (account_token, status_bar_by_iwad). Matching is
  // case-sensitive, and the empty key is unknown too.
  for (std::string key : {"Server_url", "account_token", "status_bar_by_iwad", ""}) {
    auto st = c.Set(key, "x");
    ASSERT_FALSE(st) << key;
    EXPECT_EQ(st.error().Message(), "config.Set: unknown key \"" + key + "\"");
    EXPECT_EQ(c.Get(key), "");
  }
  // A failed Set leaves the whole record unchanged.
  EXPECT_EQ(c, before);
  // base::Quote escapes the quote and the newline inside the message.
  EXPECT_EQ(c.Set("a\"b\n", "x").error().Message(), "config.Set: unknown key \"a\\\"b\\n\"");
}

TEST(ConfigTest, StatusBarMaps) {
  Config c;
  c.SetStatusBarForIWAD("DOOM2", "");  // nothing to delete, nothing created
  EXPECT_TRUE(c.status_bar_by_iwad.empty());
  c.SetStatusBarForIWAD("doom2", "a.wad");  // the name as given
  c.SetStatusBarForEngine("gzdoom", "b.wad");
  // A second set for the same engine replaces its value.
  c.SetStatusBarForEngine("gzdoom", "c.wad");
  EXPECT_EQ(c.status_bar_by_iwad, (std::map<std::string, std::string>{{"doom2", "a.wad"}}));
  EXPECT_EQ(c.status_bar_by_engine, (std::map<std::string, std::string>{{"gzdoom", "c.wad"}}));
  c.SetStatusBarForIWAD("DOOM2", "");  // exact names: not this one
  c.SetStatusBarForEngine("gzdoom", "");
  EXPECT_EQ(c.status_bar_by_iwad.size(), 1u);
  EXPECT_TRUE(c.status_bar_by_engine.empty());
}

TEST(ConfigUpdateTest, ConcurrentUpdatesLoseNothing) {
  TempDir dir;
  std::string path = dir.Sub("config.toml");
  // Four threads each add six hosts through Update, and all 24 must survive. That holds only if no
  // other writer runs between one update's load and its save.
  constexpr int kThreads = 4, kEach = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = Update(OS(), path, [&](Config& c) -> base::Status {
          c.trusted_download_hosts.push_back("h" + std::to_string(t) + "-" + std::to_string(i));
          return {};
        });
        ASSERT_TRUE(r) << r.error().Message();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto c = Load(OS(), path);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->trusted_download_hosts.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(c->default_profile, "default");  // the missing file started from the defaults

  // The change's own error comes back unwrapped, and nothing is saved.
  auto failed = Update(OS(), path, [](Config& cfg) { return cfg.Set("nope", "x"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "config.Set: unknown key \"nope\"");
}

// The writers of a set-up installation never bring config.toml back: a missing file (and its
// folder) stays missing, with no lock file beside it; one that goes while its change is made is
// not saved again.
TEST(ConfigUpdateTest, UpdateExistingNeverMakesTheFile) {
  TempDir dir;
  const std::string path = base::Join(dir.Sub("config"), "config.toml");
  auto set = [](Config& c) -> base::Status {
    c.default_iwad = "DOOM2";
    return {};
  };
  // Neither the file nor its folder exists, so this must fail with ErrNotSetUp.
  auto missing = UpdateExisting(OS(), path, set);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(platform::ErrNotSetUp())) << missing.error().Message();
  // The check runs before the lock, so neither the folder nor a lock file appears.
  EXPECT_FALSE(base::Exists(OS(), dir.Sub("config")).value());

  dir.Write("config/config.toml", "default_profile = 'fast'\n");
  // An existing file is updated and keeps its other keys.
  ASSERT_TRUE(UpdateExisting(OS(), path, set));
  EXPECT_EQ(Load(OS(), path)->default_iwad, "DOOM2");
  EXPECT_EQ(Load(OS(), path)->default_profile, "fast");

  // The change deletes the file, so the check repeated under the lock fails and SaveLocked never
  // runs.
  auto removed = UpdateExisting(OS(), path, [&](Config&) -> base::Status {
    return OS().Remove(path);  // a reset while the change is made
  });
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().Is(platform::ErrNotSetUp())) << removed.error().Message();
  // The removed file stays gone.
  EXPECT_FALSE(base::Exists(OS(), path).value());
}

}  // namespace
}  // namespace wadwick::config
