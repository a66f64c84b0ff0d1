/*
 * Tests the libcurl client against loopback servers, plus the two address checks that run without
 * a network. Each test registers its routes on a LoopbackServer, calls Start, and only then sends
 * requests through a CurlClient. It checks what the server saw, from echoed headers or hit
 * counters, and what the caller got: status, headers, final address, body or error message.
 * Handlers that must stall wait on atomic flags. The test sets each flag before it ends, so the
 * server's shutdown does not wait out a stalled handler.
 */
#include "sys/curl_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/context.h"
#include "base/io.h"
#include "base/strfmt.h"
#include "testsupport/httpserver.h"
#include "testsupport/tempdir.h"

namespace wadwick::sys {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testsupport::LoopbackServer;

// Waits until `flag` is set or `limit` passed; handlers use it to stall without hanging the
// server's shutdown.
bool WaitFlag(const std::atomic<bool>& flag, milliseconds limit = milliseconds(5000)) {
  // Polls every 2 ms instead of blocking on a condition, so the only cost of a flag that is never
  // set is the limit, 5 s by default.
  auto until = steady_clock::now() + limit;
  while (!flag.load() && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(2));
  return flag.load();
}

// A plain GET: every other field of the request keeps its default, which the tests rely on for
// method, headers and timeout.
HTTPRequest Get(const std::string& url) {
  HTTPRequest r;
  r.url = url;
  return r;
}

// On a read error the expectation fails but the test goes on with an empty string, so later checks
// report too instead of the test stopping here.
std::string Body(HTTPResponse& resp) {
  auto all = base::ReadAll(*resp.body);
  EXPECT_TRUE(all.has_value()) << all.error().Message();
  return all ? *all : "";
}

// The request headers as the server saw them, one "name=value" per line, for the headers a
// test asks about.
void EchoHeaders(httplib::Server& s) {
  // get_header_value gives "" for a missing header, so a line such as "Authorization=" means the
  // server did not receive that header at all.
  s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    std::string out;
    // Only these four names are echoed; a header outside this list cannot be checked through
    // /echo.
    for (const char* name : {"User-Agent", "X-Test", "Authorization", "Accept-Encoding"}) {
      out += std::string(name) + "=" + req.get_header_value(name) + "\n";
    }
    res.set_header("X-Reply", "yes");
    res.set_content(out, "text/plain");
  });
}

// One server serves an echo route, a POST route that answers "method:body:content type", and a
// route answering 404.
TEST(CurlClientTest, RequestsAndResponses) {
  LoopbackServer srv;
  EchoHeaders(srv.server());
  srv.server().Post("/post", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + ":" + req.body + ":" + req.get_header_value("Content-Type"),
                    "text/plain");
  });
  srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  srv.Start();
  CurlClient client;

  {  // default User-Agent, a header of the caller's, response headers and status
    // The status line is expected as code plus reason phrase ("200 OK"), and the header lookup is
    // expected to ignore letter case ("x-reply" finds "X-Reply").
    HTTPRequest req = Get(srv.URL("/echo"));
    req.SetHeader("X-Test", "one");
    auto resp = client.Do(req);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status_code, 200);
    EXPECT_EQ(resp->status, "200 OK");
    EXPECT_EQ(resp->Header("x-reply"), "yes");
    EXPECT_EQ(resp->url, srv.URL("/echo"));
    std::string body = Body(*resp);
    EXPECT_NE(body.find("User-Agent=" + DefaultUserAgent() + "\n"), std::string::npos) << body;
    EXPECT_NE(body.find("X-Test=one\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Authorization=\n"), std::string::npos) << body;
  }
  {  // a request's User-Agent replaces the default; a repeated header sends the last value
    HTTPRequest req = Get(srv.URL("/echo"));
    // "X-Test" and "x-test" count as one header, so of the two only "b", the later one, reaches
    // the server.
    req.headers = {{"User-Agent", "probe/1"}, {"X-Test", "a"}, {"x-test", "b"}};
    auto resp = client.Do(req);
    ASSERT_TRUE(resp) << resp.error().Message();
    std::string body = Body(*resp);
    EXPECT_NE(body.find("User-Agent=probe/1\n"), std::string::npos) << body;
    EXPECT_NE(body.find("X-Test=b\n"), std::string::npos) << body;
  }
  {  // a body is sent, and the same request can be sent again
    HTTPRequest req = Get(srv.URL("/post"));
    req.method = "POST";
    req.body = "payload";
    // Sending the same request twice shows that Do leaves the request's body in place for a second
    // call.
    for (int i = 0; i < 2; ++i) {
      auto resp = client.Do(req);
      ASSERT_TRUE(resp) << resp.error().Message();
      EXPECT_EQ(Body(*resp), "POST:payload:");
    }
  }
  {  // a streamed body is sent whole; a failing stream fails the request with its error
    HTTPRequest req = Get(srv.URL("/post"));
    req.method = "POST";
    // 100000 bytes is more than one read buffer usually holds, so the client has to read the
    // stream in several passes and send them all.
    req.body_stream = std::make_shared<base::StringReader>(std::string(100000, 'z'));
    auto resp = client.Do(req);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(Body(*resp), "POST:" + std::string(100000, 'z') + ":");

    struct Broken : base::Reader {
      base::Result<std::size_t> Read(char*, std::size_t) override {
        return base::Fail(base::Error::New("disk gone"));
      }
    };
    req.body_stream = std::make_shared<Broken>();
    auto failed = client.Do(req);
    // Do fails, and its message wraps the reader's own error text under "read request body".
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().Message().find("read request body: disk gone"), std::string::npos)
        << failed.error().Message();
  }
  {  // an error status is a response, with the reason phrase
    // A 404 is a normal response with a body, not an error from Do.
    auto resp = client.Do(Get(srv.URL("/missing")));
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status_code, 404);
    EXPECT_EQ(resp->status, "404 Not Found");
    EXPECT_EQ(Body(*resp), "nope");
  }
}

