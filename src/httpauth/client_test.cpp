#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "config/config.h"
#include "httpauth/httpauth.h"
#include "sys/curl_client.h"
#include "sys/secrets.h"
#include "testsupport/httpserver.h"
#include "testsupport/tempdir.h"

namespace wadwick::httpauth {
namespace {

using std::chrono::milliseconds;
using sys::HTTPRequest;
using sys::HTTPResponse;
using testsupport::LoopbackServer;
using testsupport::TempDir;

// The Basic headers of "alice:right" and "alice:wrong".
constexpr const char* kRight = "Basic YWxpY2U6cmlnaHQ=";
constexpr const char* kWrong = "Basic YWxpY2U6d3Jvbmc=";

// Answers from a script; an exhausted script cancels. Records what it was asked.
class ScriptedPrompter : public Prompter {
 public:
  explicit ScriptedPrompter(std::vector<PromptAnswer> answers)
      : answers_(answers.begin(), answers.end()) {}

  base::Result<PromptAnswer> Prompt(const base::Context& ctx, const std::string& host,
                                    const std::string& known_user) override {
    std::lock_guard<std::mutex> lock(mu_);
    asks.push_back({host, known_user});
    had_deadline = had_deadline || ctx.Deadline().has_value();
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (answers_.empty()) return PromptAnswer{};
    PromptAnswer a = answers_.front();
    answers_.pop_front();
    return a;
  }

  struct Ask {
    std::string host, known_user;
  };
  std::vector<Ask> asks;
  bool had_deadline = false;
  milliseconds delay{0};

 private:
  std::mutex mu_;
  std::deque<PromptAnswer> answers_;
};

PromptAnswer Answer(const std::string& user, const std::string& password) {
  return PromptAnswer{user, password, true};
}
const PromptAnswer kCancel{};

std::string Body(HTTPResponse& resp) {
  auto all = base::ReadAll(*resp.body);
  return all ? *all : "read error: " + all.error().Message();
}

// A service that accepts alice:right and challenges everything else.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A set-up installation: only there is the signed-in user name kept.
    config_path_ = dir_.Write("config.toml", "schema_version = 1\n");
    store_ = NewStore(base::OSFileSystemPtr(), config_path_, secrets_);
    srv_.server().Get("/svc", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      std::string auth = req.get_header_value("Authorization");
      seen_.push_back(auth);
      if (auth == kRight) {
        if (stall_.count() > 0) std::this_thread::sleep_for(stall_);
        res.status = ok_status_;
        res.set_content("welcome", "text/plain");
        return;
      }
      res.status = 401;
      res.set_header("WWW-Authenticate", challenge_);
      res.set_content("who are you", "text/plain");
    });
    srv_.server().Get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(req.get_header_value("Authorization"));
      res.set_redirect(redirect_to_);
    });
    srv_.Start();
    client_.inner = sys::NewCurlClient();
    client_.auth_host = HostOf(srv_.URL());
    client_.store = store_;
    client_.max_attempts = 3;
  }

  void UsePrompter(std::shared_ptr<ScriptedPrompter> p) { client_.prompter = std::move(p); }
  void StoreEntry(const std::string& user, const std::string& password) {
    ASSERT_TRUE(secrets_->Write(CredTarget(client_.auth_host), sys::Secret{user, password}));
  }
  void SetConfigUser(const std::string& user) {
    config::Config c = config::Defaults();
    c.update_username = user;
    ASSERT_TRUE(config::Save(base::OSFileSystem(), config_path_, c));
  }
  std::string ConfigUser() {
    auto c = config::Load(base::OSFileSystem(), config_path_);
    return c ? c->update_username : "load failed";
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  base::Result<HTTPResponse> Get(base::Context ctx = base::Background()) {
    HTTPRequest req;
    req.url = srv_.URL("/svc");
    req.context = std::move(ctx);
    return client_.Do(req);
  }

  TempDir dir_;
  std::string config_path_;
  std::shared_ptr<sys::MemorySecretStore> secrets_ = std::make_shared<sys::MemorySecretStore>();
  std::shared_ptr<Store> store_;
  LoopbackServer srv_;
  Client client_;

  std::mutex mu_;
  std::vector<std::string> seen_;
  int ok_status_ = 200;
  std::string challenge_ = "Basic realm=\"wadwick\"";
  milliseconds stall_{0};
  std::string redirect_to_;
};

