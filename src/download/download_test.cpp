#include "download/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "base/faultfs.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "config/config.h"
#include "platform/platform.h"
#include "sys/curl_client.h"
#include "testsupport/httpserver.h"
#include "testsupport/tempdir.h"

namespace wadwick::download {
namespace {

using base::FaultFS;
using testsupport::LoopbackServer;
using testsupport::Names;
using testsupport::TempDir;

// SHA-256 of "hello wadwick\n".
constexpr char kHello[] = "hello wadwick\n";
constexpr char kHelloSHA[] = "8a46471d57565c9f5ddb1fb74464f9cf7603b521fb771fec9308fe67fb62fdf9";

// Answers from a script and records the questions.
class ScriptedPrompter : public prompt::Prompter {
 public:
  std::deque<base::Result<bool>> answers;
  std::vector<std::string> questions;
  std::vector<bool> defaults;

  // Runs while a question is open, before it is answered.
  std::function<void()> while_asked;

  base::Result<bool> Confirm(const std::string& question, bool default_yes) override {
    questions.push_back(question);
    defaults.push_back(default_yes);
    if (while_asked) while_asked();
    if (answers.empty()) return base::Fail(base::Error::New("unexpected question"));
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  base::Result<int> Choose(const std::string&, const std::vector<std::string>&) override {
    return base::Fail(base::Error::New("unexpected choice"));
  }
  base::Result<std::string> AskString(const std::string&, const std::string&) override {
    return base::Fail(base::Error::New("unexpected question"));
  }
};

TEST(HostTest, Table) {
  struct Case {
    std::string url, want, want_error;
  } cases[] = {
      {"https://Example.COM:8443/x.zip", "example.com", ""},
      {"HTTP://mirror.example/x", "mirror.example", ""},
      {"http://user:pw@Files.Example/x", "files.example", ""},
      {"http://[::1]:8080/x", "::1", ""},
      {"https://[2001:DB8::1]/x", "2001:db8::1", ""},
      {"ftp://ftp.example/x.zip", "", "download: unsupported scheme \"ftp\""},
      {"FILE:///etc/passwd", "", "download: unsupported scheme \"file\""},
      {"https://:8080/x.zip", "", "download: no host in \"https://:8080/x.zip\""},
      // The host asked about is the host the client will contact.
      {"http://trusted.example\\@Evil.example/x", "evil.example", ""},
      {"http://exa mple.com/", "", "download: parse url: "},
      {"http://example.com:port/", "", "download: parse url: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = Host(c.url);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().Message().rfind(c.want_error, 0), 0u) << got.error().Message();
    }
  }
}

TEST(FormatSizeTest, Table) {
  const std::int64_t k = 1024;
  struct Case {
    std::int64_t in;
    std::string want;
  } cases[] = {
      {0, ""},
      {-5, ""},
      {1, "1 B"},
      {1023, "1023 B"},
      {k, "1.0 KB"},
      {1536, "1.5 KB"},
      {1572864, "1.5 MB"},
      {k * k - 1, "1024.0 KB"},
      {k * k * k, "1.0 GB"},
      {k * k * k * k * 3, "3.0 TB"},
      {k * k * k * k * k, "1024.0 TB"},
      {std::numeric_limits<std::int64_t>::max(), "8388608.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.in), c.want) << c.in;
}

TEST(AnnouncementTest, Texts) {
  EXPECT_EQ(Announcement("https://h/x.zip", "DSDA-Doom 0.29", 1572864),
            "\u2913 Downloading DSDA-Doom 0.29 from\n  https://h/x.zip  (1.5 MB)\n");
  EXPECT_EQ(Announcement("https://h/x.zip", "", 0), "\u2913 Downloading from\n  https://h/x.zip\n");

  auto out = std::make_shared<base::StringWriter>();
  AutoApprove quiet;
  EXPECT_TRUE(quiet.Confirm(base::Background(), "https://h/x", "", 0));
  AutoApprove loud(out);
  EXPECT_TRUE(loud.Confirm(base::Background(), "https://h/x", "bar", 10));
  EXPECT_EQ(out->Contents(), "\u2913 Downloading bar from\n  https://h/x  (10 B)\n");
}

class ConfirmerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_path_ = base::Join(dir_.path(), "config.toml");
    prompter_ = std::make_shared<ScriptedPrompter>();
    out_ = std::make_shared<base::StringWriter>();
    confirmer_.out = out_;
    confirmer_.prompter = prompter_;
    confirmer_.fs = base::OSFileSystemPtr();
    confirmer_.config_path = config_path_;
  }
  void WriteConfig(const std::string& text) { dir_.Write("config.toml", text); }
  std::string ReadConfig() { return dir_.Read("config.toml"); }

  TempDir dir_;
  std::string config_path_;
  std::shared_ptr<ScriptedPrompter> prompter_;
  std::shared_ptr<base::StringWriter> out_;
  CLIConfirmer confirmer_;
};

TEST_F(ConfirmerTest, TrustedHostInOtherCasePassesUnasked) {
  WriteConfig("trusted_download_hosts = ['Mirror.Example.ORG']\n");
  std::string before = ReadConfig();
  EXPECT_TRUE(confirmer_.Confirm(base::Background(), "https://mirror.example.org/a.zip", "", 0));
  EXPECT_TRUE(prompter_->questions.empty());
  EXPECT_EQ(ReadConfig(), before);
  EXPECT_EQ(out_->Contents(), "\u2913 Downloading from\n  https://mirror.example.org/a.zip\n");
}

TEST_F(ConfirmerTest, YesRemembersTheHost) {
  WriteConfig("default_profile = 'fast'\ntrusted_download_hosts = ['a.example']\n");
  prompter_->answers.push_back(true);
  ASSERT_TRUE(
      confirmer_.Confirm(base::Background(), "https://Files.Example:8443/w.zip", "w.zip", 2048));
  ASSERT_EQ(prompter_->questions.size(), 1u);
  EXPECT_EQ(prompter_->questions[0],
            "First download from \"files.example\".\n\nDownloading w.zip from:\n"
            "https://Files.Example:8443/w.zip  (2.0 KB)\n\nTrust this host for future downloads?");
  EXPECT_FALSE(prompter_->defaults[0]);

  auto cfg = config::Load(base::OSFileSystem(), config_path_);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->trusted_download_hosts, (std::vector<std::string>{"a.example", "files.example"}));
  EXPECT_EQ(cfg->default_profile, "fast");