TEST(CurlClientTest, GzipIsDecoded) {
  LoopbackServer srv;
  std::string text(20000, 'a');
  // The handler copies the request's Accept-Encoding into X-Accept, which shows that the client
  // offered gzip.
  srv.server().Get("/text", [&](const httplib::Request& req, httplib::Response& res) {
    // cpp-httplib compresses a text body for a client that accepts gzip.
    res.set_header("X-Accept", req.get_header_value("Accept-Encoding"));
    res.set_content(text, "text/plain");
  });
  srv.Start();
  CurlClient client;
  auto resp = client.Do(Get(srv.URL("/text")));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_NE(resp->Header("X-Accept").find("gzip"), std::string::npos);
  // The response is expected to carry no Content-Encoding while the body equals the 20000-byte
  // plain text, so the client has already decoded the gzip.
  EXPECT_EQ(resp->Header("Content-Encoding"), "");
  EXPECT_EQ(Body(*resp), text);
}

TEST(ParseURLTest, Parts) {
  struct Case {
    std::string url, scheme, host, port, path;
  } cases[] = {
      {"HTTPS://Host.Example:8443/wads/foo%20bar.zip?x=1#top", "https", "Host.Example", "8443",
       "/wads/foo bar.zip"},
      {"http://[::1]/a%2Fb", "http", "::1", "", "/a/b"},
      {"http://h.example", "http", "h.example", "", "/"},
      // An escaped NUL is not decoded into the path.
      {"http://h.example/a%00b", "http", "h.example", "", ""},
  };
  // The expected fields show the rules at work: the scheme is lower-cased, the host keeps its case
  // and loses the IPv6 brackets, "%2F" decodes to "/", an empty path becomes "/", and query and
  // fragment are dropped.
  for (const auto& c : cases) {
    auto got = ParseURL(c.url);
    ASSERT_TRUE(got) << c.url << ": " << got.error().Message();
    EXPECT_EQ(got->scheme, c.scheme) << c.url;
    EXPECT_EQ(got->host, c.host) << c.url;
    EXPECT_EQ(got->port, c.port) << c.url;
    EXPECT_EQ(got->path, c.path) << c.url;
  }
  // A space inside the host cannot be parsed, so here ParseURL itself returns an error.
  EXPECT_FALSE(ParseURL("http://h ex/"));
}

