#include "engines_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTableView>

#include "gui/fakes_for_test.h"
#include "testing.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

gui::EngineRow Row(std::string id, std::string version, bool current = false) {
  gui::EngineRow r;
  r.engine_id = id;
  r.display_name = id == "dsda-doom" ? "DSDA-Doom" : "GZDoom";
  r.version = std::move(version);
  r.current = current;
  if (!r.version.empty()) r.path = "/data/engines/" + id + "/" + r.version;
  return r;
}

// Records how the view has the first row's Path cell painted.
class PathCellPaint : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (index.row() == 0) {
      painted = true;
      wraps = option.features.testFlag(QStyleOptionViewItem::WrapText);
      elide = option.textElideMode;
      width = option.rect.width();
      font = option.font;
    }
    QStyledItemDelegate::paint(painter, option, index);
  }
  mutable bool painted = false;
  mutable bool wraps = false;
  mutable Qt::TextElideMode elide = Qt::ElideNone;
  mutable int width = 0;
  mutable QFont font;
};

class EnginesDialogTest : public ::testing::Test {
 protected:
  void Open(std::vector<gui::EngineRow> rows) {
    f_.engines->rows = std::move(rows);
    presenter_ = std::move(*gui::Presenter::New(f_.MakeDeps()));
    dialog_ = std::make_unique<EnginesDialog>(nullptr, *presenter_, f_.tasks, boxes_);
  }
  // Runs the dialog as the program does, lets the opening work arrive, calls `act` inside it
  // and closes it.
  void RunWith(std::function<void()> act) {
    WhenDialogOpensThenSettle([&] {
      act();
      dialog_->accept();
    });
    dialog_->Exec();
  }
  void WhenDialogOpensThenSettle(std::function<void()> act) {
    testing::WhenDialogOpens("Wadwick Engines", [this, act](QDialog*) {
      Settle();
      act();
    });
  }
  void Settle() { testing::Settle(*f_.tasks); }
  QStringList Column(int c) const { return testing::ColumnTexts(*dialog_->model(), c); }
  void SelectRow(int r) { dialog_->table()->setCurrentIndex(dialog_->model()->index(r, 0)); }
  // Install Latest, Install version…, Set Current, Uninstall.
  std::vector<bool> Buttons() const {
    std::vector<bool> out;
    for (const char* text :
         {"Install Latest", "Install version\u2026", "Set Current", "Uninstall"}) {
      out.push_back(testing::Button(dialog_.get(), text)->isEnabled());
    }
    return out;
  }

  gui::testing::Fakes f_;
  std::unique_ptr<gui::Presenter> presenter_;
  testing::ScriptedInteraction boxes_;
  std::unique_ptr<EnginesDialog> dialog_;
};

TEST(SortEngineRows, EnginesByIdVersionsNewestFirst) {
  auto sorted = SortEngineRows({Row("gzdoom", ""), Row("dsda-doom", "0.9.1"), Row("dsda-doom", ""),
                                Row("dsda-doom", "0.29.0")});
  std::vector<std::string> got;
  for (const auto& r : sorted) got.push_back(r.engine_id + "@" + r.version);
  EXPECT_EQ(got, (std::vector<std::string>{"dsda-doom@0.29.0", "dsda-doom@0.9.1", "dsda-doom@",
                                           "gzdoom@"}));
}

