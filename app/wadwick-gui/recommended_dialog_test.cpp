#include "recommended_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTableView>
#include <atomic>

#include "gui/fakes_for_test.h"
#include "main_window.h"
#include "testing.h"
#include "wads/play/added.h"

namespace wadwick::shell {
namespace {

using testing::Button;
using testing::ScriptedInteraction;
using testing::WhenDialogOpens;

shared::wadmeta::WAD Entry(std::string name, std::string title, bool installable) {
  shared::wadmeta::WAD w;
  w.entry.name = std::move(name);
  w.entry.title = std::move(title);
  w.entry.author = "Mouldy";
  w.entry.year = "2014";
  w.entry.iwad = "DOOM2";
  w.entry.engine = "dsda-doom";
  w.entry.install = "idgames://levels/doom2/" + w.entry.name + ".zip";
  w.entry.blurb = "About " + w.entry.title;
  w.installable = installable;
  return w;
}

class RecommendedDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_.catalog->wads = {gui::testing::WAD("going-down")};
    list_ = {Entry("going-down", "Going Down", true), Entry("overboard", "Overboard", false),
             Entry("eviternity", "Eviternity", true)};
    MakePresenter(fakes_.MakeDeps());
  }
  // The presenter over `deps` with the test's list, and the main window over it, which shows
  // what the presenter publishes.
  void MakePresenter(gui::Deps deps) {
    window_.reset();
    deps.recommended = [this](const base::Context&) -> base::Result<recommended::Listing> {
      ++fetches_;
      std::lock_guard lock(fakes_.hub->Mu());
      if (!fail_.empty()) return base::Fail(base::Error::New(fail_));
      return recommended::Listing{list_, "server"};
    };
    auto p = gui::Presenter::New(deps);
    ASSERT_TRUE(p);
    presenter_ = std::move(*p);
    window_ = std::make_unique<MainWindow>(
        *presenter_, fakes_.tasks, deps.paths, boxes_, holder_, [] { return nullptr; },
        MainWindowActions{});
    presenter_->Subscribe(window_->SnapshotHandler());
  }
  void TearDown() override { Settle(); }
  void Settle() { testing::Settle(*fakes_.tasks); }

  // Opens the dialog, waits for its list and hands it to `act`.
  void WithDialog(const std::function<void(QDialog*, QTableView*, QLabel*, QPushButton*)>& act) {
    bool ran = false;
    WhenDialogOpens("Recommended WADs", [&](QDialog* d) {
      auto* blurb = d->findChild<QLabel*>();
      Settle();
      QPushButton* install = d->findChildren<QPushButton*>()[0];
      act(d, d->findChild<QTableView*>(), blurb, install);
      ran = true;
      Button(d, "Close")->click();
    });
    ShowRecommendedDialog(window_.get(), *presenter_, *fakes_.tasks, boxes_);
    EXPECT_TRUE(ran);
  }

  QString Cell(QTableView* table, int row, int column) {
    return table->model()->index(row, column).data().toString();
  }

  gui::testing::Fakes fakes_;
  std::vector<shared::wadmeta::WAD> list_;
  std::string fail_;
  std::atomic<int> fetches_{0};
  std::unique_ptr<gui::Presenter> presenter_;
  ScriptedInteraction boxes_;
  std::shared_ptr<WindowHolder> holder_ = std::make_shared<WindowHolder>();
  std::unique_ptr<MainWindow> window_;
};

