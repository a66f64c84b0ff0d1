#include "main_window.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/path.h"
#include "filelock/filelock.h"
#include "gui/fakes_for_test.h"
#include "library_tab.h"
#include "placement.h"
#include "startup_log.h"
#include "testing.h"
#include "testsupport/lock_holder.h"
#include "testsupport/tempdir.h"
#include "wads/library.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

// Stands in for the Library tab: remembers what it was handed.
class FakePage : public SnapshotPage {
 public:
  void ApplySnapshot(const gui::Snapshot& snapshot) override {
    generations.push_back(snapshot.generation);
    statuses.push_back(snapshot.status);
  }
  std::vector<std::string> UnsavedWADs() const override { return unsaved; }
  std::vector<std::uint64_t> generations;
  std::vector<std::string> statuses;
  std::vector<std::string> unsaved;
};

gui::Snapshot Snap(std::uint64_t generation, std::string status) {
  gui::Snapshot s;
  s.init = gui::InitState::kReady;
  s.generation = generation;
  s.status = std::move(status);
  return s;
}

QStringList Texts(const QList<QAction*>& actions) {
  QStringList out;
  for (QAction* a : actions) out << a->text();
  return out;
}

QAction* Item(QMainWindow& window, const QString& menu, const QString& item) {
  for (QAction* m : window.menuBar()->actions()) {
    if (m->text() != menu) continue;
    for (QAction* a : m->menu()->actions()) {
      if (a->text() == item) return a;
    }
  }
  return nullptr;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    window_.reset();
    Settle();
  }

  // The presenter over the fakes and the window over it; `subscribe` wires the window to the
  // presenter's snapshots as start-up does. The window is not shown, so its Library page is
  // made by choosing the Library tab once.
  void Open(bool initialized, bool subscribe = true, MainWindowActions actions = {}) {
    MakePresenter(initialized);
    MakeWindow(std::move(actions));
    window_->tabs()->setCurrentIndex(1);
    window_->tabs()->setCurrentIndex(0);
    if (subscribe) presenter_->Subscribe(window_->SnapshotHandler());
    Settle();
  }
  // A library in `dir` whose locks the window's close names for what they are.
  platform::Paths KnownLibrary(testsupport::TempDir& dir) {
    const platform::Paths paths{dir.Sub("data"), dir.Sub("config"), dir.Sub("cache")};
    EXPECT_TRUE(base::OSFileSystem().MkdirAll(paths.data, 0755));
    writes_->KnowLibrary(paths);
    return paths;
  }
  void MakePresenter(bool initialized) {
    f_.init->initialized = initialized;
    presenter_ = std::move(*gui::Presenter::New(f_.MakeDeps()));
  }
  void MakeWindow(MainWindowActions actions = {}) {
    window_ = std::make_unique<MainWindow>(
        *presenter_, f_.tasks, f_.MakeDeps().paths, boxes_, holder_,
        [this] {
          ++pages_made_;
          page_ = new FakePage;
          return page_;
        },
        std::move(actions), writes_);
  }
  void Settle() { testing::Settle(*f_.tasks); }
  QStringList EditItems() const { return Texts(window_->edit_menu()->actions()); }

  gui::testing::Fakes f_;
  std::unique_ptr<gui::Presenter> presenter_;
  std::shared_ptr<WindowHolder> holder_ = std::make_shared<WindowHolder>();
  testing::ScriptedInteraction boxes_;
  std::shared_ptr<WritesUnderWay> writes_ = std::make_shared<WritesUnderWay>();
  FakePage* page_ = nullptr;  // owned by the window
  int pages_made_ = 0;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, FrameMenusTabsAndStatusBar) {
  std::vector<std::string> ran;
  auto record = [&](std::string name) {
    return
        [&, name](QWidget* w) { ran.push_back(name + (w == window_.get() ? "" : " (no window)")); };
  };
  Open(true, true, {record("status bars"), record("updates"), record("forget"), record("about")});

  EXPECT_EQ(window_->windowTitle(), "Wadwick");
  EXPECT_EQ(window_->minimumSize(), QSize(800, 600));
  EXPECT_EQ(holder_->Get(), window_.get());
  EXPECT_EQ(Texts(window_->menuBar()->actions()),
            QStringList({"&File", "&Engines", "&IWADs", "&Status Bars", "E&dit", "&Help"}));
  EXPECT_EQ(Texts(window_->menuBar()->actions()[0]->menu()->actions()),
            QStringList({"&Refresh", "&Add WAD…", "&Browse recommended WADs…", "&Library problems…",
                         "R&eset…", "", "&Preferences…", "", "&Quit"}));
  EXPECT_EQ(Texts(window_->menuBar()->actions()[5]->menu()->actions()),
            QStringList({"Check for &updates…", "&Forget update credentials…", "&About"}));

  // In the bar and in every menu, no two items share an access key.
  std::vector<QList<QAction*>> menus = {window_->menuBar()->actions()};
  for (QAction* a : window_->menuBar()->actions()) menus.push_back(a->menu()->actions());
  for (const QList<QAction*>& actions : menus) {
    std::set<QChar> keys;
    for (const QString& text : Texts(actions)) {
      const QString plain = QString(text).replace("&&", "");
      const qsizetype amp = plain.indexOf('&');
      if (amp < 0 || amp + 1 >= plain.size()) continue;
      EXPECT_TRUE(keys.insert(plain.at(amp + 1).toLower()).second) << text.toStdString();
    }
  }

  ASSERT_EQ(window_->tabs()->count(), 2);
  EXPECT_EQ(window_->tabs()->tabText(0), "Sessions");
  EXPECT_EQ(window_->tabs()->tabText(1), "Library");
  EXPECT_EQ(window_->tabs()->currentIndex(), 0);
  EXPECT_TRUE(window_->tabs()->widget(0)->isAncestorOf(window_->sessions_tab()));
  EXPECT_TRUE(window_->library_composite()->isAncestorOf(page_));
  EXPECT_TRUE(window_->tabs()->widget(1)->isAncestorOf(window_->library_composite()));

  EXPECT_EQ(window_->status_item()->text(), "Ready");
  EXPECT_EQ(window_->version_item()->text(), QString("Wadwick ") + WADWICK_VERSION);
  // Its text whole, and no more than that and a margin.
  EXPECT_LE(window_->version_item()->width(), kVersionItemWidth);
  EXPECT_GE(
      window_->version_item()->width(),
      window_->version_item()->fontMetrics().horizontalAdvance(window_->version_item()->text()));

  // The items the composition supplies run with the window; without one an item is disabled.
  Item(*window_, "&Status Bars", "&Manage…")->trigger();
  for (const char* text : {"Check for &updates…", "&Forget update credentials…", "&About"}) {
    Item(*window_, "&Help", text)->trigger();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"status bars", "updates", "forget", "about"}));
  MainWindow bare(*presenter_, f_.tasks, {}, boxes_, nullptr, nullptr, {});
  EXPECT_FALSE(Item(bare, "&Help", "&About")->isEnabled());
  EXPECT_FALSE(Item(bare, "&Status Bars", "&Manage…")->isEnabled());
}