// The stored entry's own user name goes with its password, whatever config.toml names.
TEST_F(SignInTest, StoredCredentialsAreSentFirst) {
  StoreEntry("alice", "right");
  SetConfigUser("bob");
  auto prompter = std::make_shared<ScriptedPrompter>(std::vector<PromptAnswer>{});
  UsePrompter(prompter);
  auto resp = Get();
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status_code, 200);
  EXPECT_EQ(Body(*resp), "welcome");
  EXPECT_EQ(Seen(), (std::vector<std::string>{kRight}));
  EXPECT_TRUE(prompter->asks.empty());
}

TEST_F(SignInTest, RefusedStoredPairLeadsToASignInThatIsSaved) {
  StoreEntry("alice", "wrong");
  SetConfigUser("alice");
  auto prompter = std::make_shared<ScriptedPrompter>(
      std::vector<PromptAnswer>{Answer("alice", "wrong"), Answer("alice", "right")});
  UsePrompter(prompter);
  auto resp = Get();
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status_code, 200);
  EXPECT_EQ(Body(*resp), "welcome");
  EXPECT_EQ(Seen(), (std::vector<std::string>{kWrong, kWrong, kRight}));
  ASSERT_EQ(prompter->asks.size(), 2u);
  EXPECT_EQ(prompter->asks[0].host, client_.auth_host);
  EXPECT_EQ(prompter->asks[0].known_user, "alice");
  EXPECT_EQ(secrets_->Entries().at(CredTarget(client_.auth_host)), (sys::Secret{"alice", "right"}));
  EXPECT_EQ(ConfigUser(), "alice");
}

TEST_F(SignInTest, ServerErrorAfterSignInStillSaves) {
  ok_status_ = 500;
  UsePrompter(
      std::make_shared<ScriptedPrompter>(std::vector<PromptAnswer>{Answer("alice", "right")}));
  auto resp = Get();
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status_code, 500);
  EXPECT_EQ(secrets_->Entries().at(CredTarget(client_.auth_host)), (sys::Secret{"alice", "right"}));
  EXPECT_EQ(ConfigUser(), "alice");
}

TEST_F(SignInTest, SignInsThatEndWithoutSuccess) {
  struct Case {
    std::string name;
    std::vector<PromptAnswer> answers;
    int max_attempts;
    const base::Error* want;
    std::size_t want_asks;
  } cases[] = {
      {"cancel at the second prompt",
       {Answer("alice", "wrong"), kCancel, Answer("alice", "right")},
       3,
       &ErrAuthCanceled(),
       2},
      {"three refusals",
       {Answer("alice", "wrong"), Answer("alice", "wrong"), Answer("alice", "wrong"),
        Answer("alice", "right")},
       3,
       &ErrAuthFailed(),
       3},
      {"zero attempts count as one",
       {Answer("alice", "wrong"), Answer("alice", "right")},
       0,
       &ErrAuthFailed(),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prompter = std::make_shared<ScriptedPrompter>(c.answers);
    UsePrompter(prompter);
    client_.max_attempts = c.max_attempts;
    auto resp = Get();
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().Is(*c.want));
    EXPECT_EQ(resp.error().Message(), c.want->Message());
    EXPECT_EQ(prompter->asks.size(), c.want_asks);
    EXPECT_TRUE(secrets_->Entries().empty());
  }
}

