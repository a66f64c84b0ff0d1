#include "iwads_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QIcon>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/path.h"
#include "engines/common/digest.h"
#include "gui/fakes_for_test.h"
#include "iwad_adapter.h"
#include "library_problems_dialog.h"
#include "main_window.h"
#include "sys/curl_client.h"
#include "testing.h"
#include "testsupport/confirmer.h"
#include "testsupport/httpserver.h"
#include "testsupport/tempdir.h"
#include "testsupport/zipfile.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

// An IWAD header without lumps, and a tag that tells files apart.
std::string IWAD(const std::string& tag) {
  return "IWAD" + std::string("\0\0\0\0\x0c\0\0\0", 8) + tag;
}

// Answers the file dialog from a script: a path, a cancel (none) or a failure.
class FilePicking : public testing::ScriptedInteraction {
 public:
  base::Result<std::optional<QString>> OpenFileName(QWidget* owner, const QString& title,
                                                    const QString& filter) override {
    asked.push_back({owner, title, filter});
    return pick;
  }
  struct Asked {
    QWidget* owner;
    QString title, filter;
  };
  std::vector<Asked> asked;
  base::Result<std::optional<QString>> pick = std::optional<QString>();
};

// The dialog over the presenter and the real IWAD adapter on a temporary layout; Freedoom's
// releases come from a loopback server.
class IWADsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.server().Get("/repos/freedoom/freedoom/releases",
                      [this](const httplib::Request&, httplib::Response& res) {
                        res.set_content(listing_, "application/json");
                      });
    srv_.server().Get("/dl/freedoom-0.13.0.zip",
                      [this](const httplib::Request&, httplib::Response& res) {
                        res.set_content(zip_, "application/zip");
                      });
    srv_.Start();
    paths_ = {tmp_.Sub("data"), tmp_.Sub("config"), tmp_.Sub("cache")};
    // Set up: the adapter registers nothing without config.toml.
    tmp_.Write("config/config.toml", "schema_version = 1\n");
  }

  void Open() {
    iwads::freedoom::Options options;
    options.api_base = srv_.URL("");
    options.temp_dir = tmp_.Sub("staging");
    std::filesystem::create_directories(options.temp_dir);
    adapter_ = std::make_shared<GuiIWADManager>(paths_, base::OSFileSystemPtr(),
                                                sys::NewCurlClient(), confirmer_, options);
    gui::Deps deps = f_.MakeDeps();
    deps.paths = paths_;
    deps.iwads = adapter_;
    if (!presenter_) presenter_ = std::move(*gui::Presenter::New(deps));
    dialog_ = std::make_unique<IWADsDialog>(&main_, *presenter_, f_.tasks, boxes_);
  }
  void Settle() { testing::Settle(*f_.tasks); }
  QStringList Names() const {
    QStringList out;
    for (const auto& r : dialog_->model()->Rows()) out << ToQ(r.name);
    return out;
  }
  void Click(const char* text) { testing::Button(dialog_.get(), text)->click(); }
  QString Status() const { return dialog_->status_label()->text(); }

  testsupport::TempDir tmp_;
  testsupport::LoopbackServer srv_;
  std::string listing_ = "[]", zip_;
  platform::Paths paths_;
  std::shared_ptr<testsupport::RecordingConfirmer> confirmer_ =
      std::make_shared<testsupport::RecordingConfirmer>();
  std::shared_ptr<GuiIWADManager> adapter_;
  gui::testing::Fakes f_;
  std::unique_ptr<gui::Presenter> presenter_;
  QWidget main_;
  FilePicking boxes_;
  std::unique_ptr<IWADsDialog> dialog_;
};