// No events run between making the window and the checks of `pages_made_` that expect none:
// the page is made from the event loop only.
TEST_F(MainWindowTest, TheLibraryPageIsMadeOnceLaterWithTheLastSnapshot) {
  MakePresenter(true);
  MakeWindow();
  EXPECT_EQ(pages_made_, 0);
  window_->ApplySnapshot(Snap(5, "busy"));
  EXPECT_EQ(pages_made_, 0);

  window_->show();
  ASSERT_TRUE(testing::WaitUntil([&] { return pages_made_ > 0; }));
  EXPECT_TRUE(window_->library_composite()->isAncestorOf(page_));
  EXPECT_EQ(page_->statuses, (std::vector<std::string>{"busy"}));
  window_->tabs()->setCurrentIndex(1);
  window_->ApplySnapshot(Snap(6, "done"));
  ASSERT_TRUE(testing::RunPosted());
  EXPECT_EQ(pages_made_, 1);
  EXPECT_EQ(page_->statuses, (std::vector<std::string>{"busy", "done"}));
}

TEST_F(MainWindowTest, ChoosingTheLibraryTabFirstMakesThePage) {
  MakePresenter(true);
  MakeWindow();
  window_->ApplySnapshot(Snap(5, "busy"));
  window_->tabs()->setCurrentIndex(1);
  EXPECT_EQ(pages_made_, 1);
  EXPECT_EQ(page_->generations, (std::vector<std::uint64_t>{5}));
}

TEST_F(MainWindowTest, FirstRunPanelUntilInitializeSucceeds) {
  Open(false);
  EXPECT_FALSE(window_->first_run_panel()->isHidden());
  EXPECT_TRUE(window_->tabs()->isHidden());
  EXPECT_TRUE(window_->library_composite()->isHidden());
  EXPECT_TRUE(EditItems().isEmpty());

  // A failed setup: an owner-less box, and the window stays as it was.
  f_.hub->Fail("Init.Run", "permission denied");
  window_->initialize_button()->click();
  Settle();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].owner, nullptr);
  EXPECT_EQ(boxes_.boxes[0].icon, MessageIcon::kError);
  EXPECT_EQ(boxes_.boxes[0].title, "Wadwick");
  EXPECT_EQ(boxes_.boxes[0].text, "Initialize failed: permission denied");
  EXPECT_FALSE(window_->first_run_panel()->isHidden());

  f_.hub->Heal("Init.Run");
  window_->initialize_button()->click();
  Settle();
  EXPECT_TRUE(window_->first_run_panel()->isHidden());
  EXPECT_FALSE(window_->tabs()->isHidden());
  EXPECT_FALSE(window_->library_composite()->isHidden());
  EXPECT_EQ(window_->tabs()->currentIndex(), 0);
  EXPECT_EQ(EditItems(), QStringList({"config.toml"}));
  EXPECT_EQ(boxes_.boxes.size(), 1u);
}

TEST_F(MainWindowTest, AnErrorPublishedTwiceGivesTwoBoxesEachDismissed) {
  Open(true);
  f_.catalog->wads = {gui::testing::WAD("sunlust")};
  f_.hub->Fail("WADs.Remove", "file is locked");
  // Both failures are published before the first box could be dismissed.
  auto first = presenter_->RemoveWAD("sunlust");
  auto second = presenter_->RemoveWAD("sunlust");
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  Settle();
  Settle();  // the snapshots DismissError published

  ASSERT_EQ(boxes_.boxes.size(), 2u);
  for (const MessageBox& box : boxes_.boxes) {
    EXPECT_EQ(box.owner, window_.get());
    EXPECT_EQ(box.icon, MessageIcon::kError);
    EXPECT_EQ(box.title, "Wadwick");
    EXPECT_EQ(box.text, QString::fromStdString(first.error().Message()));
  }
  EXPECT_EQ(presenter_->Snapshot().error, "");
  EXPECT_EQ(page_->statuses.size(), 5u);  // the first, two errors, two dismissals
}

// Two tasks fail at once and the newer publication reaches the window first: the older one's
// failure is shown all the same, and each only once.
TEST_F(MainWindowTest, AFailureWhoseSnapshotArrivesLateStillGetsItsBox) {
  Open(true);
  Settle();
  gui::Snapshot older = presenter_->Snapshot();
  older.generation += 10;
  older.error = "config.toml is read-only";
  older.error_generation = older.generation;
  gui::Snapshot newer = older;
  newer.generation += 1;
  newer.error = "disk full";
  newer.error_generation = newer.generation;
  window_->ApplySnapshot(newer);
  window_->ApplySnapshot(older);
  window_->ApplySnapshot(older);
  window_->ApplySnapshot(newer);
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[0].text, "disk full");
  EXPECT_EQ(boxes_.boxes[1].text, "config.toml is read-only");
}

// Quit (or the close button) with typed configuration text not saved asks first; No keeps the
// window and the text, Yes closes it. Without such text nothing is asked.
TEST_F(MainWindowTest, ClosingWithUnsavedTextAsksFirst) {
  Open(true);
  window_->show();
  page_->unsaved = {"alpha", "mymap"};
  boxes_.answers = {false};
  EXPECT_FALSE(window_->close());
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text,
            "Discard your unsaved changes to the config of alpha and mymap and quit?");
  EXPECT_FALSE(boxes_.boxes[0].default_yes);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(presenter_->Snapshot().status, "Quit cancelled \u2014 unsaved changes kept");

  boxes_.answers = {true};
  EXPECT_TRUE(window_->close());
  EXPECT_EQ(boxes_.boxes.size(), 2u);

  window_->show();
  page_->unsaved.clear();
  EXPECT_TRUE(window_->close());
  EXPECT_EQ(boxes_.boxes.size(), 2u);
}

