/*
 * Tests the Status Bars dialog and the add-from-address dialog against a presenter built from
 * fakes, with a status-bar manager that logs every call and an interaction that scripts box
 * answers and file-dialog picks. The fixture constructor fills the fakes, Open builds the
 * presenter and dialog, and RunWith runs the dialog modally through Exec and does its checks while
 * it is open. A check clicks a button, drains the task runner with Settle, then compares the call
 * log, the status label and the boxes shown. Hub probes hold a method partway through its run, so
 * a test can watch a download's progress or close a dialog during one.
 */
#include "statusbars_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>

#include "gui/fakes_for_test.h"
#include "testing.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

// The fields are name, title, in-store flag, curated flag, then an empty string. The first test
// shows the in-store flag as a check mark in column 2 and the curated flag as "curated" or "added"
// in column 3.
gui::StatusBarRow Bar(std::string name, bool in_store, bool curated) {
  return {name, "Title of " + name, in_store, curated, ""};
}

// The fake manager with every call written down with its arguments.
class RecordingStatusBars : public gui::testing::FakeStatusBars {
 public:
  using FakeStatusBars::FakeStatusBars;
  // Each override notes its call before handing it to the fake, so a call that the hub then fails
  // is still logged.
  base::Status Get(const base::Context& ctx, const std::string& name) override {
    Note("Get " + name);
    return FakeStatusBars::Get(ctx, name);
  }
  base::Result<std::string> AddFile(const std::string& path) override {
    Note("AddFile " + path);
    return FakeStatusBars::AddFile(path);
  }
  base::Result<std::string> AddURL(const base::Context& ctx, const std::string& url) override {
    // The brackets keep blanks visible: an address of two spaces is logged as "AddURL [  ]".
    Note("AddURL [" + url + "]");
    return FakeStatusBars::AddURL(ctx, url);
  }
  base::Result<gui::StatusBarDefaults> Remove(const std::string& name) override {
    Note("Remove " + name);
    return FakeStatusBars::Remove(name);
  }
  base::Status SetGlobalDefault(const std::string& choice) override {
    // An empty choice reads "SetGlobalDefault []", which is how the tests recognise a cleared
    // default.
    Note("SetGlobalDefault [" + choice + "]");
    return FakeStatusBars::SetGlobalDefault(choice);
  }
  base::Status SetIWADDefault(const std::string& iwad, const std::string& choice) override {
    Note("SetIWADDefault " + iwad + " [" + choice + "]");
    return FakeStatusBars::SetIWADDefault(iwad, choice);
  }
  base::Status SetEngineDefault(const std::string& id, const std::string& choice) override {
    Note("SetEngineDefault " + id + " [" + choice + "]");
    return FakeStatusBars::SetEngineDefault(id, choice);
  }
  // Returns a copy taken under the lock, because calls are noted from the dialog's background
  // tasks while the test reads on the UI thread.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void Note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Answers the file dialog with a scripted pick.
class PickingInteraction : public testing::ScriptedInteraction {
 public:
  // Logs title and filter joined by " | " and the owner window, then returns the scripted pick.
  base::Result<std::optional<QString>> OpenFileName(QWidget* owner, const QString& title,
                                                    const QString& filter) override {
    asked.push_back(title + " | " + filter);
    owners.push_back(owner);
    return pick;
  }
  QStringList asked;
  std::vector<QWidget*> owners;
  // An empty optional stands for a cancelled file dialog: the test at "Add from file" expects no
  // call then.
  base::Result<std::optional<QString>> pick = std::optional<QString>();
};

class StatusBarsDialogTest : public ::testing::Test {
 protected:
  StatusBarsDialogTest() {
    f_.status_bars = bars_;
    // Given in another order than shown.
    bars_->rows = {Bar("curated.wad", false, true), Bar("added.wad", true, false),
                   Bar("stored.wad", true, true)};
    // Global is empty, so the label shows "(none)". The DOOM and gzdoom entries match no scope of
    // this fixture, yet the label still lists them.
    bars_->defaults = {"", {{"DOOM2", "added.wad"}, {"DOOM", "none"}}, {{"gzdoom", "none"}}};
    // These give the scopes "Global", "IWAD: DOOM2" and "Engine: DSDA-Doom". The engine is shown
    // by its display name, but the calls use its id "dsda-doom".
    f_.catalog->iwads = {"DOOM2"};
    gui::EngineRow dsda;
    dsda.engine_id = "dsda-doom";
    dsda.display_name = "DSDA-Doom";
    dsda.version = "0.29.0";
    f_.engines->rows = {dsda};
  }
  void Open() {
    // The presenter and dialog are built here rather than in the constructor, so a test can change
    // the fakes first; the scopes are read only once, when the dialog is built.
    presenter_ = std::move(*gui::Presenter::New(f_.MakeDeps()));
    dialog_ = std::make_unique<StatusBarsDialog>(&main_, *presenter_, f_.tasks, boxes_);
  }
  // Runs the dialog as the program does, lets the first snapshot arrive, calls `act` inside it
  // and closes it.
  void RunWith(std::function<void()> act) {
    // Settle first lets the first snapshot of the subscription fill the rows before `act` looks at
    // them; Exec returns only after the accept.
    testing::WhenDialogOpens("Wadwick Status Bars", [this, act](QDialog*) {
      Settle();
      act();
      dialog_->accept();
    });
    dialog_->Exec();
  }
  void Settle() { testing::Settle(*f_.tasks); }
  QStringList Column(int c) const { return testing::ColumnTexts(*dialog_->model(), c); }
  QStringList Scopes() const {
    QStringList out;
    for (int i = 0; i < dialog_->scope_selector()->count(); ++i) {
      out << dialog_->scope_selector()->itemText(i);
    }
    return out;
  }
  // A row of -1 gives an invalid index, which leaves no current row: the "no row" case.
  void SelectRow(int r) { dialog_->table()->setCurrentIndex(dialog_->model()->index(r, 0)); }
  void Click(const char* text) {
    QPushButton* b = testing::Button(dialog_.get(), text);
    ASSERT_NE(b, nullptr) << text;
    b->click();
  }
  // Get, Remove, Set as default, Clear default.
  std::vector<bool> Buttons() const {
    std::vector<bool> out;
    // Same order as the `want` vectors of the cases.
    for (const char* text : {"Get", "Remove", "Set as default", "Clear default"}) {
      out.push_back(testing::Button(dialog_.get(), text)->isEnabled());
    }
    return out;
  }
  QString Status() const { return dialog_->status_label()->text(); }