TEST_F(EnginesDialogTest, RowsAndButtonsFollowWhatIsInstalledAndPublished) {
  Open({Row("gzdoom", ""), Row("dsda-doom", "0.9.1"), Row("dsda-doom", "0.29.0", true)});
  f_.engines->latest = {{"dsda-doom", "0.29.0"}};  // the newest release is installed already
  RunWith([&] {
    // The upstream check ran at opening; its outcome reached the dialog.
    EXPECT_EQ(f_.hub->Count("Engines.RefreshReleases"), 1);
    EXPECT_EQ(dialog_->status_label()->text(), "Upstream check complete");
    EXPECT_EQ(Column(1), QStringList({"0.29.0", "0.9.1", "(none)"}));
    EXPECT_EQ(Column(2), QStringList({"*", "", ""}));
    EXPECT_EQ(Column(3), QStringList({"/data/engines/dsda-doom/0.29.0",
                                      "/data/engines/dsda-doom/0.9.1", "(not installed)"}));
    EXPECT_EQ(Column(4), QStringList({"0.29.0", "0.29.0 (update)", ""}));
    EXPECT_EQ(dialog_->model()->index(0, 2).data(Qt::TextAlignmentRole), Qt::AlignCenter);

    struct Case {
      int row;
      std::vector<bool> want;
    };
    const Case cases[] = {
        {0, {false, true, false, true}},  // current, latest installed: only uninstall
        {1, {false, true, true, true}},   // older version of that engine
        {2, {true, true, false, false}},  // nothing installed, no latest known
    };
    EXPECT_EQ(dialog_->table()->currentIndex().row(), 0);  // the first row is current
    for (const auto& c : cases) {
      SelectRow(c.row);
      EXPECT_EQ(Buttons(), c.want) << c.row;
    }
  });
}

// A long installation folder stays readable: the column starts at 260 pixels, takes the width
// the dialog gains, cuts the middle of what does not fit, and its tooltip holds the whole path.
TEST_F(EnginesDialogTest, ThePathColumnShowsTheWholePath) {
  gui::EngineRow deep = Row("dsda-doom", "0.29.4", true);
  deep.path = "C:\\Users\\someone\\AppData\\Local\\wadwick\\engines\\dsda-doom\\0.29.4";
  Open({deep, Row("gzdoom", "")});
  RunWith([&] {
    QTableView* table = dialog_->table();
    QHeaderView* header = table->horizontalHeader();
    EXPECT_EQ(header->sectionSize(3), 260);
    EXPECT_EQ(table->textElideMode(), Qt::ElideMiddle);
    EXPECT_EQ(dialog_->model()->index(0, 3).data(Qt::ToolTipRole).toString().toStdString(),
              deep.path);
    EXPECT_FALSE(dialog_->model()->index(0, 0).data(Qt::ToolTipRole).isValid());

    // At the dialog's own width the path does not fit: it is painted on one line with its middle
    // cut, so both its start and its version folder show. Wrapped, it would break after "C:\"
    // and the row would show "C:..." only.
    PathCellPaint cell;
    QAbstractItemDelegate* before = table->itemDelegateForColumn(3);
    table->setItemDelegateForColumn(3, &cell);
    (void)table->viewport()->grab();
    table->setItemDelegateForColumn(3, before);
    ASSERT_TRUE(cell.painted);
    EXPECT_FALSE(cell.wraps);
    EXPECT_EQ(cell.elide, Qt::ElideMiddle);
    EXPECT_GT(QFontMetrics(cell.font).horizontalAdvance(ToQ(deep.path)), cell.width);

    const int view_before = table->viewport()->width();
    const int latest_before = header->sectionSize(4);
    dialog_->resize(dialog_->width() + 300, dialog_->height());
    QCoreApplication::processEvents();
    const int gained = table->viewport()->width() - view_before;
    ASSERT_GT(gained, 250);
    EXPECT_EQ(header->sectionSize(3), 260 + gained);
    EXPECT_EQ(header->sectionSize(4), latest_before);
    // New rows from the presenter keep the widths.
    presenter_->RefreshEngineReleases(base::Background());
    Settle();
    EXPECT_EQ(header->sectionSize(3), 260 + gained);

    dialog_->resize(dialog_->width() - 300, dialog_->height());
    QCoreApplication::processEvents();
    EXPECT_EQ(header->sectionSize(3), 260);
  });
}