TEST(IsWebAddressTest, HttpOrHttpsWithAHostInThePlainForm) {
  const std::pair<const char*, bool> cases[] = {
      {"https://doomwiki.org/wiki/X", true},
      {"HTTP://example.com/a&b", true},
      {"http://[::1]:8080/x", true},
      {"https:///host/x", false},  // the parser would take "host" for the host
      {"https:/host/x", false},
      {"https:\\\\host/x", false},
      {"https://", false},
      {"http://h ex/", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/x", false},
      {"javascript:alert(1)", false},
      {"doomwiki.org/wiki/X", false},
      {"", false},
  };
  // Refused cases include forms with a third slash, a single slash or backslashes. These are
  // addresses the client's parser might still resolve to a host, so refusing them keeps what is
  // offered as a link and what is opened the same.
  for (const auto& [address, want] : cases) EXPECT_EQ(IsWebAddress(address), want) << address;
}

TEST(CurlClientTest, Redirects) {
  LoopbackServer other;
  EchoHeaders(other.server());
  other.Start();
  LoopbackServer srv;
  EchoHeaders(srv.server());
  testsupport::TempDir dir;
  // The file is written only so the test can later check that its contents never appear in any
  // error message.
  std::string secret = dir.Write("secret.txt", "local secret");
  srv.server().Get(
      "/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
  srv.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.URL("/echo"));
  });
  srv.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file://" + secret);
  });
  // Each /loop/N sends one redirect to /loop/N-1, and /loop/0 sends one to /echo. So /loop/9 takes
  // 9 + 1 = 10 redirects and /loop/10 takes 11.
  srv.server().Get(R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    res.set_redirect(n == 0 ? "/echo" : "/loop/" + std::to_string(n - 1));
  });
  srv.Start();
  CurlClient client;

  struct Case {
    std::string name, path;
    bool basic;      // credentials through basic_auth, else an Authorization header
    bool want_auth;  // whether the final server sees them
    std::string want_url;
  } cases[] = {
      {"same host keeps the header", "/same", false, true, srv.URL("/echo")},
      {"same host keeps basic", "/same", true, true, srv.URL("/echo")},
      {"other host drops the header", "/away", false, false, other.URL("/echo")},
      {"other host drops basic", "/away", true, false, other.URL("/echo")},
      {"ten redirects are followed", "/loop/9", false, true, srv.URL("/echo")},
  };
  // Credentials go through basic_auth or an Authorization header; in either case they must reach
  // the final server only when it is the same host.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest req = Get(srv.URL(c.path));
    if (c.basic) {
      req.basic_auth = BasicAuth{"user", "pass"};
    } else {
      req.SetHeader("Authorization", "Bearer token");
    }
    auto resp = client.Do(req);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status_code, 200);
    EXPECT_EQ(resp->url, c.want_url);
    std::string body = Body(*resp);
    // "Authorization=" followed by a newline means the header was absent, so saw is true only when
    // the final server received some value.
    bool saw = body.find("Authorization=\n") == std::string::npos;
    EXPECT_EQ(saw, c.want_auth) << body;
    if (c.want_auth && c.basic) {
      // With basic_auth the server should see the Basic form of "user" and "pass", not only some
      // Authorization value.
      EXPECT_NE(body.find("Authorization=Basic dXNlcjpwYXNz\n"), std::string::npos) << body;
    }
  }

  // Eleven redirects are one over the limit of 10; the error names the starting address.
  auto too_many = client.Do(Get(srv.URL("/loop/10")));
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().Message().find(srv.URL("/loop/10")), std::string::npos);

  // Neither an address nor a redirect may read a local file.
  for (const std::string& url :
       {"file://" + secret, srv.URL("/file"), std::string("ftp://127.0.0.1/x")}) {
    SCOPED_TRACE(url);
    auto resp = client.Do(Get(url));
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Message().find("local secret"), std::string::npos);
  }
  auto direct = client.Do(Get("file://" + secret));
  ASSERT_FALSE(direct);
  // The exact message format is method, quoted address, then the reason naming the scheme.
  EXPECT_EQ(direct.error().Message(),
            "GET " + base::Quote("file://" + secret) + ": unsupported protocol scheme \"file\"");
}

TEST(CurlClientTest, HTTPSVerifiesThePeer) {
#ifdef _WIN32
  GTEST_SKIP() << "the loopback HTTPS server is built on OpenSSL's TLS, which the Windows build "
                  "does not have (its libcurl uses Schannel)";
#else
  testsupport::TempDir dir;
  auto tls = testsupport::MakeTLSFiles(dir.path());
  // The server uses a freshly made certificate whose authority only tls.cert holds.
  LoopbackServer srv(tls);
  srv.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  srv.Start();

  CurlOptions options;
  options.ca_file = tls.cert;
  CurlClient trusting(options);
  auto resp = trusting.Do(Get(srv.URL("/hello")));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(Body(*resp), "secure");

  // The system's trust store does not know the test's authority.
  CurlClient plain;
  // Without ca_file the client falls back on the system trust store, which does not know this
  // authority, so verification fails and Do returns an error.
  auto refused = plain.Do(Get(srv.URL("/hello")));
  EXPECT_FALSE(refused);
#endif
}

