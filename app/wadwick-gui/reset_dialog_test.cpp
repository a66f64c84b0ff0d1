#include "reset_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include "base/faultfs.h"
#include "base/path.h"
#include "enginemgr/enginemgr.h"
#include "gui/fakes_for_test.h"
#include "initflow/initflow.h"
#include "iwad_adapter.h"
#include "state/state.h"
#include "testing.h"
#include "testsupport/tempdir.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

// First-run detection over the real config.toml, as the program's initializer sees it.
class FileInit : public gui::Initializer {
 public:
  FileInit(base::FileSystem& fs, platform::Paths paths) : fs_(fs), paths_(std::move(paths)) {}
  base::Result<bool> IsInitialized() override { return base::Exists(fs_, paths_.ConfigFile()); }
  base::Status Run(const base::Context&) override { return initflow::Run(fs_, paths_); }

 private:
  base::FileSystem& fs_;
  platform::Paths paths_;
};

// Holds the removal of one folder until the test lets it go, so that the dialog can be looked
// at while its reset runs.
class HoldingFS : public base::FaultFS {
 public:
  HoldingFS(base::FileSystem& inner, std::string held) : FaultFS(inner), held_(std::move(held)) {}
  base::Status RemoveAll(const std::string& path) override {
    if (path == held_) {
      std::unique_lock lock(mu_);
      reached_ = true;
      cv_.wait(lock, [&] { return released_; });
    }
    return FaultFS::RemoveAll(path);
  }
  bool Reached() {
    std::lock_guard lock(mu_);
    return reached_;
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  const std::string held_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool released_ = false;
};

TEST(ResetListText, PadsLabelsWithoutCuttingThem) {
  EXPECT_EQ(ResetListText({{"/c/config.toml", "config.toml", 10},
                           {"/d/x", "a label longer than twenty-two", 2048}}),
            "  config.toml            10 B\r\n"
            "  a label longer than twenty-two 2.0 KB\r\n");
}

// The program over a real layout: first-run files, an installed engine and an imported IWAD,
// with the real engine and IWAD managers behind the presenter.
class ResetDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = {tmp_.Sub("data"), tmp_.Sub("config"), tmp_.Sub("cache")};
    ASSERT_TRUE(initflow::Run(fs_, paths_));
    tmp_.Write("data/engines/dsda-doom/0.29.0/dsda-doom", std::string(3000, 'e'));
    ASSERT_TRUE(state::Update(fs_, paths_.StateFile(), [&](state::State& s) {
      s.AddInstall("dsda-doom", {"0.29.0", "2025-01-01T00:00:00Z",
                                 paths_.EngineVersionDir("dsda-doom", "0.29.0")});
      s.SetCurrent("dsda-doom", "0.29.0");
      return base::Status();
    }));
    auto iwads =
        std::make_shared<GuiIWADManager>(paths_, base::OSFileSystemPtr(), nullptr, nullptr);
    std::string iwad = tmp_.Write("picked/doom2.wad", "IWAD" + std::string(2044, 'i'));
    ASSERT_TRUE(iwads->Import(iwad));
    tmp_.Write("config/wads/sunlust.toml", "name = 'sunlust'\n");

    gui::Deps deps = fakes_.MakeDeps();
    deps.paths = paths_;
    deps.init = std::make_shared<FileInit>(fs_, paths_);
    deps.engines = enginemgr::New(paths_, base::OSFileSystemPtr());
    deps.iwads = iwads;
    presenter_ = std::move(*gui::Presenter::New(deps));
    ASSERT_EQ(presenter_->Snapshot().init, gui::InitState::kReady);
  }

  std::unique_ptr<ResetDialog> Open(base::FileSystem& fs) {
    return std::make_unique<ResetDialog>(nullptr, *presenter_, *fakes_.tasks, fs, paths_, boxes_);
  }
  void Settle() { testing::Settle(*fakes_.tasks); }
  // Types the word and presses Reset; the removal runs on a task of its own.
  void Reset(ResetDialog& dialog) {
    dialog.confirmation()->setText("RESET");
    dialog.reset_button()->click();
  }
  bool Exists(const std::string& path) { return base::Exists(fs_, path).value(); }

  testsupport::TempDir tmp_;
  base::FileSystem& fs_ = base::OSFileSystem();
  platform::Paths paths_;
  gui::testing::Fakes fakes_;
  std::unique_ptr<gui::Presenter> presenter_;
  testing::ScriptedInteraction boxes_;
};

TEST_F(ResetDialogTest, OnlyRESETTypedExactlyEnablesTheReset) {
  auto dialog = Open(fs_);
  EXPECT_EQ(dialog->engines_box()->text(), "Also remove engines/   (2.9 KB)");
  EXPECT_EQ(dialog->iwads_box()->text(), "Also remove iwads/     (2.0 KB)");
  EXPECT_FALSE(dialog->engines_box()->isChecked());
  const QString list = dialog->list()->toPlainText();
  EXPECT_TRUE(list.startsWith("  config.toml            ")) << list.toStdString();
  EXPECT_EQ(list.count('\n'), 7);  // the always-removed seven, engines and IWADs not among them
  EXPECT_FALSE(list.contains("engines/"));

  const struct {
    const char* text;
    bool enabled;
  } cases[] = {{"", false},       {"reset", false},  {"Reset", false}, {" RESET", false},
               {"RESET ", false}, {"RESETS", false}, {"RESET", true}};
  for (const auto& c : cases) {
    dialog->confirmation()->setText(c.text);
    EXPECT_EQ(dialog->reset_button()->isEnabled(), c.enabled) << c.text;
  }

  // Enter in the edit, with the word typed, never resets.
  dialog->show();
  dialog->confirmation()->setFocus();
  QTest::keyClick(dialog->confirmation(), Qt::Key_Return);
  QTest::keyClick(dialog->confirmation(), Qt::Key_Enter);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(Exists(paths_.ConfigFile()));
}