TEST_F(EnginesDialogTest, ActionsAndTheirFailures) {
  Open({Row("dsda-doom", "0.28.0", true), Row("dsda-doom", "0.27.5")});
  f_.engines->latest = {{"dsda-doom", "0.29.0"}};
  RunWith([&] {
    EXPECT_EQ(Column(4), QStringList({"0.29.0 (update)", "0.29.0 (update)"}));
    SelectRow(1);
    f_.hub->Fail("Engines.Install", "installer: download: HTTP 404");
    testing::Button(dialog_.get(), "Install Latest")->click();
    Settle();
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, "Install failed: installer: download: HTTP 404");
    EXPECT_EQ(boxes_.boxes[0].owner, dialog_.get());
    EXPECT_EQ(dialog_->status_label()->text(), "Error: installer: download: HTTP 404");

    // Uninstall asks first, naming the display name and version; No does nothing.
    boxes_.answers = {false};
    testing::Button(dialog_.get(), "Uninstall")->click();
    Settle();
    EXPECT_EQ(boxes_.boxes.back().text, "Remove DSDA-Doom 0.27.5?");
    EXPECT_EQ(f_.hub->Count("Engines.Uninstall"), 0);
    boxes_.answers = {true};
    f_.hub->Fail("Engines.Uninstall", "locked");
    testing::Button(dialog_.get(), "Uninstall")->click();
    Settle();
    EXPECT_EQ(boxes_.boxes.back().text, "Uninstall failed: locked");

    f_.hub->Fail("Engines.SetCurrent", "state.json: read-only");
    testing::Button(dialog_.get(), "Set Current")->click();
    Settle();
    EXPECT_EQ(boxes_.boxes.back().text, "Set current failed: state.json: read-only");

    // No releases: an information box instead of the picker.
    testing::Button(dialog_.get(), "Install version\u2026")->click();
    Settle();
    EXPECT_EQ(boxes_.boxes.back().text, "No releases available.");
    f_.hub->Fail("Engines.ListReleases", "github: HTTP 403");
    testing::Button(dialog_.get(), "Install version\u2026")->click();
    Settle();
    EXPECT_EQ(boxes_.boxes.back().text, "Couldn't list releases: github: HTTP 403");
  });
}

// An uninstall that kept a folder outside the engines folder says so where its outcome shows:
// the whole note, wrapped over the lines it takes inside the dialog at its first size,
// selectable to copy a path, and whole in the tooltip.
TEST_F(EnginesDialogTest, AnUninstallSaysWhichFolderItKept) {
  Open({Row("dsda-doom", "0.28.0", true), Row("dsda-doom", "0.27.5")});
  const std::string note =
      "dsda-doom@0.27.5: record removed; "
      "\"C:\\Users\\someone\\AppData\\Roaming\\old-wadwick-data\\engines\\dsda-doom\\0.27.5\" "
      "was not deleted: not inside "
      "C:\\Users\\someone\\AppData\\Local\\wadwick\\engines\\dsda-doom";
  {
    std::lock_guard lock(f_.hub->Mu());
    f_.engines->uninstall_note = note;
  }
  RunWith([&] {
    SelectRow(1);
    boxes_.answers = {true};
    testing::Button(dialog_.get(), "Uninstall")->click();
    Settle();
    QCoreApplication::processEvents();
    QLabel* status = dialog_->status_label();
    const QString want = ToQ("Uninstalled dsda-doom@0.27.5 \u2014 " + note);
    EXPECT_EQ(status->text(), want);
    EXPECT_EQ(status->toolTip(), WrappedToolTip(want));
    EXPECT_TRUE(status->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(boxes_.boxes.size(), 1u);  // the question alone: nothing failed

    const QRect room = status->contentsRect();
    const QRect needed = status->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000),
                                                            Qt::TextWordWrap, want);
    EXPECT_GT(status->fontMetrics().horizontalAdvance(want), room.width());  // more than a line
    EXPECT_LE(needed.width(), room.width());
    EXPECT_LE(needed.height(), room.height());
    const QRect in_dialog(status->mapTo(dialog_.get(), QPoint(0, 0)), status->size());
    EXPECT_TRUE(dialog_->rect().contains(in_dialog)) << dialog_->width();
  });
}

