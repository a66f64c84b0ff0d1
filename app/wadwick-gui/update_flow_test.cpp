/*
 * Tests the update flows the way the program runs them: each flow runs on a std::async task while
 * the test thread plays the UI thread, answering boxes and running posted work. Fakes plug in
 * through UpdateSeams: a scripted Updater, a credential store that records deletions, an HTTP
 * client that counts requests, and boxes that record each text together with the status shown at
 * that moment, which proves the order of status changes and boxes. Table tests reuse one fixture,
 * so each case resets the state it reads.
 */
#include "update_flow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <filesystem>
#include <future>

#include "gui/fakes_for_test.h"
#include "shared/manifest/manifest.h"
#include "testing.h"
#include "testsupport/tempdir.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

using selfupdate::Action;

// Builds a scripted result; the fixed release time is the one that appears in the expected
// question text.
selfupdate::Result Found(Action action, std::string version = "v0.2.0") {
  return {action, std::move(version), "2026-11-30T12:00:00Z"};
}

// Answers Check and Update from a script and keeps what it was given.
class FakeUpdater : public Updater {
 public:
  // Records the call name, the options and the context's deadline under the mutex, since the flow
  // calls this from the background task, and returns the scripted `check`.
  base::Result<selfupdate::Result> Check(const base::Context& ctx,
                                         const selfupdate::Options& options) override {
    std::lock_guard lock(mu);
    calls.push_back("Check");
    seen.push_back(options);
    deadlines.push_back(ctx.Deadline());
    return check;
  }
  base::Result<selfupdate::Result> Update(const base::Context&,
                                          const selfupdate::Options& options) override {
    std::lock_guard lock(mu);
    calls.push_back("Update");
    seen.push_back(options);
    return update;
  }
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<selfupdate::Options> seen;
  std::vector<std::optional<base::Context::Clock::time_point>> deadlines;
  // By default the check reports v0.1.0 as current, matching seams_.version, so a flow stops after
  // Check unless a test scripts otherwise.
  base::Result<selfupdate::Result> check = Found(Action::kAlreadyCurrent, "v0.1.0");
  base::Result<selfupdate::Result> update = Found(Action::kUpdated);
};

class FakeStore : public httpauth::Store {
 public:
  // Only Delete does anything: it records the host and returns delete_result, which is a success
  // unless a case sets a failure.
  std::optional<httpauth::Cred> Get(const std::string&) override { return std::nullopt; }
  std::string Username(const std::string&) override { return ""; }
  base::Status SaveUsername(const std::string&, const std::string&) override { return {}; }
  void SetPassword(const std::string&, const std::string&, const std::string&) override {}
  base::Status Delete(const std::string& host) override {
    std::lock_guard lock(mu);
    deleted.push_back(host);
    return delete_result;
  }
  std::mutex mu;
  std::vector<std::string> deleted;
  base::Status delete_result;
};

// Counts requests; none should get this far in these tests.
class CountingHTTP : public sys::HTTPClient {
 public:
  // Always fails with "offline"; the real updater test expects zero requests, which proves it
  // failed before any network use.
  base::Result<sys::HTTPResponse> Do(const sys::HTTPRequest&) override {
    ++requests;
    return base::Fail(base::Error::New("offline"));
  }
  std::atomic<int> requests{0};
};

// Records every box with the status text shown when it came up.
class RecordingBoxes : public testing::ScriptedInteraction {
 public:
  // Appends "text @ status" before passing the box on; the base class supplies the `boxes` and
  // `answers` the tests read and set.
  bool ShowMessage(const MessageBox& box) override {
    seen.push_back(box.text + " @ " + ToQ(presenter->Snapshot().status));
    return ScriptedInteraction::ShowMessage(box);
  }
  gui::Presenter* presenter = nullptr;
  QStringList seen;
};