  gui::testing::Fakes f_;
  // Built on f_.hub, so the hub's Fail, Heal and probes act on these calls; this needs f_ to be
  // declared before bars_.
  std::shared_ptr<RecordingStatusBars> bars_ = std::make_shared<RecordingStatusBars>(f_.hub);
  std::unique_ptr<gui::Presenter> presenter_;
  // Stands in for the main window; the tests check that boxes and the file dialog are owned by it.
  QWidget main_;
  PickingInteraction boxes_;
  std::unique_ptr<StatusBarsDialog> dialog_;
};

TEST_F(StatusBarsDialogTest, RowsDefaultsAndButtonRules) {
  Open();
  EXPECT_EQ(dialog_->windowTitle(), "Wadwick Status Bars");
  EXPECT_EQ(dialog_->minimumSize(), QSize(640, 420));
  EXPECT_EQ(Scopes(), QStringList({"Global", "IWAD: DOOM2", "Engine: DSDA-Doom"}));
  RunWith([&] {
    // Given as curated, added, stored but shown sorted by file name.
    EXPECT_EQ(Column(1), QStringList({"added.wad", "curated.wad", "stored.wad"}));
    EXPECT_EQ(Column(0),
              QStringList({"Title of added.wad", "Title of curated.wad", "Title of stored.wad"}));
    EXPECT_EQ(Column(2), QStringList({"\u2713", "", "\u2713"}));
    EXPECT_EQ(Column(3), QStringList({"added", "curated", "curated"}));
    EXPECT_EQ(dialog_->model()->index(0, 2).data(Qt::TextAlignmentRole), Qt::AlignCenter);
    // DOOM comes before DOOM2 although the fixture gave them the other way round.
    EXPECT_EQ(dialog_->defaults_label()->text(),
              "Defaults:\nglobal : (none)\niwad DOOM : none\niwad DOOM2 : added.wad\n"
              "engine gzdoom : none");
    EXPECT_EQ(dialog_->table()->currentIndex().row(), 0);  // the first row is current

    struct Case {
      int row, scope;
      std::vector<bool> want;  // Get, Remove, Set as default, Clear default
    };
    // As the cases show: Get needs a curated row not yet in the store; Remove needs a stored row;
    // Set as default needs a stored row and a scope; Clear default needs only a scope.
    const Case cases[] = {
        {0, 0, {false, true, true, true}},     // added by the user
        {1, 1, {true, false, false, true}},    // curated, not downloaded yet
        {2, 2, {false, true, true, true}},     // curated and downloaded
        {2, -1, {false, true, false, false}},  // no scope chosen
        {-1, 0, {false, false, false, true}},  // no row
    };
    for (const auto& c : cases) {
      SelectRow(c.row);
      // An index of -1 leaves no scope chosen.
      dialog_->scope_selector()->setCurrentIndex(c.scope);
      EXPECT_EQ(Buttons(), c.want) << c.row << "/" << c.scope;
    }
    for (const char* always : {"Add from file\u2026", "Add from URL\u2026", "Close"}) {
      EXPECT_TRUE(testing::Button(dialog_.get(), always)->isEnabled()) << always;
    }
  });
}

TEST_F(StatusBarsDialogTest, WithoutIWADsAndEnginesOnlyTheGlobalScope) {
  f_.catalog->iwads.clear();
  f_.engines->rows.clear();
  bars_->rows.clear();
  Open();
  EXPECT_EQ(Scopes(), QStringList({"Global"}));
  RunWith([&] {
    // With no rows, only Clear default is enabled, since the Global scope is always there.
    EXPECT_EQ(Buttons(), (std::vector<bool>{false, false, false, true}));
    Click("Clear default");
    Settle();
    EXPECT_EQ(bars_->Calls(), std::vector<std::string>{"SetGlobalDefault []"});
    EXPECT_EQ(Status(), "Default updated");
  });
}

TEST_F(StatusBarsDialogTest, EachButtonCallsItsOperationForTheRowAndScope) {
  Open();
  RunWith([&] {
    struct Case {
      int row, scope;
      const char* button;
      std::string call, status;
    };
    const Case cases[] = {
        {1, 0, "Get", "Get curated.wad", "Downloaded curated.wad"},
        {0, 0, "Set as default", "SetGlobalDefault [added.wad]", "Default updated"},
        {0, 1, "Set as default", "SetIWADDefault DOOM2 [added.wad]", "Default updated"},
        {2, 2, "Set as default", "SetEngineDefault dsda-doom [stored.wad]", "Default updated"},
        {0, 1, "Clear default", "SetIWADDefault DOOM2 []", "Default updated"},
        {0, 2, "Clear default", "SetEngineDefault dsda-doom []", "Default updated"},
    };
    for (const auto& c : cases) {
      SelectRow(c.row);
      dialog_->scope_selector()->setCurrentIndex(c.scope);
      // Counting first lets the test require exactly one new call per click.
      const auto before = bars_->Calls().size();
      Click(c.button);
      Settle();
      auto calls = bars_->Calls();
      ASSERT_EQ(calls.size(), before + 1) << c.call;
      EXPECT_EQ(calls.back(), c.call);
      EXPECT_EQ(Status(), ToQ(c.status)) << c.call;
    }
    // None of these operations asks a question first.
    EXPECT_TRUE(boxes_.boxes.empty());

    // Remove asks first, over the main window with Yes as the default; No starts nothing.
    SelectRow(0);
    const auto before = bars_->Calls().size();
    // Answers No to the remove question.
    boxes_.answers = {false};
    Click("Remove");
    Settle();
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    // The bar is a default: the question says so, since the removal clears it.
    EXPECT_EQ(boxes_.boxes[0].text,
              "Remove added.wad from the store?\n\nIt is the default status bar (IWAD DOOM2); "
              "removing it clears that default.");
    EXPECT_EQ(boxes_.boxes[0].owner, &main_);
    EXPECT_EQ(boxes_.boxes[0].icon, MessageIcon::kQuestion);
    EXPECT_TRUE(boxes_.boxes[0].yes_no && boxes_.boxes[0].default_yes);
    // No leaves the call log as it was.
    EXPECT_EQ(bars_->Calls().size(), before);
    boxes_.answers = {true};
    Click("Remove");
    Settle();
    EXPECT_EQ(bars_->Calls().back(), "Remove added.wad");
    EXPECT_EQ(Status(), "Removed added.wad");

    // Add from file: a cancelled file dialog does nothing; a pick is added.
    Click("Add from file\u2026");
    Settle();
    // The pick is still the empty optional, so the last call is still the earlier Remove.
    EXPECT_EQ(bars_->Calls().back(), "Remove added.wad");
    boxes_.pick = std::optional<QString>("/home/u/hud/bar.wad");
    Click("Add from file\u2026");
    Settle();
    // The filter alternates label and patterns, separated by "|".
    EXPECT_EQ(boxes_.asked.back(),
              "Add status bar from file | Status bar WADs "
              "(*.wad;*.pk3;*.pk7)|*.wad;*.pk3;*.pk7|All files (*.*)|*.*");
    EXPECT_EQ(boxes_.owners.back(), &main_);
    EXPECT_EQ(bars_->Calls().back(), "AddFile /home/u/hud/bar.wad");
    // The status names the file without its directory.
    EXPECT_EQ(Status(), "Added bar.wad");
  });
}

// Adding a bar touches no WAD and no other bar: the dialog stays on the bar the user was on,
// wherever the new one sorts, and the Library keeps its selected WAD.
TEST_F(StatusBarsDialogTest, AddingABarKeepsTheCurrentRowAndTheLibrarysSelection) {
  f_.catalog->wads = {gui::testing::WAD("sunlust", "Sunlust")};
  Open();
  presenter_->Select("sunlust");
  RunWith([&] {
    SelectRow(2);
    EXPECT_EQ(Column(1)[2], "stored.wad");
    // The fake returns this row in the next snapshot. It sorts before stored.wad, which moves from
    // row 2 to row 3 and must stay current there.
    bars_->rows.push_back(Bar("bar.wad", true, false));  // sorts before it
    boxes_.pick = std::optional<QString>("/home/u/hud/bar.wad");
    Click("Add from file\u2026");
    Settle();
    EXPECT_EQ(Status(), "Added bar.wad");
    EXPECT_EQ(Column(1), QStringList({"added.wad", "bar.wad", "curated.wad", "stored.wad"}));
    const QModelIndex current = dialog_->table()->currentIndex();
    EXPECT_EQ(current.row(), 3);
    EXPECT_TRUE(dialog_->table()->selectionModel()->isRowSelected(current.row()));
    // The presenter's Library selection and its detail survive the add.
    EXPECT_EQ(presenter_->Snapshot().selected, "sunlust");
    EXPECT_TRUE(presenter_->Snapshot().detail);
  });
}

TEST_F(StatusBarsDialogTest, FailuresShowABoxAndTheErrorInTheDialog) {
  Open();
  RunWith([&] {
    struct Case {
      int row, scope;
      const char* button;
      const char* method;
      QString box;
    };
    const Case cases[] = {
        {1, 0, "Get", "StatusBars.Get", "Download failed: get status bar \"curated.wad\": boom"},
        {0, 1, "Set as default", "StatusBars.SetIWADDefault", "Set default failed: boom"},
        {0, 0, "Clear default", "StatusBars.SetGlobalDefault", "Clear default failed: boom"},
        {0, 0, "Remove", "StatusBars.Remove", "Remove failed: boom"},
        {0, 0, "Add from file\u2026", "StatusBars.AddFile", "Add failed: boom"},
    };
    boxes_.pick = std::optional<QString>("/x/bar.wad");
    for (const auto& c : cases) {
      SelectRow(c.row);
      dialog_->scope_selector()->setCurrentIndex(c.scope);
      // Failed before the click and healed after Settle, so each case meets a working manager
      // except for its own method.
      f_.hub->Fail(c.method, "boom");
      boxes_.boxes.clear();
      // Lets the Remove case get past its question to the failing call.
      boxes_.answers = {true};  // the remove question
      Click(c.button);
      Settle();
      f_.hub->Heal(c.method);
      ASSERT_FALSE(boxes_.boxes.empty()) << c.method;
      const MessageBox& box = boxes_.boxes.back();
      EXPECT_EQ(box.text, c.box);
      EXPECT_EQ(box.title, "Wadwick");
      EXPECT_EQ(box.icon, MessageIcon::kError);
      EXPECT_EQ(box.owner, &main_);
      // The box shows "<what>: <error>", while the label shows only "Error: " plus the error, and
      // the dialog stays open.
      EXPECT_EQ(Status(), "Error: boom") << c.method;
      EXPECT_TRUE(dialog_->isVisible());
    }

    boxes_.boxes.clear();
    // A failing pick, unlike an empty one, is reported. It is checked without Settle, so the box
    // appears during the click itself.
    boxes_.pick = base::Fail(base::Error::New("no portal"));
    Click("Add from file\u2026");
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, "File dialog failed: no portal");
  });
}

