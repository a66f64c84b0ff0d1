/*
 * Tests the http source against a loopback server. The name helpers are tested through tables of
 * inputs, and Resolve through a source with no client or confirmer. Fetch is tested through
 * FetchTest, whose server answers a normal archive, a 404 and a body cut short, counting every
 * request. The last test runs two overlapping fetches of one address and checks that the stored
 * file holds exactly one of the two bodies.
 */
#include "wads/source/http/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/fs.h"
#include "base/path.h"
#include "engines/common/digest.h"
#include "sys/curl_client.h"
#include "testsupport/confirmer.h"
#include "testsupport/httpserver.h"
#include "testsupport/tempdir.h"
#include "testsupport/wadsource.h"

namespace wadwick::wads::source::http {
namespace {

using testsupport::LoopbackServer;
using testsupport::Names;
using testsupport::RecordingConfirmer;
using testsupport::TempDir;

// Recomputes the folder name from the hash directly, so the tests check CacheFolder against the
// digest itself and not against its own output.
std::string Prefix(const std::string& address) {
  return engines::common::SHA256Hex(address).substr(0, 16);
}

// The cases cover each dropped character class, trimming down to nothing, path traversal, and
// non-ASCII bytes, which must pass through unchanged.
TEST(NamesTest, SanitizeName) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"foo bar.zip", "foo bar.zip"},
      {"a:b*c?d.wad", "abcd.wad"},
      {"\"<q>|\\/x", "qx"},
      {std::string("tab\tnl\ncr\rnul") + '\0' + "end", "tabnlcrnulend"},
      {"  ..spaced.. ", "spaced"},
      {" . .. ", "download.bin"},
      {"", "download.bin"},
      {"../../etc/passwd", "etcpasswd"},
      {"ünïcode.wad", "ünïcode.wad"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeName(c.in), c.want) << c.in;
}

TEST(NamesTest, FileNameAndCacheFolder) {
  struct Case {
    std::string address, name;
  } cases[] = {
      {"https://h.example/wads/foo%20bar.zip", "foo bar.zip"},
      {"https://h.example/wads/dir/", "dir"},
      {"https://h.example/wads/a%3Ab%2A%3F.wad?x=1", "ab.wad"},
      {"https://h.example/a%2F..%2F..%2Fb.wad", "b.wad"},
      {"https://h.example/", "download.bin"},
      {"https://h.example", "download.bin"},
      {"https://h.example/%2E%20.", "download.bin"},
      {"not an address", "download.bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileName(c.address), c.name) << c.address;
    // Every address, even one that does not parse, gets a folder from its hash.
    EXPECT_EQ(CacheFolder("/cache", c.address), base::Join("/cache", Prefix(c.address)));
  }
  EXPECT_EQ(Prefix("https://h.example/").size(), 16u);
}

TEST(ResolveTest, Addresses) {
  // Resolve uses neither the client nor the confirmer, so null pointers and an empty downloads
  // folder are enough.
  Source source(nullptr, nullptr, "");
  struct Case {
    std::string input;
    std::string display;  // empty: no match
    std::string id;
    std::string hint;  // the catalog name is made from it
  } cases[] = {
      {"  https://h.example/wads/foo%20bar.zip\n", "foo bar.zip",
       "https://h.example/wads/foo%20bar.zip", "https://h.example/wads/foo bar.zip"},
      {"http://h.example/wa\\ds\\/x.wad\\", "x.wad", "http://h.example/wads/x.wad",
       "http://h.example/wads/x.wad"},
      {"https://h.example/wads/", "wads", "https://h.example/wads/", "https://h.example/wads/"},
      {"https://h.example/", "/", "https://h.example/", "https://h.example/"},
      // A query stays in the hint, so that two downloads of one script are two WADs.
      {"https://h.example/get.php?file=web%20map.zip", "get.php",
       "https://h.example/get.php?file=web%20map.zip",
       "https://h.example/get.php?file=web map.zip"},
      {"ftp://h.example/x.wad", "", "", ""},
      {"h.example/x.wad", "", "", ""},
      {"C:\\wads\\x.wad", "", "", ""},
      {"https://h ex/x.wad", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = source.Resolve(base::Background(), c.input);
    ASSERT_TRUE(got) << got.error().Message();
    if (c.display.empty()) {
      EXPECT_TRUE(got->empty());
      continue;
    }
    ASSERT_EQ(got->size(), 1u);
    // The three fields after id stay at their empty and zero values for this source.
    EXPECT_EQ((*got)[0], (Match{c.display, c.hint, c.id, "", "", 0}));
  }
}

class FetchTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so tmp_ exists before cache_ uses its path, and
  // confirm_ and cache_ exist before source_ takes them.
  FetchTest()
      : cache_(base::Join(tmp_.path(), "cache", "downloads")),
        confirm_(std::make_shared<RecordingConfirmer>()),
        source_(sys::NewCurlClient(), confirm_, cache_) {
    // The handler reads body_ when each request arrives, so a test can change body_ between
    // fetches and see the new content served.
    srv_.server().Get("/wads/mod.zip", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(body_, "application/zip");
    });
    srv_.server().Get("/missing.zip", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = 404;
    });
    srv_.server().Get("/short.zip", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      // Announces 100000 bytes but sends only 5000, so the client receives a truncated transfer
      // and the fetch must fail.
      res.set_content_provider(100000, "application/zip",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 std::string part(5000, 'p');
                                 sink.write(part.data(), part.size());
                                 return false;  // the server closes early
                               });
    });
    srv_.Start();
  }

  base::Result<FetchResult> Fetch(const std::string& address) {
    Match m;
    m.id = address;
    return source_.Fetch(base::Background(), m);
  }

  TempDir tmp_;
  LoopbackServer srv_;
  std::string cache_;
  std::shared_ptr<RecordingConfirmer> confirm_;
  Source source_;
  std::string body_ = "PK zip body";
  // Atomic, because the handlers run on the server's threads while the test reads the count.
  std::atomic<int> requests_{0};
};