TEST_F(IWADsDialogTest, ImportThroughTheFileDialogAndItsFailures) {
  Open();
  EXPECT_TRUE(Names().isEmpty());
  EXPECT_FALSE(dialog_->remove_button()->isEnabled());

  // Cancelled: nothing happens.
  Click("Import from file\u2026");
  Settle();
  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_EQ(boxes_.asked[0].owner, &main_);
  EXPECT_EQ(boxes_.asked[0].title, "Import IWAD");
  EXPECT_EQ(boxes_.asked[0].filter, "IWAD files (*.wad;*.iwad)|*.wad;*.iwad|All files (*.*)|*.*");
  EXPECT_EQ(Status(), "");

  boxes_.pick = std::optional<QString>(ToQ(tmp_.Write("picked/doom2.wad", IWAD("doom 2"))));
  Click("Import from file\u2026");
  Settle();
  EXPECT_EQ(Status(), "Imported DOOM2");
  EXPECT_EQ(Names(), QStringList({"DOOM2"}));
  EXPECT_EQ(dialog_->model()->index(0, 1).data().toString(), "doom2.wad");
  EXPECT_EQ(dialog_->table()->currentIndex().row(), 0);
  EXPECT_TRUE(dialog_->remove_button()->isEnabled());
  EXPECT_EQ(presenter_->Snapshot().status, "Imported IWAD DOOM2");

  // A file the store cannot read: the error in the status, the table as it was.
  boxes_.pick = std::optional<QString>(ToQ(tmp_.Sub("picked") + "/missing.wad"));
  Click("Import from file\u2026");
  Settle();
  EXPECT_TRUE(Status().startsWith("Error: ")) << Status().toStdString();
  EXPECT_TRUE(Status().contains("missing.wad")) << Status().toStdString();
  EXPECT_EQ(Names(), QStringList({"DOOM2"}));

  boxes_.pick = base::Fail(base::Error::New("no portal"));
  Click("Import from file\u2026");
  Settle();
  ASSERT_FALSE(boxes_.boxes.empty());
  EXPECT_EQ(boxes_.boxes.back().text, "File dialog failed: no portal");
  EXPECT_EQ(boxes_.boxes.back().owner, &main_);
}

// A first run, before Initialize: the import asks for the setup, without speaking of a reset
// that never happened, and copies nothing.
TEST_F(IWADsDialogTest, AnImportBeforeTheFirstSetupAsksForIt) {
  f_.init->initialized = false;
  ASSERT_TRUE(std::filesystem::remove(paths_.ConfigFile()));
  Open();
  boxes_.pick = std::optional<QString>(ToQ(tmp_.Write("picked/doom2.wad", IWAD("doom 2"))));
  Click("Import from file\u2026");
  Settle();
  EXPECT_EQ(Status(), "Error: " + ToQ(gui::ErrNotSetUpYet().Message()));
  EXPECT_FALSE(Status().contains("reset")) << Status().toStdString();
  EXPECT_EQ(presenter_->Snapshot().init, gui::InitState::kUninitialized);
  EXPECT_FALSE(std::filesystem::exists(paths_.IWADsDir()));
}

TEST_F(IWADsDialogTest, RemoveAsksAndReportsAFailure) {
  ASSERT_TRUE(GuiIWADManager(paths_, base::OSFileSystemPtr(), nullptr, nullptr)
                  .Import(tmp_.Write("picked/doom2.wad", IWAD("2"))));
  ASSERT_TRUE(GuiIWADManager(paths_, base::OSFileSystemPtr(), nullptr, nullptr)
                  .Import(tmp_.Write("picked/tnt.wad", IWAD("t"))));
  Open();
  EXPECT_EQ(Names(), QStringList({"DOOM2", "TNT"}));
  EXPECT_EQ(dialog_->table()->currentIndex().row(), 0);

  boxes_.answers = {false};
  Click("Remove");
  Settle();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, "Remove IWAD DOOM2?");
  EXPECT_TRUE(boxes_.boxes[0].yes_no && boxes_.boxes[0].default_yes);
  EXPECT_EQ(Names(), QStringList({"DOOM2", "TNT"}));

  boxes_.answers = {true};
  Click("Remove");
  Settle();
  EXPECT_EQ(Names(), QStringList({"TNT"}));
  EXPECT_FALSE(
      base::Exists(base::OSFileSystem(), base::Join(paths_.IWADsDir(), "doom2.wad")).value());

  // Unregistered behind the dialog's back: the removal fails with the store's message, which
  // the presenter publishes and the main window shows, in one box.
  MainWindow window(*presenter_, f_.tasks, paths_, boxes_, std::make_shared<WindowHolder>(),
                    [] { return nullptr; }, {});
  presenter_->Subscribe(window.SnapshotHandler());
  Settle();
  ASSERT_TRUE(adapter_->Remove("TNT"));
  boxes_.boxes.clear();
  boxes_.answers = {true};
  Click("Remove");
  Settle();
  ASSERT_EQ(boxes_.boxes.size(), 2u);  // the question, then the failure
  EXPECT_EQ(boxes_.boxes[1].title, "Wadwick");
  EXPECT_EQ(boxes_.boxes[1].owner, &window);
  EXPECT_EQ(boxes_.boxes[1].text, "iwads.Remove: TNT not registered");
}