// A download publishes its progress with the rows it had and no defaults, then the outcome;
// the bar the user was on stays current across both.
TEST_F(StatusBarsDialogTest, ProgressOfADownload) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> entered;
  // Runs on each hub call. For Get it signals that the task has entered and then blocks until
  // release, holding the download open.
  f_.hub->SetProbe([gate, &entered](const std::string& method) {
    if (method == "StatusBars.Get") {
      entered.set_value();
      gate.wait();
    }
  });
  Open();
  RunWith([&] {
    SelectRow(1);
    Click("Get");
    entered.get_future().wait();
    // WaitUntil because the progress snapshot reaches the label only after it is delivered to the
    // UI thread.
    ASSERT_TRUE(testing::WaitUntil([&] { return Status() == "Downloading curated.wad\u2026"; }));
    EXPECT_EQ(Status(), "Downloading curated.wad\u2026");
    // The progress snapshot carries no defaults, so only the empty global line shows.
    EXPECT_EQ(dialog_->defaults_label()->text(), "Defaults:\nglobal : (none)");
    EXPECT_EQ(dialog_->table()->currentIndex().row(), 1);
    release.set_value();
    Settle();
    EXPECT_EQ(Status(), "Downloaded curated.wad");
    EXPECT_EQ(dialog_->table()->currentIndex().row(), 1);
    EXPECT_TRUE(dialog_->defaults_label()->text().contains("iwad DOOM2 : added.wad"));
  });
  // Cleared because the probe captures `entered` by reference, and `entered` ends with this test.
  f_.hub->SetProbe(nullptr);
}