TEST_F(FetchTest, DownloadsIntoTheCacheAfterConfirmation) {
  // Backslashes typed into the address are gone by the time it is fetched.
  auto matches = source_.Resolve(base::Background(), srv_.URL("/wa\\ds/mod.zip"));
  ASSERT_TRUE(matches);
  ASSERT_EQ(matches->size(), 1u);
  std::string address = srv_.URL("/wads/mod.zip");
  ASSERT_EQ((*matches)[0].id, address);

  auto got = source_.Fetch(base::Background(), (*matches)[0]);
  ASSERT_TRUE(got) << got.error().Message();
  // The file keeps its own name, in a folder of the address; the question names the file.
  std::string stored = Prefix(address) + "/mod.zip";
  EXPECT_EQ(*got, (FetchResult{base::Join(cache_, stored), address, "http"}));
  EXPECT_EQ(tmp_.Read("cache/downloads/" + stored), body_);
  // The confirmer saw the full address and the sanitized file name, with size 0.
  EXPECT_EQ(confirm_->asked(), (std::vector<RecordingConfirmer::Asked>{{address, "mod.zip", 0}}));

  // Every fetch downloads again.
  body_ = "a newer body";
  // A second fetch downloads again and replaces the file; the folder listings then show no
  // leftover temporary files beside it.
  ASSERT_TRUE(Fetch(address));
  EXPECT_EQ(tmp_.Read("cache/downloads/" + stored), "a newer body");
  EXPECT_EQ(requests_, 2);
  EXPECT_EQ(Names(cache_), std::vector<std::string>{Prefix(address)});
  EXPECT_EQ(Names(base::Join(cache_, Prefix(address))), std::vector<std::string>{"mod.zip"});

  // The same file from another address is stored apart, under the same name.
  std::string other = srv_.URL("/wads/mod.zip?mirror=2");
  auto again = Fetch(other);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->archive_path, base::Join(cache_, Prefix(other), "mod.zip"));
  EXPECT_EQ(tmp_.Read("cache/downloads/" + stored), "a newer body");
}

