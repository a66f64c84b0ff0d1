// One install through a real adapter and the real HTTP client: listing, redirected download,
// digest check, extraction, flattening and the state file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "engines/common/digest.h"
#include "engines/dsda/dsda.h"
#include "engines/dsda/testarchives.h"
#include "installer/installer.h"
#include "state/state.h"
#include "sys/curl_client.h"
#include "testsupport/httpserver.h"
#include "testsupport/tempdir.h"

namespace wadwick::installer {
namespace {

TEST(EndToEnd, InstallsDsdaDoomFromARedirectedAddress) {
  const std::string zip = engines::dsda::testing::MakeArchive(
      "zip", {{"dsda-doom-0.29.3/", "", true},
              {"dsda-doom-0.29.3/" + std::string(engines::dsda::kBinaryName), "MZ", false},
              {"dsda-doom-0.29.3/dsda-doom.wad", "PWAD", false}});

  testsupport::LoopbackServer srv;
  std::atomic<int> listed = 0, redirected = 0, served = 0;
  const std::string listing =
      R"([{"tag_name": "nightly", "assets": []},
          {"tag_name": "v0.29.3", "html_url": "https://example/r", "published_at": "2025-03-01",
           "assets": [{"name": "dsda-doom-0.29.3-windows-x64.zip", "size": )" +
      std::to_string(zip.size()) + R"(, "content_type": "application/zip",
             "digest": "sha256:)" +
      engines::common::SHA256Hex(zip) + R"(", "browser_download_url": ")" +
      srv.URL("/download/v0.29.3/w.zip") + R"("}]}])";
  srv.server().Get("/repos/kraflab/dsda-doom/releases",
                   [&](const httplib::Request&, httplib::Response& res) {
                     ++listed;
                     res.set_content(listing, "application/json");
                   });
  srv.server().Get("/download/v0.29.3/w.zip", [&](const httplib::Request&, httplib::Response& res) {
    ++redirected;
    res.set_redirect(srv.URL("/objects/abc123"), 302);
  });
  srv.server().Get("/objects/abc123", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content(zip, "application/octet-stream");
  });
  srv.Start();

  testsupport::TempDir tmp;
  platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
  engines::dsda::Settings settings;
  settings.github_endpoint = srv.URL("");
  engines::dsda::Engine dsda(std::make_shared<sys::CurlClient>(), settings);
  Installer inst = New(paths);

  auto got = inst.Install(base::Background(), dsda, "", {"windows", "amd64"});
  ASSERT_TRUE(got) << got.error().Message();
  const std::string dir = paths.EngineVersionDir("dsda-doom", "0.29.3");
  EXPECT_EQ(*got, (engines::InstallRecord{"0.29.3", dir}));
  EXPECT_EQ(redirected.load(), 1);
  EXPECT_EQ(served.load(), 1);
  EXPECT_EQ(tmp.Read("data/engines/dsda-doom/0.29.3/dsda-doom.wad"), "PWAD");
  struct stat st {};
  ASSERT_EQ(::stat(dsda.BinaryPath(*got).c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  auto s = state::Load(base::OSFileSystem(), paths.StateFile());
  ASSERT_TRUE(s) << s.error().Message();
  const auto& e = s->engines.at("dsda-doom");
  EXPECT_EQ(e.current, "0.29.3");
  ASSERT_TRUE(e.versions);
  ASSERT_EQ(e.versions->size(), 1u);
  EXPECT_EQ(e.versions->at(0).path, dir);

  // Installed: the next request lists again but downloads nothing.
  auto again = inst.Install(base::Background(), dsda, "0.29.3", {"windows", "amd64"});
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, *got);
  EXPECT_EQ(listed.load(), 2);
  EXPECT_EQ(served.load(), 1);
}

}  // namespace
}  // namespace wadwick::installer