// The picker lists the releases newest first, names the engine by id and installs the pick.
class PickingEngines : public gui::testing::FakeEngines {
 public:
  using FakeEngines::FakeEngines;
  base::Result<std::vector<gui::EngineRelease>> ListReleases(const base::Context&,
                                                             const std::string&) override {
    return std::vector<gui::EngineRelease>{{"0.29.0", "2025-01-02"}, {"0.28.2", "2024-10-01"}};
  }
  base::Status Install(const base::Context&, const std::string& id,
                       const std::string& version) override {
    std::lock_guard lock(mu);
    installed.push_back(id + "@" + version);
    return {};
  }
  std::mutex mu;
  std::vector<std::string> installed;
};

TEST_F(EnginesDialogTest, VersionPickerInstallsTheChosenRelease) {
  auto engines = std::make_shared<PickingEngines>(f_.hub);
  engines->rows = {Row("dsda-doom", "")};
  f_.engines = engines;
  presenter_ = std::move(*gui::Presenter::New(f_.MakeDeps()));
  dialog_ = std::make_unique<EnginesDialog>(nullptr, *presenter_, f_.tasks, boxes_);
  RunWith([&] {
    QString label;
    QStringList items;
    // The picker opens once the releases were listed on a task, over the engines dialog.
    testing::WhenDialogOpens(
        "Install version",
        [&](QDialog* picker) {
          for (auto* l : picker->findChildren<QLabel*>()) label = l->text();
          auto* combo = picker->findChild<QComboBox*>();
          for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
          combo->setCurrentIndex(1);
          testing::Button(picker, "Install")->click();
        },
        [](QDialog* picker) {
          auto* combo = picker->findChild<QComboBox*>();
          return combo != nullptr && combo->count() > 0;
        });
    testing::Button(dialog_.get(), "Install version\u2026")->click();
    Settle();
    EXPECT_EQ(label, "Pick a version of dsda-doom:");
    EXPECT_EQ(items, QStringList({"0.29.0", "0.28.2"}));
    std::lock_guard lock(engines->mu);
    EXPECT_EQ(engines->installed, std::vector<std::string>{"dsda-doom@0.28.2"});
  });
}

// An engine operation that publishes after the dialog closed reaches a subscriber no longer
// there and a dialog that is gone; nothing may touch it.
TEST_F(EnginesDialogTest, SnapshotsAndFailuresAfterCloseTouchNothing) {
  Open({Row("dsda-doom", "0.28.0", true)});
  RunWith([&] { SelectRow(0); });
  // Posted while the dialog ran, applied only now, with the dialog destroyed.
  dialog_.reset();
  f_.hub->Fail("Engines.Install", "late failure");
  presenter_->RefreshEngineReleases(base::Background());
  ASSERT_FALSE(presenter_->InstallEngine(base::Background(), "dsda-doom", ""));
  testing::RunPosted();

  // A dialog's own task that ends after it closed shows its failure over the owner instead.
  QWidget main;
  Open({Row("dsda-doom", "0.28.0", true)});
  dialog_ = std::make_unique<EnginesDialog>(&main, *presenter_, f_.tasks, boxes_);
  std::promise<void> release;
  auto gate = release.get_future().share();
  f_.hub->SetProbe([gate](const std::string& method) {
    if (method == "Engines.Install") gate.wait();
  });
  RunWith([&] {
    SelectRow(0);
    testing::Button(dialog_.get(), "Install Latest")->click();
  });
  dialog_.reset();
  release.set_value();
  Settle();
  f_.hub->SetProbe(nullptr);
  ASSERT_FALSE(boxes_.boxes.empty());
  EXPECT_EQ(boxes_.boxes.back().text, "Install failed: late failure");
  EXPECT_EQ(boxes_.boxes.back().owner, &main);
}

}  // namespace
}  // namespace wadwick::shell