class UpdateFlowTest : public ::testing::Test {
 protected:
  // main_ is shown so a restart's close can be seen through isVisible(). locate_self returns a
  // fixed path unless locate_error_ is set, restart records its argument, and http_client records
  // each timeout under mu_ because the background task calls it.
  UpdateFlowTest() {
    presenter_ = std::move(*gui::Presenter::New(f_.MakeDeps()));
    boxes_.presenter = presenter_.get();
    window_->Set(&main_);
    main_.show();
    paths_ = {tmp_.Sub("data"), tmp_.Sub("config"), tmp_.Sub("cache")};
    seams_.updater = updater_;
    seams_.locate_self = [this]() -> base::Result<std::string> {
      if (!locate_error_.empty()) return base::Fail(base::Error::New(locate_error_));
      return std::string("/opt/wadwick/wadwick-gui");
    };
    seams_.restart = [this](const std::string& exe) -> base::Status {
      restarted_.push_back(exe);
      if (!restart_error_.empty()) return base::Fail(base::Error::New(restart_error_));
      return {};
    };
    seams_.credential_store = [this](const platform::Paths&) { return store_; };
    seams_.http_client = [this](std::chrono::milliseconds timeout) {
      std::lock_guard lock(mu_);
      timeouts_.push_back(timeout);
      return http_;
    };
    seams_.fs = base::OSFileSystemPtr();
    seams_.public_key = "KEY";
    seams_.version = "v0.1.0";
  }
  void WriteConfig(const std::string& text) { tmp_.Write("config/config.toml", text); }
  // Runs `flow` on a background task, as the program does, while the UI thread answers.
  void OnTask(std::function<void()> flow) {
    // Restart runs only in RunPosted, so restarted_ and the window's visibility are checked after
    // OnTask returns.
    auto done = std::async(std::launch::async, std::move(flow));
    testing::Await(done);
    testing::RunPosted();  // what the flow handed over without waiting
  }
  void Interactive() {
    // Runs the interactive flow with the fixture's seams and the recording boxes.
    OnTask([this] { RunUpdateFlow(*presenter_, window_, paths_, boxes_, seams_); });
  }
  std::string StatusText() const { return presenter_->Snapshot().status; }

  testsupport::TempDir tmp_;
  gui::testing::Fakes f_;
  std::unique_ptr<gui::Presenter> presenter_;
  RecordingBoxes boxes_;
  QWidget main_;
  std::shared_ptr<WindowHolder> window_ = std::make_shared<WindowHolder>();
  platform::Paths paths_;
  std::shared_ptr<FakeUpdater> updater_ = std::make_shared<FakeUpdater>();
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
  std::shared_ptr<CountingHTTP> http_ = std::make_shared<CountingHTTP>();
  std::mutex mu_;
  std::vector<std::chrono::milliseconds> timeouts_;
  std::string locate_error_, restart_error_;
  std::vector<std::string> restarted_;
  UpdateSeams seams_;
};