  // The next download from that host is not asked about.
  EXPECT_TRUE(confirmer_.Confirm(base::Background(), "http://files.example/other", "", 0));
  EXPECT_EQ(prompter_->questions.size(), 1u);
}

TEST_F(ConfirmerTest, NoDeclinesAndLeavesTheFileAlone) {
  WriteConfig("# my notes\ndefault_iwad = 'DOOM2'\n");
  std::string before = ReadConfig();
  prompter_->answers.push_back(false);
  auto st = confirmer_.Confirm(base::Background(), "https://evil.example/x.wad", "", 0);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrDeclined()));
  EXPECT_EQ(st.error().Message(), "download declined: host \"evil.example\" not trusted");
  EXPECT_NE(prompter_->questions[0].find("Downloading a file from:\n"), std::string::npos);
  EXPECT_EQ(ReadConfig(), before);

  // Not remembered: the next download asks again.
  prompter_->answers.push_back(false);
  EXPECT_FALSE(confirmer_.Confirm(base::Background(), "https://evil.example/y.wad", "", 0));
  EXPECT_EQ(prompter_->questions.size(), 2u);
}

TEST_F(ConfirmerTest, GoesAheadUnaskedOrFails) {
  WriteConfig("default_iwad = 'DOOM2'\n");
  std::string before = ReadConfig();

  confirmer_.auto_yes = true;
  EXPECT_TRUE(confirmer_.Confirm(base::Background(), "https://new.example/x", "", 0));
  confirmer_.auto_yes = false;
  confirmer_.prompter = nullptr;
  EXPECT_TRUE(confirmer_.Confirm(base::Background(), "https://new.example/x", "", 0));
  EXPECT_EQ(ReadConfig(), before);
  EXPECT_TRUE(prompter_->questions.empty());

  // A non-web address is refused before anything is announced or asked.
  confirmer_.prompter = prompter_;
  std::string said = out_->Contents();
  auto ftp = confirmer_.Confirm(base::Background(), "ftp://new.example/x", "", 0);
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().Message(), "download: unsupported scheme \"ftp\"");
  EXPECT_EQ(out_->Contents(), said);

  // The prompter's failure comes back as it is.
  static const base::Error kNoConsole = base::Error::New("no console");
  prompter_->answers.push_back(base::Fail(kNoConsole));
  auto asked = confirmer_.Confirm(base::Background(), "https://new.example/x", "", 0);
  ASSERT_FALSE(asked);
  EXPECT_TRUE(asked.error().Is(kNoConsole));
  EXPECT_EQ(ReadConfig(), before);

  // A broken config.toml stops the download.
  WriteConfig("default_iwad = [\n");
  auto broken = confirmer_.Confirm(base::Background(), "https://new.example/x", "", 0);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message().rfind("download: load config: ", 0), 0u)
      << broken.error().Message();

  // A yes whose save fails is an error: the download does not start.
  WriteConfig(before);
  FaultFS faulty(base::OSFileSystem());
  faulty.FailOn(FaultFS::Op::kRename);
  confirmer_.fs = std::shared_ptr<base::FileSystem>(&faulty, [](base::FileSystem*) {});
  prompter_->answers.push_back(true);
  auto unsaved = confirmer_.Confirm(base::Background(), "https://new.example/x", "", 0);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().Message().rfind("download: persist trusted host: ", 0), 0u)
      << unsaved.error().Message();
  EXPECT_EQ(ReadConfig(), before);
}

