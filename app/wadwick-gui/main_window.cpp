#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QMenuBar>
#include <QPointer>
#include <QSizePolicy>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "add_wad_dialog.h"
#include "base/context.h"
#include "base/unicode.h"
#include "engines_dialog.h"
#include "guard.h"
#include "iwads_dialog.h"
#include "preferences_dialog.h"
#include "recommended_dialog.h"
#include "reset_dialog.h"
#include "startup_log.h"
#include "ui_thread.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

// Repeats the status-bar layout at every size change of the window; lives as its child.
class StatusBarLayout : public QObject {
 public:
  StatusBarLayout(QWidget* window, QLabel* status_item, QLabel* version_item)
      : QObject(window), window_(window), status_item_(status_item), version_item_(version_item) {}

  void Apply() {
    if (status_item_ && version_item_)
      status_item_->setMaximumWidth(std::max(0, window_->width() - version_item_->width()));
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Resize) Apply();
    return false;
  }

 private:
  QWidget* window_;
  QPointer<QLabel> status_item_;
  QPointer<QLabel> version_item_;
};

// A menu item's text shows "&" as it stands instead of taking it for an access key.
QString MenuText(const std::string& label) { return ToQ(label).replace("&", "&&"); }

// How long a close waits for the writes under way before the window says what it finishes, and
// how often it looks whether they are done.
constexpr std::chrono::milliseconds kFinishingMoment{300};
constexpr std::chrono::milliseconds kFinishingLook{20};
// An action that waits for another copy of the program longer than this says so in the status
// line while it waits; the waits are looked at this often (a look reads a short list in memory).
constexpr std::chrono::milliseconds kWaitMoment{500};
constexpr std::chrono::milliseconds kWaitLook{200};

}  // namespace

void BindStatusBarLayout(QWidget* window, QLabel* status_item, QLabel* version_item) {
  if (window == nullptr || status_item == nullptr || version_item == nullptr) return;
  auto* layout = new StatusBarLayout(window, status_item, version_item);
  layout->Apply();
  window->installEventFilter(layout);
}

struct MainWindow::Life {
  QPointer<MainWindow> window;
};