TEST_F(SignInTest, ChallengesThatAreReturnedAsTheyAre) {
  struct Case {
    std::string name, challenge;
    bool with_prompter;
  } cases[] = {
      {"Digest", "Digest realm=\"wadwick\", nonce=\"abc\"", true},
      {"no challenge", "", true},
      {"Basic without a prompter", "Basic realm=\"wadwick\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    challenge_ = c.challenge;
    auto prompter =
        std::make_shared<ScriptedPrompter>(std::vector<PromptAnswer>{Answer("alice", "right")});
    client_.prompter = c.with_prompter ? prompter : nullptr;
    auto resp = Get();
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status_code, 401);
    EXPECT_EQ(Body(*resp), "who are you");
    EXPECT_TRUE(prompter->asks.empty());
  }
}

// The service moved to another port: the request that follows the redirect carries no
// credentials, and that server's challenge is not answered with a dialog.
TEST_F(SignInTest, RedirectToAnotherPortCarriesNoCredentials) {
  LoopbackServer other;
  std::string other_auth = "unset";
  other.server().Get("/elsewhere", [&](const httplib::Request& req, httplib::Response& res) {
    other_auth = req.get_header_value("Authorization");
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"other\"");
  });
  other.Start();
  {
    std::lock_guard<std::mutex> lock(mu_);
    redirect_to_ = other.URL("/elsewhere");
  }
  StoreEntry("alice", "right");
  auto prompter =
      std::make_shared<ScriptedPrompter>(std::vector<PromptAnswer>{Answer("alice", "right")});
  UsePrompter(prompter);

  HTTPRequest req;
  req.url = srv_.URL("/moved");
  auto resp = client_.Do(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status_code, 401);
  EXPECT_EQ(Seen(), (std::vector<std::string>{kRight}));
  EXPECT_EQ(other_auth, "");
  EXPECT_TRUE(prompter->asks.empty());
}

// A slow dialog does not use up the request's limit, but each sending after it still has one.
TEST_F(SignInTest, PromptTimeDoesNotCountAgainstTheDeadline) {
  auto prompter = std::make_shared<ScriptedPrompter>(
      std::vector<PromptAnswer>{Answer("alice", "right"), Answer("alice", "right")});
  prompter->delay = milliseconds(600);
  UsePrompter(prompter);
  {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), milliseconds(300));
    auto resp = Get(ctx);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status_code, 200);
    EXPECT_EQ(Body(*resp), "welcome");
    EXPECT_FALSE(prompter->had_deadline);
    cancel();
  }
  ASSERT_TRUE(store_->Delete(client_.auth_host));
  stall_ = milliseconds(1000);
  {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), milliseconds(300));
    auto resp = Get(ctx);
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().Is(base::ErrDeadlineExceeded())) << resp.error().Message();
    cancel();
  }
}

// A stand-in transport: answers every request with `status` and a Basic challenge, and keeps
// what it was sent, streamed bodies read out.
class FakeHTTP : public sys::HTTPClient {
 public:
  struct Sent {
    std::string url, authorization, body;
  };
  base::Result<HTTPResponse> Do(const HTTPRequest& request) override {
    Sent s{request.url, request.Header("Authorization"), request.body.value_or("")};
    if (request.body_stream) {
      auto all = base::ReadAll(*request.body_stream);
      s.body = all ? *all : "unreadable";
    }
    sent.push_back(s);
    HTTPResponse resp;
    resp.status_code = sent.size() > 1 ? 200 : 401;
    resp.url = request.url;
    resp.headers = {{"WWW-Authenticate", "Basic realm=\"x\""}};
    resp.body = std::make_unique<base::StringReader>("");
    return resp;
  }
  std::vector<Sent> sent;
};