// A close while the program writes waits for the writes: the window stays, takes no input, says
// what it finishes and then closes by itself; a second close meanwhile changes nothing. Only
// then is unsaved text asked about, and keeping it leaves the window as it was.
TEST_F(MainWindowTest, ACloseWaitsForTheWritesUnderWayAndThenAsksAboutUnsavedText) {
  Open(true);
  window_->show();
  WritesUnderWay::Token clean_up = writes_->BeginCleanUp();
  WritesUnderWay::Token change = writes_->BeginWADChange("w0006");
  page_->unsaved = {"alpha"};
  boxes_.answers = {false};
  EXPECT_FALSE(window_->close());
  EXPECT_FALSE(window_->close());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->centralWidget()->isEnabled());
  EXPECT_FALSE(window_->menuBar()->isEnabled());
  EXPECT_TRUE(testing::WaitUntil([&] {
    return window_->status_item()->text() ==
           "Finishing the start-up clean-up and the changes to w0006\u2026";
  })) << window_->status_item()->text().toStdString();
  // A snapshot meanwhile leaves the text standing.
  presenter_->SetStatus("Set the warp of w0006 to 30");
  Settle();
  clean_up.reset();
  EXPECT_TRUE(testing::WaitUntil(
      [&] { return window_->status_item()->text() == "Finishing the changes to w0006\u2026"; }));
  EXPECT_TRUE(boxes_.boxes.empty());

  change.reset();
  ASSERT_TRUE(testing::WaitUntil([&] { return !boxes_.boxes.empty(); }));
  EXPECT_EQ(boxes_.boxes[0].text, "Discard your unsaved changes to the config of alpha and quit?");
  Settle();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(window_->centralWidget()->isEnabled());
  EXPECT_TRUE(window_->menuBar()->isEnabled());
  EXPECT_EQ(window_->status_item()->text(), "Quit cancelled \u2014 unsaved changes kept");

  // With nothing under way the close is at once.
  page_->unsaved.clear();
  EXPECT_TRUE(window_->close());
}

// A WAD's change on a task of its own, as the Library tab runs one: it takes the WAD's key in
// the lock file and, holding it, writes the file named after the WAD once `go_on` is ready.
// Gives whether it wrote (none when it did not run).
std::future<std::optional<bool>> RunChange(std::shared_ptr<WritesUnderWay::WADChange> change,
                                           const testsupport::TempDir& dir, const std::string& wad,
                                           std::shared_future<void> go_on,
                                           std::atomic<bool>& holding) {
  return std::async(std::launch::async, [change = std::move(change), &dir, wad, go_on, &holding] {
    std::optional<bool> written;
    change->Run([&] {
      auto guard = filelock::LockKey(dir.Sub("wads.lock"), wad);
      written = false;
      if (!guard) return;
      holding = true;
      go_on.wait();
      written = bool(base::OSFileSystem().WriteFile(dir.Sub(wad), "", 0644));
    });
    return written;
  });
}

// Another copy of the program holds tw while its change waits, and alpha's change holds its own
// lock. The window says which change waits; a close asked for again asks whether to close
// without the changes not begun, default No. No keeps waiting, and a later close asks again;
// Yes gives tw's changes up, and the window still waits for alpha's, then closes by itself.
// Given up, tw's change writes nothing once the other copy lets go.
TEST_F(MainWindowTest, ACloseAskedForAgainWhileAnotherCopyHoldsAWADMayGoWithoutItsChanges) {
  Open(true);
  window_->show();
  testsupport::TempDir dir;
  testsupport::LockHolder other("lockkey=tw@" + dir.Sub("wads.lock"));
  ASSERT_TRUE(other.holding());
  std::promise<void> alpha_goes_on;
  std::promise<void> at_once;
  at_once.set_value();
  std::atomic<bool> alpha_holding = false, tw_holding = false;
  auto alpha = RunChange(writes_->BeginWADChange("alpha"), dir, "alpha",
                         alpha_goes_on.get_future().share(), alpha_holding);
  auto tw =
      RunChange(writes_->BeginWADChange("tw"), dir, "tw", at_once.get_future().share(), tw_holding);
  std::shared_ptr<WritesUnderWay::WADChange> tw_queued = writes_->BeginWADChange("tw");
  ASSERT_TRUE(testing::WaitUntil([&] { return alpha_holding && !writes_->Now().waiting.empty(); }));

  EXPECT_FALSE(window_->close());
  const QString waiting =
      "Another Wadwick window is changing tw; close again to stop waiting\u2026";
  EXPECT_TRUE(testing::WaitUntil([&] { return window_->status_item()->text() == waiting; }))
      << window_->status_item()->text().toStdString();
  // What the tooltip shows, not only what was set for it.
  EXPECT_EQ(window_->status_item()->ToolTipText(),
            WrappedToolTip(
                "Finishing the changes to alpha and tw: waiting for another Wadwick window that is "
                "changing tw. Close again to close without the changes to tw that are not made "
                "yet."));
  EXPECT_TRUE(boxes_.boxes.empty());

  for (const bool yes : {false, false, true}) {
    boxes_.answers = {yes};
    EXPECT_FALSE(window_->close());
    ASSERT_FALSE(boxes_.boxes.empty());
    const MessageBox asked = boxes_.boxes.back();
    boxes_.boxes.clear();
    EXPECT_EQ(asked.owner, window_.get());
    EXPECT_EQ(asked.icon, MessageIcon::kQuestion);
    EXPECT_EQ(asked.title, "Wadwick");
    EXPECT_EQ(asked.text,
              "Another Wadwick window is changing tw. Close without the changes to tw that are "
              "not made yet? They will be lost.");
    EXPECT_TRUE(asked.yes_no);
    EXPECT_FALSE(asked.default_yes);
    EXPECT_TRUE(window_->isVisible());
    if (!yes) {
      Settle();
      EXPECT_EQ(window_->status_item()->text(), waiting);
      EXPECT_EQ(writes_->Now().not_begun, std::vector<std::string>{"tw"});
    }
  }
  // What has begun is still waited for; nothing waits for the other copy now, so a close asks
  // nothing.
  EXPECT_TRUE(testing::WaitUntil([&] {
    return window_->status_item()->text() == "Finishing the changes to alpha\u2026";
  })) << window_->status_item()->text().toStdString();
  EXPECT_EQ(window_->status_item()->toolTip(), "Finishing the changes to alpha\u2026");
  EXPECT_FALSE(window_->close());
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_FALSE(tw_queued->Run([] { ADD_FAILURE() << "a change given up ran"; }));
  EXPECT_TRUE(window_->isVisible());

  alpha_goes_on.set_value();
  EXPECT_EQ(alpha.get(), true);
  EXPECT_TRUE(testing::WaitUntil([&] { return !window_->isVisible(); }));
  EXPECT_TRUE(boxes_.boxes.empty());

  other.LetGo();
  EXPECT_EQ(tw.get(), false);
  EXPECT_FALSE(tw_holding);
  EXPECT_EQ(testsupport::Names(dir.path()), (std::vector<std::string>{"alpha", "wads.lock"}));
}

