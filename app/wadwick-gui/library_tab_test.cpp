#include "library_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QListWidget>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <future>

#include "gui/fakes_for_test.h"
#include "testing.h"
#include "ui_thread.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

gui::CatalogItem Item(std::string name, std::string title, std::string author, std::string year,
                      std::string engine = "") {
  gui::CatalogItem i;
  i.name = std::move(name);
  i.title = std::move(title);
  i.author = std::move(author);
  i.year = std::move(year);
  i.engine = std::move(engine);
  return i;
}

QStringList Names(const LibraryTableModel& model) {
  QStringList out;
  for (const auto& r : model.Rows()) out << ToQ(r.name);
  return out;
}

TEST(LibraryTableModelTest, SortsBytewiseStablyAndDescendingIsTheReverse) {
  // Display names Zeta, b (no title), alpha, Beta; years compare as text, so "999" is last.
  const std::vector<gui::CatalogItem> rows = {
      Item("a", "Zeta", "", "1999", "gzdoom"), Item("b", "", "Bob", "2005"),
      Item("c", "alpha", "Bob", "999"), Item("d", "Beta", "amy", "1999")};
  struct Case {
    int column;
    Qt::SortOrder order;
    QStringList want;
    QStringList want_reversed;  // the same rows arriving in the reverse order
  };
  const Case cases[] = {
      // Capitals first; a title, else the name.
      {0, Qt::AscendingOrder, {"d", "a", "c", "b"}, {"d", "a", "c", "b"}},
      // The empty author first; equal keys keep the snapshot's order.
      {1, Qt::AscendingOrder, {"a", "b", "c", "d"}, {"a", "c", "b", "d"}},
      // The exact reverse, equal keys too.
      {1, Qt::DescendingOrder, {"d", "c", "b", "a"}, {"d", "b", "c", "a"}},
      {2, Qt::AscendingOrder, {"a", "d", "b", "c"}, {"d", "a", "b", "c"}},
      {2, Qt::DescendingOrder, {"c", "b", "d", "a"}, {"c", "b", "a", "d"}},
      {3, Qt::AscendingOrder, {"b", "c", "d", "a"}, {"d", "c", "b", "a"}},
  };
  for (const auto& c : cases) {
    LibraryTableModel model;
    model.ReplaceRows(rows);
    EXPECT_EQ(Names(model), QStringList({"a", "b", "c", "d"})) << "unsorted: the snapshot's order";
    model.sort(c.column, c.order);
    EXPECT_EQ(Names(model), c.want) << c.column << " " << c.order;
    // New rows are sorted the same way.
    model.ReplaceRows({rows[3], rows[2], rows[1], rows[0]});
    EXPECT_EQ(Names(model), c.want_reversed) << c.column << " " << c.order << " again";
  }
  LibraryTableModel model;
  model.ReplaceRows(rows);
  EXPECT_EQ(model.headerData(2, Qt::Horizontal), "Year");
  EXPECT_EQ(model.Widths(), (std::vector<int>{220, 180, 60, 130}));
  EXPECT_EQ(model.index(1, 0).data(), "b");
  EXPECT_EQ(model.index(1, 4).data(), QVariant());
}

// A second sort starts from the snapshot's order, not from the order the first one showed.
TEST(LibraryTableModelTest, EqualKeysKeepTheSnapshotsOrderWhateverWasSortedBefore) {
  LibraryTableModel model;
  model.ReplaceRows({Item("a", "Zeta", "", "1999"), Item("b", "", "Bob", "2005"),
                     Item("c", "alpha", "Bob", "999"), Item("d", "Beta", "amy", "1999")});
  model.sort(1, Qt::DescendingOrder);
  ASSERT_EQ(Names(model), QStringList({"d", "c", "b", "a"}));
  model.sort(2, Qt::AscendingOrder);
  EXPECT_EQ(Names(model), QStringList({"a", "d", "b", "c"}));
}

// New fields of the same WADs change only their cells, unless a sort key changed, which moves
// the row; the current row stays on its WAD. Other WADs, or another order, are refused.
TEST(LibraryTableModelTest, UpdateRowsChangesTheCellsOfTheSameWADs) {
  const std::vector<gui::CatalogItem> rows = {Item("a", "Zeta", "x", "1999"),
                                              Item("b", "Beta", "y", "2005"),
                                              Item("c", "Alpha", "z", "999")};
  struct Case {
    const char* what;
    int sort_column;  // -1: not sorted
    std::vector<gui::CatalogItem> fresh;
    bool taken;
    QStringList names;
    QString author_of_b;
    int changed_cells;  // rows told of as changed in place
  };
  std::vector<gui::CatalogItem> retitled = rows, authored = rows, others = rows;
  retitled[1].title = "Aaa";  // the sort key of column 0
  authored[1].author = "w";
  others[1].name = "e";
  const Case cases[] = {
      {"an author, unsorted", -1, authored, true, {"a", "b", "c"}, "w", 1},
      {"an author, sorted by title", 0, authored, true, {"c", "b", "a"}, "w", 1},
      {"a title, unsorted", -1, retitled, true, {"a", "b", "c"}, "y", 1},
      {"a title, sorted by title", 0, retitled, true, {"b", "c", "a"}, "y", 0},
      {"nothing", 0, rows, true, {"c", "b", "a"}, "y", 0},
      {"another WAD", 0, others, false, {"c", "b", "a"}, "y", 0},
      {"another order", -1, {rows[1], rows[0], rows[2]}, false, {"a", "b", "c"}, "y", 0},
      {"fewer WADs", -1, {rows[0], rows[1]}, false, {"a", "b", "c"}, "y", 0},
  };
  for (const Case& c : cases) {
    LibraryTableModel model;
    model.ReplaceRows(rows);
    if (c.sort_column >= 0) model.sort(c.sort_column, Qt::AscendingOrder);
    int b_row = static_cast<int>(Names(model).indexOf("b"));
    const QPersistentModelIndex current(model.index(b_row, 0));
    int changed_cells = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed_cells; });
    EXPECT_EQ(model.UpdateRows(c.fresh), c.taken) << c.what;
    EXPECT_EQ(Names(model), c.names) << c.what;
    b_row = static_cast<int>(Names(model).indexOf("b"));
    ASSERT_GE(b_row, 0) << c.what;
    EXPECT_EQ(model.index(b_row, 1).data().toString(), c.author_of_b) << c.what;
    // The current row follows its WAD.
    EXPECT_EQ(current.row(), b_row) << c.what;
    EXPECT_EQ(changed_cells, c.changed_cells) << c.what;
  }
}