TEST_F(UpdateFlowTest, InteractiveUpdateOutcomes) {
  const auto fail = [](const char* text) -> base::Result<selfupdate::Result> {
    return base::Fail(base::Error::New(text));
  };
  struct Case {
    const char* name;
    std::string locate_error;
    base::Result<selfupdate::Result> check;
    bool answer;
    base::Result<selfupdate::Result> update;
    std::string restart_error;
    QStringList boxes;  // each with the status shown while it was up
    std::string status;
    std::vector<std::string> calls;
    bool closed;
  };
  const QString question =
      "Wadwick v0.2.0 is available (released 2026-11-30T12:00:00Z).\n\nInstall now?";
  // The question is up while the status still reads "Checking for updates…": the status changes
  // only after the answer.
  const QString asked = question + " @ Checking for updates\u2026";
  // "cannot locate itself" makes no calls because option building fails before Check. In "restart
  // fails" the restart still runs once, and its error box comes up while the status already says
  // "Restarting…".
  const Case cases[] = {
      {"cannot locate itself",
       "no /proc",
       Found(Action::kUpdateAvailable),
       true,
       Found(Action::kUpdated),
       "",
       {"Update check failed: locate self: no /proc @ Update check failed."},
       "Update check failed.",
       {},
       false},
      {"check fails",
       "",
       fail("selfupdate: fetch manifest: offline"),
       true,
       Found(Action::kUpdated),
       "",
       {"Update check failed: selfupdate: fetch manifest: offline @ Update check failed."},
       "Update check failed.",
       {"Check"},
       false},
      {"up to date",
       "",
       Found(Action::kAlreadyCurrent, "v0.1.0"),
       true,
       Found(Action::kUpdated),
       "",
       {},
       "Wadwick is up to date (v0.1.0).",
       {"Check"},
       false},
      {"declined",
       "",
       Found(Action::kUpdateAvailable),
       false,
       Found(Action::kUpdated),
       "",
       {asked},
       "Update cancelled.",
       {"Check"},
       false},
      {"update fails",
       "",
       Found(Action::kUpdateAvailable),
       true,
       fail("selfupdate: sha256 mismatch"),
       "",
       {asked, "Update failed: selfupdate: sha256 mismatch @ Update failed."},
       "Update failed.",
       {"Check", "Update"},
       false},
      {"already current by then",
       "",
       Found(Action::kUpdateAvailable),
       true,
       Found(Action::kAlreadyCurrent),
       "",
       {asked},
       "Wadwick is already up to date.",
       {"Check", "Update"},
       false},
      {"declined by the updater",
       "",
       Found(Action::kUpdateAvailable),
       true,
       Found(Action::kUserDeclined),
       "",
       {asked},
       "Update cancelled.",
       {"Check", "Update"},
       false},
      {"restart fails",
       "",
       Found(Action::kUpdateAvailable),
       true,
       Found(Action::kUpdated),
       "exec format error",
       {asked,
        "Failed to restart: exec format error\n\nPlease relaunch Wadwick manually. @ "
        "Updated to v0.2.0. Restarting\u2026"},
       "Updated to v0.2.0. Restarting\u2026",
       {"Check", "Update"},
       false},
      {"updated and restarted",
       "",
       Found(Action::kUpdateAvailable),
       true,
       Found(Action::kUpdated),
       "",
       {asked},
       "Updated to v0.2.0. Restarting\u2026",
       {"Check", "Update"},
       true},
  };
  // main_.show() undoes a close left by an earlier case, and each case scripts exactly one answer
  // to the question.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    locate_error_ = c.locate_error;
    restart_error_ = c.restart_error;
    updater_->check = c.check;
    updater_->update = c.update;
    updater_->calls.clear();
    boxes_.seen.clear();
    boxes_.answers = {c.answer};
    restarted_.clear();
    main_.show();
    presenter_->SetStatus("");

    Interactive();
    EXPECT_EQ(boxes_.seen, c.boxes);
    EXPECT_EQ(StatusText(), c.status);
    EXPECT_EQ(updater_->calls, c.calls);
    // A restart is expected only when both calls ran and Update reported kUpdated; e.g. "restart
    // fails" still records one restart, while "already current by then" records none.
    const bool restarts = c.calls.size() == 2 && c.update && c.update->action == Action::kUpdated;
    EXPECT_EQ(restarted_, restarts ? std::vector<std::string>{"/opt/wadwick/wadwick-gui"}
                                   : std::vector<std::string>{});
    EXPECT_EQ(!main_.isVisible(), c.closed);
  }
  // The question and the error boxes, as they were put.
  updater_->check = Found(Action::kUpdateAvailable);
  // Update fails after a yes, so two boxes come up, the question and the error, and their title,
  // icon, buttons and owner are checked.
  updater_->update = fail("disk full");
  boxes_.boxes.clear();
  boxes_.answers = {true};
  Interactive();
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[0].title, "Wadwick Update Available");
  EXPECT_EQ(boxes_.boxes[0].icon, MessageIcon::kQuestion);
  EXPECT_TRUE(boxes_.boxes[0].yes_no && boxes_.boxes[0].default_yes);
  EXPECT_EQ(boxes_.boxes[1].title, "Wadwick");
  EXPECT_EQ(boxes_.boxes[1].icon, MessageIcon::kError);
  for (const auto& b : boxes_.boxes) EXPECT_EQ(b.owner, &main_);
}