TEST(ClientTest, CredentialsGoOnlyToTheServiceOverASafeConnection) {
  struct Case {
    std::string url, auth_host;
    bool signs_in;
  } cases[] = {
      {"https://svc.example/list", "svc.example", true},
      {"https://svc.example:8443/list", "svc.example", false},
      {"https://svc.example:8443/list", "svc.example:8443", true},
      {"https://other.example/list", "svc.example", false},
      {"http://svc.example/list", "svc.example", false},
      {"http://localhost:8080/list", "localhost:8080", true},
      {"http://[::1]:8080/list", "[::1]:8080", true},
      {"http://127.0.0.1/list", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " for " + c.auth_host);
    TempDir dir;
    auto fake = std::make_shared<FakeHTTP>();
    auto prompter = std::make_shared<ScriptedPrompter>(std::vector<PromptAnswer>{Answer("u", "p")});
    auto store = NewConfigStore(base::OSFileSystemPtr(), dir.Sub("config.toml"));
    store->SetPassword(c.auth_host, "alice", "right");
    Client client;
    client.inner = fake;
    client.auth_host = c.auth_host;
    client.store = store;
    client.prompter = prompter;
    HTTPRequest req;
    req.url = c.url;
    auto resp = client.Do(req);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status_code, c.signs_in ? 200 : 401);
    ASSERT_FALSE(fake->sent.empty());
    EXPECT_EQ(fake->sent[0].authorization, c.signs_in ? kRight : "");
    EXPECT_EQ(prompter->asks.size(), c.signs_in ? 1u : 0u);
  }
}

TEST(ClientTest, RequestBodiesOnASecondSending) {
  auto stream = [](const std::string& text) { return std::make_shared<base::StringReader>(text); };
  const base::Error factory_failed = base::Error::New("spool file vanished");
  struct Case {
    std::string name;
    std::function<void(HTTPRequest&)> body;
    const base::Error* want_error;  // null: the second sending carries "payload"
    std::size_t want_asks;
  } cases[] = {
      {"a body held in memory", [](HTTPRequest& r) { r.body = "payload"; }, nullptr, 1},
      {"a stream with a factory",
       [&](HTTPRequest& r) {
         r.body_stream = stream("payload");
         r.make_body = []() -> base::Result<std::unique_ptr<base::Reader>> {
           return std::make_unique<base::StringReader>("payload");
         };
       },
       nullptr, 1},
      {"a stream without one", [&](HTTPRequest& r) { r.body_stream = stream("payload"); },
       &ErrNonRewindableBody(), 0},
      {"a factory that fails",
       [&](HTTPRequest& r) {
         r.body_stream = stream("payload");
         r.make_body = [&]() -> base::Result<std::unique_ptr<base::Reader>> {
           return base::Fail(factory_failed);
         };
       },
       &factory_failed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto fake = std::make_shared<FakeHTTP>();
    auto prompter =
        std::make_shared<ScriptedPrompter>(std::vector<PromptAnswer>{Answer("alice", "right")});
    Client client;
    client.inner = fake;
    client.auth_host = "svc.example";
    client.store = NewConfigStore(base::OSFileSystemPtr(), dir.Sub("config.toml"));
    client.prompter = prompter;
    HTTPRequest req;
    req.method = "POST";
    req.url = "https://svc.example/upload";
    c.body(req);
    auto resp = client.Do(req);
    EXPECT_EQ(prompter->asks.size(), c.want_asks);
    if (c.want_error != nullptr) {
      ASSERT_FALSE(resp);
      EXPECT_TRUE(resp.error().Is(*c.want_error));
      EXPECT_EQ(fake->sent.size(), 1u);
      continue;
    }
    ASSERT_TRUE(resp) << resp.error().Message();
    ASSERT_EQ(fake->sent.size(), 2u);
    EXPECT_EQ(fake->sent[1].body, "payload");
    EXPECT_EQ(fake->sent[1].authorization, kRight);
  }
}

TEST(ClientTest, HostOf) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://service.wadwick.net/api/v1/wads", "service.wadwick.net"},
      {"https://service.wadwick.net:8443/api", "service.wadwick.net:8443"},
      {"http://127.0.0.1:5000", "127.0.0.1:5000"},
      {"http://[::1]:8080/x", "[::1]:8080"},
      {"https://user:pw@host.example/x", "host.example"},
      {"not an address", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HostOf(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace wadwick::httpauth