// A snapshot handed over while the dialog was open but applied only after it closed.
TEST_F(StatusBarsDialogTest, SnapshotsAfterCloseTouchNothing) {
  Open();
  // The snapshot from this call is handed over while the dialog is open. RunWith accepts right
  // after, so the snapshot is applied only by RunPosted, once the dialog is gone.
  RunWith([&] { ASSERT_TRUE(presenter_->SetStatusBarGlobalDefault("added.wad")); });
  dialog_.reset();
  testing::RunPosted();
  // The test passes if running the late delivery touched nothing of the destroyed dialog.
  EXPECT_EQ(bars_->Calls().back(), "SetGlobalDefault [added.wad]");
}

// ---- The add-from-address dialog ----

class AddStatusBarURLDialogTest : public StatusBarsDialogTest {
 protected:
  void OpenURL() {
    presenter_ = std::move(*gui::Presenter::New(f_.MakeDeps()));
    url_ = std::make_unique<AddStatusBarURLDialog>(&main_, *presenter_, f_.tasks);
    // Shown without exec, so the test drives it directly and checks visibility afterwards.
    url_->show();
  }
  std::unique_ptr<AddStatusBarURLDialog> url_;
};

TEST_F(AddStatusBarURLDialogTest, AddsWhatWasTypedAndStaysOpenOnFailure) {
  OpenURL();
  EXPECT_EQ(url_->windowTitle(), "Add status bar from URL");
  EXPECT_EQ(url_->minimumSize(), QSize(560, 180));
  EXPECT_FALSE(url_->add_button()->isEnabled());
  // Add enables on any non-empty text; the manager does the refusing.
  url_->address()->setText("  ");  // blanks count as text; the store refuses them
  EXPECT_TRUE(url_->add_button()->isEnabled());
  url_->address()->clear();
  EXPECT_FALSE(url_->add_button()->isEnabled());

  f_.hub->Fail("StatusBars.AddURL", "statusbar: not an http or https address");
  url_->address()->setText("  ");
  url_->add_button()->click();
  // Checked before Settle: while the add runs, the dialog disables both buttons and shows the
  // progress text.
  EXPECT_EQ(url_->status_label()->text(), "Downloading\u2026");
  EXPECT_FALSE(url_->add_button()->isEnabled());
  EXPECT_FALSE(url_->cancel_button()->isEnabled());
  Settle();
  // The address is passed as typed, blanks included.
  EXPECT_EQ(bars_->Calls().back(), "AddURL [  ]");
  EXPECT_EQ(url_->status_label()->text(), "Error: statusbar: not an http or https address");
  EXPECT_TRUE(url_->add_button()->isEnabled());
  EXPECT_TRUE(url_->cancel_button()->isEnabled());
  EXPECT_TRUE(url_->isVisible());

  f_.hub->Heal("StatusBars.AddURL");
  url_->address()->setText("https://example.net/hud.pk3");
  url_->add_button()->click();
  Settle();
  EXPECT_EQ(bars_->Calls().back(), "AddURL [https://example.net/hud.pk3]");
  // On success the dialog accepts and hides itself.
  EXPECT_EQ(url_->result(), QDialog::Accepted);
  EXPECT_FALSE(url_->isVisible());
}