// A close while a write waits for another copy of the program, for each thing that copy holds
// (a WAD, state.json) and each write (a WAD's change, the start-up clean-up). The
// status line says what the copy holds, first, and that closing again offers to close without
// it, and fits the window at its narrowest; the whole text is its tooltip. A close asked for
// again asks, and each way the question can end lets the window close with one box at most:
// - the copy lets go while the question is open: the write is made, so the question closes by
//   itself (it would say what is no longer so) and the close goes on;
// - No, then the copy lets go and the change fails (the copy removed the WAD): no failure box
//   over the closing window, which closes;
// - Yes, with the editor's text (its save among the changes given up, or typed and not saved)
//   named in the question: no second question about it, and nothing is written later.
TEST_F(MainWindowTest, ACloseBesideAnotherCopysLockSaysWhatItWaitsForAndAsksOnce) {
  enum class Ends { kLetGoWhileAsked, kNoThenFails, kYes };
  const struct {
    const char* name;
    bool state_file;  // what the other copy holds: state.json, else the WAD tw
    bool clean_up;    // the write that waits: the start-up clean-up, else a change of tw
    std::vector<std::string> unsaved;
    const char* line;
    const char* question;
  } cases[] = {
      {"WAD",
       false,
       false,
       {"tw"},
       "Another Wadwick window is changing tw; close again to stop waiting\u2026",
       "Another Wadwick window is changing tw. Close without the changes to tw that are not made "
       "yet and your unsaved changes to the config of tw? They will be lost."},
      {"StateFile",
       true,
       false,
       {"alpha", "tw"},
       "Another Wadwick window is using state.json; close again to stop waiting\u2026",
       "Another Wadwick window is using state.json. Close without the changes to tw "
       "that are not made yet and your unsaved changes to the config of alpha and tw? They will "
       "be lost."},
      {"CleanUp",
       true,
       true,
       {},
       "Another Wadwick window is using state.json; close again to stop waiting\u2026",
       "Another Wadwick window is using state.json. Close without the rest of the "
       "start-up clean-up? What it has not done is done at the next start."},
  };
  for (const auto& c : cases) {
    for (const Ends ends : {Ends::kLetGoWhileAsked, Ends::kNoThenFails, Ends::kYes}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(ends)));
      window_.reset();
      Settle();
      boxes_.boxes.clear();
      boxes_.answers.clear();
      boxes_.while_shown = nullptr;
      boxes_.wait_while_asked = false;
      boxes_.closed_by_itself = 0;
      writes_ = std::make_shared<WritesUnderWay>();
      f_.catalog->wads = {gui::testing::WAD("tw")};
      testsupport::TempDir dir;
      const platform::Paths paths = KnownLibrary(dir);
      Open(true);
      window_->resize(window_->minimumWidth(), window_->minimumHeight());
      window_->show();
      page_->unsaved = c.unsaved;

      testsupport::LockHolder other(c.state_file ? "lock=" + paths.StateFile()
                                                 : "lockwad=tw@" + paths.data);
      ASSERT_TRUE(other.holding());
      std::shared_ptr<WritesUnderWay::Write> write =
          c.clean_up ? writes_->BeginCleanUp() : writes_->BeginWADChange("tw");
      gui::Presenter* presenter = presenter_.get();
      auto written = std::async(
          std::launch::async, [write = std::move(write), &paths, &c, presenter, ends]() mutable {
            std::optional<bool> made;
            (void)write->Run([&] {
              auto guard = c.state_file ? filelock::Lock(paths.StateFile())
                                        : wads::LockWAD(base::OSFileSystem(), paths, "tw");
              made = false;
              if (!guard) return;
              if (ends == Ends::kNoThenFails) {
                (void)presenter->RemoveWAD("tw");  // fails: the other copy removed it
                return;
              }
              made = bool(base::OSFileSystem().WriteFile(base::Join(paths.data, "made"), "", 0644));
            });
            write.reset();  // done: it counts no more
            return made;
          });
      ASSERT_TRUE(testing::WaitUntil([&] { return !writes_->Now().held.empty(); }));
      if (ends == Ends::kNoThenFails) f_.hub->Fail("WADs.Remove", "WAD tw is no longer there");

      EXPECT_FALSE(window_->close());
      EXPECT_TRUE(testing::WaitUntil([&] { return window_->status_item()->text() == c.line; }))
          << window_->status_item()->text().toStdString();
      const QString whole = window_->status_item()->toolTip();
      EXPECT_TRUE(whole.startsWith("Finishing the ")) << whole.toStdString();
      EXPECT_TRUE(whole.contains(". Close again to close without ")) << whole.toStdString();
      EXPECT_LE(window_->status_item()->fontMetrics().horizontalAdvance(c.line),
                window_->status_item()->width());
      EXPECT_TRUE(boxes_.boxes.empty());

      if (ends == Ends::kLetGoWhileAsked) {
        boxes_.wait_while_asked = true;
        boxes_.while_shown = [&](const MessageBox&) { other.LetGo(); };
      }
      boxes_.answers = {ends == Ends::kYes};
      EXPECT_FALSE(window_->close());
      ASSERT_EQ(boxes_.boxes.size(), 1u);
      EXPECT_EQ(boxes_.boxes[0].text, c.question);
      EXPECT_EQ(boxes_.boxes[0].icon, MessageIcon::kQuestion);
      // Only Yes gives the text up; a save made or failed is the unsaved question's (above).
      if (ends != Ends::kYes) page_->unsaved.clear();
      if (ends == Ends::kNoThenFails) {
        Settle();
        EXPECT_TRUE(window_->isVisible());
        EXPECT_EQ(window_->status_item()->text(), c.line);
        other.LetGo();
      }
      EXPECT_TRUE(testing::WaitUntil([&] { return !window_->isVisible(); }));
      Settle();
      EXPECT_EQ(boxes_.boxes.size(), 1u) << boxes_.boxes.back().text.toStdString();
      EXPECT_EQ(boxes_.closed_by_itself, ends == Ends::kLetGoWhileAsked ? 1 : 0);
      EXPECT_EQ(presenter_->Snapshot().error, "");
      other.LetGo();
      // Made once the copy let go, unless the close gave it up first or the change failed.
      EXPECT_EQ(written.get(), std::optional<bool>(ends == Ends::kLetGoWhileAsked));
      f_.hub->Heal("WADs.Remove");
    }
  }
}

