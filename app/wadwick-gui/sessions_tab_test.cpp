#include "sessions_tab.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>

#include "gui/fakes_for_test.h"
#include "local_time.h"
#include "main_window.h"
#include "testing.h"

namespace wadwick::shell {
namespace {

using std::chrono::hours;
using Clock = std::chrono::system_clock;

gui::SessionRow Row(std::string id, std::string display, std::int64_t plays, int hours_ago,
                    std::string bar = "") {
  gui::SessionRow r;
  r.id = std::move(id);
  r.display_name = std::move(display);
  r.wad_name = "wad-" + r.id;
  r.iwad = "DOOM2";
  r.engine = "dsda-doom 0.29.0";
  r.profile = "default";
  r.play_count = plays;
  r.last_played = Clock::time_point(std::chrono::seconds(1'800'000'000)) - hours(hours_ago);
  r.status_bar = std::move(bar);
  return r;
}

class SessionsTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::StatusBarRow stored;
    stored.name = "nashgore.wad";
    stored.in_store = true;
    f_.status_bars->rows = {stored};
  }

  // Builds the presenter over the fakes' sessions and the tab over it.
  void Open(std::vector<gui::SessionRow> rows) {
    f_.sessions->rows = std::move(rows);
    presenter_ = std::move(*gui::Presenter::New(f_.MakeDeps()));
    tab_ = std::make_unique<SessionsTab>(*presenter_, f_.tasks, window_, boxes_);
    tab_->ApplySnapshot(presenter_->Snapshot());
  }
  // Lets background tasks finish and runs what they handed to the UI thread.
  void Settle() { testing::Settle(*f_.tasks); }
  QStringList Column(int c) const {
    QStringList out;
    for (int r = 0; r < tab_->model()->rowCount(); ++r) {
      out << tab_->model()->index(r, c).data().toString();
    }
    return out;
  }
  void SelectRow(int r) { tab_->table()->setCurrentIndex(tab_->model()->index(r, 0)); }

  gui::testing::Fakes f_;
  std::unique_ptr<gui::Presenter> presenter_;
  std::shared_ptr<WindowHolder> window_ = std::make_shared<WindowHolder>();
  testing::ScriptedInteraction boxes_;
  std::unique_ptr<SessionsTab> tab_;
};

TEST_F(SessionsTabTest, EmptyLabelOrTableAndTheColumns) {
  Open({});
  // Not "no sessions" while they are still being read.
  gui::Snapshot loading;
  loading.init = gui::InitState::kReady;
  loading.loading = true;
  tab_->ApplySnapshot(loading);
  EXPECT_TRUE(tab_->empty_label()->isHidden());
  tab_->ApplySnapshot(presenter_->Snapshot());
  EXPECT_TRUE(tab_->table()->isHidden());
  EXPECT_FALSE(tab_->empty_label()->isHidden());
  EXPECT_FALSE(tab_->resume_button()->isEnabled());

  f_.sessions->rows = {Row("s-1", "", 3, 1), Row("s-2", "Sunlust", 12, 2)};
  ASSERT_TRUE(presenter_->DeleteSession("gone"));  // a reload of the rows
  tab_->ApplySnapshot(presenter_->Snapshot());
  EXPECT_FALSE(tab_->table()->isHidden());
  EXPECT_TRUE(tab_->empty_label()->isHidden());
  EXPECT_EQ(Column(0), QStringList({"wad-s-1", "Sunlust"}));  // no display name: the WAD name
  EXPECT_EQ(Column(1), QStringList({"dsda-doom 0.29.0", "dsda-doom 0.29.0"}));
  EXPECT_EQ(Column(3), QStringList({"3", "12"}));
  const std::tm t = LocalTime(f_.sessions->rows[0].last_played);
  EXPECT_EQ(Column(2)[0], QString::asprintf("%04d-%02d-%02d %02d:%02d", t.tm_year + 1900,
                                            t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min));
  EXPECT_EQ(tab_->model()->headerData(2, Qt::Horizontal), "Last played");
}

TEST_F(SessionsTabTest, SortsByColumnStablyAndNumerically) {
  // The snapshot order is most recent first; plays and names are chosen so that byte-wise text
  // and numbers order differently.
  const std::vector<gui::SessionRow> rows = {Row("a", "Zeta", 9, 1), Row("b", "alpha", 10, 30),
                                             Row("c", "Beta", 9, 5)};
  struct Case {
    int column;
    Qt::SortOrder order;
    QStringList want_names;
  };
  const Case cases[] = {
      {3, Qt::AscendingOrder, {"Zeta", "Beta", "alpha"}},   // 9, 9 (snapshot order), 10
      {3, Qt::DescendingOrder, {"alpha", "Zeta", "Beta"}},  // equal keys keep their order
      {0, Qt::AscendingOrder, {"Beta", "Zeta", "alpha"}},   // byte order: capitals first
      {2, Qt::AscendingOrder, {"alpha", "Beta", "Zeta"}},   // the earliest first, by instant
  };
  for (const auto& c : cases) {
    Open(rows);
    tab_->table()->sortByColumn(c.column, c.order);
    EXPECT_EQ(Column(0), c.want_names) << c.column << " " << c.order;
    // Later snapshots keep the chosen order.
    tab_->ApplySnapshot(presenter_->Snapshot());
    EXPECT_EQ(Column(0), c.want_names) << c.column << " " << c.order << " again";
  }
}

TEST_F(SessionsTabTest, SameSessionsKeepTheCurrentRowAndSidebar) {
  Open({Row("s-1", "One", 1, 1, "none"), Row("s-2", "Two", 4, 2, "nashgore.wad"),
        Row("s-3", "Three", 2, 3, "gone.wad")});
  ASSERT_TRUE(tab_->table()->currentIndex().row() < 0);
  EXPECT_EQ(tab_->SidebarValues(), QStringList({"-", "-", "-", "-", "-"}));

  // Each row's own status bar: "none", a stored bar, and a bar no longer stored.
  const struct {
    int row;
    QString combo;
  } bars[] = {{0, "None (no status bar)"}, {1, "nashgore.wad"}, {2, "Use default"}};
  for (const auto& b : bars) {
    SelectRow(b.row);
    EXPECT_EQ(tab_->status_bar_combo()->currentText(), b.combo) << b.row;
  }
  EXPECT_EQ(f_.hub->Count("Sessions.SetStatusBar"), 0);  // writing the combo changes nothing

  SelectRow(1);
  EXPECT_TRUE(tab_->resume_button()->isEnabled());
  EXPECT_EQ(tab_->SidebarValues(),
            QStringList({"wad-s-2", "DOOM2", "dsda-doom 0.29.0", "default", "4"}));

  // The same ids at the same times (a status bar changed): no reset, the row stays current.
  int resets = 0;
  QObject::connect(tab_->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  f_.sessions->rows[1].status_bar = "";
  ASSERT_TRUE(presenter_->SetSessionStatusBar("s-2", "none"));
  tab_->ApplySnapshot(presenter_->Snapshot());
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(tab_->table()->currentIndex().row(), 1);
  EXPECT_EQ(tab_->status_bar_combo()->currentText(), "Use default");

  // s-2 played again moves to the top: a reset, and the session keeps being the current one.
  auto replayed = f_.sessions->rows[1];
  replayed.last_played += hours(10);
  replayed.play_count = 5;
  f_.sessions->rows = {replayed, f_.sessions->rows[0], f_.sessions->rows[2]};
  ASSERT_TRUE(presenter_->DeleteSession("other"));
  tab_->ApplySnapshot(presenter_->Snapshot());
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(tab_->table()->currentIndex().row(), 0);
  EXPECT_EQ(tab_->SidebarValues()[4], "5");

  // Its row gone: nothing is current and the buttons go off, the sidebar keeps its text.
  f_.sessions->rows.erase(f_.sessions->rows.begin());
  ASSERT_TRUE(presenter_->DeleteSession("s-2"));
  tab_->ApplySnapshot(presenter_->Snapshot());
  EXPECT_FALSE(tab_->resume_button()->isEnabled());
  EXPECT_FALSE(tab_->delete_button()->isEnabled());
  EXPECT_EQ(tab_->SidebarValues()[0], "wad-s-2");
}

TEST_F(SessionsTabTest, StatusBarChoiceGoesToTheSelectedSession) {
  Open({Row("s-1", "One", 1, 1)});
  // Nothing selected: a change of the combo does nothing.
  tab_->status_bar_combo()->setCurrentIndex(1);
  Settle();
  EXPECT_EQ(f_.hub->Count("Sessions.SetStatusBar"), 0);

  SelectRow(0);
  tab_->status_bar_combo()->setCurrentIndex(2);
  Settle();
  EXPECT_EQ(f_.hub->Count("Sessions.SetStatusBar"), 1);
}

// The presenter publishes a failed resume or delete, and the main window shows it: one box per
// failure, owned by the window, and none of the tab's own beside it.
TEST_F(SessionsTabTest, ResumeAndDeleteFailuresShowOneBoxEach) {
  f_.sessions->rows = {Row("s-1", "Sunlust", 1, 1)};
  presenter_ = std::move(*gui::Presenter::New(f_.MakeDeps()));
  MainWindow main(*presenter_, f_.tasks, f_.MakeDeps().paths, boxes_, window_,
                  [] { return nullptr; }, {});
  presenter_->Subscribe(main.SnapshotHandler());
  Settle();
  SessionsTab* tab = main.sessions_tab();
  ASSERT_EQ(tab->model()->rowCount(), 1);
  tab->table()->setCurrentIndex(tab->model()->index(0, 0));

  f_.hub->Fail("Sessions.Resume", "resume s-1: engine dsda-doom 0.28.0 is not installed");
  tab->resume_button()->click();
  Settle();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, "resume s-1: engine dsda-doom 0.28.0 is not installed");
  EXPECT_EQ(boxes_.boxes[0].icon, MessageIcon::kError);
  EXPECT_EQ(boxes_.boxes[0].owner, &main);
  // A double click resumes too.
  emit tab->table()->activated(tab->model()->index(0, 0));
  Settle();
  EXPECT_EQ(f_.hub->Count("Sessions.Resume"), 2);
  EXPECT_EQ(boxes_.boxes.size(), 2u);

  // The question names the id, not the display name; No deletes nothing.
  boxes_.boxes.clear();
  boxes_.answers = {false};
  tab->delete_button()->click();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].title, "Delete session");
  EXPECT_EQ(boxes_.boxes[0].text, "Delete session s-1? This cannot be undone.");
  EXPECT_TRUE(boxes_.boxes[0].yes_no && boxes_.boxes[0].default_yes);
  EXPECT_EQ(f_.hub->Count("Sessions.Delete"), 0);

  boxes_.answers = {true};
  f_.hub->Fail("Sessions.Delete", "sessions: remove s-1: permission denied");
  tab->delete_button()->click();
  Settle();
  ASSERT_EQ(boxes_.boxes.size(), 3u);
  EXPECT_EQ(boxes_.boxes[2].text, "sessions: remove s-1: permission denied");
  EXPECT_EQ(boxes_.boxes[2].owner, &main);
  EXPECT_EQ(tab->model()->rowCount(), 1);
}

}  // namespace
}  // namespace wadwick::shell