// Trust lives in config.toml: without one (never set up, or reset while the user was asked)
// nothing is kept, no config.toml is made, and the download does not start.
TEST_F(ConfirmerTest, WithoutAConfigurationNothingIsAskedOrKept) {
  auto unasked = confirmer_.Confirm(base::Background(), "https://new.example/x", "", 0);
  ASSERT_FALSE(unasked);
  EXPECT_TRUE(unasked.error().Is(platform::ErrNotSetUp())) << unasked.error().Message();
  EXPECT_TRUE(prompter_->questions.empty());
  EXPECT_FALSE(std::filesystem::exists(config_path_));

  WriteConfig("default_iwad = 'DOOM2'\n");
  prompter_->while_asked = [&] { std::filesystem::remove(config_path_); };
  prompter_->answers.push_back(true);
  auto reset = confirmer_.Confirm(base::Background(), "https://new.example/x", "", 0);
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().Is(platform::ErrNotSetUp())) << reset.error().Message();
  EXPECT_EQ(prompter_->questions.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(config_path_));
}

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kHello, "application/octet-stream");
    });
    srv_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    srv_.server().Get("/created", [](const httplib::Request&, httplib::Response& res) {
      res.status = 203;
      res.set_content(kHello, "application/octet-stream");
    });
    srv_.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 std::string part(5000, 'p');
                                 sink.write(part.data(), part.size());
                                 return false;  // the server closes early
                               });
    });
    srv_.server().Get("/to-file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file://" + secret_);
    });
    srv_.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello");
    });
    secret_ = dir_.Write("secret.txt", "local secret");
    srv_.Start();
    dest_dir_ = base::Join(dir_.path(), "out", "bars");
    dest_ = base::Join(dest_dir_, "bar.wad");
  }

  base::Status Fetch(const std::string& path, const std::string& sha,
                     base::FileSystem& fs = base::OSFileSystem()) {
    std::string url = path.find("://") == std::string::npos ? srv_.URL(path) : path;
    return FetchVerified(base::Background(), client_, fs, url, sha, dest_);
  }

  TempDir dir_;
  LoopbackServer srv_;
  sys::CurlClient client_;
  std::string secret_, dest_dir_, dest_;
};

TEST_F(FetchTest, GoodDigestReplacesTheDestination) {
  const std::string sha = kHelloSHA;
  ASSERT_TRUE(Fetch("/hello", ""));  // no digest to compare
  EXPECT_EQ(dir_.Read("out/bars/bar.wad"), kHello);

  base::OSFileSystem().WriteFile(dest_, "old contents", 0644);
  ASSERT_TRUE(Fetch("/hello", sha));
  EXPECT_EQ(dir_.Read("out/bars/bar.wad"), kHello);
  EXPECT_EQ(Names(dest_dir_), (std::vector<std::string>{"bar.wad"}));
  ASSERT_TRUE(Fetch("/moved", sha));  // a redirect is followed

  // Wrong or upper-case digests never match; the destination keeps its old contents.
  base::OSFileSystem().WriteFile(dest_, "old contents", 0644);
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& want : {std::string(64, 'a'), upper}) {
    auto st = Fetch("/hello", want);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "download: sha256 mismatch for " + srv_.URL("/hello") +
                                        ": got " + sha + " want " + want);
    EXPECT_EQ(dir_.Read("out/bars/bar.wad"), "old contents");
    EXPECT_EQ(Names(dest_dir_), (std::vector<std::string>{"bar.wad"}));
  }
}