TEST(EngineDisplayNameTest, KnownEnginesByNameOthersAsTheyStand) {
  EXPECT_EQ(EngineDisplayName("dsda-doom"), "DSDA-Doom");
  EXPECT_EQ(EngineDisplayName("gzdoom"), "GZDoom");
  EXPECT_EQ(EngineDisplayName("woof"), "woof");
}

wads::Metadata WAD(std::string name, std::string title, std::string iwad, std::string engine = "",
                   std::string warp = "") {
  wads::Metadata md = gui::testing::WAD(std::move(name), std::move(title));
  md.launch.iwad = std::move(iwad);
  md.launch.engine = std::move(engine);
  md.warp = std::move(warp);
  return md;
}

gui::EngineRow Installed(std::string id, std::string display) {
  gui::EngineRow r;
  r.engine_id = std::move(id);
  r.display_name = std::move(display);
  r.version = "1.0";
  return r;
}

gui::SessionRow Session(std::string id, std::string wad) {
  gui::SessionRow r;
  r.id = std::move(id);
  r.wad_name = std::move(wad);
  r.engine = "dsda-doom 0.29.0";
  r.last_played = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  return r;
}

class LibraryTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.catalog->wads = {WAD("sunlust", "Sunlust", "DOOM2", "dsda-doom"),
                        WAD("eviternity", "Eviternity", "DOOM2"),
                        WAD("e1-remix", "", "DOOM", "", "2 5")};
    f_.catalog->iwads = {"DOOM", "DOOM2", "FREEDOOM2"};
    f_.catalog->profiles = {"default", "fast"};
    f_.engines->rows = {Installed("dsda-doom", "DSDA-Doom"), Installed("gzdoom", "GZDoom")};
    f_.wads->configs = {{"sunlust", "[launch]\r\nengine = \"dsda-doom\"\r\n"},
                        {"eviternity", "title = \"Eviternity\"\n"}};
    gui::StatusBarRow bar;
    bar.name = "nashgore.wad";
    bar.in_store = true;
    f_.status_bars->rows = {bar};
  }
  void TearDown() override {
    if (unsubscribe_) unsubscribe_();
    Settle();
  }
  // Starts again from the fixture's fakes, for one more case of a table.
  void Reset() {
    if (unsubscribe_) unsubscribe_();
    unsubscribe_ = nullptr;
    Settle();
    tab_.reset();
    presenter_.reset();
    boxes_.boxes.clear();
    boxes_.answers.clear();
    f_ = {};
    SetUp();
  }

  // Builds the presenter and the tab and hands the tab every snapshot on the UI thread, as the
  // main window does.
  void Open() {
    presenter_ = std::move(*gui::Presenter::New(f_.MakeDeps()));
    prompter_ = std::make_shared<GuiPrompter>(window_, boxes_);
    tab_ = std::make_unique<LibraryTab>(*presenter_, f_.tasks, boxes_, prompter_, window_);
    window_->Set(&main_);
    auto seen = std::make_shared<std::uint64_t>(0);
    unsubscribe_ = presenter_->Subscribe(
        [this, tab = QPointer<LibraryTab>(tab_.get()), seen](gui::Snapshot s) {
          PostToUI([this, tab, seen, s] {
            if (!tab || s.generation < *seen) return;
            *seen = s.generation;
            tab->ApplySnapshot(s);
            filter_texts_ << tab->filter_edit()->text();
          });
        });
    Settle();
  }
  void Settle() { testing::Settle(*f_.tasks); }
  int Row(const std::string& name) const {
    const auto& rows = tab_->model()->Rows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].name == name) return static_cast<int>(r);
    }
    return -1;
  }
  void Select(const std::string& name) {
    tab_->table()->setCurrentIndex(tab_->model()->index(Row(name), 0));
    Settle();
  }
  // The name of the highlighted row, empty for none.
  std::string Highlighted() const {
    const QModelIndex i = tab_->table()->currentIndex();
    if (!i.isValid() || !tab_->table()->selectionModel()->isRowSelected(i.row())) return {};
    return tab_->model()->Rows()[static_cast<std::size_t>(i.row())].name;
  }
  QStringList Items(QComboBox* combo) const {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
  }
  void Type(QLineEdit* edit, const QString& text) { edit->setText(text); }
  // Types at the end of the per-WAD editor.
  void TypeInEditor(const QString& text) {
    tab_->toml_edit()->moveCursor(QTextCursor::End);
    tab_->toml_edit()->insertPlainText(text);
  }
  std::string Editor() const { return FromQ(tab_->toml_edit()->toPlainText()); }
  // A per-WAD file as the editor shows it.
  std::string FileShown(const std::string& name) {
    std::lock_guard lock(f_.hub->Mu());
    return FromQ(ToQ(f_.wads->configs[name]).replace("\r\n", "\n"));
  }
  static wads::Metadata Parsed(const std::string& text) {
    auto md = wads::Parse(text, "test");
    EXPECT_TRUE(md) << md.error().Message();
    return md ? *md : wads::Metadata{};
  }

  gui::testing::Fakes f_;
  std::unique_ptr<gui::Presenter> presenter_;
  std::shared_ptr<WindowHolder> window_ = std::make_shared<WindowHolder>();
  testing::ScriptedInteraction boxes_;
  std::shared_ptr<GuiPrompter> prompter_;
  QWidget main_;
  std::unique_ptr<LibraryTab> tab_;
  std::function<void()> unsubscribe_;
  QStringList filter_texts_;  // the filter box after each snapshot
};

TEST_F(LibraryTabTest, EmptyLibraryRowOnlyForAReadyEmptyLibrary) {
  f_.catalog->wads.clear();
  f_.init->initialized = false;
  Open();
  EXPECT_TRUE(tab_->empty_row()->isHidden());  // first run: the main window shows its panel

  // A library still being read is not an empty one.
  gui::Snapshot loading;
  loading.init = gui::InitState::kReady;
  loading.loading = true;
  tab_->ApplySnapshot(loading);
  EXPECT_TRUE(tab_->empty_row()->isHidden());

  ASSERT_TRUE(presenter_->Initialize(base::Background()));
  Settle();
  EXPECT_FALSE(tab_->empty_row()->isHidden());

  f_.catalog->wads = {WAD("sunlust", "Sunlust", "DOOM2")};
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_TRUE(tab_->empty_row()->isHidden());
  // A filter that hides every WAD is not an empty library.
  Type(tab_->filter_edit(), "zzz");
  Settle();
  EXPECT_EQ(tab_->model()->rowCount(), 0);
  EXPECT_TRUE(tab_->empty_row()->isHidden());
}

