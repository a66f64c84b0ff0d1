#include "session_choice.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <cstdlib>
#include <ctime>

#include "testing.h"

namespace wadwick::shell {
namespace {

using testing::Button;
using testing::ScriptedInteraction;
using testing::WhenDialogOpens;

gui::SessionRow Row(std::string id, std::string profile, std::int64_t unix_seconds) {
  gui::SessionRow row;
  row.id = std::move(id);
  row.wad_name = "av";
  row.engine = "dsda-doom 0.28.1";
  row.profile = std::move(profile);
  row.last_played = std::chrono::system_clock::from_time_t(unix_seconds);
  return row;
}

class SessionChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    _putenv_s("TZ", "UTC");
    _tzset();
#else
    setenv("TZ", "UTC", 1);
    tzset();
#endif
  }

  QRadioButton* Radio(QDialog* d, int action) {
    auto radios = d->findChildren<QRadioButton*>();
    return radios.at(action);
  }

  ScriptedInteraction boxes_;
  // 2026-03-01 18:05 and two later sessions, most recent first.
  std::vector<gui::SessionRow> three_ = {Row("av-3", "fast", 1772388300 + 7200),
                                         Row("av-2", "  ", 1772388300 + 3600),
                                         Row("av-1", "", 1772388300)};
};

TEST_F(SessionChoiceTest, TextsOfTheDialog) {
  EXPECT_EQ(SessionChoiceLine(three_[2]),
            "av-1   last played 2026-03-01 18:05   (dsda-doom 0.28.1, default)");
  EXPECT_EQ(SessionChoiceLine(three_[1]),
            "av-2   last played 2026-03-01 19:05   (dsda-doom 0.28.1, default)");
  EXPECT_EQ(SessionChoiceLine(three_[0]),
            "av-3   last played 2026-03-01 20:05   (dsda-doom 0.28.1, fast)");

  QStringList labels, radios;
  bool list_enabled = true;
  QString title;
  WhenDialogOpens("Existing sessions", [&](QDialog* d) {
    title = d->windowTitle();
    for (auto* l : d->findChildren<QLabel*>()) labels << l->text();
    for (auto* r : d->findChildren<QRadioButton*>()) radios << r->text();
    list_enabled = d->findChild<QListWidget*>()->isEnabled();
    Button(d, "Cancel")->click();
  });
  auto answers = ShowSessionChoiceDialog(nullptr, boxes_, "my \"best\" <b>wad</b>", three_);
  EXPECT_FALSE(answers.has_value());
  EXPECT_EQ(title, "Existing sessions");
  EXPECT_EQ(labels,
            (QStringList{"3 existing session(s) for \"my \\\"best\\\" <b>wad</b>\".\nWhat do you "
                         "want to do?",
                         "Pick a session (for Replay or Update):"}));
  EXPECT_EQ(radios, (QStringList{"Replay one (uses the frozen snapshot, ignores edits)",
                                 "Update one (overwrite its snapshot with current settings)",
                                 "New session (default)"}));
  EXPECT_FALSE(list_enabled);
}

TEST_F(SessionChoiceTest, Answers) {
  struct Case {
    const char* name;
    int rows;
    std::vector<int> clicks;  // radio buttons clicked, in order
    int select;               // row selected, -1: none
    std::optional<QueuedAnswers> want;
  };
  const Case cases[] = {
      {"new session by default", 3, {}, -1, QueuedAnswers{QueuedAnswer::Action(2)}},
      {"update the one session without a pick",
       1,
       {1},
       -1,
       QueuedAnswers{QueuedAnswer::Action(1), QueuedAnswer::Session("av-3")}},
      {"replay the picked session",
       3,
       {0},
       1,
       QueuedAnswers{QueuedAnswer::Action(0), QueuedAnswer::Session("av-2")}},
      {"back to new session ignores the pick",
       3,
       {1, 2},
       1,
       QueuedAnswers{QueuedAnswer::Action(2)}},
  };
  for (const auto& c : cases) {
    std::vector<gui::SessionRow> rows(three_.begin(), three_.begin() + c.rows);
    std::vector<bool> list_enabled;
    WhenDialogOpens("Existing sessions", [&](QDialog* d) {
      for (int action : c.clicks) {
        Radio(d, action)->click();
        list_enabled.push_back(d->findChild<QListWidget*>()->isEnabled());
      }
      if (c.select >= 0) d->findChild<QListWidget*>()->item(c.select)->setSelected(true);
      Button(d, "OK")->click();
    });
    EXPECT_EQ(ShowSessionChoiceDialog(nullptr, boxes_, "av", rows), c.want) << c.name;
    std::vector<bool> want_enabled;
    for (int action : c.clicks) want_enabled.push_back(action != 2);
    EXPECT_EQ(list_enabled, want_enabled) << c.name;
  }
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(SessionChoiceTest, ARowIsNeededAmongSeveral) {
  bool still_open = false;
  WhenDialogOpens("Existing sessions", [&](QDialog* d) {
    Radio(d, 0)->click();
    Button(d, "OK")->click();  // no row picked among three: warned, the dialog stays
    still_open = d->isVisible();
    d->findChild<QListWidget*>()->item(2)->setSelected(true);
    Button(d, "OK")->click();
  });
  auto answers = ShowSessionChoiceDialog(nullptr, boxes_, "av", three_);
  EXPECT_TRUE(still_open);
  EXPECT_EQ(answers, (QueuedAnswers{QueuedAnswer::Action(0), QueuedAnswer::Session("av-1")}));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, "Pick a session first.");
  EXPECT_EQ(boxes_.boxes[0].title, "Wadwick");
  EXPECT_EQ(boxes_.boxes[0].icon, MessageIcon::kWarning);
  EXPECT_NE(boxes_.boxes[0].owner, nullptr);
}

TEST_F(SessionChoiceTest, NoSessionsNoDialog) {
  auto answers = ShowSessionChoiceDialog(nullptr, boxes_, "av", {});
  ASSERT_TRUE(answers.has_value());
  EXPECT_TRUE(answers->empty());
}

TEST_F(SessionChoiceTest, ArrowKeysChangeTheChoice) {
  bool list_enabled = false;
  WhenDialogOpens("Existing sessions", [&](QDialog* d) {
    // Keys reach the focused button of the active window only.
    d->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(d, testing::kPatienceMs));
    QRadioButton* fresh = Radio(d, 2);
    fresh->setFocus();
    QTest::keyClick(fresh, Qt::Key_Up);
    list_enabled = d->findChild<QListWidget*>()->isEnabled();
    Button(d, "OK")->click();
  });
  std::vector<gui::SessionRow> one(three_.begin(), three_.begin() + 1);
  EXPECT_EQ(ShowSessionChoiceDialog(nullptr, boxes_, "av", one),
            (QueuedAnswers{QueuedAnswer::Action(1), QueuedAnswer::Session("av-3")}));
  EXPECT_TRUE(list_enabled);
}

TEST_F(SessionChoiceTest, CloseBoxCancels) {
  WhenDialogOpens("Existing sessions", [&](QDialog* d) {
    Radio(d, 1)->click();
    d->close();
  });
  EXPECT_EQ(ShowSessionChoiceDialog(nullptr, boxes_, "av", three_), std::nullopt);
}

}  // namespace
}  // namespace wadwick::shell
