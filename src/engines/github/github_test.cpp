#include "engines/github/github.h"

#include <gtest/gtest.h>

#include "sys/curl_client.h"
#include "testsupport/httpserver.h"

namespace wadwick::engines::github {
namespace {

// The shape of a real listing, trimmed: keys the program does not read are left in on purpose.
constexpr char kListing[] = R"([
  {
    "url": "https://api.example/repos/o/r/releases/2",
    "html_url": "https://github.example/o/r/releases/tag/v0.29.3",
    "id": 2, "tag_name": "v0.29.3", "name": "v0.29.3", "draft": false, "prerelease": false,
    "published_at": "2025-03-01T10:00:00Z",
    "author": {"login": "someone"},
    "assets": [
      {"name": "dsda-doom-0.29.3-win64.zip", "content_type": "application/x-zip-compressed",
       "size": 5242880, "download_count": 10,
       "digest": "sha256:0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
       "browser_download_url": "https://github.example/o/r/releases/download/v0.29.3/w.zip"},
      {"name": "dsda-doom-0.29.3-x86_64.AppImage", "content_type": "application/octet-stream",
       "size": 7000000, "digest": null,
       "browser_download_url": "https://github.example/o/r/releases/download/v0.29.3/l"}
    ]
  },
  {"tag_name": "", "name": "Release 1.2", "html_url": "h2", "published_at": "p2", "assets": []},
  {"tag_name": "latest", "name": "Nightly", "html_url": "h3"},
  {"tag_name": "gzdoom-g4.14.0", "assets": null}
])";

TEST(ListTest, ReadsTheListing) {
  testsupport::LoopbackServer srv;
  std::string seen_accept, seen_agent, seen_query;
  srv.server().Get("/repos/owner/repo/releases",
                   [&](const httplib::Request& req, httplib::Response& res) {
                     seen_accept = req.get_header_value("Accept");
                     seen_agent = req.get_header_value("User-Agent");
                     seen_query = req.params.empty() ? "" : "some";
                     res.set_content(kListing, "application/json");
                   });
  srv.Start();
  sys::CurlClient client;
  auto got = List(base::Background(), client, "owner", "repo", srv.URL(""));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(seen_accept, "application/vnd.github+json");
  EXPECT_FALSE(seen_agent.empty());
  EXPECT_EQ(seen_query, "");

  ASSERT_EQ(got->size(), 4u);
  const Release& r0 = (*got)[0];
  EXPECT_EQ(r0.version, "0.29.3");
  EXPECT_EQ(r0.tag, "v0.29.3");
  EXPECT_EQ(r0.url, "https://github.example/o/r/releases/tag/v0.29.3");
  EXPECT_EQ(r0.published, "2025-03-01T10:00:00Z");
  ASSERT_EQ(r0.assets.size(), 2u);
  EXPECT_EQ(r0.assets[0],
            (Asset{"dsda-doom-0.29.3-win64.zip",
                   "https://github.example/o/r/releases/download/v0.29.3/w.zip", 5242880,
                   "application/x-zip-compressed",
                   "sha256:0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"}));
  EXPECT_EQ(r0.assets[0].SHA256(),
            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  EXPECT_EQ(r0.assets[1].name, "dsda-doom-0.29.3-x86_64.AppImage");
  EXPECT_EQ(r0.assets[1].digest, "");
  EXPECT_EQ(r0.assets[1].SHA256(), "");

  // The name stands in for an empty tag, which stays empty.
  EXPECT_EQ((*got)[1].version, "1.2");
  EXPECT_EQ((*got)[1].tag, "");
  EXPECT_TRUE((*got)[1].assets.empty());
  // A tag without digits is the version as it stands.
  EXPECT_EQ((*got)[2].version, "latest");
  EXPECT_TRUE((*got)[2].assets.empty());
  EXPECT_EQ((*got)[3].version, "4.14.0");
}

TEST(ListTest, Failures) {
  testsupport::LoopbackServer srv;
  std::string long_body = R"({"message":")" + std::string(3000, 'x') + "\"}";
  std::string accented = std::string(1023, 'a') + "\xc3\xa9" + "tail";
  struct Route {
    std::string path;
    int status;
    std::string body;
  } routes[] = {
      {"/repos/o/limited/releases", 403, R"({"message":"API rate limit exceeded"})"},
      {"/repos/o/long/releases", 500, long_body},
      {"/repos/o/split/releases", 502, accented},
      {"/repos/o/bad/releases", 200, "[{\"tag_name\": "},
      {"/repos/o/shape/releases", 200, R"({"message":"not a list"})"},
      {"/repos/o/types/releases", 200, R"([{"tag_name": 7}])"},
      {"/repos/o/empty/releases", 200, "[]"},
      {"/repos/o/moved/releases", 200, R"([{"tag_name":"v2"}])"},
  };
  for (const auto& r : routes) {
    srv.server().Get(r.path, [r](const httplib::Request&, httplib::Response& res) {
      res.status = r.status;
      res.set_content(r.body, "application/json");
    });
  }
  srv.server().Get("/repos/o/old/releases", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/repos/o/moved/releases", 301);
  });
  srv.Start();
  sys::CurlClient client;

  struct Case {
    std::string repo;
    std::string want_error;  // empty: success
    std::size_t want_count = 0;
  } cases[] = {
      {"limited", R"(github releases o/limited: HTTP 403: {"message":"API rate limit exceeded"})"},
      {"long", "github releases o/long: HTTP 500: " + long_body.substr(0, 1024)},
      // The cut never splits a character.
      {"split", "github releases o/split: HTTP 502: " + std::string(1023, 'a')},
      {"bad", "github releases o/bad decode: "},
      {"shape", "github releases o/shape decode: releases: expected array, got object"},
      {"types", "github releases o/types decode: [0].tag_name: expected string, got number"},
      {"empty", "", 0},
      {"old", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repo);
    auto got = List(base::Background(), client, "o", c.repo, srv.URL(""));
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->size(), c.want_count);
      continue;
    }
    ASSERT_FALSE(got);
    if (c.repo == "bad") {
      EXPECT_EQ(got.error().Message().rfind(c.want_error, 0), 0u) << got.error().Message();
      EXPECT_GT(got.error().Message().size(), c.want_error.size());
    } else {
      EXPECT_EQ(got.error().Message(), c.want_error);
    }
  }

  // A transport failure comes back as the client gave it.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto cancelled = List(ctx, client, "o", "empty", srv.URL(""));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(base::ErrCanceled()));
  EXPECT_EQ(cancelled.error().Message(),
            "GET \"" + srv.URL("/repos/o/empty/releases") + "\": context canceled");
}

TEST(StripVersionPrefixTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"v1.2.3", "1.2.3"}, {"gzdoom-4.14", "4.14"}, {"latest", "latest"}, {"", ""},
      {"0.29", "0.29"},    {"Release 1.2", "1.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripVersionPrefix(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace wadwick::engines::github