// Once on https, a redirect may not step down to http, anywhere in the chain; up is fine.
TEST(CurlClientTest, RedirectFromHTTPSToHTTPIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "the loopback HTTPS server is built on OpenSSL's TLS, which the Windows build "
                  "does not have (its libcurl uses Schannel)";
#else
  testsupport::TempDir dir;
  auto tls = testsupport::MakeTLSFiles(dir.path());
  LoopbackServer plain;
  LoopbackServer secure(tls);
  // plain_hits counts only requests to plain /file. A value of 0 at the end shows that a refused
  // redirect never reached the http server.
  std::atomic<int> plain_hits = 0;
  plain.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_hits;
    res.set_content("plain", "text/plain");
  });
  // /up on http redirects to https, the allowed direction. It is served by a separate route, so it
  // does not add to plain_hits.
  plain.server().Get("/up", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(secure.URL("/file"));
  });
  secure.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  secure.server().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.URL("/file"), 302);
  });
  // /hop goes https to https (allowed) and then to /down, so the refusal is expected at the second
  // step. The error still quotes the address the request started from.
  secure.server().Get("/hop", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/down", 301);
  });
  plain.Start();
  secure.Start();
  CurlOptions options;
  options.ca_file = tls.cert;
  CurlClient client(options);

  struct Case {
    std::string name, url;
    std::string want;  // the body, or the error
  };
  const Case cases[] = {
      {"https to http", secure.URL("/down"),
       "GET " + base::Quote(secure.URL("/down")) +
           ": redirect from https to http refused: " + plain.URL("/file")},
      {"https to https to http", secure.URL("/hop"),
       "GET " + base::Quote(secure.URL("/hop")) +
           ": redirect from https to http refused: " + plain.URL("/file")},
      {"http to https", plain.URL("/up"), "secure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = client.Do(Get(c.url));
    // One comparison covers both outcomes: the body when Do succeeds, the error message when it
    // fails.
    EXPECT_EQ(resp ? Body(*resp) : resp.error().Message(), c.want);
  }
  EXPECT_EQ(plain_hits.load(), 0);
#endif
}

TEST(CurlClientTest, LargeBodyStreamsIntact) {
  LoopbackServer srv;
  // 6 MiB plus 123 is no multiple of the 100000-byte server chunk or the 3000-byte read buffer, so
  // the last chunk and last read are short.
  const std::size_t size = 6 * 1024 * 1024 + 123;
  // byte_at(i) = (i*31 + i/4096) & 0xff. For example byte_at(1) = 31 and byte_at(4096) = 126977 &
  // 0xff = 1. Because of the i/4096 term, 4 KiB blocks differ from each other, so a block that was
  // dropped, repeated or shifted does not match.
  auto byte_at = [](std::size_t i) { return static_cast<char>((i * 31 + i / 4096) & 0xff); };
  srv.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               // The provider can ask for more than 100000 bytes at a time; each
                               // call writes at most 100000 of them.
                               std::string chunk(std::min<size_t>(length, 100000), '\0');
                               for (size_t i = 0; i < chunk.size(); ++i) {
                                 chunk[i] = byte_at(offset + i);
                               }
                               return sink.write(chunk.data(), chunk.size());
                             });
  });
  srv.Start();
  CurlClient client;
  auto resp = client.Do(Get(srv.URL("/big")));
  ASSERT_TRUE(resp) << resp.error().Message();
  // A reader much slower than the network, so the transfer has to wait for it.
  std::size_t got = 0;
  bool same = true;
  char buf[3000];
  // Reading in 3000-byte pieces, each checked against its offset, keeps the reader slower than the
  // network. The client then has to hold back the transfer instead of holding the whole 6 MiB.
  for (;;) {
    auto n = resp->body->Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().Message();
    if (*n == 0) break;
    // After the first mismatch the inner loop stops comparing, but got keeps counting so the total
    // length is still checked.
    for (std::size_t i = 0; i < *n && same; ++i) same = buf[i] == byte_at(got + i);
    got += *n;
  }
  EXPECT_EQ(got, size);
  EXPECT_TRUE(same);
}