// A change that holds its WAD's lock and waits for state.json has begun to write
// and cannot be given up: the status line says the window closes once the other copy lets go,
// and a close asked for again says why in a box of its own, which goes once the change is made.
TEST_F(MainWindowTest, ACloseAskedForAgainSaysWhyItWaitsWhenAllThatWaitsHasBegun) {
  testsupport::TempDir dir;
  const platform::Paths paths = KnownLibrary(dir);
  Open(true);
  window_->show();
  testsupport::LockHolder other("lock=" + paths.StateFile());
  ASSERT_TRUE(other.holding());
  auto written =
      std::async(std::launch::async, [change = writes_->BeginWADChange("tw"), &paths]() mutable {
        bool made = false;
        change->Run([&] {
          auto wad = wads::LockWAD(base::OSFileSystem(), paths, "tw");
          auto state = filelock::Lock(paths.StateFile());
          made = wad && state;
        });
        change.reset();
        return made;
      });
  ASSERT_TRUE(testing::WaitUntil([&] { return !writes_->Now().held.empty(); }));

  EXPECT_FALSE(window_->close());
  EXPECT_TRUE(testing::WaitUntil([&] {
    return window_->status_item()->text() ==
           "Another Wadwick window is using state.json; closing once it lets go\u2026";
  })) << window_->status_item()->text().toStdString();
  boxes_.wait_while_asked = true;
  boxes_.while_shown = [&](const MessageBox&) { other.LetGo(); };
  EXPECT_FALSE(window_->close());
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].icon, MessageIcon::kInformation);
  EXPECT_FALSE(boxes_.boxes[0].yes_no);
  EXPECT_EQ(boxes_.boxes[0].text,
            "Another Wadwick window is using state.json. Wadwick closes once it lets go: what "
            "waits for it (the changes to tw) has begun and must not be left half done.");
  EXPECT_EQ(boxes_.closed_by_itself, 1);
  EXPECT_TRUE(testing::WaitUntil([&] { return !window_->isVisible(); }));
  EXPECT_TRUE(written.get());
  EXPECT_EQ(boxes_.boxes.size(), 1u);
}

// Quick warp steps on the Library tab (and a typed line saved), then the window's close at
// once, while the first step's write still runs: the window asks nothing and closes once
// everything is stored; the WAD holds the last step and the line.
TEST_F(MainWindowTest, QuickStepsThenACloseStoreTheLastStep) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "saved" : "steps");
    window_.reset();
    Settle();
    wads::Metadata md = gui::testing::WAD("w0006");
    md.launch.iwad = "DOOM2";
    md.warp = "10";
    f_.catalog->wads = {md};
    f_.wads->configs = {{"w0006", "warp = '10'\n"}};
    MakePresenter(true);
    LibraryTab* tab = nullptr;
    window_ = std::make_unique<MainWindow>(
        *presenter_, f_.tasks, f_.MakeDeps().paths, boxes_, holder_,
        [&] {
          return tab = new LibraryTab(*presenter_, f_.tasks, boxes_, nullptr, holder_, writes_);
        },
        MainWindowActions{}, writes_);
    window_->tabs()->setCurrentIndex(1);
    presenter_->Subscribe(window_->SnapshotHandler());
    window_->show();
    Settle();
    ASSERT_NE(tab, nullptr);
    tab->table()->setCurrentIndex(tab->model()->index(0, 0));
    Settle();
    ASSERT_EQ(tab->warp_map_edit()->value(), 10);

    testing::HeldCall held(*f_.hub, "WADs.SetWarp");
    for (int i = 0; i < 20; ++i) QTest::keyClick(tab->warp_map_edit(), Qt::Key_Up);
    ASSERT_TRUE(held.Waiting());
    if (save) {
      tab->toml_edit()->moveCursor(QTextCursor::End);
      tab->toml_edit()->insertPlainText("# mine\n");
      tab->save_button()->click();
    }
    EXPECT_FALSE(window_->close());
    held.Open();
    EXPECT_TRUE(testing::WaitUntil([&] { return !window_->isVisible(); }));
    Settle();
    EXPECT_TRUE(boxes_.boxes.empty());
    std::lock_guard lock(f_.hub->Mu());
    EXPECT_EQ(f_.catalog->wads[0].warp, "30");
    EXPECT_EQ(f_.wads->configs["w0006"], save ? "warp = '30'\n# mine\n" : "warp = '30'\n");
  }
}

TEST_F(MainWindowTest, LaterSnapshotsStillCarryingAnErrorShowNoMoreBoxes) {
  Open(true);
  f_.catalog->wads = {gui::testing::WAD("sunlust")};
  f_.hub->Fail("WADs.Remove", "file is locked");
  ASSERT_FALSE(presenter_->RemoveWAD("sunlust"));
  // Published before the box was dismissed, as a running engine's output lines are.
  presenter_->SetFilter("sun");
  presenter_->SetFilter("");
  Settle();
  Settle();

  EXPECT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(presenter_->Snapshot().error, "");
}

TEST_F(MainWindowTest, EditMenuFollowsTheFilesAndIsRebuiltOnlyWhenTheyChange) {
  f_.catalog->profiles = {"default"};
  f_.catalog->wads = {gui::testing::WAD("rock&roll")};
  Open(true);
  EXPECT_EQ(EditItems(), QStringList({"config.toml", "profile: default", "wad: rock&&roll"}));

  // Other changes leave the menu's items in place (a status, a rebuild with the same files).
  QPointer<QAction> kept = window_->edit_menu()->actions()[1];
  presenter_->SetStatus("busy");
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(window_->edit_menu()->actions()[1], kept.data());

  kept->trigger();
  EXPECT_EQ(f_.editor->opened,
            (std::vector<std::string>{presenter_->Snapshot().config_files[1].path}));

  f_.catalog->wads = {};
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(EditItems(), QStringList({"config.toml", "profile: default"}));
  EXPECT_TRUE(kept.isNull());
}