TEST_F(RecommendedDialogTest, RowsShowInstalledAndDiscoveryOnlyEntries) {
  WithDialog([&](QDialog*, QTableView* table, QLabel* blurb, QPushButton* install) {
    auto* model = table->model();
    ASSERT_EQ(model->rowCount(), 3);
    ASSERT_EQ(model->columnCount(), 6);
    QStringList headers;
    for (int c = 0; c < 6; ++c) headers << model->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Title", "Author", "Year", "IWAD", "Installed", "Status"}));
    EXPECT_EQ((QStringList{Cell(table, 0, 0), Cell(table, 0, 1), Cell(table, 0, 2),
                           Cell(table, 0, 3), Cell(table, 0, 4), Cell(table, 0, 5)}),
              (QStringList{"Going Down", "Mouldy", "2014", "DOOM2", "✓", ""}));
    EXPECT_EQ(Cell(table, 1, 4), "");
    EXPECT_EQ(Cell(table, 1, 5), "discovery-only");
    EXPECT_EQ(model->index(0, 4).data(Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignCenter);
    EXPECT_EQ(table->columnWidth(0), 240);

    struct Want {
      int row;
      bool enabled;
      QString text;
      QString blurb;
    };
    // The first row is made current when the list arrives.
    const Want wants[] = {{0, false, "Install selected", "About Going Down"},
                          {1, false, "Discovery-only", "About Overboard"},
                          {2, true, "Install selected", "About Eviternity"}};
    for (const Want& w : wants) {
      table->setCurrentIndex(model->index(w.row, 0));
      EXPECT_EQ(table->currentIndex().row(), w.row);
      EXPECT_EQ(install->isEnabled(), w.enabled) << w.row;
      EXPECT_EQ(install->text(), w.text) << w.row;
      EXPECT_EQ(blurb->text(), w.blurb) << w.row;
    }
  });
}

TEST_F(RecommendedDialogTest, InstallReloadsTheListAndReportsFailures) {
  WithDialog([&](QDialog*, QTableView* table, QLabel* blurb, QPushButton* install) {
    table->setCurrentIndex(table->model()->index(2, 0));
    // The WAD reaches the library as the pipeline adds it.
    fakes_.hub->SetProbe([&](const std::string& method) {
      if (method != "Play.AddCurated") return;
      std::lock_guard lock(fakes_.hub->Mu());
      fakes_.catalog->wads.push_back(gui::testing::WAD("eviternity"));
    });
    install->click();
    EXPECT_EQ(blurb->text(), "Installing Eviternity…");
    EXPECT_FALSE(install->isEnabled());
    Settle();
    EXPECT_EQ(Cell(table, 2, 4), "✓");
    EXPECT_EQ(table->currentIndex().row(), 2) << "the current row stays";
    EXPECT_FALSE(install->isEnabled());
    EXPECT_TRUE(boxes_.boxes.empty());

    // A failed install: one box, and the list is loaded again all the same.
    fakes_.hub->SetProbe(nullptr);
    {
      std::lock_guard lock(fakes_.hub->Mu());
      list_.push_back(Entry("sunlust", "Sunlust", true));
    }
    fakes_.hub->Fail("Play.AddCurated", "play: archive sha256 mismatch");
  });
  ASSERT_EQ(fakes_.play->curated.size(), 1u);
  EXPECT_EQ(fakes_.play->curated[0].first, "idgames://levels/doom2/eviternity.zip");
  EXPECT_EQ(fakes_.play->curated[0].second.name, "eviternity");

  WithDialog([&](QDialog*, QTableView* table, QLabel* blurb, QPushButton* install) {
    ASSERT_EQ(table->model()->rowCount(), 4);
    table->setCurrentIndex(table->model()->index(3, 0));
    install->click();
    Settle();
    // The presenter published it, and the main window's box is the only one.
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].owner, window_.get());
    EXPECT_EQ(boxes_.boxes[0].title, "Wadwick");
    EXPECT_EQ(boxes_.boxes[0].text, "play: archive sha256 mismatch");
    EXPECT_EQ(presenter_->Snapshot().status, "Could not install Sunlust");
    EXPECT_EQ(blurb->text(), "About Sunlust");
    EXPECT_TRUE(install->isEnabled()) << "another try is possible";

    // Added, but not playable yet (no IWAD): the row is marked, and one box says what it lacks.
    boxes_.boxes.clear();
    fakes_.hub->Fail("Play.AddCurated",
                     wads::play::MakeAddedError("sunlust", base::Error::New("IWAD DOOM2 missing")));
    fakes_.hub->SetProbe([&](const std::string& method) {
      if (method != "Play.AddCurated") return;
      std::lock_guard lock(fakes_.hub->Mu());
      fakes_.catalog->wads.push_back(gui::testing::WAD("sunlust"));
    });
    install->click();
    Settle();
    fakes_.hub->SetProbe(nullptr);
    EXPECT_EQ(Cell(table, 3, 4), "✓");
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, "Added sunlust, but IWAD DOOM2 missing");
  });
}

// A failure the presenter only returns is the dialog's to show, in a box of its own.
TEST_F(RecommendedDialogTest, AFailureOnlyReturnedShowsTheDialogsBox) {
  gui::Deps deps = fakes_.MakeDeps();
  deps.play = nullptr;
  MakePresenter(deps);
  WithDialog([&](QDialog*, QTableView* table, QLabel*, QPushButton* install) {
    table->setCurrentIndex(table->model()->index(2, 0));
    install->click();
    Settle();
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].owner, window_.get());
    EXPECT_EQ(boxes_.boxes[0].text, "Install failed: gui: no PlayRunner wired");
  });
}

TEST_F(RecommendedDialogTest, AFailedLoadShowsTheErrorAndKeepsTheRows) {
  fail_ = "recommended: service unreachable";
  WithDialog([&](QDialog*, QTableView* table, QLabel* blurb, QPushButton* install) {
    EXPECT_EQ(table->model()->rowCount(), 0);
    EXPECT_FALSE(install->isEnabled());
    EXPECT_EQ(install->text(), "Install selected");
    EXPECT_EQ(blurb->text(), "Error: recommended: service unreachable");
  });
  EXPECT_EQ(fetches_, 1);
}

}  // namespace
}  // namespace wadwick::shell