TEST_F(AddStatusBarURLDialogTest, OpenedFromTheStatusBarsDialogAndClosedWhileDownloading) {
  Open();
  RunWith([&] {
    QString title;
    // Rejecting at once closes the inner dialog; the captured title proves that clicking "Add from
    // URL…" opened it.
    testing::WhenDialogOpens("Add status bar from URL", [&](QDialog* d) {
      title = d->windowTitle();
      d->reject();
    });
    Click("Add from URL\u2026");
    EXPECT_EQ(title, "Add status bar from URL");
  });

  // A download that ends after its dialog was closed touches nothing.
  std::promise<void> release;
  auto gate = release.get_future().share();
  f_.hub->SetProbe([gate](const std::string& method) {
    // Blocks AddURL on its task until release, so the dialog can be destroyed while the add is
    // still running.
    if (method == "StatusBars.AddURL") gate.wait();
  });
  OpenURL();
  url_->address()->setText("https://example.net/hud.pk3");
  url_->add_button()->click();
  url_.reset();
  release.set_value();
  Settle();
  f_.hub->SetProbe(nullptr);
  // The call was still made; the test passes if its late result, delivered during Settle, touched
  // nothing of the destroyed dialog.
  EXPECT_EQ(bars_->Calls().back(), "AddURL [https://example.net/hud.pk3]");
}

}  // namespace
}  // namespace wadwick::shell