TEST_F(FetchTest, FailuresLeaveNothing) {
  // A complete earlier download of the address that then fails must survive the failure.
  std::string short_address = srv_.URL("/short.zip");
  const std::string earlier = Prefix(short_address) + "/short.zip";
  // Seeds a complete earlier download at the exact place the truncated fetch would write.
  tmp_.Write("cache/downloads/" + earlier, "earlier download");

  // A port nobody listens on: bind one, then let it go.
  std::string refused;
  {
    // The server stops at the end of the block, so its system-chosen port is expected to refuse
    // connections, without relying on a fixed port number.
    LoopbackServer gone;
    gone.Start();
    refused = gone.URL("/x.zip");
  }

  struct Case {
    std::string address;
    std::string want;  // the message, or its beginning when it ends in "…"
    bool declined = false;
  } cases[] = {
      {srv_.URL("/missing.zip"), "http.Fetch: HTTP 404"},
      {short_address, "…"},
      {srv_.URL("/wads/mod.zip"), "download declined: host not trusted", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    int before = requests_;
    // Each case sets whether the confirmer refuses, so the decline case and the network cases
    // share one loop.
    confirm_->decline = [&](const std::string&) { return c.declined; };
    auto got = Fetch(c.address);
    ASSERT_FALSE(got);
    if (c.want == "…") {
      // The truncation message comes from the HTTP client, so only its presence is checked.
      EXPECT_FALSE(got.error().Message().empty());
    } else {
      EXPECT_EQ(got.error().Message(), c.want);
    }
    EXPECT_EQ(got.error().Is(download::ErrDeclined()), c.declined);
    // A declined download sends no request at all.
    EXPECT_EQ(requests_ - before, c.declined ? 0 : 1);
  }
  // The 404 fails in Get before SaveBody creates any folder, and the decline fails before any
  // request. Only the seeded folder remains, still holding just its earlier file.
  EXPECT_EQ(Names(cache_), std::vector<std::string>{Prefix(short_address)});
  EXPECT_EQ(Names(base::Join(cache_, Prefix(short_address))),
            std::vector<std::string>{"short.zip"});
  EXPECT_EQ(tmp_.Read("cache/downloads/" + earlier), "earlier download");

  // Clears the decline rule before the transport case.
  confirm_->decline = nullptr;
  auto transport = Fetch(refused);
  ASSERT_FALSE(transport);
  // rfind with position 0 tests that the message starts with the "http.Fetch: " prefix.
  EXPECT_EQ(transport.error().Message().rfind("http.Fetch: ", 0), 0u)
      << transport.error().Message();
}

TEST_F(FetchTest, TwoFetchesOfOneAddressDoNotMix) {
  // Both answers start only once both requests are in, so the two downloads overlap.
  LoopbackServer srv;
  std::atomic<int> arrived{0};
  const std::string a(200000, 'a'), b(200000, 'b');
  srv.server().Get("/same.wad", [&](const httplib::Request& req, httplib::Response& res) {
    ++arrived;
    // Waits up to 500 × 10 ms = 5 s for the second request, then answers anyway, so a lost request
    // cannot hang the test.
    for (int i = 0; i < 500 && arrived < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Each body is one letter repeated, so a file that mixes both bodies is easy to detect.
    res.set_content(req.get_header_value("X-Which") == "a" ? a : b, "application/octet-stream");
  });
  srv.Start();
  // Tells the two requests apart by a header the client adds.
  class Tagging : public sys::HTTPClient {
   public:
    explicit Tagging(std::string tag) : tag_(std::move(tag)) {}
    base::Result<sys::HTTPResponse> Do(const sys::HTTPRequest& request) override {
      // The request arrives as const, so the header goes on a copy.
      sys::HTTPRequest r = request;
      r.SetHeader("X-Which", tag_);
      return inner_.Do(r);
    }

   private:
    std::string tag_;
    sys::CurlClient inner_;
  };
  // Two sources share one downloads folder and one confirmer, and differ only in the header their
  // clients add.
  Source first(std::make_shared<Tagging>("a"), confirm_, cache_);
  Source second(std::make_shared<Tagging>("b"), confirm_, cache_);
  Match m;
  m.id = srv.URL("/same.wad");
  base::Result<FetchResult> r1, r2;
  std::thread t([&] { r1 = first.Fetch(base::Background(), m); });
  r2 = second.Fetch(base::Background(), m);
  t.join();
  ASSERT_TRUE(r1) << r1.error().Message();
  ASSERT_TRUE(r2) << r2.error().Message();
  std::string got = tmp_.Read("cache/downloads/" + Prefix(m.id) + "/same.wad");
  // Either body may win the rename, but the file must be one of them whole.
  EXPECT_TRUE(got == a || got == b) << "the file mixes both bodies";
  // Neither pending file survives beside the committed one.
  EXPECT_EQ(Names(base::Join(cache_, Prefix(m.id))), std::vector<std::string>{"same.wad"});
}

}  // namespace
}  // namespace wadwick::wads::source::http