TEST_F(MainWindowTest, SnapshotsFromAnotherThreadAreAppliedInOrderOnTheUIThread) {
  Open(true, false);
  auto handler = window_->SnapshotHandler();
  std::thread publisher([&] {
    for (std::uint64_t g = 1; g <= 50; ++g) handler(Snap(g, "step " + std::to_string(g)));
  });
  publisher.join();
  EXPECT_TRUE(page_->generations.empty());  // nothing touched until the UI thread runs
  EXPECT_EQ(window_->status_item()->text(), "Ready");

  Settle();
  std::vector<std::uint64_t> want;
  for (std::uint64_t g = 1; g <= 50; ++g) want.push_back(g);
  EXPECT_EQ(page_->generations, want);
  EXPECT_EQ(window_->status_item()->text(), "step 50");
}

TEST_F(MainWindowTest, OlderGenerationsAreDroppedAndAnEmptyStatusKeepsTheText) {
  Open(true, false);
  auto handler = window_->SnapshotHandler();
  handler(Snap(60, "new"));
  handler(Snap(55, "old"));  // published earlier on another task, queued later
  handler(Snap(61, ""));
  Settle();
  EXPECT_EQ(page_->generations, (std::vector<std::uint64_t>{60, 61}));
  EXPECT_EQ(window_->status_item()->text(), "new");

  // Snapshots that arrive after the window is gone touch nothing.
  window_.reset();
  handler(Snap(62, "late"));
  Settle();
}

// The window shows before the library is read; the status bar says so until it is.
TEST_F(MainWindowTest, TheStatusBarSaysWhileTheLibraryIsRead) {
  struct Step {
    bool loading;
    const char* status;
    const char* shown;
  };
  const Step steps[] = {
      {true, "", "Loading the library\u2026"},
      {true, "Downloading x.wad\u2026", "Downloading x.wad\u2026"},  // a status of its own
      {true, "", "Loading the library\u2026"},
      {false, "", "Ready"},  // loaded
      {false, "Added sunlust", "Added sunlust"},
      {false, "", "Added sunlust"},  // an empty status keeps the last text
  };
  Open(true, false);
  auto handler = window_->SnapshotHandler();
  std::uint64_t generation = 100;
  for (const Step& step : steps) {
    gui::Snapshot s = Snap(++generation, step.status);
    s.loading = step.loading;
    handler(s);
    Settle();
    EXPECT_EQ(window_->status_item()->text().toStdString(), step.shown) << generation;
  }
}

// While the start-up clean-up waits for another copy of the program that holds state.json, the
// status line says that it is the clean-up that waits, and for what, fitting the window at its
// narrowest; once the other copy lets go it says what it said before.
TEST_F(MainWindowTest, TheStatusLineSaysWhileTheStartUpCleanUpWaits) {
  testsupport::TempDir dir;
  const platform::Paths paths = KnownLibrary(dir);
  Open(true);
  window_->resize(window_->minimumWidth(), window_->minimumHeight());
  window_->show();
  ASSERT_EQ(window_->status_item()->text(), "Ready");
  testsupport::LockHolder other("lock=" + paths.StateFile());
  ASSERT_TRUE(other.holding());
  auto cleaned = std::async(std::launch::async, [write = writes_->BeginCleanUp(), &paths] {
    bool got = false;
    (void)write->Run([&] { got = filelock::Lock(paths.StateFile()).has_value(); });
    return got;
  });
  const QString line =
      "Start-up clean-up: waiting for another Wadwick window that is changing state.json\u2026";
  EXPECT_TRUE(testing::WaitUntil([&] { return window_->status_item()->text() == line; }))
      << window_->status_item()->text().toStdString();
  EXPECT_LE(window_->status_item()->fontMetrics().horizontalAdvance(line),
            window_->status_item()->width());
  other.LetGo();
  EXPECT_TRUE(cleaned.get());
  EXPECT_TRUE(testing::WaitUntil([&] { return window_->status_item()->text() == "Ready"; }))
      << window_->status_item()->text().toStdString();
}

// What the status line says is the outcome of the user's last action: beside a failure that
// names no outcome of its own it says nothing of an earlier action, and once the program is set
// up anew (a reset, or the first setup) nothing of the library before.
TEST_F(MainWindowTest, TheStatusLineIsTheLastActionsOutcome) {
  struct Step {
    const char* status;
    const char* error;
    gui::InitState init;
    const char* shown;
  };
  using gui::InitState;
  const Step steps[] = {
      {"Saved mymap", "", InitState::kReady, "Saved mymap"},
      {"", "", InitState::kReady, "Saved mymap"},  // a rebuild's empty status
      {"", "the file changed", InitState::kReady, ""},
      {"Could not save mymap", "the file changed", InitState::kReady, "Could not save mymap"},
      {"Added othermap", "", InitState::kReady, "Added othermap"},
      {"", "", InitState::kUninitialized, "Ready"},  // after a reset
      {"Could not add x", "", InitState::kUninitialized, "Could not add x"},
      {"", "", InitState::kReady, "Ready"},  // set up again
  };
  Open(true, false);
  auto handler = window_->SnapshotHandler();
  std::uint64_t generation = 100;
  for (const Step& step : steps) {
    gui::Snapshot s = Snap(++generation, step.status);
    s.init = step.init;
    s.error = step.error;
    s.error_generation = generation;
    handler(s);
    Settle();
    EXPECT_EQ(window_->status_item()->text().toStdString(), step.shown) << generation;
  }
}