TEST_F(UpdateFlowTest, OptionsFollowConfigAndTheBuild) {
  // With only server_url set, the manifest address is derived from it as
  // ".../releases/wadwick-manifest.json", and the auth host keeps the port "svc.example.net:8443".
  WriteConfig("server_url = 'https://svc.example.net:8443/'\n");
  updater_->check = Found(Action::kUpdateAvailable);
  boxes_.answers = {true};
  Interactive();
  // Two option sets are expected: one from Check and one from Update, because the answer is yes
  // and the default update reports kUpdated.
  ASSERT_EQ(updater_->seen.size(), 2u);
  const selfupdate::Options& o = updater_->seen[0];
  EXPECT_EQ(o.manifest_url, "https://svc.example.net:8443/releases/wadwick-manifest.json");
  EXPECT_EQ(o.manifest_public_key, "KEY");
  EXPECT_EQ(o.exe_path, "/opt/wadwick/wadwick-gui");
  EXPECT_EQ(o.current_version, "v0.1.0");
  EXPECT_EQ(o.platform, UpdatePlatform());
  EXPECT_EQ(o.binary_name, kUpdateBinaryName);
  EXPECT_FALSE(o.confirmer);
  EXPECT_TRUE(o.clock);
  auto* auth = dynamic_cast<httpauth::Client*>(o.http_client.get());
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->auth_host, "svc.example.net:8443");
  EXPECT_EQ(auth->inner, http_);
  EXPECT_EQ(auth->store, store_);
  EXPECT_TRUE(auth->prompter);
  EXPECT_EQ(auth->max_attempts, 3);
  // Asking is the flow's own business: the check has no question, the update one that agrees.
  EXPECT_FALSE(o.confirm_func);
  ASSERT_TRUE(updater_->seen[1].confirm_func);
  EXPECT_TRUE(updater_->seen[1].confirm_func("Update wadwick v0.1.0 -> v0.2.0? [y/N]: "));
  // The interactive check has no deadline and asks for a client with a zero timeout, which is
  // recorded once per run.
  EXPECT_FALSE(updater_->deadlines[0].has_value());
  EXPECT_EQ(timeouts_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(0)});
#ifdef _WIN32
  EXPECT_EQ(o.platform, "windows-amd64-gui");
  EXPECT_EQ(o.binary_name, std::string("wadwick-gui.exe"));
#endif

  // update_url replaces the address derived from server_url.
  WriteConfig("update_url = 'https://files.example.org/m.json'\n");
  updater_->seen.clear();
  Interactive();
  EXPECT_EQ(updater_->seen.at(0).manifest_url, "https://files.example.org/m.json");

  // An unreadable config.toml stops the flow before any check.
  WriteConfig("server_url = [\n");
  // Clears the calls so that an empty list proves no check ran with the broken config.
  updater_->calls.clear();
  boxes_.seen.clear();
  Interactive();
  EXPECT_TRUE(updater_->calls.empty());
  ASSERT_EQ(boxes_.seen.size(), 1u);
  EXPECT_TRUE(boxes_.seen[0].startsWith("Update check failed: load config: "))
      << boxes_.seen[0].toStdString();
  EXPECT_EQ(StatusText(), "Update check failed.");
}