// A WAD that could not be mended is marked in its row, in any letter case of its name, with its
// text as the tooltip of every cell, through refreshes and statuses, until a rebuild finds it
// mended; the row stays named as before, so that it is found and picked as any other.
TEST_F(LibraryTabTest, AWADThatCouldNotBeMendedIsMarkedUntilItIsMended) {
  const std::string told =
      "WAD Sunlust could not be mended: <see> \"Z:\\data\\wads\\sunlust.previous-1\". Remove the "
      "WAD, or add it again, to mend it.";
  {
    std::lock_guard lock(f_.hub->Mu());
    f_.catalog->unmended = {{"Sunlust", told}};
  }
  Open();
  auto marked = [&] {
    QStringList out;
    for (int r = 0; r < tab_->model()->rowCount(); ++r) {
      if (tab_->model()->index(r, 0).data(Qt::DecorationRole).isValid()) {
        out << ToQ(tab_->model()->Rows()[static_cast<std::size_t>(r)].name);
      }
    }
    return out;
  };
  EXPECT_EQ(marked(), QStringList({"sunlust"}));
  const int row = Row("sunlust");
  EXPECT_EQ(tab_->model()->index(row, 0).data().toString(), "Sunlust");
  for (int c = 0; c < tab_->model()->columnCount(); ++c) {
    EXPECT_EQ(tab_->model()->index(row, c).data(Qt::ToolTipRole).toString(),
              WrappedToolTip(ToQ(told)))
        << c;
  }
  EXPECT_FALSE(tab_->model()->index(Row("eviternity"), 0).data(Qt::ToolTipRole).isValid());

  presenter_->SetStatus("Saved eviternity");
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(marked(), QStringList({"sunlust"}));

  {
    std::lock_guard lock(f_.hub->Mu());
    f_.catalog->unmended.clear();
  }
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(marked(), QStringList());
  EXPECT_FALSE(tab_->model()->index(Row("sunlust"), 1).data(Qt::ToolTipRole).isValid());
}

