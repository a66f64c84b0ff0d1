// The main window: the menu bar with its six menus, the first-run panel, the Sessions and
// Library tabs and the status bar. It follows the presenter's main snapshot: its handler may be
// called on any thread and hands each snapshot to the UI thread, where the window and its tabs
// are brought up to date in the order the snapshots were published.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/presenter.h"
#include "gui/snapshot.h"
#include "interaction.h"
#include "library_problems_dialog.h"
#include "platform/platform.h"
#include "sessions_tab.h"
#include "snapshot_page.h"
#include "widgets.h"
#include "window_holder.h"
#include "writes_under_way.h"

namespace wadwick::shell {

// The most the status bar's version item takes, in pixels; a short version takes only its own
// width, which the status text gets instead.
inline constexpr int kVersionItemWidth = 280;
// The status bar's text when nothing is going on, and while the library is first read.
inline constexpr const char* kReadyText = "Ready";
inline constexpr const char* kLoadingText = "Loading the library\u2026";

// What the menus start that lives outside the window. Each runs on the UI thread with the main
// window; an empty one leaves its menu item disabled.
struct MainWindowActions {
  std::function<void(QWidget* window)> manage_status_bars;         // "Status Bars" > "Manage…"
  std::function<void(QWidget* window)> check_for_updates;          // Help > "Check for updates…"
  std::function<void(QWidget* window)> forget_update_credentials;  // Help > "Forget update…"
  std::function<void(QWidget* window)> about;                      // Help > "About"
};

// Gives the status item the window's width less the version item's (its fixed width), never
// below 0, now and at every size change of the window. Does nothing unless both items exist.
void BindStatusBarLayout(QWidget* window, QLabel* status_item, QLabel* version_item);

class MainWindow : public QMainWindow {
 public:
  // Builds the window, hidden. The page `make_library_page` returns (may be empty, or return
  // null) becomes the Library tab's content, owned by the window; it is made once the window
  // has first painted, or when the Library tab is chosen before that, and then gets the last
  // snapshot applied. `presenter`, `tasks` and `interaction` must outlive the window. The
  // window puts itself into `holder`, so prompts built before it find their owner. It closes
  // only once `writes` (may be null: nothing to wait for) are done.
  MainWindow(gui::Presenter& presenter, std::shared_ptr<gui::TaskRunner> tasks,
             platform::Paths paths, Interaction& interaction, std::shared_ptr<WindowHolder> holder,
             std::function<SnapshotPage*()> make_library_page, MainWindowActions actions,
             std::shared_ptr<WritesUnderWay> writes = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The subscriber to give the presenter once. Touches no widget: it copies the snapshot and
  // queues its application on the UI thread, where it is dropped when a newer one was already
  // applied, or when the window is gone.
  gui::Presenter::Subscriber SnapshotHandler();

  // UI thread only. Brings the window up to date with `snapshot` and hands it to both tabs. A
  // snapshot that carries an error ends with a modal box showing it, after which the presenter
  // is told the error was seen; while a close finishes, the error goes to the start-up log.
  void ApplySnapshot(const gui::Snapshot& snapshot);

  QWidget* first_run_panel() const { return first_run_; }
  QPushButton* initialize_button() const { return initialize_; }
  QTabWidget* tabs() const { return tabs_; }
  QWidget* library_composite() const { return library_composite_; }
  SnapshotPage* library_page() const { return library_page_; }
  SessionsTab* sessions_tab() const { return sessions_tab_; }
  ElidingLabel* status_item() const { return status_item_; }
  // Shown while the library has WADs that could not be read or mended; opens their box.
  QPushButton* problems_button() const { return problems_button_; }
  QLabel* version_item() const { return version_item_; }
  QMenu* edit_menu() const { return edit_menu_; }

 protected:
  // A close waits for what the program is writing: the window stays, takes no more input, says
  // what it is finishing when that takes more than a moment (and, while a write waits for
  // another copy of the program, what that copy holds and that closing again offers to close
  // without it) and then closes by itself. A close asked for meanwhile changes nothing, unless
  // writes wait for another copy: it then asks whether to close without what has not begun to
  // write (and the typed text not saved), which Yes gives up (what has begun is still waited
  // for). Then typed configuration text not saved, and not covered by that answer, is
  // discarded only when the user says so. Failures of the changes it finishes go to the log.
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Life;

  void BuildMenus();
  // Waits for the writes under way, then closes again.
  void StartFinishing();
  void WatchFinishing();
  // Shows an action's outcome in the status line, or keeps it beneath the text of a wait for
  // another copy of the program (WatchWaits) until that wait is over.
  void ShowStatus(const QString& text);
  void WatchWaits();
  // A close asked for again while finishing: while writes wait for another copy of the
  // program, asks whether to close without what has not begun (or says why the close waits
  // when all has begun). The box closes by itself once its cause has gone.
  void OfferToCloseWithout();
  // The box of the library's problems, over the window until it is closed; it follows the
  // snapshots meanwhile.
  void ShowLibraryProblems();
  // The WADs with configuration text typed and not saved.
  std::vector<std::string> UnsavedNow() const;
  // Makes the Library tab's page unless it was made already.
  void MakeLibraryPage();
  QWidget* BuildFirstRunPanel();
  void OnInitialize();
  void RebuildEditMenu(const gui::SharedList<gui::FileRef>& files);
  // A menu action that failed: its outcome in the status line, the failure in a box.
  void ShowFailure(const std::string& status, const base::Error& err);
  bool ErrorShown(std::uint64_t error_generation) const;
  // The box for the snapshot's error, unless that publication's error was shown already.
  void ShowErrorOnce(const gui::Snapshot& snapshot);
  // Connects `action` to `fn`, or disables it when there is nothing to run.
  void Bind(QAction* action, std::function<void(QWidget*)> fn);

  gui::Presenter& presenter_;
  std::shared_ptr<gui::TaskRunner> tasks_;
  platform::Paths paths_;
  Interaction& interaction_;
  std::shared_ptr<WindowHolder> holder_;
  MainWindowActions actions_;
  std::shared_ptr<WritesUnderWay> writes_;
  std::shared_ptr<Life> life_;

  QWidget* first_run_ = nullptr;
  QPushButton* initialize_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QWidget* library_composite_ = nullptr;
  SnapshotPage* library_page_ = nullptr;
  std::function<SnapshotPage*()> make_library_page_;  // empty once called
  // The last snapshot applied while the page was not made yet.
  std::optional<gui::Snapshot> page_snapshot_;
  SessionsTab* sessions_tab_ = nullptr;
  ElidingLabel* status_item_ = nullptr;
  // What the actions last said, and the text of the waits for another copy shown over it.
  QString status_beneath_;
  QString waiting_text_;
  QPushButton* problems_button_ = nullptr;
  QPointer<LibraryProblemsDialog> problems_dialog_;  // while it is open
  QLabel* version_item_ = nullptr;
  QMenu* edit_menu_ = nullptr;

  // The newest snapshot applied so far; older ones that arrive later are dropped.
  std::uint64_t shown_generation_ = 0;
  // The publications whose error has been shown, newest last, a few dozen at most: a failure
  // published by a snapshot that arrives after a newer one still gets its box, once.
  std::deque<std::uint64_t> shown_errors_;
  std::optional<gui::InitState> shown_init_;  // none before the first snapshot
  gui::SharedList<gui::FileRef> last_config_files_;

  // While a close waits for the writes under way: since when, and the text the status shows
  // once the wait has lasted more than a moment (empty before).
  bool finishing_ = false;
  std::chrono::steady_clock::time_point finishing_since_;
  QString finishing_text_;
  bool asking_ = false;  // whether to close without the changes not begun
  // The WADs whose changes and text the user agreed to close without.
  std::vector<std::string> closing_without_;
};

}  // namespace wadwick::shell