TEST(CurlClientTest, TransportFailures) {
  LoopbackServer srv;
  std::atomic<bool> release{false};
  // The response declares 1000 bytes, sends 7, and the connection closes.
  srv.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               sink.write("partial", 7);
                               return false;  // the server gives up: the connection closes
                             });
  });
  srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    WaitFlag(release);
    res.set_content("late", "text/plain");
  });
  srv.Start();
  CurlClient client;

  auto resp = client.Do(Get(srv.URL("/short")));
  ASSERT_TRUE(resp) << resp.error().Message();
  // The headers arrived, so Do succeeds; the short body shows up only as a read error.
  EXPECT_FALSE(base::ReadAll(*resp->body));

  HTTPRequest slow = Get(srv.URL("/stall"));
  // A per-request timeout of 200 ms must end the stalled request well before the handler's own 5 s
  // wait.
  slow.timeout = milliseconds(200);
  auto start = steady_clock::now();
  EXPECT_FALSE(client.Do(slow));
  EXPECT_LT(steady_clock::now() - start, milliseconds(3000));
  // Set only after the timed-out request, so the stalled handler can finish and the server can
  // shut down.
  release = true;

  // A port nobody listens on: bind one, then let it go.
  int dead_port;
  {
    // The server is stopped and destroyed at the end of this scope, which frees its port, so
    // connecting to that port is expected to be refused.
    LoopbackServer gone;
    gone.Start();
    dead_port = gone.port();
  }
  auto refused = client.Do(Get("http://127.0.0.1:" + std::to_string(dead_port) + "/"));
  ASSERT_FALSE(refused);
  // rfind at position 0 tests that the message begins with the method and the quoted address.
  EXPECT_EQ(refused.error().Message().rfind("GET \"http://127.0.0.1:", 0), 0u)
      << refused.error().Message();
}

TEST(CurlClientTest, CancellationEndsTheRequestPromptly) {
  LoopbackServer srv;
  std::atomic<bool> release{false};
  std::atomic<bool> stream_ended{false};
  std::atomic<bool> endless_release{false};
  srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    WaitFlag(release);
    res.set_content("late", "text/plain");
  });
  // Sends one byte every 5 ms until release is set, so the body keeps arriving but never ends on
  // its own.
  srv.server().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t, httplib::DataSink& sink) {
                                       if (!sink.write("x", 1)) return false;
                                       std::this_thread::sleep_for(milliseconds(5));
                                       return !release.load();
                                     });
  });
  srv.server().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&](size_t, httplib::DataSink& sink) {
          std::string chunk(65536, 'z');
          // A write fails once the client has closed the connection; stream_ended then records
          // that the transfer stopped.
          if (!sink.write(chunk.data(), chunk.size()) || endless_release.load()) {
            stream_ended = true;
            return false;
          }
          return true;
        });
  });
  srv.Start();
  CurlClient client;

  {  // cancelled while waiting for the headers
    auto [ctx, cancel] = base::WithCancel(base::Background());
    HTTPRequest req = Get(srv.URL("/stall"));
    req.context = ctx;
    // The cancel function is copied into the thread by an init-capture, since a structured binding
    // cannot be captured directly before C++20.
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(milliseconds(100));
      cancel();
    });
    auto start = steady_clock::now();
    auto resp = client.Do(req);
    canceller.join();
    ASSERT_FALSE(resp);
    // Cancelling the context surfaces as ErrCanceled, not as a generic transport error, and well
    // within 1.5 s of the call.
    EXPECT_TRUE(resp.error().Is(base::ErrCanceled())) << resp.error().Message();
    EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
  }
  {  // cancelled while the body comes
    auto [ctx, cancel] = base::WithCancel(base::Background());
    HTTPRequest req = Get(srv.URL("/trickle"));
    req.context = ctx;
    // Here the headers arrive before the cancel, so Do succeeds and the cancellation has to end
    // the body read.
    auto resp = client.Do(req);
    ASSERT_TRUE(resp) << resp.error().Message();
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(milliseconds(100));
      cancel();
    });
    auto start = steady_clock::now();
    auto all = base::ReadAll(*resp->body);
    canceller.join();
    ASSERT_FALSE(all);
    EXPECT_TRUE(all.error().Is(base::ErrCanceled())) << all.error().Message();
    EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
  }
  {  // a deadline ends it the same way
    // Expiry of a context deadline surfaces as ErrDeadlineExceeded, which is kept distinct from
    // ErrCanceled.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), milliseconds(100));
    HTTPRequest req = Get(srv.URL("/stall"));
    req.context = ctx;
    auto resp = client.Do(req);
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().Is(base::ErrDeadlineExceeded())) << resp.error().Message();
    cancel();
  }
  // Releases both the /stall handler and the /trickle provider, which also checks release.
  release = true;  // let the stalled handlers finish

  {  // dropping the body ends an endless transfer
    auto resp = client.Do(Get(srv.URL("/endless")));
    ASSERT_TRUE(resp) << resp.error().Message();
    char buf[1000];
    ASSERT_TRUE(resp->body->Read(buf, sizeof buf));
    // Dropping the body after one read must close the transfer, or the endless provider would keep
    // writing.
    resp->body.reset();
    // WaitFlag returns true only if a write failed within 5 s, which shows that the connection was
    // closed.
    EXPECT_TRUE(WaitFlag(stream_ended));
    // Stops the provider anyway, so the server's shutdown cannot hang if the check above failed.
    endless_release = true;
  }
}

}  // namespace
}  // namespace wadwick::sys