// Without a release key nothing is trusted: both checks fail before any request, and the
// interactive one says why.
TEST_F(UpdateFlowTest, MissingReleaseKeyFailsTheChecks) {
  // Uses the real updater with an empty key; the box shows the manifest module's ErrNoPublicKey
  // message and the HTTP client sees zero requests.
  seams_.updater = SelfUpdater();
  seams_.public_key = "";
  WriteConfig("server_url = 'https://svc.example.net'\n");
  Interactive();
  EXPECT_EQ(
      boxes_.seen,
      QStringList({"Update check failed: " + ToQ(shared::manifest::ErrNoPublicKey().Message()) +
                   " @ Update check failed."}));
  EXPECT_EQ(StatusText(), "Update check failed.");

  // The start-up check with the same empty key must leave "Ready" untouched and show no box.
  presenter_->SetStatus("Ready");
  boxes_.seen.clear();
  OnTask([this] { RunStartupUpdateCheck(*presenter_, window_, paths_, seams_); });
  EXPECT_TRUE(boxes_.seen.isEmpty());
  EXPECT_EQ(StatusText(), "Ready");
  EXPECT_EQ(http_->requests, 0);
}

TEST_F(UpdateFlowTest, StartupCheckIsSilentUnlessAnUpdateExists) {
  struct Case {
    const char* name;
    std::string config;
    std::string locate_error;
    base::Result<selfupdate::Result> check;
    bool checked;
    std::string status;
  };
  const Case cases[] = {
      {"available", "", "", Found(Action::kUpdateAvailable), true,
       "Wadwick v0.2.0 available \u2014 Help \u2192 Check for updates\u2026"},
      {"turned on", "startup_update_check = true\n", "", Found(Action::kUpdateAvailable), true,
       "Wadwick v0.2.0 available \u2014 Help \u2192 Check for updates\u2026"},
      {"up to date", "", "", Found(Action::kAlreadyCurrent), true, "Ready"},
      {"check fails", "", "", base::Fail(base::Error::New("context deadline exceeded")), true,
       "Ready"},
      {"turned off", "startup_update_check = false\n", "", Found(Action::kUpdateAvailable), false,
       "Ready"},
      {"unreadable config", "startup_update_check = [\n", "", Found(Action::kUpdateAvailable),
       false, "Ready"},
      {"cannot locate itself", "", "no /proc", Found(Action::kUpdateAvailable), false, "Ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.config);
    locate_error_ = c.locate_error;
    updater_->check = c.check;
    updater_->calls.clear();
    updater_->seen.clear();
    updater_->deadlines.clear();
    timeouts_.clear();
    presenter_->SetStatus("Ready");
    // The deadline must fall between started+10 s and now+10 s, which brackets the moment the flow
    // created its context.
    const auto started = base::Context::Clock::now();
    OnTask([this] { RunStartupUpdateCheck(*presenter_, window_, paths_, seams_); });
    EXPECT_TRUE(boxes_.seen.isEmpty());
    EXPECT_EQ(StatusText(), c.status);
    ASSERT_EQ(updater_->calls.size(), c.checked ? 1u : 0u);
    if (!c.checked) continue;
    // Ten seconds for the whole check, and for each request.
    ASSERT_TRUE(updater_->deadlines[0].has_value());
    EXPECT_LE(*updater_->deadlines[0], base::Context::Clock::now() + std::chrono::seconds(10));
    EXPECT_GE(*updater_->deadlines[0], started + std::chrono::seconds(10));
    // One client was built with 10 s, i.e. 10000 ms, so each request is bounded by the same limit
    // as the whole check.
    EXPECT_EQ(timeouts_, std::vector<std::chrono::milliseconds>{std::chrono::seconds(10)});
    EXPECT_FALSE(updater_->seen[0].confirm_func);
  }
}

TEST_F(UpdateFlowTest, ForgettingCredentialsRemovesTheManifestHostOnly) {
  struct Case {
    const char* name;
    std::string config;
    base::Status delete_result;
    std::vector<std::string> deleted;
    QString box;
    MessageIcon icon;
  };
  // An empty config.toml gives the default manifest, whose host is service.wadwick.net; with
  // update_url set, only that URL's host and port are deleted.
  const Case cases[] = {
      {"manifest elsewhere",
       "server_url = 'https://svc.example.net'\nupdate_url = "
       "'https://files.example.org:444/m.json'\n",
       {},
       {"files.example.org:444"},
       "Stored update credentials were removed.",
       MessageIcon::kInformation},
      {"the service's own",
       "",
       {},
       {"service.wadwick.net"},
       "Stored update credentials were removed.",
       MessageIcon::kInformation},
      {"removal fails",
       "",
       base::Fail(base::Error::New("secret service: locked")),
       {"service.wadwick.net"},
       "Could not forget credentials: secret service: locked",
       MessageIcon::kError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.config);
    store_->deleted.clear();
    store_->delete_result = c.delete_result;
    boxes_.boxes.clear();
    OnTask([this] { ForgetUpdateCredentials(window_, paths_, boxes_, seams_); });
    EXPECT_EQ(store_->deleted, c.deleted);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, c.box);
    EXPECT_EQ(boxes_.boxes[0].title, "Wadwick");
    EXPECT_EQ(boxes_.boxes[0].icon, c.icon);
    EXPECT_EQ(boxes_.boxes[0].owner, &main_);
  }

  // A config.toml that cannot be parsed stops before any deletion and shows one error box.
  WriteConfig("server_url = [\n");
  store_->deleted.clear();
  boxes_.boxes.clear();
  OnTask([this] { ForgetUpdateCredentials(window_, paths_, boxes_, seams_); });
  EXPECT_TRUE(store_->deleted.empty());
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_TRUE(boxes_.boxes[0].text.startsWith("Could not load config: "))
      << boxes_.boxes[0].text.toStdString();
}