// New fields of the same WADs (a saved title, a refresh) show in their cells without a reset of
// the table: the highlighted row, the chosen order and the scroll position stay, and a row whose
// sort key changed moves with its highlight. Other names reset the rows, in the chosen order.
TEST_F(LibraryTabTest, ChangedFieldsShowInTheirCellsAndOtherNamesResetTheRows) {
  for (int i = 10; i < 70; ++i) {
    f_.catalog->wads.push_back(WAD("w" + std::to_string(i), "Map " + std::to_string(i), "DOOM2"));
  }
  Open();
  tab_->resize(900, 600);
  tab_->show();
  EXPECT_EQ(tab_->model()->index(2, 0).data(), "e1-remix");  // no title: the name
  tab_->table()->sortByColumn(0, Qt::AscendingOrder);        // E, M, S, then e
  Select("w50");
  QScrollBar* scroll = tab_->table()->verticalScrollBar();
  const int scrolled = scroll->value();
  ASSERT_GT(scrolled, 0);
  const QStringList order = Names(*tab_->model());
  int resets = 0;
  QObject::connect(tab_->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  const int selects = f_.hub->Count("Catalog.Get");

  // What the presenter publishes once the WADs' files changed; w50 stays selected.
  gui::Snapshot snapshot = presenter_->Snapshot();
  std::vector<gui::CatalogItem> items = snapshot.catalog.Items();
  auto publish = [&](const std::function<void(std::vector<gui::CatalogItem>&)>& change) {
    change(items);
    snapshot.catalog = items;
    tab_->ApplySnapshot(snapshot);
  };
  auto item = [](std::vector<gui::CatalogItem>& rows, const std::string& name) {
    return std::find_if(rows.begin(), rows.end(), [&](auto& i) { return i.name == name; });
  };
  struct Step {
    const char* what;
    std::function<void(std::vector<gui::CatalogItem>&)> change;
    QStringList order;
  };
  QStringList moved = order;
  moved.removeAll("w20");
  moved.insert(moved.indexOf("e1-remix"), "w20");
  const Step steps[] = {
      {"a title that sorts where it was, an author, a year",
       [&](auto& items) {
         item(items, "w50")->title = "Map 50 (fixed)";
         item(items, "w51")->author = "Someone";
         item(items, "w51")->year = "2001";
       },
       order},
      {"a title that sorts elsewhere", [&](auto& items) { item(items, "w20")->title = "Zz"; },
       moved},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    publish(step.change);
    EXPECT_EQ(Names(*tab_->model()), step.order);
    EXPECT_EQ(Highlighted(), "w50");
    EXPECT_EQ(scroll->value(), scrolled);
    EXPECT_EQ(resets, 0);
  }
  EXPECT_EQ(tab_->model()->index(Row("w50"), 0).data(), "Map 50 (fixed)");
  EXPECT_EQ(tab_->model()->index(Row("w51"), 1).data(), "Someone");
  EXPECT_EQ(tab_->model()->index(Row("w51"), 2).data(), "2001");
  EXPECT_EQ(tab_->model()->index(Row("w20"), 0).data(), "Zz");
  // The highlight never went through another row: the presenter was not asked to select.
  EXPECT_EQ(f_.hub->Count("Catalog.Get"), selects);

  // Through the presenter: the title of a refresh shows; a new name resets the rows, in the
  // chosen order.
  f_.catalog->wads[0].title = "Sunlust (fixed)";
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(tab_->model()->index(Row("sunlust"), 0).data(), "Sunlust (fixed)");
  f_.catalog->wads.push_back(WAD("alien-vendetta", "Alien Vendetta", "DOOM2"));
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(Names(*tab_->model()).mid(0, 2), QStringList({"alien-vendetta", "eviternity"}));
  EXPECT_EQ(tab_->model()->index(Row("sunlust"), 0).data(), "Sunlust (fixed)");
}

TEST_F(LibraryTabTest, HighlightedRowIsAlwaysThePresentersSelection) {
  Open();
  Select("eviternity");
  EXPECT_EQ(presenter_->Snapshot().selected, "eviternity");
  EXPECT_EQ(Highlighted(), "eviternity");

  // Sorting moves the highlight with its WAD.
  tab_->table()->sortByColumn(0, Qt::DescendingOrder);
  EXPECT_EQ(Highlighted(), "eviternity");
  EXPECT_EQ(presenter_->Snapshot().selected, "eviternity");

  // A warp change rebuilds and selects the WAD again: it stays highlighted.
  tab_->warp_map_edit()->setValue(4);
  Settle();
  EXPECT_EQ(f_.catalog->wads[1].warp, "4");
  EXPECT_EQ(Highlighted(), "eviternity");

  // A refresh empties the selection: no row looks selected, and nothing acts on one.
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(Highlighted(), "");
  f_.hub->ClearCalls();
  boxes_.answers = {true};
  for (QPushButton* b : {tab_->play_button(), tab_->save_button(), tab_->remove_button(),
                         tab_->open_folder_button()}) {
    b->click();
  }
  Settle();
  for (const char* call : {"Play.RunSpawn", "WADs.SaveConfig", "WADs.Remove", "WADs.DataDir"}) {
    EXPECT_EQ(f_.hub->Count(call), 0) << call;
  }
  EXPECT_TRUE(boxes_.boxes.empty());

  // Another window selecting a WAD (the Add WAD dialog does) moves the highlight there.
  presenter_->Select("e1-remix");
  Settle();
  EXPECT_EQ(Highlighted(), "e1-remix");
}

TEST_F(LibraryTabTest, UnsavedEditorTextSurvivesRebuildsAndTakesTheSidebarsChanges) {
  Open();
  Select("sunlust");
  EXPECT_EQ(Editor(), "[launch]\nengine = \"dsda-doom\"\n");

  // Unedited, the editor follows the file: a warp change rewrites it.
  tab_->warp_map_edit()->setValue(3);
  Settle();
  EXPECT_EQ(Editor(), FileShown("sunlust"));
  EXPECT_EQ(Parsed(Editor()).warp, "3");

  // Edited, it keeps the typed line through the setter's rebuild, a refresh and selecting the
  // WAD again, and takes the sidebar's change into the text.
  TypeInEditor("# mine\n");
  tab_->status_bar_combo()->setCurrentIndex(1);
  Settle();
  EXPECT_EQ(f_.catalog->wads[0].launch.status_bar, "none");
  const std::string typed = Editor();
  EXPECT_NE(typed.find("# mine\n"), std::string::npos);
  EXPECT_EQ(Parsed(typed).launch.status_bar, "none");
  EXPECT_EQ(Parsed(typed).warp, "3");
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(Editor(), typed);
  Select("sunlust");
  EXPECT_EQ(Editor(), typed);

  // The save stores the typed line with both of the sidebar's changes.
  tab_->save_button()->click();
  Settle();
  EXPECT_EQ(FileShown("sunlust"), typed);
  EXPECT_EQ(presenter_->Snapshot().status, "Saved sunlust");
  EXPECT_EQ(presenter_->Snapshot().error, "");
  EXPECT_FALSE(tab_->toml_edit()->document()->isModified());

  // Another WAD shows its own file.
  Select("eviternity");
  EXPECT_EQ(Editor(), "title = \"Eviternity\"\n");
}

TEST_F(LibraryTabTest, EditorEmptiesWhenItsWADLeavesTheLibrary) {
  Open();
  Select("sunlust");
  tab_->toml_edit()->moveCursor(QTextCursor::End);
  tab_->toml_edit()->insertPlainText("# mine\n");
  const QString typed = tab_->toml_edit()->toPlainText();
  // Hidden by the filter, the WAD is still there: the text stays.
  Type(tab_->filter_edit(), "evi");
  Settle();
  EXPECT_EQ(tab_->toml_edit()->toPlainText(), typed);
  Type(tab_->filter_edit(), "");
  Settle();

  // Another copy of the program removes the WAD; this one refreshes.
  f_.wads->configs.erase("sunlust");
  std::erase_if(f_.catalog->wads, [](const wads::Metadata& md) { return md.name == "sunlust"; });
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(tab_->toml_edit()->toPlainText(), "");
  f_.hub->ClearCalls();
  tab_->save_button()->click();
  Settle();
  EXPECT_EQ(f_.hub->Count("WADs.SaveConfig"), 0);
}

TEST_F(LibraryTabTest, FilterBoxAndTableAgree) {
  Open();
  Type(tab_->filter_edit(), "sun");
  Settle();
  EXPECT_EQ(Names(*tab_->model()), QStringList({"sunlust"}));

  // The rebuild empties the presenter's filter: the box shows that.
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(tab_->filter_edit()->text(), "");
  EXPECT_EQ(tab_->model()->rowCount(), 3);

  // Typing on while the snapshots of earlier letters are still on their way: the box keeps
  // every letter.
  filter_texts_.clear();
  Type(tab_->filter_edit(), "e");
  Type(tab_->filter_edit(), "ev");
  Settle();
  EXPECT_EQ(filter_texts_, QStringList({"ev", "ev"}));
  EXPECT_EQ(Names(*tab_->model()), QStringList({"eviternity"}));
}

TEST_F(LibraryTabTest, TextFileBodyFollowsTheSelectedWAD) {
  f_.wads->text_files = {{"sunlust", {"readme.txt", "credits.txt"}},
                         {"eviternity", {"readme.txt", "credits.txt"}}};
  Open();
  Select("sunlust");
  EXPECT_EQ(Items(tab_->text_files_combo()), QStringList({"readme.txt", "credits.txt"}));
  EXPECT_EQ(tab_->text_files_body()->toPlainText(), "sunlust/readme.txt");
  tab_->text_files_combo()->setCurrentIndex(1);
  Settle();
  EXPECT_EQ(tab_->text_files_body()->toPlainText(), "sunlust/credits.txt");

  // The same file names of another WAD are still another WAD's files.
  Select("eviternity");
  EXPECT_EQ(tab_->text_files_body()->toPlainText(), "eviternity/readme.txt");

  // A read that ends after the selection moved on is dropped.
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> reads{0};
  f_.hub->SetProbe([&, open](const std::string& method) {
    if (method == "WADs.ReadTextFile" && reads++ == 0) open.wait();
  });
  tab_->table()->setCurrentIndex(tab_->model()->index(Row("sunlust"), 0));  // its read waits
  EXPECT_TRUE(testing::WaitUntil([&] { return reads == 1; }));
  tab_->table()->setCurrentIndex(tab_->model()->index(Row("eviternity"), 0));
  EXPECT_TRUE(testing::WaitUntil(
      [&] { return tab_->text_files_body()->toPlainText() == "eviternity/readme.txt"; }));
  gate.set_value();
  Settle();
  EXPECT_EQ(tab_->text_files_body()->toPlainText(), "eviternity/readme.txt");

  // A WAD without text files empties the body.
  Select("e1-remix");
  EXPECT_EQ(tab_->text_files_combo()->count(), 0);
  EXPECT_EQ(tab_->text_files_body()->toPlainText(), "");
}

TEST_F(LibraryTabTest, QuickWarpEditsLeaveTheLastValue) {
  Open();
  Select("eviternity");
  // The first write is slow; the second must wait for it rather than overtake it.
  std::atomic<int> writes{0};
  f_.hub->SetProbe([&](const std::string& method) {
    if (method == "WADs.SetWarp" && writes++ == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  tab_->warp_map_edit()->setValue(5);
  tab_->warp_map_edit()->setValue(7);
  Settle();
  // The second may take the place of the first while that has not started.
  EXPECT_GE(writes, 1);
  EXPECT_LE(writes, 2);
  EXPECT_EQ(f_.catalog->wads[1].warp, "7");
  EXPECT_EQ(tab_->warp_map_edit()->value(), 7);
}

// Quick presses over a library of a few thousand WADs, where each write's rebuild takes a while:
// the snapshots of earlier presses arrive between the later ones. Every press is stored, the
// fields never show anything but the user's own steps, and the WAD never looks unselected.
TEST_F(LibraryTabTest, QuickSidebarStepsOverAFewThousandWADsAreAllStored) {
  for (int i = 0; i < 3000; ++i) {
    f_.catalog->wads.push_back(WAD("megawad-" + std::to_string(i), "", "DOOM2"));
  }
  f_.catalog->wads[1].warp = "10";
  Open();
  Select("eviternity");
  ASSERT_EQ(tab_->warp_map_edit()->value(), 10);
  QList<int> warps, bars;
  QObject::connect(tab_->warp_map_edit(), &QSpinBox::valueChanged, [&](int v) { warps << v; });
  QObject::connect(tab_->status_bar_combo(), &QComboBox::currentIndexChanged,
                   [&](int i) { bars << i; });
  int unselected = 0;
  QObject::connect(tab_->table()->selectionModel(), &QItemSelectionModel::currentRowChanged,
                   [&] { unselected += Highlighted() != "eviternity"; });

  // Presses in bursts of three; after each burst the next press waits for a snapshot that an
  // earlier one published (none comes when the burst's writes ended where the WAD already was).
  auto burst_done = [&, applied = filter_texts_.size()](int i) mutable {
    if (i % 3 != 0) return;
    ASSERT_TRUE(
        testing::WaitUntil([&] { return filter_texts_.size() > applied || f_.tasks->Idle(); }));
    applied = filter_texts_.size();
  };
  constexpr int kPresses = 30;
  QList<int> want_warps;
  for (int i = 1; i <= kPresses; ++i) {
    QTest::keyClick(tab_->warp_map_edit(), Qt::Key_Up);
    want_warps << 10 + i;
    burst_done(i);
  }
  const QList<int> want_bars = {1, 2, 0, 1, 2, 1};
  for (int i = 1; i <= want_bars.size(); ++i) {
    tab_->status_bar_combo()->setCurrentIndex(want_bars[i - 1]);
    burst_done(i);
  }
  Settle();

  EXPECT_EQ(warps, want_warps);
  EXPECT_EQ(bars, want_bars);
  EXPECT_EQ(unselected, 0);
  EXPECT_EQ(Highlighted(), "eviternity");
  std::lock_guard lock(f_.hub->Mu());
  EXPECT_EQ(f_.catalog->wads[1].warp, std::to_string(10 + kPresses));
  EXPECT_EQ(f_.catalog->wads[1].launch.status_bar, "none");
}

// Each action on a WAD waits for the change before it: a warp step's write still running, the
// action has done nothing yet; once the write is through, it has.
TEST_F(LibraryTabTest, EveryActionOnAWADTakesItsTurnBehindTheChangesBeforeIt) {
  struct Case {
    const char* name;
    std::function<void(LibraryTab&)> act;
    const char* call;  // the action's call of a service
  };
  const Case cases[] = {
      {"Play", [](LibraryTab& t) { t.play_button()->click(); }, "Play.RunSpawn"},
      {"Save changes", [](LibraryTab& t) { t.save_button()->click(); }, "WADs.SaveConfig"},
      {"Reload", [](LibraryTab& t) { t.reload_button()->click(); }, "WADs.LoadConfig"},
      {"Remove", [](LibraryTab& t) { t.remove_button()->click(); }, "WADs.Remove"},
      {"Open folder", [](LibraryTab& t) { t.open_folder_button()->click(); }, "WADs.DataDir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Open();
    Select("eviternity");
    f_.hub->ClearCalls();
    boxes_.answers = {true};  // Remove's question
    testing::HeldCall held(*f_.hub, "WADs.SetWarp");
    QTest::keyClick(tab_->warp_map_edit(), Qt::Key_Up);
    ASSERT_TRUE(held.Waiting());
    c.act(*tab_);
    ASSERT_TRUE(testing::RunPosted());
    EXPECT_EQ(f_.hub->Count(c.call), 0);
    held.Open();
    Settle();
    const std::vector<std::string> calls = f_.hub->Calls();
    const auto write = std::find(calls.begin(), calls.end(), "WADs.SetWarp");
    EXPECT_NE(std::find(write, calls.end(), c.call), calls.end());
  }
}

// Quick warp steps, a line typed, Save changes and Play at once, while the first step's write
// still runs: the launch finds the saved line and the last step stored, and is given that warp.
TEST_F(LibraryTabTest, SaveThenPlayAtOnceLaunchesWithTheSavedTextAndTheLastWarp) {
  f_.catalog->wads[1].warp = "10";
  f_.wads->configs["eviternity"] = "title = \"Eviternity\"\nwarp = '10'\n";
  Open();
  Select("eviternity");
  std::string launched_file, launched_warp;
  testing::HeldCall held(*f_.hub, "WADs.SetWarp");
  f_.play->before_return = [&](base::Writer&) {
    std::lock_guard lock(f_.hub->Mu());
    launched_file = f_.wads->configs["eviternity"];
    launched_warp = f_.catalog->wads[1].warp;
  };
  for (int i = 0; i < 3; ++i) QTest::keyClick(tab_->warp_map_edit(), Qt::Key_Up);
  ASSERT_TRUE(held.Waiting());
  TypeInEditor("extra_args = ['-nomonsters']\n");
  tab_->save_button()->click();
  tab_->play_button()->click();
  held.Open();
  Settle();

  EXPECT_NE(launched_file.find("extra_args = ['-nomonsters']"), std::string::npos) << launched_file;
  EXPECT_EQ(Parsed(launched_file).warp, "13");
  EXPECT_EQ(launched_warp, "13");
  EXPECT_EQ(f_.play->last_options.warp, "13");
  EXPECT_EQ(FileShown("eviternity"), launched_file);
  EXPECT_EQ(Editor(), launched_file);
  EXPECT_TRUE(tab_->UnsavedWADs().empty());
  EXPECT_EQ(presenter_->Snapshot().status, "Playing eviternity");
}

// Away to another row and back while the first WAD's steps are still being stored, without
// waiting for any snapshot: the sidebar shows each WAD's own values, the first one's with its
// last step, and the next step starts from there.
TEST_F(LibraryTabTest, TheSidebarShowsItsOwnWADWhileItsWritesAreQueued) {
  f_.catalog->wads[0].warp = "29";
  f_.catalog->wads[1].warp = "10";
  f_.catalog->wads[1].launch.status_bar = "none";
  Open();
  Select("eviternity");
  testing::HeldCall held(*f_.hub, "WADs.SetWarp");
  for (int i = 0; i < 3; ++i) QTest::keyClick(tab_->warp_map_edit(), Qt::Key_Up);
  ASSERT_TRUE(held.Waiting());
  auto click = [&](const std::string& name) {
    tab_->table()->setCurrentIndex(tab_->model()->index(Row(name), 0));
  };
  click("sunlust");
  EXPECT_EQ(tab_->warp_map_edit()->value(), 29);
  EXPECT_EQ(tab_->status_bar_combo()->currentIndex(), 0);
  click("eviternity");
  EXPECT_EQ(tab_->warp_map_edit()->value(), 13);
  EXPECT_EQ(tab_->status_bar_combo()->currentIndex(), 1);
  QTest::keyClick(tab_->warp_map_edit(), Qt::Key_Up);
  held.Open();
  Settle();
  EXPECT_EQ(f_.catalog->wads[1].warp, "14");
  EXPECT_EQ(f_.catalog->wads[0].warp, "29");
  EXPECT_EQ(tab_->warp_map_edit()->value(), 14);
}

// A change the WAD's file does not take (the WAD removed by another copy, a file that cannot be
// written): the failure shows, and the field goes back to what the WAD holds.
TEST_F(LibraryTabTest, AFieldThatCouldNotBeStoredShowsWhyAndWhatTheWADHolds) {
  struct Case {
    const char* name;
    const char* method;
    std::function<void(LibraryTab&)> change;
    std::function<bool(LibraryTab&)> shows_stored;
    std::string error, status;
  };
  const Case cases[] = {
      {"warp", "WADs.SetWarp", [](LibraryTab& t) { t.warp_map_edit()->setValue(7); },
       [](LibraryTab& t) { return t.warp_map_edit()->value() == 5; },
       "set warp for \"e1-remix\": disk full", "Could not set the warp of e1-remix"},
      {"status bar", "WADs.SetStatusBar",
       [](LibraryTab& t) { t.status_bar_combo()->setCurrentIndex(2); },
       [](LibraryTab& t) { return t.status_bar_combo()->currentIndex() == 0; },
       "set status bar for \"e1-remix\": disk full", "Could not set the status bar of e1-remix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Open();
    Select("e1-remix");
    presenter_->SetStatus("Saved e1-remix");
    f_.hub->Fail(c.method, "disk full");
    c.change(*tab_);
    Settle();
    EXPECT_TRUE(c.shows_stored(*tab_));
    EXPECT_EQ(presenter_->Snapshot().error, c.error);
    EXPECT_EQ(presenter_->Snapshot().status, c.status);
    EXPECT_EQ(Highlighted(), "e1-remix");
  }
}

// With a row clicked, the table holds the keyboard focus; an add through the dialog selects the
// new WAD, and the focus coming back to the table (on closing the dialog, as Windows gives it)
// does not make another row the selected one.
TEST_F(LibraryTabTest, AnAddSelectsTheNewWADWhereverTheFocusWas) {
  f_.play->add_name = "othermap";
  f_.wads->configs["othermap"] = "title = \"Other\"\n";
  f_.hub->SetProbe([this](const std::string& m) {
    if (m != "Play.Add") return;
    std::lock_guard lock(f_.hub->Mu());
    f_.catalog->wads.push_back(WAD("othermap", "Other", "DOOM2"));
  });
  Open();
  window_->Set(tab_.get());
  tab_->resize(900, 600);
  tab_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tab_.get()));
  QTableView* table = tab_->table();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                    table->visualRect(tab_->model()->index(Row("eviternity"), 0)).center());
  Settle();
  ASSERT_EQ(presenter_->Snapshot().selected, "eviternity");

  testing::WhenDialogOpens("Add WAD", [table](QDialog* d) {
    QObject::connect(d, &QDialog::accepted, table, [table] {
      QFocusEvent back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
      QCoreApplication::sendEvent(table, &back);
    });
    d->findChild<QLineEdit*>()->setText("/home/me/othermap.zip");
    testing::Button(d, "Add to library")->click();
  });
  tab_->add_button()->click();
  Settle();
  EXPECT_EQ(presenter_->Snapshot().selected, "othermap");
  EXPECT_EQ(Highlighted(), "othermap");
  EXPECT_EQ(Editor(), "title = \"Other\"\n");
  EXPECT_EQ(presenter_->Snapshot().status, "Added othermap");
}

TEST_F(LibraryTabTest, SelectorsShowTheSnapshot) {
  Open();
  EXPECT_EQ(Items(tab_->iwad_combo()), QStringList({"Default", "DOOM", "DOOM2", "FREEDOOM2"}));
  EXPECT_EQ(tab_->iwad_combo()->currentIndex(), 0);
  EXPECT_EQ(Items(tab_->engine_combo()), QStringList({"Default", "DSDA-Doom", "GZDoom"}));
  EXPECT_EQ(tab_->engine_combo()->currentIndex(), 0);
  EXPECT_EQ(tab_->profile_combo()->currentText(), "default");
  EXPECT_FALSE(tab_->profile_remove_button()->isEnabled());
  tab_->profile_combo()->setCurrentIndex(1);
  EXPECT_TRUE(tab_->profile_remove_button()->isEnabled());
  EXPECT_EQ(Items(tab_->status_bar_combo()),
            QStringList({"Use default", "None (no status bar)", "nashgore.wad"}));

  // A new IWAD list keeps the chosen IWAD.
  tab_->iwad_combo()->setCurrentIndex(3);
  f_.catalog->iwads = {"FREEDOOM2", "TNT"};
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(tab_->iwad_combo()->currentText(), "FREEDOOM2");

  // An episodic IWAD enables the episode; the stored warp fills both edits.
  Select("e1-remix");
  EXPECT_TRUE(tab_->warp_episode_edit()->isEnabled());
  EXPECT_EQ(tab_->warp_episode_edit()->value(), 2);
  EXPECT_EQ(tab_->warp_map_edit()->value(), 5);
  Select("eviternity");
  EXPECT_FALSE(tab_->warp_episode_edit()->isEnabled());
  EXPECT_EQ(tab_->warp_map_edit()->value(), 0);
  EXPECT_EQ(f_.hub->Count("WADs.SetWarp"), 0);  // writing the edits stores nothing

  // The status-bar selector stores "none" for its second entry, the defaults for its first.
  tab_->status_bar_combo()->setCurrentIndex(1);
  Settle();
  EXPECT_EQ(f_.catalog->wads[1].launch.status_bar, "none");
  EXPECT_EQ(tab_->status_bar_combo()->currentIndex(), 1);
  tab_->status_bar_combo()->setCurrentIndex(0);
  Settle();
  EXPECT_EQ(f_.catalog->wads[1].launch.status_bar, "");
}

// Hidden by the filter, the selected WAD's warp and status bar show as unset and cannot be
// changed, where they would change nothing; Play still launches it, without a warp.
TEST_F(LibraryTabTest, SelectedWADHiddenByTheFilterGetsNoWarp) {
  f_.catalog->wads[2].launch.status_bar = "nashgore.wad";
  Open();
  Select("e1-remix");
  ASSERT_EQ(tab_->status_bar_combo()->currentText(), "nashgore.wad");
  Type(tab_->filter_edit(), "sun");
  Settle();
  EXPECT_EQ(Highlighted(), "");
  EXPECT_EQ(presenter_->Snapshot().selected, "e1-remix");
  EXPECT_EQ(tab_->warp_map_edit()->value(), 0);
  EXPECT_EQ(tab_->status_bar_combo()->currentIndex(), 0);
  for (QWidget* edit : {static_cast<QWidget*>(tab_->warp_map_edit()),
                        static_cast<QWidget*>(tab_->warp_episode_edit()),
                        static_cast<QWidget*>(tab_->status_bar_combo())}) {
    EXPECT_FALSE(edit->isEnabled());
  }
  QTest::keyClick(tab_->warp_map_edit(), Qt::Key_Up);
  tab_->warp_map_edit()->setValue(9);
  tab_->status_bar_combo()->setCurrentIndex(1);
  Settle();
  EXPECT_EQ(f_.hub->Count("WADs.SetWarp"), 0);
  EXPECT_EQ(f_.hub->Count("WADs.SetStatusBar"), 0);
  tab_->play_button()->click();
  Settle();
  EXPECT_EQ(f_.play->last_input, "e1-remix");
  EXPECT_EQ(f_.play->last_options.warp, "");

  // Shown again, it is its own self.
  Type(tab_->filter_edit(), "");
  Settle();
  EXPECT_TRUE(tab_->warp_map_edit()->isEnabled());
  EXPECT_EQ(tab_->warp_map_edit()->value(), 5);
  EXPECT_EQ(tab_->status_bar_combo()->currentText(), "nashgore.wad");
}

// How Play goes, branch by branch: the engine check with its install offer, the session
// question, and the launch.
TEST_F(LibraryTabTest, PlayAsksForAMissingEngineAndExistingSessions) {
  struct Case {
    const char* name;
    bool engine_installed;
    std::deque<bool> answers;  // the install question
    const char* install_failure;
    bool sessions;
    const char* session_button;  // in the session dialog; null: no dialog expected
    int want_installs;
    bool want_play;
    std::string want_status;
    QString want_box;  // the last box's text
  };
  const Case cases[] = {
      {"install declined",
       false,
       {false},
       nullptr,
       false,
       nullptr,
       0,
       false,
       "Play cancelled \u2014 DSDA-Doom required",
       "This WAD needs DSDA-Doom \u2014 install latest now?"},
      {"install fails",
       false,
       {true},
       "dsda-doom: no release for this platform",
       true,
       nullptr,
       1,
       false,
       "",
       "Install failed: dsda-doom: no release for this platform"},
      {"installed, then the session choice cancelled",
       false,
       {true},
       nullptr,
       true,
       "Cancel",
       1,
       false,
       "Play cancelled \u2014 kept previous session",
       "This WAD needs DSDA-Doom \u2014 install latest now?"},
      {"engine there, a new session",
       true,
       {},
       nullptr,
       true,
       "OK",
       0,
       true,
       "Playing sunlust",
       ""},
      {"engine there, no sessions",
       true,
       {},
       nullptr,
       false,
       nullptr,
       0,
       true,
       "Playing sunlust",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    if (!c.engine_installed) f_.engines->rows = {Installed("gzdoom", "GZDoom")};
    if (c.install_failure != nullptr) f_.hub->Fail("Engines.Install", c.install_failure);
    if (c.sessions) f_.sessions->rows = {Session("sunlust-1", "sunlust"), Session("av-1", "av")};
    std::atomic<std::size_t> queued{99};
    f_.hub->SetProbe([&](const std::string& method) {
      if (method == "Play.RunSpawn") queued = prompter_->QueuedForThisTask();
    });
    boxes_.answers = c.answers;
    Open();
    Select("sunlust");
    bool dialog_seen = false;
    if (c.session_button != nullptr) {
      testing::WhenDialogOpens("Existing sessions", [&](QDialog* d) {
        dialog_seen = true;
        // Only this WAD's sessions are offered.
        EXPECT_EQ(d->findChild<QListWidget*>()->count(), 1);
        testing::Button(d, c.session_button)->click();
      });
    }
    tab_->play_button()->click();
    Settle();
    EXPECT_EQ(dialog_seen, c.session_button != nullptr);
    EXPECT_EQ(f_.hub->Count("Engines.Install"), c.want_installs);
    EXPECT_EQ(f_.hub->Count("Play.RunSpawn"), c.want_play ? 1 : 0);
    EXPECT_EQ(presenter_->Snapshot().status, c.want_status);
    if (!c.want_box.isEmpty()) {
      ASSERT_FALSE(boxes_.boxes.empty());
      EXPECT_EQ(boxes_.boxes.back().text, c.want_box);
      EXPECT_EQ(boxes_.boxes.back().owner, &main_);
      EXPECT_EQ(boxes_.boxes.back().title, "Wadwick");
    } else {
      EXPECT_TRUE(boxes_.boxes.empty());
    }
    // The session answer reaches the play task: the one "new session" answer.
    if (c.want_play) {
      EXPECT_EQ(queued, c.sessions ? 1u : 0u);
    }
  }
}

TEST_F(LibraryTabTest, PlayPassesTheChosenIWADProfileEngineAndWarp) {
  Open();
  Select("eviternity");
  tab_->play_button()->click();
  Settle();
  // "Default" IWAD and engine: the WAD's own IWAD and the automatic engine.
  EXPECT_EQ(f_.play->last_input, "eviternity");
  EXPECT_EQ(f_.play->last_options.iwad, "");
  EXPECT_EQ(f_.play->last_options.engine, "");
  EXPECT_EQ(f_.play->last_options.profile, "default");
  EXPECT_EQ(f_.play->last_options.warp, "");
  EXPECT_EQ(f_.play->last_options.output != nullptr, true);  // the presenter's own writer

  tab_->iwad_combo()->setCurrentText("FREEDOOM2");
  tab_->profile_combo()->setCurrentText("fast");
  tab_->engine_combo()->setCurrentText("GZDoom");
  tab_->warp_map_edit()->setValue(12);
  Settle();
  tab_->play_button()->click();
  Settle();
  EXPECT_EQ(f_.play->last_options.iwad, "FREEDOOM2");
  EXPECT_EQ(f_.play->last_options.profile, "fast");
  EXPECT_EQ(f_.play->last_options.engine, "gzdoom");
  EXPECT_EQ(f_.play->last_options.warp, "12");

  Select("e1-remix");  // episodic: episode and map
  tab_->play_button()->click();
  Settle();
  EXPECT_EQ(f_.play->last_options.warp, "2 5");
}

TEST_F(LibraryTabTest, EngineOutputOpensOnItsFirstLineAndStaysAsTheUserLeftIt) {
  Open();
  tab_->HideEngineOutput();
  EXPECT_EQ(tab_->engine_output_edit()->toPlainText(),
            "(No engine output yet \u2014 launch a WAD to see it here.)");
  f_.play->before_return = [](base::Writer& w) { (void)w.Write("R_Init\r\nP_Init\npartial"); };
  Select("eviternity");
  tab_->play_button()->click();
  Settle();
  EXPECT_FALSE(tab_->engine_output_edit()->isHidden());
  EXPECT_EQ(tab_->engine_output_button()->text(), "\u25be Engine output");
  EXPECT_EQ(tab_->engine_output_edit()->toPlainText(), "R_Init\nP_Init");
  EXPECT_EQ(tab_->engine_output_edit()->textCursor().position(),
            tab_->engine_output_edit()->document()->characterCount() - 1);

  tab_->engine_output_button()->click();
  EXPECT_TRUE(tab_->engine_output_edit()->isHidden());
  EXPECT_EQ(tab_->engine_output_button()->text(), "\u25b8 Engine output");
  // More lines of a running engine leave it hidden.
  f_.play->before_return = [](base::Writer& w) { (void)w.Write("one\n"); };
  auto writer = std::make_shared<gui::EngineOutputWriter>(presenter_.get());
  (void)writer->Write("more\n");
  Settle();
  EXPECT_TRUE(tab_->engine_output_edit()->isHidden());
  EXPECT_EQ(tab_->engine_output_edit()->toPlainText(), "R_Init\nP_Init\nmore");

  // A refresh reads the library again; what the engine printed stays until the next launch.
  ASSERT_TRUE(presenter_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(tab_->engine_output_edit()->toPlainText(), "R_Init\nP_Init\nmore");
}

// The highlight shows where the focus is not: after Add WAD the focus is back on a button,
// not in the table. Systems such as Windows paint an unfocused view's selection in the colour
// of its background; the fixture's palette does the same.
TEST_F(LibraryTabTest, TheSelectedRowLooksSelectedWithoutTheFocus) {
  const QPalette system = QApplication::palette();
  struct Restore {
    QPalette palette;
    ~Restore() { QApplication::setPalette(palette); }
  } restore{system};
  QPalette blind = system;
  blind.setColor(QPalette::Inactive, QPalette::Highlight, system.color(QPalette::Base));
  blind.setColor(QPalette::Inactive, QPalette::HighlightedText, system.color(QPalette::Text));
  QApplication::setPalette(blind);
  Open();
  tab_->resize(900, 600);
  tab_->show();
  presenter_->Select("eviternity");
  Settle();
  tab_->filter_edit()->setFocus();
  QCoreApplication::processEvents();
  ASSERT_EQ(Highlighted(), "eviternity");
  ASSERT_FALSE(tab_->table()->hasFocus());

  const QRect cell = tab_->table()->visualRect(tab_->model()->index(Row("eviternity"), 1));
  const QImage shot = tab_->table()->viewport()->grab().toImage();
  // The Author cell is empty: only the row's background is painted there.
  const QColor painted = shot.pixelColor(cell.center());
  EXPECT_EQ(painted.name().toStdString(),
            system.color(QPalette::Active, QPalette::Highlight).name().toStdString());
}

}  // namespace
}  // namespace wadwick::shell
