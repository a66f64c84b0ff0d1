#include "prompts.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <future>
#include <latch>

#ifdef _WIN32
#include <process.h>
#endif

#include "sys/secrets.h"
#include "testing.h"
#include "wads/play/player.h"

namespace wadwick::shell {
namespace {

using testing::Await;
using testing::Button;
using testing::ScriptedInteraction;
using testing::WhenDialogOpens;

class PromptTest : public ::testing::Test {
 protected:
  template <typename F>
  auto OnWorker(F fn) {
    return std::async(std::launch::async, std::move(fn));
  }

  std::shared_ptr<WindowHolder> window_ = std::make_shared<WindowHolder>();
  ScriptedInteraction boxes_;
  GuiPrompter prompter_{window_, boxes_};
};

const std::vector<std::string>& kActions = wads::play::SessionOptions();
const std::vector<std::string> kSessions = {"s-3   last played 2026-03-03 10:00   (gzdoom 4.12)",
                                            "s-2   last played 2026-03-02 10:00   (gzdoom 4.12)",
                                            "s-1   last played 2026-03-01 10:00   (gzdoom 4.12)"};

TEST_F(PromptTest, QueuedAnswersAnswerTheirTaskWithoutADialog) {
  struct Case {
    const char* name;
    QueuedAnswers answers;
    std::vector<std::vector<std::string>> questions;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"new session", {QueuedAnswer::Action(2)}, {kActions}, {2}},
      {"update by id",
       {QueuedAnswer::Action(1), QueuedAnswer::Session("s-2")},
       {kActions, kSessions},
       {1, 1}},
      // A session recorded after the dialog moved s-1 down the list: the id still finds it.
      {"replay by id after a new session",
       {QueuedAnswer::Action(0), QueuedAnswer::Session("s-1")},
       {kActions, kSessions},
       {0, 2}},
      {"a session that is gone cancels",
       {QueuedAnswer::Action(1), QueuedAnswer::Session("s-9")},
       {kActions, kSessions},
       {1, -1}},
      {"an id is not a prefix of a longer id",
       {QueuedAnswer::Action(1), QueuedAnswer::Session("s")},
       {kActions, kSessions},
       {1, -1}},
      {"an action past the options cancels", {QueuedAnswer::Action(4)}, {kActions}, {-1}},
      {"a negative action cancels", {QueuedAnswer::Action(-1)}, {kActions}, {-1}},
  };
  for (const auto& c : cases) {
    auto got = OnWorker([&] {
      auto scope = prompter_.UseAnswers(c.answers);
      std::vector<int> out;
      for (const auto& options : c.questions) out.push_back(*prompter_.Choose("q", options));
      return std::pair(out, prompter_.QueuedForThisTask());
    });
    auto [answers, left] = Await(got);
    EXPECT_EQ(answers, c.want) << c.name;
    EXPECT_EQ(left, 0u) << c.name;
  }
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(PromptTest, AnswersBelongToTheirTaskAndEndWithIt) {
  std::latch queued(1), other_done(1);
  auto play = OnWorker([&] {
    auto scope = prompter_.UseAnswers({QueuedAnswer::Action(1), QueuedAnswer::Session("s-1")});
    queued.count_down();
    other_done.wait();
    int action = *prompter_.Choose("q", kActions);
    return std::pair(action, prompter_.QueuedForThisTask());
  });
  queued.wait();

  // A concurrent Add WAD asks its match question: the dialog opens, the play's answers stay.
  WhenDialogOpens("Pick a match", [](QDialog* d) { Button(d, "Cancel")->click(); });
  auto add = OnWorker([&] { return *prompter_.Choose("Pick a match:", {"a.zip", "b.zip"}); });
  EXPECT_EQ(Await(add), -1);
  other_done.count_down();
  auto [action, left] = Await(play);
  EXPECT_EQ(action, 1);
  EXPECT_EQ(left, 1u);

  // The play task ended with one answer unused; a later question on any task gets the dialog.
  WhenDialogOpens("Pick a match", [](QDialog* d) {
    auto* list = d->findChild<QListWidget*>();
    list->item(1)->setSelected(true);
    Button(d, "Pick")->click();
  });
  auto later = OnWorker([&] {
    auto scope = prompter_.UseAnswers({});
    return *prompter_.Choose("q", kActions);
  });
  EXPECT_EQ(Await(later), 1);

  // WithAnswers hands the answers to the task it wraps.
  std::promise<int> wrapped;
  auto wrapped_answer = wrapped.get_future();
  std::thread(prompter_.WithAnswers({QueuedAnswer::Action(2)}, [&] {
    wrapped.set_value(*prompter_.Choose("q", kActions));
  })).join();
  EXPECT_EQ(wrapped_answer.get(), 2);
}

TEST_F(PromptTest, ActionAnswerWaitsForTheSessionQuestion) {
  // The play's own match question comes first: it gets the dialog, the answers stay queued.
  WhenDialogOpens("Pick a match", [](QDialog* d) {
    d->findChild<QListWidget*>()->item(1)->setSelected(true);
    Button(d, "Pick")->click();
  });
  auto got = OnWorker([&] {
    auto scope = prompter_.UseAnswers({QueuedAnswer::Action(1), QueuedAnswer::Session("s-3")});
    int match = *prompter_.Choose("Pick a match:", {"a.zip", "b.zip"});
    int action = *prompter_.Choose("q", kActions);
    int session = *prompter_.Choose("Pick a session to update:", kSessions);
    return std::vector<int>{match, action, session};
  });
  EXPECT_EQ(Await(got), (std::vector<int>{1, 1, 0}));
}

TEST_F(PromptTest, PickDialog) {
  struct Case {
    const char* name;
    int select;  // -1: select nothing
    const char* button;
    int want;
  };
  const Case cases[] = {
      {"picked row", 2, "Pick", 2},
      {"nothing selected is cancelled, not row 0", -1, "Pick", -1},
      {"cancel", 1, "Cancel", -1},
      {"close box", 1, nullptr, -1},
  };
  for (const auto& c : cases) {
    QString title, message;
    int rows = 0;
    WhenDialogOpens("Pick a match", [&](QDialog* d) {
      title = d->windowTitle();
      message = d->findChild<QLabel*>()->text();
      auto* list = d->findChild<QListWidget*>();
      rows = list->count();
      // Taking the focus makes the first row current without selecting it: that is no pick.
      list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
      if (c.select >= 0) list->item(c.select)->setSelected(true);
      if (c.button != nullptr) {
        Button(d, c.button)->click();
      } else {
        d->close();
      }
    });
    auto got = OnWorker([&] { return *prompter_.Choose("Pick a match:", kSessions); });
    EXPECT_EQ(Await(got), c.want) << c.name;
    EXPECT_EQ(title, "Pick a match") << c.name;
    EXPECT_EQ(message, "Pick a match:") << c.name;
    EXPECT_EQ(rows, 3) << c.name;
  }
}

TEST_F(PromptTest, InputDialog) {
  struct Case {
    const char* name;
    const char* typed;  // nullptr: leave the default in the edit
    const char* button;
    std::string want;
  };
  const Case cases[] = {
      {"default kept", nullptr, "OK", "FREEDOOM2"},
      {"typed text as it stands", "  tnt ", "OK", "  tnt "},
      {"empty edit gives the default", "", "OK", "FREEDOOM2"},
      {"cancel gives the default", "plutonia", "Cancel", "FREEDOOM2"},
  };
  for (const auto& c : cases) {
    QString shown;
    WhenDialogOpens("Input", [&](QDialog* d) {
      auto* edit = d->findChild<QLineEdit*>();
      shown = edit->text();
      if (c.typed != nullptr) edit->setText(c.typed);
      Button(d, c.button)->click();
    });
    auto got = OnWorker([&] { return *prompter_.AskString("IWAD for this WAD?", "FREEDOOM2"); });
    EXPECT_EQ(Await(got), c.want) << c.name;
    EXPECT_EQ(shown, "FREEDOOM2") << c.name;
  }
}

TEST_F(PromptTest, ConfirmAsksThroughTheBoxSeam) {
  boxes_.answers = {true, false};
  auto got = OnWorker([&] {
    bool first = *prompter_.Confirm("Trust <b>host</b>?", true);
    bool second = *prompter_.Confirm("Install?", false);
    return std::pair(first, second);
  });
  EXPECT_EQ(Await(got), std::pair(true, false));
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[0].title, "Wadwick");
  EXPECT_EQ(boxes_.boxes[0].text, "Trust <b>host</b>?");
  EXPECT_EQ(boxes_.boxes[0].icon, MessageIcon::kQuestion);
  EXPECT_TRUE(boxes_.boxes[0].yes_no);
  EXPECT_TRUE(boxes_.boxes[0].default_yes);
  EXPECT_FALSE(boxes_.boxes[1].default_yes);
}

TEST_F(PromptTest, DriftDialog) {
  struct Case {
    const char* button;  // nullptr: the close box
    gui::DriftChoice want;
  };
  const Case cases[] = {
      {"Update settings", gui::DriftChoice::kUpdate},
      {"Keep frozen", gui::DriftChoice::kKeepFrozen},
      {nullptr, gui::DriftChoice::kDismissed},
  };
  GuiDriftPrompter drift(window_);
  for (const auto& c : cases) {
    QString title, text;
    WhenDialogOpens("Settings changed since this session was recorded", [&](QDialog* d) {
      title = d->windowTitle();
      auto* body = d->findChild<QPlainTextEdit*>();
      text = body->toPlainText();
      EXPECT_TRUE(body->isReadOnly());
      if (c.button != nullptr) {
        Button(d, c.button)->click();
      } else {
        d->close();
      }
    });
    auto got =
        OnWorker([&] { return drift.AskDrift("video.fov: 90 -> 110\r\nhud.on: added\r\n"); });
    EXPECT_EQ(Await(got), c.want);
    EXPECT_EQ(title, "Settings changed since this session was recorded");
    EXPECT_EQ(text, "video.fov: 90 -> 110\nhud.on: added\n");
  }
}

TEST_F(PromptTest, SignInDialog) {
  GuiAuthPrompter auth(window_);
  QString prefilled, host;
  bool masked = false;
  WhenDialogOpens("Authentication Required", [&](QDialog* d) {
    auto edits = d->findChildren<QLineEdit*>();
    ASSERT_EQ(edits.size(), 2);
    prefilled = edits[0]->text();
    masked = edits[1]->echoMode() == QLineEdit::Password;
    for (auto* label : d->findChildren<QLabel*>()) {
      if (label->text().contains("example")) host = label->text();
    }
    edits[0]->setText("ann");
    edits[1]->setText(" p@ss word ");
    Button(d, "Sign in")->click();
  });
  auto signed_in =
      OnWorker([&] { return *auth.Prompt(base::Background(), "wads.example.net:8443", "bob"); });
  auto answer = Await(signed_in);
  EXPECT_TRUE(answer.confirmed);
  EXPECT_EQ(answer.user, "ann");
  EXPECT_EQ(answer.password, " p@ss word ");
  EXPECT_EQ(prefilled, "bob");
  EXPECT_EQ(host, "wads.example.net:8443");
  EXPECT_TRUE(masked);

  for (bool escape : {false, true}) {
    WhenDialogOpens("Authentication Required", [&](QDialog* d) {
      auto edits = d->findChildren<QLineEdit*>();
      edits[1]->setText("typed");
      if (escape) {
        QTest::keyClick(d, Qt::Key_Escape);
      } else {
        Button(d, "Cancel")->click();
      }
    });
    auto cancelled = OnWorker([&] { return *auth.Prompt(base::Background(), "h", "bob"); });
    auto none = Await(cancelled);
    EXPECT_FALSE(none.confirmed) << "escape " << escape;
    EXPECT_EQ(none.user, "") << "escape " << escape;
    EXPECT_EQ(none.password, "") << "escape " << escape;
  }
}

TEST(CredentialStoreTest, OneStorePerProcess) {
  platform::Paths a, b;
  std::shared_ptr<httpauth::Store> first, second;
  std::thread t1([&] { first = GuiCredentialStore(a); });
  std::thread t2([&] { second = GuiCredentialStore(b); });
  t1.join();
  t2.join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(GuiCredentialStore(a), first);
}

#ifdef _WIN32
// The window's store keeps passwords in the Credential Manager, where later runs find them,
// and forgetting removes them there.
TEST(CredentialStoreTest, PasswordsLiveInTheCredentialManager) {
  auto store = GuiCredentialStore(platform::Paths{});
  const std::string host = "wadwick-test-" + std::to_string(::_getpid()) + ".example";
  store->SetPassword(host, "alice", "s3cret");
  auto entry = sys::NewSystemSecretStore()->Read(httpauth::CredTarget(host));
  ASSERT_TRUE(entry) << entry.error().Message();
  ASSERT_TRUE(entry->has_value());
  EXPECT_EQ((*entry)->password, "s3cret");

  auto st = store->Delete(host);
  EXPECT_TRUE(st) << st.error().Message();
  entry = sys::NewSystemSecretStore()->Read(httpauth::CredTarget(host));
  ASSERT_TRUE(entry) << entry.error().Message();
  EXPECT_FALSE(entry->has_value());
}
#endif

}  // namespace
}  // namespace wadwick::shell