// An IWAD whose file is gone stays listed, marked with the warning sign, and its cells' tooltip
// says what that means and how to mend it; importing the file again takes the mark away.
TEST_F(IWADsDialogTest, AnIWADWithoutItsFileIsMarkedUntilItIsImportedAgain) {
  const std::string picked = tmp_.Write("picked/doom2.wad", IWAD("2"));
  GuiIWADManager store(paths_, base::OSFileSystemPtr(), nullptr, nullptr);
  ASSERT_TRUE(store.Import(picked));
  ASSERT_TRUE(store.Import(tmp_.Write("picked/tnt.wad", IWAD("t"))));
  const std::string file = base::Join(paths_.IWADsDir(), "doom2.wad");
  ASSERT_TRUE(base::OSFileSystem().Remove(file));
  Open();
  ASSERT_EQ(Names(), QStringList({"DOOM2", "TNT"}));

  IWADTableModel* model = dialog_->model();
  const QString said = WrappedToolTip(MissingIWADText({"DOOM2", file}));
  EXPECT_FALSE(model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_FALSE(model->index(0, 1).data(Qt::DecorationRole).isValid());
  for (int column : {0, 1}) EXPECT_EQ(model->index(0, column).data(Qt::ToolTipRole), said);
  EXPECT_EQ(model->index(0, 1).data().toString(), "doom2.wad");
  for (int column : {0, 1}) {
    EXPECT_FALSE(model->index(1, column).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(model->index(1, column).data(Qt::ToolTipRole).isValid());
  }

  boxes_.pick = std::optional<QString>(ToQ(picked));
  Click("Import from file\u2026");
  Settle();
  EXPECT_EQ(Status(), "Imported DOOM2");
  EXPECT_FALSE(model->index(0, 0).data(Qt::DecorationRole).isValid());
  EXPECT_FALSE(model->index(0, 0).data(Qt::ToolTipRole).isValid());
}

TEST_F(IWADsDialogTest, InstallsFreedoomFromTheReleaseListing) {
  zip_ = testsupport::MakeZip({{"freedoom-0.13.0/freedoom1.wad", IWAD("phase 1")},
                               {"freedoom-0.13.0/freedoom2.wad", IWAD("phase 2")}});
  const nlohmann::json asset = {{"name", "freedoom-0.13.0.zip"},
                                {"size", zip_.size()},
                                {"browser_download_url", srv_.URL("/dl/freedoom-0.13.0.zip")},
                                {"digest", "sha256:" + engines::common::SHA256Hex(zip_)}};
  listing_ =
      nlohmann::json::array(
          {{{"tag_name", "v0.13.0"}, {"html_url", "https://example/v0.13.0"}, {"assets", {asset}}}})
          .dump();
  Open();
  Click("Install Freedoom");
  EXPECT_EQ(Status(), "Downloading Freedoom from GitHub\u2026");
  Settle();
  EXPECT_EQ(Status(), "Installed Freedoom (2 IWADs)");
  EXPECT_EQ(Names(), QStringList({"FREEDOOM1", "FREEDOOM2"}));
  ASSERT_EQ(confirmer_->asked().size(), 1u);
  EXPECT_EQ(confirmer_->asked()[0].label, "Freedoom IWAD");

  // Declined this time: the confirmer's refusal in the status, the rows unchanged.
  confirmer_->decline = [](const std::string&) { return true; };
  Click("Install Freedoom");
  Settle();
  EXPECT_TRUE(Status().startsWith("Error: freedoom: download: ")) << Status().toStdString();
  EXPECT_EQ(Names(), QStringList({"FREEDOOM1", "FREEDOOM2"}));
}

// Results that come back after the dialog closed touch nothing of it (ASan watches).
TEST_F(IWADsDialogTest, ResultsAfterCloseTouchNothing) {
  Open();
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Both tasks wait in the presenter's rebuild after their change until the dialog is gone.
  boxes_.pick = std::optional<QString>(ToQ(tmp_.Write("picked/doom2.wad", IWAD("2"))));
  f_.hub->SetProbe([gate](const std::string&) { gate.wait(); });
  Click("Import from file\u2026");
  Click("Install Freedoom");
  dialog_.reset();
  release.set_value();
  Settle();
  f_.hub->SetProbe(nullptr);
  // The import went through all the same.
  auto rows = presenter_->IWADRows();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
}

}  // namespace
}  // namespace wadwick::shell