TEST_F(ResetDialogTest, ResetKeepsEnginesAndIWADsUsableAndStartsOver) {
  auto dialog = Open(fs_);
  Reset(*dialog);
  Settle();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_TRUE(boxes_.boxes.empty());

  EXPECT_FALSE(Exists(paths_.ConfigFile()));
  EXPECT_FALSE(Exists(paths_.WADFile("sunlust")));
  EXPECT_FALSE(Exists(paths_.ProfilesDir()));
  // The presenter was refreshed: the first-run panel's state.
  EXPECT_EQ(presenter_->Snapshot().init, gui::InitState::kUninitialized);
  // The kept engine is still installed and current, the kept IWAD still registered.
  auto engines = enginemgr::New(paths_, base::OSFileSystemPtr())->List();
  ASSERT_TRUE(engines);
  bool dsda = false;
  for (const auto& row : *engines) dsda |= row.version == "0.29.0" && row.current;
  EXPECT_TRUE(dsda);
  auto iwads = presenter_->IWADRows();
  ASSERT_TRUE(iwads);
  EXPECT_EQ(*iwads,
            (std::vector<gui::IWADRow>{
                {"DOOM2", "doom2.wad", base::Join(paths_.IWADsDir(), "doom2.wad"), false}}));
  EXPECT_TRUE(Exists(base::Join(paths_.IWADsDir(), "doom2.wad")));

  // First-run setup works again over what was kept.
  ASSERT_TRUE(presenter_->Initialize(base::Background()));
  EXPECT_EQ(presenter_->Snapshot().init, gui::InitState::kReady);

  // With both boxes ticked the engines and IWADs go too; with no engines left, "0 B".
  auto again = Open(fs_);
  again->engines_box()->setChecked(true);
  again->iwads_box()->setChecked(true);
  Reset(*again);
  Settle();
  EXPECT_FALSE(Exists(paths_.EnginesDir()));
  EXPECT_FALSE(Exists(paths_.IWADsDir()));
  EXPECT_EQ(Open(fs_)->engines_box()->text(), "Also remove engines/   (0 B)");
}

TEST_F(ResetDialogTest, AFailedResetKeepsTheDialogOpenAndThePresenterAsItWas) {
  base::FaultFS faulty(fs_);
  faulty.FailPath(base::FaultFS::Op::kRemoveAll, paths_.ProfilesDir(),
                  base::Error::New("permission denied"));
  auto dialog = Open(faulty);
  dialog->show();
  Reset(*dialog);
  Settle();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].title, "Wadwick");
  const QString text = boxes_.boxes[0].text;
  EXPECT_TRUE(
      text.startsWith(ToQ("Reset failed: resetflow: remove " + paths_.ProfilesDir() + ": ")))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("permission denied")) << text.toStdString();
  EXPECT_EQ(boxes_.boxes[0].owner, dialog.get());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(presenter_->Snapshot().init, gui::InitState::kReady);  // not refreshed
  EXPECT_EQ(presenter_->Snapshot().status, "Reset failed");
  // Everything can be used again: another try, or Cancel.
  EXPECT_TRUE(dialog->reset_button()->isEnabled());
  EXPECT_TRUE(dialog->cancel_button()->isEnabled());
  EXPECT_TRUE(dialog->confirmation()->isEnabled());
  EXPECT_TRUE(dialog->progress_label()->isHidden());
}

// A large library takes seconds to remove: meanwhile the dialog says so, nothing in it acts, and
// it cannot be closed; the status bar says so too.
TEST_F(ResetDialogTest, WhileTheRemovalRunsTheDialogShowsItAndNothingActs) {
  HoldingFS holding(fs_, paths_.ProfilesDir());
  auto dialog = Open(holding);
  dialog->show();
  Reset(*dialog);
  EXPECT_TRUE(testing::WaitUntil([&] { return holding.Reached(); }));

  EXPECT_TRUE(dialog->running());
  EXPECT_TRUE(dialog->progress_label()->isVisible());
  EXPECT_EQ(dialog->progress_label()->text(), "Resetting Wadwick…");
  EXPECT_EQ(presenter_->Snapshot().status, "Resetting Wadwick…");
  for (QWidget* w : std::initializer_list<QWidget*>{dialog->reset_button(), dialog->cancel_button(),
                                                    dialog->confirmation(), dialog->engines_box(),
                                                    dialog->iwads_box()}) {
    EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  }
  // Neither Escape nor the window's close button ends it.
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  dialog->close();
  EXPECT_TRUE(dialog->isVisible());

  holding.Release();
  Settle();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(Exists(paths_.ConfigFile()));
  EXPECT_EQ(presenter_->Snapshot().init, gui::InitState::kUninitialized);
  EXPECT_EQ(presenter_->Snapshot().status, "Reset complete");
  EXPECT_TRUE(boxes_.boxes.empty());
}

}  // namespace
}  // namespace wadwick::shell