// Checks the label order and that the first label is bold at 14 points, then that clicking OK
// accepts and hides the dialog.
TEST(AboutBox, LabelsAndOK) {
  auto about = NewAboutDialog(nullptr);
  EXPECT_EQ(about->windowTitle(), "About Wadwick");
  EXPECT_EQ(about->minimumSize(), QSize(420, 200));
  QStringList texts;
  auto labels = about->findChildren<QLabel*>();
  for (auto* l : labels) texts << l->text();
  EXPECT_EQ(texts, QStringList({"Wadwick", "Cross-platform Doom source-port manager.",
                                QString("Version: ") + WADWICK_VERSION}));
  EXPECT_TRUE(labels[0]->font().bold());
  EXPECT_EQ(labels[0]->font().pointSize(), 14);
  about->show();
  testing::Button(about.get(), "OK")->click();
  EXPECT_EQ(about->result(), QDialog::Accepted);
  EXPECT_FALSE(about->isVisible());
}

TEST(UpdateSystem, LocatesItselfAndReportsAFailedStart) {
  // Runs against the real test binary: on Windows it must be a regular file; elsewhere it must be
  // the same file as /proc/self/exe.
  auto self = LocateSelf();
  ASSERT_TRUE(self) << self.error().Message();
#ifdef _WIN32
  EXPECT_TRUE(std::filesystem::is_regular_file(*self)) << *self;
  EXPECT_EQ(std::filesystem::path(*self).filename(), "test_app_wadwick-gui.exe");
#else
  EXPECT_TRUE(std::filesystem::equivalent(*self, "/proc/self/exe"));
  EXPECT_EQ(std::filesystem::path(*self).filename(), "test_app_wadwick-gui");
#endif

  testsupport::TempDir tmp;
  // Starting a path that does not exist must fail with a non-empty message.
  auto st = StartDetached(tmp.Sub("missing/wadwick-gui"));
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().Message().empty());
}

}  // namespace
}  // namespace wadwick::shell