MainWindow::MainWindow(gui::Presenter& presenter, std::shared_ptr<gui::TaskRunner> tasks,
                       platform::Paths paths, Interaction& interaction,
                       std::shared_ptr<WindowHolder> holder,
                       std::function<SnapshotPage*()> make_library_page, MainWindowActions actions,
                       std::shared_ptr<WritesUnderWay> writes, QWidget* parent)
    : QMainWindow(parent),
      presenter_(presenter),
      tasks_(std::move(tasks)),
      paths_(std::move(paths)),
      interaction_(interaction),
      holder_(std::move(holder)),
      actions_(std::move(actions)),
      writes_(std::move(writes)),
      life_(std::make_shared<Life>()),
      make_library_page_(std::move(make_library_page)) {
  life_->window = this;
  setWindowTitle("Wadwick");
  setMinimumSize(800, 600);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  first_run_ = BuildFirstRunPanel();
  layout->addWidget(first_run_);

  tabs_ = new QTabWidget(central);
  auto* sessions_page = new QWidget;
  auto* sessions_layout = new QVBoxLayout(sessions_page);
  sessions_tab_ = new SessionsTab(presenter_, tasks_, holder_, interaction_);
  sessions_layout->addWidget(sessions_tab_);
  tabs_->addTab(sessions_page, "Sessions");

  auto* library_tab = new QWidget;
  auto* library_layout = new QVBoxLayout(library_tab);
  library_composite_ = new QWidget;
  auto* composite_layout = new QVBoxLayout(library_composite_);
  composite_layout->setContentsMargins(0, 0, 0, 0);
  library_layout->addWidget(library_composite_);
  tabs_->addTab(library_tab, "Library");
  tabs_->setCurrentIndex(0);
  // The Library page is the costliest part of the window and the Sessions tab is the one
  // shown: it is made after the first picture.
  const int library_index = tabs_->indexOf(library_tab);
  connect(tabs_, &QTabWidget::currentChanged, this, Guarded([this, library_index](int index) {
            if (index == library_index) MakeLibraryPage();
          }));
  AfterFirstPaint(this, [this] { MakeLibraryPage(); });
  layout->addWidget(tabs_, 1);
  setCentralWidget(central);

  status_item_ = new ElidingLabel(ToQ(kReadyText));
  status_item_->setAccessibleName("Status");
  // The status bar gives the item the room beside the version; a long text never claims more.
  status_item_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  version_item_ = NewPlainLabel(QString("Wadwick ") + WADWICK_VERSION);
  // Its text and a margin, so that the status text has the rest.
  version_item_->setFixedWidth(std::min(
      kVersionItemWidth, version_item_->fontMetrics().horizontalAdvance(version_item_->text()) +
                             2 * version_item_->fontMetrics().averageCharWidth()));
  // What matters first: a library with WADs to mend says so at the start of the line for as
  // long as it has them, whatever the status says meanwhile.
  problems_button_ = new QPushButton(kLibraryProblemsButton);
  problems_button_->setAccessibleName("Library problems");
  problems_button_->setFlat(true);
  problems_button_->setToolTip(
      "Shows each WAD that could not be read or mended and each IWAD whose file is missing, "
      "and how to mend them");
  problems_button_->hide();
  connect(problems_button_, &QPushButton::clicked, this,
          Guarded([this] { ShowLibraryProblems(); }));
  statusBar()->addWidget(problems_button_);
  statusBar()->addWidget(status_item_, 1);
  statusBar()->addPermanentWidget(version_item_);

  status_beneath_ = status_item_->text();
  auto* waits = new QTimer(this);
  waits->setInterval(kWaitLook);
  connect(waits, &QTimer::timeout, this, Guarded([this] { WatchWaits(); }));
  waits->start();

  BuildMenus();
  if (holder_) holder_->Set(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::MakeLibraryPage() {
  if (!make_library_page_) return;
  auto make = std::move(make_library_page_);
  make_library_page_ = nullptr;
  library_page_ = make();
  if (library_page_ == nullptr) return;
  // Reparents the page: the window owns it now.
  library_composite_->layout()->addWidget(library_page_);
  if (page_snapshot_) library_page_->ApplySnapshot(*page_snapshot_);
  page_snapshot_.reset();
}

QWidget* MainWindow::BuildFirstRunPanel() {
  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  layout->addStretch(1);
  auto* welcome = new QLabel("Welcome to Wadwick");
  QFont font = welcome->font();
  font.setPointSize(18);
  font.setBold(true);
  welcome->setFont(font);
  layout->addWidget(welcome, 0, Qt::AlignHCenter);
  layout->addWidget(
      new QLabel("First-time setup will create your Wadwick config and data directories."), 0,
      Qt::AlignHCenter);
  initialize_ = new QPushButton("Initialize");
  layout->addWidget(initialize_, 0, Qt::AlignHCenter);
  layout->addStretch(2);
  connect(initialize_, &QPushButton::clicked, this, Guarded([this] { OnInitialize(); }));
  return panel;
}

void MainWindow::Bind(QAction* action, std::function<void(QWidget*)> fn) {
  if (!fn) {
    action->setEnabled(false);
    return;
  }
  connect(action, &QAction::triggered, this, Guarded([this, fn = std::move(fn)] { fn(this); }));
}

void MainWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  auto item = [this](QMenu* menu, const QString& text, std::function<void()> fn) {
    QAction* action = menu->addAction(text);
    connect(action, &QAction::triggered, this, Guarded(std::move(fn)));
    return action;
  };

  QMenu* file = bar->addMenu("&File");
  item(file, "&Refresh", [this] {
    if (auto st = presenter_.Refresh(base::Background()); !st) {
      ShowFailure("Could not refresh the library", st.error());
      return;
    }
    // The WADs that the refresh had to leave out, or could not mend, are said with it (each in
    // the log), so that they can be mended.
    // The problems first: the line is short, and they are what the user has to act on.
    const std::string problems = LogLibraryProblems(presenter_.Snapshot());
    presenter_.SetStatus(problems.empty() ? "Refreshed the library" : "Refreshed: " + problems);
  });
  item(file, "&Add WAD…", [this] { ShowAddWADDialog(this, presenter_, *tasks_, interaction_); });
  item(file, "&Browse recommended WADs…",
       [this] { ShowRecommendedDialog(this, presenter_, *tasks_, interaction_); });
  item(file, kLibraryProblemsItem, [this] { ShowLibraryProblems(); });
  // Each item of a menu has a key of its own: with two alike, the key only moves between them
  // and Enter opens whichever it reached (Reset instead of Refresh).
  item(file, "R&eset…",
       [this] { (void)ShowResetDialog(this, presenter_, *tasks_, paths_, interaction_); });
  file->addSeparator();
  item(file, "&Preferences…",
       [this] { ShowPreferencesDialog(this, presenter_, *tasks_, interaction_); });
  file->addSeparator();
  // Exactly what the close button does, so whatever watches the window's close (the placement
  // saver) runs for Quit too.
  item(file, "&Quit", [this] { close(); });

  item(bar->addMenu("&Engines"), "&Manage…",
       [this] { ShowEnginesDialog(this, presenter_, tasks_, interaction_); });
  item(bar->addMenu("&IWADs"), "&Manage…",
       [this] { ShowIWADsDialog(this, presenter_, tasks_, interaction_); });
  Bind(bar->addMenu("&Status Bars")->addAction("&Manage…"), actions_.manage_status_bars);

  edit_menu_ = bar->addMenu("E&dit");  // E is the Engines menu's

  QMenu* help = bar->addMenu("&Help");
  Bind(help->addAction("Check for &updates…"), actions_.check_for_updates);
  Bind(help->addAction("&Forget update credentials…"), actions_.forget_update_credentials);
  Bind(help->addAction("&About"), actions_.about);
}

void MainWindow::ShowLibraryProblems() {
  // Not over a closing window: the close waits for no box of its own.
  if (finishing_ || problems_dialog_) return;
  LibraryProblemsDialog dialog(this, StartupLogPath(), interaction_);
  dialog.ApplySnapshot(presenter_.Snapshot());
  problems_dialog_ = &dialog;
  dialog.exec();
}

void MainWindow::OnInitialize() {
  // On success the presenter's rebuild publishes a ready snapshot, which swaps the panel for
  // the tabs. The setup writes config.toml and state.json under their locks, which another copy
  // of the program may hold: it runs on a task, never on the UI thread.
  tasks_->Run([p = &presenter_, interaction = &interaction_] {
    auto st = p->Initialize(base::Background());
    if (st) return;
    PostToUI([interaction, text = ToQ(st.error().Message())] {
      interaction->ShowMessage(
          {nullptr, MessageIcon::kError, "Wadwick", "Initialize failed: " + text});
    });
  });
}

gui::Presenter::Subscriber MainWindow::SnapshotHandler() {
  std::weak_ptr<Life> life = life_;
  return [life](gui::Snapshot snapshot) {
    // Runs on the publishing task; the widgets are touched on the UI thread only. Posted
    // functions run in the order they were posted.
    PostToUI([life, snapshot = std::move(snapshot)] {
      auto l = life.lock();
      if (l && l->window) l->window->ApplySnapshot(snapshot);
    });
  };
}

void MainWindow::ShowFailure(const std::string& status, const base::Error& err) {
  presenter_.SetStatus(status);
  interaction_.ShowMessage({this, MessageIcon::kError, "Wadwick", ToQ(err.Message())});
}

void MainWindow::ApplySnapshot(const gui::Snapshot& snapshot) {
  // Two tasks may publish at once and their snapshots reach the queue in either order; the
  // older one would undo what the newer one showed.
  if (snapshot.generation < shown_generation_) {
    // Its failure, though, may be one the newer snapshot replaced: that one is shown all the same.
    ShowErrorOnce(snapshot);
    return;
  }
  shown_generation_ = snapshot.generation;
  const bool new_error = !snapshot.error.empty() && !ErrorShown(snapshot.error_generation);
  const bool init_changed = shown_init_ && *shown_init_ != snapshot.init;
  shown_init_ = snapshot.init;

  const bool ready = snapshot.init == gui::InitState::kReady;
  first_run_->setVisible(!ready);
  library_composite_->setVisible(ready);
  tabs_->setVisible(ready);

  sessions_tab_->ApplySnapshot(snapshot);
  problems_button_->setVisible(ready &&
                               !(snapshot.unreadable_wads.empty() &&
                                 snapshot.unmended_wads.empty() && snapshot.missing_iwads.empty()));
  if (problems_dialog_) problems_dialog_->ApplySnapshot(snapshot);

  // An empty status leaves the last text standing, except where that text would say what it no
  // longer is: the loading text once loaded, an earlier action's outcome beside a new failure,
  // and the library's last action once the program is set up anew (after a reset) or for the
  // first time.
  if (!finishing_text_.isEmpty()) {
    SetPlainText(status_item_, finishing_text_);  // until the window closes
  } else if (!snapshot.status.empty()) {
    ShowStatus(ToQ(snapshot.status));
  } else if (snapshot.loading) {
    ShowStatus(ToQ(kLoadingText));
  } else if (new_error) {
    ShowStatus("");
  } else if (init_changed || status_beneath_ == ToQ(kLoadingText)) {
    ShowStatus(ToQ(kReadyText));
  }

  // The menu is rebuilt only when its files changed: the snapshots of a running engine's output
  // arrive many times a second and would close the menu under the user's pointer.
  if (!(snapshot.config_files == last_config_files_)) RebuildEditMenu(snapshot.config_files);

  if (library_page_ != nullptr) {
    library_page_->ApplySnapshot(snapshot);
  } else if (make_library_page_) {
    page_snapshot_ = snapshot;
  }

  // Last, because the box is modal: snapshots published meanwhile are applied while it is open.
  // Each publication of an error shows a box of its own; the later snapshots that still carry
  // it (a running engine's output publishes one per line) show none.
  ShowErrorOnce(snapshot);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (finishing_ || (writes_ && !writes_->Done())) {
    event->ignore();
    if (!finishing_) {
      StartFinishing();
    } else {
      OfferToCloseWithout();
    }
    return;
  }
  // Asked once the writes are through: a save under way is not unsaved, one that failed is. The
  // text the user agreed to close without (a save given up among it) is not asked about again.
  std::vector<std::string> unsaved;
  for (const std::string& wad : UnsavedNow()) {
    if (std::none_of(closing_without_.begin(), closing_without_.end(),
                     [&](const std::string& given) { return base::EqualFold(given, wad); })) {
      unsaved.push_back(wad);
    }
  }
  closing_without_.clear();
  if (!unsaved.empty() &&
      !interaction_.ShowMessage(
          {this, MessageIcon::kQuestion, "Wadwick",
           "Discard your unsaved changes to the config of " + NameList(unsaved) + " and quit?",
           true, false})) {
    event->ignore();
    presenter_.SetStatus("Quit cancelled \u2014 unsaved changes kept");
    return;
  }
  QMainWindow::closeEvent(event);
}

std::vector<std::string> MainWindow::UnsavedNow() const {
  return library_page_ != nullptr ? library_page_->UnsavedWADs() : std::vector<std::string>{};
}

void MainWindow::StartFinishing() {
  finishing_ = true;
  finishing_since_ = std::chrono::steady_clock::now();
  closing_without_.clear();
  Dbg("step: the close waits for " + FromQ(FinishingText(writes_->Now())));
  // Nothing new starts meanwhile; what is under way may still ask (its boxes are their own
  // windows).
  centralWidget()->setEnabled(false);
  menuBar()->setEnabled(false);
  auto* look = new QTimer(this);
  look->setInterval(kFinishingLook);
  connect(look, &QTimer::timeout, this, Guarded([this, look] {
            // A box of the close's own is answered first, even one that is not the toolkit's.
            if (!writes_->Done() || asking_ || QApplication::activeModalWidget() != nullptr) {
              WatchFinishing();
              return;
            }
            look->deleteLater();
            // Once what the writes handed the UI thread has run (a save's text taken as saved),
            // which was posted before this.
            std::weak_ptr<Life> life = life_;
            PostToUI([life] {
              auto l = life.lock();
              if (!l || !l->window) return;
              MainWindow* window = l->window;
              window->finishing_ = false;
              window->finishing_text_.clear();
              window->status_item_->setToolTip({});
              window->centralWidget()->setEnabled(true);
              window->menuBar()->setEnabled(true);
              // Still there when the user keeps the unsaved text.
              window->close();
            });
          }));
  look->start();
  WatchFinishing();
}

void MainWindow::OfferToCloseWithout() {
  // Anything else under way ends by itself soon; only a wait for another copy may last for good.
  if (asking_) return;
  asking_ = true;
  std::weak_ptr<Life> life = life_;
  std::shared_ptr<WritesUnderWay> writes = writes_;
  // The box for what is under way now: whether to close without what has not begun, or, when
  // all of it has begun, why the close waits; empty when nothing waits for another copy.
  auto asked_now = [life, writes](bool& question) {
    auto l = life.lock();
    if (!l || !l->window) return QString();
    const WritesUnderWay::Outstanding now = writes->Now();
    const QString asked = CloseWithoutQuestion(now, l->window->UnsavedNow());
    question = !asked.isEmpty();
    return question ? asked : CloseWaitsText(now);
  };
  for (;;) {
    bool question = false;
    const QString asked = asked_now(question);
    if (asked.isEmpty()) break;
    // A box whose cause has gone (the other copy let go, the change began to write) or changed
    // would say what is no longer so: it closes by itself, and the close goes on.
    auto still_asked = [asked_now, asked] {
      bool unused = false;
      return asked_now(unused) == asked;
    };
    const std::vector<std::string> unsaved = UnsavedNow();
    const WritesUnderWay::Outstanding now = writes->Now();
    Dbg("step: the close asks: " + FromQ(asked));
    const bool yes = interaction_.ShowMessage(
        {this, question ? MessageIcon::kQuestion : MessageIcon::kInformation, "Wadwick", asked,
         /*yes_no=*/question,
         /*default_yes=*/false, still_asked});
    auto l = life.lock();
    if (!l || !l->window) return;
    if (yes) {
      // The window closes once what has begun to write is done; the rest never writes, and the
      // text the question named is not asked about again.
      writes->GiveUpNotBegun();
      closing_without_ = now.not_begun;
      closing_without_.insert(closing_without_.end(), unsaved.begin(), unsaved.end());
      Dbg("step: the close gives up what has not begun to write");
      break;
    }
    if (still_asked()) break;  // answered No, or OK
    Dbg("step: the close's box closed by itself: its cause has gone");
  }
  asking_ = false;
  WatchFinishing();
}

void MainWindow::ShowStatus(const QString& text) {
  status_beneath_ = text;
  if (finishing_text_.isEmpty())
    SetPlainText(status_item_, waiting_text_.isEmpty() ? text : waiting_text_);
}

void MainWindow::WatchWaits() {
  if (!finishing_text_.isEmpty()) return;  // the close says what it waits for
  QString text = ToQ(presenter_.WaitingText(kWaitMoment));
  // The start-up clean-up is nothing the user asked for: the line says that it is what waits,
  // while the library shows as it reads meanwhile.
  if (!text.isEmpty() && writes_ && writes_->Now().clean_up_waiting) {
    text = "Start-up clean-up: " + text.left(1).toLower() + text.mid(1);
  }
  if (text == waiting_text_) return;
  if (!text.isEmpty()) Dbg("step: the window says " + FromQ(text));
  waiting_text_ = text;
  // A wait says so for as long as it lasts; once it is over, what the actions said shows again
  // (the waiting action's own outcome among it, when it has one by then).
  SetPlainText(status_item_, text.isEmpty() ? status_beneath_ : text);
}

void MainWindow::WatchFinishing() {
  if (std::chrono::steady_clock::now() - finishing_since_ < kFinishingMoment) return;
  const WritesUnderWay::Outstanding now = writes_->Now();
  const QString line = FinishingLine(now);
  const QString whole = FinishingText(now);
  if (line.isEmpty() || (line == finishing_text_ && whole == status_item_->toolTip())) return;
  if (whole != status_item_->toolTip()) Dbg("step: the close says " + FromQ(whole));
  finishing_text_ = line;
  SetPlainText(status_item_, line);
  // The line says what matters first; the whole text is a hover away.
  status_item_->setToolTip(whole);
}

bool MainWindow::ErrorShown(std::uint64_t error_generation) const {
  return std::find(shown_errors_.begin(), shown_errors_.end(), error_generation) !=
         shown_errors_.end();
}

void MainWindow::ShowErrorOnce(const gui::Snapshot& snapshot) {
  if (snapshot.error.empty() || ErrorShown(snapshot.error_generation)) return;
  shown_errors_.push_back(snapshot.error_generation);
  if (shown_errors_.size() > 64) shown_errors_.pop_front();
  if (finishing_) {
    // A change the close finishes failed (the other copy removed its WAD, say): a box over a
    // closing window would stand between the user and the close, and the status line says
    // what the close still waits for. The log keeps it.
    Dbg("step: while the close finishes, a change failed: " + snapshot.error);
    presenter_.DismissError();
    return;
  }
  // The window may be gone once the box returns; the presenter outlives it.
  gui::Presenter* presenter = &presenter_;
  interaction_.ShowMessage({this, MessageIcon::kError, "Wadwick", ToQ(snapshot.error)});
  presenter->DismissError();
}

void MainWindow::RebuildEditMenu(const gui::SharedList<gui::FileRef>& files) {
  edit_menu_->clear();
  for (const gui::FileRef& file : files) {
    QAction* action = edit_menu_->addAction(MenuText(file.label));
    connect(action, &QAction::triggered, this,
            Guarded([this, path = file.path, label = file.label] {
              if (auto st = presenter_.OpenInEditor(path); !st) {
                ShowFailure("Could not open " + label, st.error());
                return;
              }
              presenter_.SetStatus("Opened " + label);
            }));
  }
  last_config_files_ = files;
}

}  // namespace wadwick::shell