// The menus' own actions show their failures and say their outcome.
TEST_F(MainWindowTest, MenuActionsShowTheirFailuresAndOutcomes) {
  struct Case {
    const char* name;
    const char* fail;
    QString menu, item;
    std::string status;
    QString box;                                   // empty: none
    std::vector<gui::UnreadableWAD> unreadable{};  // the WADs the refresh leaves out
    std::vector<gui::UnmendedWAD> unmended{};      // the WADs it could not mend
    std::vector<gui::MissingIWAD> missing{};       // the IWADs whose file it finds gone
  };
  std::vector<gui::UnreadableWAD> many;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    many.push_back({name, std::string("/c/wads/") + name + ".toml", "bad"});
  }
  const Case cases[] = {
      {"refresh", "", "&File", "&Refresh", "Refreshed the library", ""},
      // Said with the refresh, in a few words that name the box with the whole of them; each
      // with its file and why in the log.
      {"refresh leaves a WAD out",
       "",
       "&File",
       "&Refresh",
       "Refreshed: WAD gamma could not be read \u2014 see Library problems",
       "",
       {{"gamma", "/c/wads/gamma.toml", "line 15, column 1: expected a value"}}},
      {"refresh leaves many WADs out", "", "&File", "&Refresh",
       "Refreshed: 5 WADs could not be read \u2014 see Library problems", "", many},
      {"refresh finds WADs it could not mend",
       "",
       "&File",
       "&Refresh",
       "Refreshed: 2 WADs could not be mended \u2014 see Library problems",
       "",
       {},
       {{"w", "WAD w could not be mended: see here."}, {"v", "WAD v could not be mended."}}},
      {"refresh finds both",
       "",
       "&File",
       "&Refresh",
       "Refreshed: 5 WADs could not be read, 1 could not be mended \u2014 see Library "
       "problems",
       "",
       many,
       {{"w", "WAD w could not be mended: see here."}}},
      {"refresh finds an IWAD without its file",
       "",
       "&File",
       "&Refresh",
       "Refreshed: IWAD DOOM2's file is missing \u2014 see Library problems",
       "",
       {},
       {},
       {{"DOOM2", "/d/iwads/doom2.wad"}}},
      {"refresh fails", "Catalog.List", "&File", "&Refresh", "Could not refresh the library",
       "bad toml"},
      {"open a file", "", "E&dit", "config.toml", "Opened config.toml", ""},
      {"open a file fails", "Editor.Open", "E&dit", "config.toml", "Could not open config.toml",
       "bad toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.reset();
    Settle();
    presenter_.reset();
    f_ = {};
    boxes_.boxes.clear();
    Open(true);
    presenter_->SetStatus("Saved mymap");
    if (*c.fail != '\0') f_.hub->Fail(c.fail, "bad toml");
    {
      std::lock_guard lock(f_.hub->Mu());
      f_.catalog->unreadable = c.unreadable;
      f_.catalog->unmended = c.unmended;
      f_.catalog->missing_iwads = c.missing;
    }
    // Every WAD the status line leaves unnamed is in the start-up log.
    testsupport::TempDir log_dir;
    ASSERT_TRUE(OpenStartupLog(log_dir.Sub("startup.log")));
    QAction* action = Item(*window_, c.menu, c.item);
    ASSERT_NE(action, nullptr);
    action->trigger();
    Settle();
    CloseStartupLog();
    const std::string log = log_dir.Read("startup.log");
    for (const gui::UnreadableWAD& wad : c.unreadable) {
      EXPECT_NE(log.find(" WARNING: WAD " + wad.name + " could not be read: " + wad.path + ": " +
                         wad.reason + "\n"),
                std::string::npos)
          << log;
    }
    for (const gui::UnmendedWAD& wad : c.unmended) {
      EXPECT_NE(log.find(" WARNING: " + wad.text + "\n"), std::string::npos) << log;
    }
    for (const gui::MissingIWAD& iwad : c.missing) {
      EXPECT_NE(log.find(" WARNING: IWAD " + iwad.name + "'s file is missing: " + iwad.path + "\n"),
                std::string::npos)
          << log;
    }
    EXPECT_EQ(presenter_->Snapshot().status, c.status);
    EXPECT_EQ(window_->status_item()->text().toStdString(), c.status);
    if (c.box.isEmpty()) {
      EXPECT_TRUE(boxes_.boxes.empty());
    } else {
      ASSERT_EQ(boxes_.boxes.size(), 1u);
      EXPECT_EQ(boxes_.boxes[0].text, c.box);
      EXPECT_EQ(boxes_.boxes[0].icon, MessageIcon::kError);
      EXPECT_EQ(boxes_.boxes[0].owner, window_.get());
    }
  }
}

TEST_F(MainWindowTest, QuitClosesTheWindowSoThePlacementIsSaved) {
  testsupport::TempDir dir;
  Open(true);
  ApplyAndPersistGUIState(window_.get(), dir.path() + "/gui_state.json");
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), testing::kPatienceMs));
  window_->setGeometry(40, 50, 900, 650);

  Item(*window_, "&File", "&Quit")->trigger();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(dir.Read("gui_state.json"),
            "{\n  \"window\": {\n    \"x\": 40,\n    \"y\": 50,\n    \"w\": 900,\n    \"h\": 650\n"
            "  }\n}");
}