TEST_F(FetchTest, FailuresLeaveNothingBehind) {
  struct Case {
    std::string path, want;  // want: the message's beginning
  } cases[] = {
      {"/missing", "download: " + srv_.URL("/missing") + " returned 404"},
      {"/created", "download: " + srv_.URL("/created") + " returned 203"},
      {"/short", "download: stream: "},
      {"file://" + secret_, "download: get file://" + secret_ + ": GET " +
                                base::Quote("file://" + secret_) +
                                ": unsupported protocol scheme \"file\""},
      {"/to-file", "download: get " + srv_.URL("/to-file") + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto st = Fetch(c.path, "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message().rfind(c.want, 0), 0u) << st.error().Message();
    EXPECT_EQ(st.error().Message().find("local secret"), std::string::npos);
    EXPECT_EQ(Names(dest_dir_), std::vector<std::string>{});
  }
  // Only a failure after the status check creates the folder, and then it is left empty.
  EXPECT_EQ(Names(base::Join(dir_.path(), "out")), (std::vector<std::string>{"bars"}));

  // A failed rename keeps the old destination and removes the temporary file.
  base::OSFileSystem().WriteFile(dest_, "old contents", 0644);
  FaultFS faulty(base::OSFileSystem());
  faulty.FailOn(FaultFS::Op::kRename);
  auto st = Fetch("/hello", "", faulty);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message().rfind("download: rename: ", 0), 0u) << st.error().Message();
  EXPECT_EQ(dir_.Read("out/bars/bar.wad"), "old contents");
  EXPECT_EQ(Names(dest_dir_), (std::vector<std::string>{"bar.wad"}));

  // So does a failed write.
  FaultFS short_disk(base::OSFileSystem());
  short_disk.FailOn(FaultFS::Op::kWrite);
  auto wst = Fetch("/hello", "", short_disk);
  ASSERT_FALSE(wst);
  EXPECT_EQ(wst.error().Message().rfind("download: stream: ", 0), 0u) << wst.error().Message();
  EXPECT_EQ(Names(dest_dir_), (std::vector<std::string>{"bar.wad"}));
}

TEST_F(FetchTest, TwoDownloadsOfOneFileDoNotMix) {
  // Both answers start only once both requests are in, so the two fetches overlap.
  LoopbackServer srv;
  std::atomic<int> arrived{0};
  const std::size_t size = 2 * 1024 * 1024;
  for (char fill : {'a', 'b'}) {
    srv.server().Get(
        std::string("/") + fill, [&, fill](const httplib::Request&, httplib::Response& res) {
          ++arrived;
          auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (arrived.load() < 2 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          res.set_content_provider(size, "application/octet-stream",
                                   [fill](size_t, size_t length, httplib::DataSink& sink) {
                                     // Small paced chunks keep both transfers going at once.
                                     std::this_thread::sleep_for(std::chrono::microseconds(500));
                                     std::string chunk(std::min<size_t>(length, 65536), fill);
                                     return sink.write(chunk.data(), chunk.size());
                                   });
        });
  }
  srv.Start();
  base::Status results[2];
  std::thread fetchers[2];
  for (int i = 0; i < 2; ++i) {
    fetchers[i] = std::thread([&, i] {
      results[i] = FetchVerified(base::Background(), client_, base::OSFileSystem(),
                                 srv.URL(i == 0 ? "/a" : "/b"), "", dest_);
    });
  }
  for (auto& t : fetchers) t.join();
  for (const auto& r : results) EXPECT_TRUE(r) << r.error().Message();
  std::string got = dir_.Read("out/bars/bar.wad");
  ASSERT_EQ(got.size(), size);
  EXPECT_TRUE(got == std::string(size, 'a') || got == std::string(size, 'b'));
  EXPECT_EQ(Names(dest_dir_), (std::vector<std::string>{"bar.wad"}));
}

}  // namespace
}  // namespace wadwick::download