// At the window's first size the status line shows the start of the library's problems, what
// matters first, cut with "…" where it does not fit, and its tooltip the whole text; the
// status bar's button and File > Library problems open the box with the whole of each, and the
// button stays, whatever the status says meanwhile, until the library has no problem left.
TEST_F(MainWindowTest, LibraryProblemsFitTheStatusLineAtTheFirstSizeAndAreWholeInTheirBox) {
  std::vector<gui::UnreadableWAD> unreadable;
  for (int i = 0; i < 300; ++i) {
    const std::string name = fmt::format("w{:03}", i);
    unreadable.push_back({name, "/home/player/.config/wadwick/wads/" + name + ".toml",
                          "line 3, column 1: expected a value"});
  }
  const std::string data = "/home/player/.local/share/wadwick/data/wads/";
  const gui::UnmendedWAD unmended{"many",
                                  wads::UnmendedText({"many",
                                                      {data + "many.damaged-journal-1a2b3c"},
                                                      {data + "many.previous-4d5e6f"},
                                                      {data + "many.incoming-7a8b9c"}})};
  ASSERT_GT(unmended.text.size(), 375u);
  Open(true);
  window_->resize(800, 600);  // the first size: the window's smallest
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), testing::kPatienceMs));
  EXPECT_FALSE(window_->problems_button()->isVisible());
  {
    std::lock_guard lock(f_.hub->Mu());
    f_.catalog->unreadable = unreadable;
    f_.catalog->unmended = {unmended};
  }
  Item(*window_, "&File", "&Refresh")->trigger();
  Settle();

  ElidingLabel* status = window_->status_item();
  const QString whole =
      "Refreshed: 300 WADs could not be read, 1 could not be mended \u2014 see Library "
      "problems";
  EXPECT_EQ(status->text(), whole);
  EXPECT_EQ(status->ToolTipText(), WrappedToolTip(whole));
  const QString shown = status->ShownText();
  EXPECT_LE(status->fontMetrics().horizontalAdvance(shown), status->contentsRect().width())
      << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("Refreshed: 300 WADs could not be read, 1 could not be mended"))
      << shown.toStdString();
  // The button, the status and the version side by side, all inside the window.
  QPushButton* button = window_->problems_button();
  ASSERT_TRUE(button->isVisible());
  EXPECT_EQ(button->text(), kLibraryProblemsButton);
  auto in_window = [&](QWidget* w) {
    return QRect(w->mapTo(window_.get(), QPoint(0, 0)), w->size());
  };
  EXPECT_LE(in_window(button).right(), in_window(status).left());
  EXPECT_LE(in_window(status).right(), in_window(window_->version_item()).left());
  EXPECT_LE(in_window(window_->version_item()).right(), window_->width());

  // The box, from the button and from the menu, with every WAD whole and the log's place.
  for (const bool by_menu : {false, true}) {
    SCOPED_TRACE(by_menu ? "menu" : "button");
    bool seen = false;
    testing::WhenDialogOpens<LibraryProblemsDialog>(
        kLibraryProblemsTitle, [&](LibraryProblemsDialog* box) {
          seen = true;
          const QString listing = box->listing()->toPlainText();
          for (const gui::UnreadableWAD& wad : unreadable) {
            EXPECT_TRUE(listing.contains("WAD " + ToQ(wad.name) + " could not be read") &&
                        listing.contains(ToQ(wad.path) + "\nWhy: " + ToQ(wad.reason)))
                << wad.name;
          }
          EXPECT_TRUE(listing.contains(ToQ(unmended.text))) << listing.toStdString();
          EXPECT_TRUE(box->listing()->isReadOnly());
          EXPECT_TRUE(box->log_label()->text().endsWith(ToQ(StartupLogPath())));
          EXPECT_EQ(box->summary_label()->text(),
                    "300 WADs could not be read, 1 could not be mended.");
          box->accept();
        });
    if (by_menu) {
      Item(*window_, "&File", "&Library problems…")->trigger();
    } else {
      QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_TRUE(seen);
  }

  presenter_->SetStatus("Saved mymap");
  Settle();
  EXPECT_EQ(status->text(), "Saved mymap");
  EXPECT_TRUE(button->isVisible());
  {
    std::lock_guard lock(f_.hub->Mu());
    f_.catalog->unreadable.clear();
    f_.catalog->unmended.clear();
  }
  Item(*window_, "&File", "&Refresh")->trigger();
  Settle();
  EXPECT_EQ(status->text(), "Refreshed the library");
  EXPECT_FALSE(button->isVisible());
}

// A registered IWAD whose file is gone is said whole in the status line at the window's first
// size, the button beside it opens the box that says how to mend it, and a refresh after the
// file is back takes both away.
TEST_F(MainWindowTest, AnIWADWithoutItsFileIsSaidUntilTheFileIsBack) {
  const gui::MissingIWAD doom2{"DOOM2", "/home/player/.local/share/wadwick/iwads/doom2.wad"};
  {
    std::lock_guard lock(f_.hub->Mu());
    f_.catalog->iwads = {"DOOM2"};
    f_.catalog->missing_iwads = {doom2};
  }
  Open(true);
  window_->resize(800, 600);  // the first size: the window's smallest
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), testing::kPatienceMs));
  Item(*window_, "&File", "&Refresh")->trigger();
  Settle();

  ElidingLabel* status = window_->status_item();
  EXPECT_EQ(status->text(), "Refreshed: IWAD DOOM2's file is missing \u2014 see Library problems");
  EXPECT_EQ(status->ShownText(), status->text());  // nothing cut
  QPushButton* button = window_->problems_button();
  ASSERT_TRUE(button->isVisible());
  bool seen = false;
  testing::WhenDialogOpens<LibraryProblemsDialog>(
      kLibraryProblemsTitle, [&](LibraryProblemsDialog* box) {
        seen = true;
        EXPECT_EQ(box->listing()->toPlainText(), MissingIWADText(doom2));
        EXPECT_EQ(box->summary_label()->text(), "IWAD DOOM2's file is missing.");
        box->accept();
      });
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(seen);

  {
    std::lock_guard lock(f_.hub->Mu());
    f_.catalog->missing_iwads.clear();
  }
  Item(*window_, "&File", "&Refresh")->trigger();
  Settle();
  EXPECT_EQ(status->text(), "Refreshed the library");
  EXPECT_FALSE(button->isVisible());
}

// The status line cuts a text that does not fit with "…" and shows all of one that does; the
// tooltip always has the whole text.
TEST(ElidingLabelTest, ShowsWhatFitsAndTheWholeTextInItsTooltip) {
  QWidget window;
  auto* label = new ElidingLabel("", &window);
  label->setGeometry(0, 0, 300, 20);
  window.resize(300, 20);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::kPatienceMs));
  EXPECT_EQ(label->ShownText(), "");
  EXPECT_EQ(label->ToolTipText(), "");
  const QString long_text =
      "Finishing the changes to many: waiting for another Wadwick window "
      "that is changing state.json\u2026";
  for (const QString& text : {QString("Ready"), long_text, QString("two\nlines")}) {
    SetPlainText(label, text);
    const QString shown = label->ShownText();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(label->ToolTipText(), WrappedToolTip(text));
    if (label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width()) {
      EXPECT_EQ(shown, QString(text).replace('\n', ' '));
    } else {
      EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
      EXPECT_TRUE(text.startsWith(shown.chopped(1))) << shown.toStdString();
    }
  }
  EXPECT_LT(label->minimumSizeHint().width(), 50);
  // Markup in the text is shown as it stands.
  EXPECT_EQ(WrappedToolTip("<b>a & b</b>"),
            "<p style=\"white-space:pre-wrap\">&lt;b&gt;a &amp; b&lt;/b&gt;</p>");
}

TEST(StatusBarLayoutTest, StatusItemTakesTheWidthBesideTheVersion) {
  QWidget window;
  auto* status = new QLabel("Ready", &window);
  auto* version = new QLabel("Wadwick", &window);
  version->setFixedWidth(280);
  auto* unbound = new QLabel("", &window);
  BindStatusBarLayout(&window, status, version);
  BindStatusBarLayout(&window, unbound, nullptr);  // needs both items: does nothing
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing::kPatienceMs));
  for (auto [width, want] : {std::pair{1000, 720}, {281, 1}, {200, 0}, {900, 620}}) {
    window.resize(width, 300);
    testing::WaitUntil([&] { return status->maximumWidth() == want; });
    EXPECT_EQ(status->maximumWidth(), want) << width;
  }
  EXPECT_EQ(unbound->maximumWidth(), QWIDGETSIZE_MAX);
}

}  // namespace
}  // namespace wadwick::shell
