#include "library_tab.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>
#include <future>
#include <initializer_list>
#include <mutex>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "add_wad_dialog.h"
#include "base/context.h"
#include "base/unicode.h"
#include "engines/dsda/dsda.h"
#include "engines/gzdoom/gzdoom.h"
#include "guard.h"
#include "recommended_dialog.h"
#include "session_choice.h"
#include "ui_thread.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

bool GivenUp(const std::weak_ptr<const WritesUnderWay::WADChange>& change) {
  auto counted = change.lock();
  return counted && counted->GivenUp();
}

constexpr int kColumnCount = 4;
constexpr char kOutputShown[] = "\u25be Engine output";
constexpr char kOutputHidden[] = "\u25b8 Engine output";
constexpr char kNoOutput[] = "(No engine output yet \u2014 launch a WAD to see it here.)";

// The sort key of a row in a column, compared byte for byte.
std::string SortKey(int column, const gui::CatalogItem& item) {
  switch (column) {
    case 0:
      return item.title.empty() ? item.name : item.title;
    case 1:
      return item.author;
    case 2:
      return item.year;
    case 3:
      return item.engine;
    default:
      return {};
  }
}

QFont MonoFont() {
  QFont mono("Consolas", 9);
  mono.setStyleHint(QFont::Monospace);  // where Consolas is missing, the system's fixed font
  return mono;
}

QPlainTextEdit* NewTextPane(bool read_only) {
  auto* edit = new QPlainTextEdit;
  edit->setFont(MonoFont());
  edit->setReadOnly(read_only);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);  // long lines scroll sideways
  return edit;
}

QComboBox* NewSidebarCombo() {
  auto* combo = new QComboBox;
  // Long names must not widen the fixed sidebar.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(8);
  return combo;
}

QSpinBox* NewWarpEdit(int min, int max) {
  auto* edit = new QSpinBox;
  edit->setRange(min, max);
  // Typing "12" must not store the warp "1" first.
  edit->setKeyboardTracking(false);
  return edit;
}

QStringList ToQList(const std::vector<std::string>& items) {
  QStringList out;
  for (const auto& item : items) out << ToQ(item);
  return out;
}

// The library row of the snapshot's selected WAD; none without a selection or when the filter
// hides it.
const gui::CatalogItem* SelectedItem(const gui::Snapshot& snapshot) {
  if (snapshot.selected.empty()) return nullptr;
  for (const auto& item : snapshot.catalog) {
    if (item.name == snapshot.selected) return &item;
  }
  return nullptr;
}

// The library's table. Taking the keyboard focus while no row is current, the toolkit makes the
// first row current, and the tab would select that WAD: one the user never chose (after an add,
// in place of the new WAD the dialog selected). Here the focus leaves the rows as they were.
class LibraryTableView : public QTableView {
 protected:
  void focusInEvent(QFocusEvent* event) override {
    QItemSelectionModel* selection = selectionModel();
    if (selection == nullptr || currentIndex().isValid()) {
      QTableView::focusInEvent(event);
      return;
    }
    const QSignalBlocker quiet(selection);
    QTableView::focusInEvent(event);
    selection->clearCurrentIndex();
  }
};

// What the editor shows for a per-WAD file's `text`.
QString AsShown(const std::string& text) {
  QTextDocument document;
  document.setPlainText(ToCRLF(ToQ(text)));
  return document.toPlainText();
}

// Replaces only the part of the editor's text that differs from `text`, as one step that undo
// takes back; the user's caret stays where it was.
void ReplaceEditorText(QPlainTextEdit* edit, const QString& text) {
  const QString old = edit->toPlainText();
  qsizetype start = 0;
  while (start < old.size() && start < text.size() && old[start] == text[start]) ++start;
  qsizetype old_end = old.size(), new_end = text.size();
  while (old_end > start && new_end > start && old[old_end - 1] == text[new_end - 1]) {
    --old_end;
    --new_end;
  }
  QTextCursor cursor(edit->document());
  cursor.setPosition(static_cast<int>(start));
  cursor.setPosition(static_cast<int>(old_end), QTextCursor::KeepAnchor);
  cursor.insertText(text.mid(start, new_end - start));
}

// Carries a field's change that the program stored for `wad` into unsaved text made from
// `base`. `base` becomes what the program's write left of it: what the file holds, unless
// something else wrote the file too, which a save then still refuses. The text gets the same
// key set, so that its save keeps both the user's lines and the change; a text that cannot take
// it now (it does not parse) keeps it in `unapplied` until its save. Gives the changed text, or
// none when the text stays as it is.
template <typename Change>
std::optional<QString> CarryChange(const std::string& wad, wads::Field field,
                                   const std::string& value, std::string& base, QString& shown,
                                   const QString& text, std::vector<Change>& unapplied) {
  auto written = wads::SetField(base, wad, field, value);
  if (!written) return std::nullopt;  // the file did not hold `base`: a save is refused anyway
  base = std::move(*written);
  shown = AsShown(base);
  std::erase_if(unapplied, [&](const Change& c) { return c.first == field; });
  auto carried = wads::SetField(FromQ(text), wad, field, value);
  if (!carried) {
    unapplied.emplace_back(field, value);
    return std::nullopt;
  }
  return ToQ(*carried);
}

// The first of `candidates` among `items`, or -1.
int IndexOfFirstMatch(const QStringList& items, std::initializer_list<QString> candidates) {
  for (const QString& c : candidates) {
    if (c.isEmpty()) continue;
    if (int i = static_cast<int>(items.indexOf(c)); i >= 0) return i;
  }
  return -1;
}

}  // namespace

QString EngineDisplayName(const std::string& engine_id) {
  if (engine_id == engines::gzdoom::kID) return ToQ(std::string(engines::gzdoom::kDisplayName));
  if (engine_id == engines::dsda::kID) return ToQ(std::string(engines::dsda::kDisplayName));
  return ToQ(engine_id);
}

QString LibraryDisplayName(const gui::CatalogItem& item) {
  return ToQ(item.title.empty() ? item.name : item.title);
}

// ---- LibraryTableModel ----

LibraryTableModel::LibraryTableModel(QObject* parent)
    : RowTableModel<gui::CatalogItem>(
          {
              {"Name", 220,
               [](const gui::CatalogItem& r) { return QVariant(LibraryDisplayName(r)); }},
              {"Author", 180, [](const gui::CatalogItem& r) { return QVariant(ToQ(r.author)); }},
              {"Year", 60, [](const gui::CatalogItem& r) { return QVariant(ToQ(r.year)); }},
              {"Engine", 130, [](const gui::CatalogItem& r) { return QVariant(ToQ(r.engine)); }},
          },
          parent) {}

void LibraryTableModel::sort(int column, Qt::SortOrder order) {
  // Qt asks for a sort when sorting is switched on, before the user clicked anything.
  if (column < 0 || column >= kColumnCount) return;
  sort_col_ = column;
  sort_order_ = order;
  sorted_ = true;
  // Sorted from the snapshot's order, so that equal keys keep it whatever order was shown.
  std::vector<gui::CatalogItem> rows(rows_.size());
  for (std::size_t r = 0; r < rows_.size(); ++r) rows[source_[r]] = rows_[r];
  Rearrange(rows);
}

void LibraryTableModel::Rearrange(const std::vector<gui::CatalogItem>& rows) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // The current row must stay on its WAD: a highlighted row that moved to another WAD would
  // make Play or Remove act on a WAD the user did not pick.
  const QModelIndexList before = persistentIndexList();
  std::vector<std::string> names_before;
  names_before.reserve(before.size());
  for (const QModelIndex& i : before) names_before.push_back(rows_[i.row()].name);
  Arrange(rows);
  std::unordered_map<std::string_view, int> row_of;
  row_of.reserve(rows_.size());
  for (std::size_t r = 0; r < rows_.size(); ++r) row_of.emplace(rows_[r].name, static_cast<int>(r));
  QModelIndexList after;
  for (qsizetype k = 0; k < before.size(); ++k) {
    auto moved = row_of.find(names_before[static_cast<std::size_t>(k)]);
    after << (moved != row_of.end() ? index(moved->second, before[k].column()) : QModelIndex());
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

bool LibraryTableModel::UpdateRows(const std::vector<gui::CatalogItem>& rows) {
  // Each model row is compared with the row it came from, in the list the model was given
  // last: only a changed one is copied.
  if (rows.size() != rows_.size()) return false;
  bool moves = false;
  std::vector<std::size_t> changed;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const gui::CatalogItem& fresh = rows[source_[r]];
    if (fresh.name != rows_[r].name) return false;
    if (fresh == rows_[r]) continue;
    changed.push_back(r);
    // A changed sort key moves its row, as a sort does.
    moves = moves || (sorted_ && SortKey(sort_col_, fresh) != SortKey(sort_col_, rows_[r]));
  }
  if (moves) {
    Rearrange(rows);
    return true;
  }
  // Otherwise only the changed cells are told of: the views keep their rows, current row and
  // scroll position.
  for (std::size_t r : changed) {
    rows_[r] = rows[source_[r]];
    const int row = static_cast<int>(r);
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
  }
  return true;
}

void LibraryTableModel::SetUnmended(const std::vector<gui::UnmendedWAD>& unmended) {
  std::map<std::string, QString> marks;
  for (const gui::UnmendedWAD& wad : unmended)
    marks.emplace(base::FoldCase(wad.name), ToQ(wad.text));
  if (marks == marks_) return;
  marks_ = std::move(marks);
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
}

const QString* LibraryTableModel::MarkOf(const std::string& name) const {
  if (marks_.empty()) return nullptr;  // the common case costs no folding
  auto it = marks_.find(base::FoldCase(name));
  return it != marks_.end() ? &it->second : nullptr;
}

QVariant LibraryTableModel::data(const QModelIndex& index, int role) const {
  if ((role == Qt::DecorationRole || role == Qt::ToolTipRole) && index.isValid() &&
      index.row() < rowCount()) {
    const QString* mark = MarkOf(rows_[static_cast<std::size_t>(index.row())].name);
    if (mark != nullptr) {
      if (QVariant marked = WarningMarkData(*mark, index.column(), role); marked.isValid()) {
        return marked;
      }
    }
  }
  return RowTableModel<gui::CatalogItem>::data(index, role);
}

void LibraryTableModel::ReplaceRows(const std::vector<gui::CatalogItem>& rows) {
  beginResetModel();
  Arrange(rows);
  endResetModel();
}

void LibraryTableModel::Arrange(const std::vector<gui::CatalogItem>& rows) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (sorted_) {
    const int col = sort_col_;
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const gui::CatalogItem& item : rows) keys.push_back(SortKey(col, item));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    if (sort_order_ == Qt::DescendingOrder) std::reverse(order.begin(), order.end());
  }
  std::vector<gui::CatalogItem> arranged;
  arranged.reserve(rows.size());
  for (std::size_t i : order) arranged.push_back(rows[i]);
  rows_ = std::move(arranged);
  source_ = std::move(order);
}

// ---- WADActions ----

struct WADActions::State {
  std::mutex mu;
  // The actions of each WAD not started yet, by the folded name; a WAD is here while its lane's
  // task runs.
  std::map<std::string, std::deque<std::function<void()>>> lanes;
};

WADActions::WADActions(std::shared_ptr<gui::TaskRunner> tasks)
    : tasks_(std::move(tasks)), state_(std::make_shared<State>()) {}

void WADActions::Push(const std::string& wad, std::function<void()> job) {
  const std::string lane = base::FoldCase(wad);
  {
    std::lock_guard lock(state_->mu);
    auto [it, added] = state_->lanes.try_emplace(lane);
    it->second.push_back(std::move(job));
    if (!added) return;  // the lane's running task takes it in turn
  }
  tasks_->Run([state = state_, lane] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(state->mu);
        auto it = state->lanes.find(lane);
        if (it->second.empty()) {
          state->lanes.erase(it);
          return;
        }
        next = std::move(it->second.front());
        it->second.pop_front();
      }
      next();
      // What the action holds (its count as a change under way) goes before the next one runs.
    }
  });
}

// ---- LibraryTab ----

LibraryTab::LibraryTab(gui::Presenter& presenter, std::shared_ptr<gui::TaskRunner> tasks,
                       Interaction& interaction, std::shared_ptr<GuiPrompter> prompter,
                       std::shared_ptr<WindowHolder> window, std::shared_ptr<WritesUnderWay> writes,
                       QWidget* parent)
    : SnapshotPage(parent),
      presenter_(presenter),
      tasks_(std::move(tasks)),
      interaction_(interaction),
      prompter_(std::move(prompter)),
      window_(window ? std::move(window) : std::make_shared<WindowHolder>()),
      writes_(writes ? std::move(writes) : std::make_shared<WritesUnderWay>()),
      actions_(tasks_) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);

  // 1. The empty-library row.
  empty_row_ = new QWidget;
  auto* empty = new QHBoxLayout(empty_row_);
  empty->setContentsMargins(0, 0, 0, 0);
  empty->addWidget(new QLabel("No WADs yet \u2014 grab one to get started:"));
  browse_ = new QPushButton("Browse recommended WADs \u2192");
  browse_->setAutoDefault(false);
  empty->addWidget(browse_);
  empty->addStretch(1);
  empty_row_->hide();
  page->addWidget(empty_row_);

  // 2. The tool row.
  auto* tools = new QHBoxLayout;
  auto* filter_label = new QLabel("Filter:");
  tools->addWidget(filter_label);
  filter_ = new QLineEdit;
  filter_label->setBuddy(filter_);
  tools->addWidget(filter_, 3);
  tools->addStretch(1);
  add_ = new QPushButton("+ Add\u2026");
  play_ = new QPushButton("Play");
  play_->setMinimumWidth(80);
  for (QPushButton* b : {add_, play_}) {
    b->setAutoDefault(false);
    tools->addWidget(b);
  }
  page->addLayout(tools);

  // 3. The main row: the table over the editor and the text files, and the sidebar.
  auto* main_row = new QHBoxLayout;
  main_row->setContentsMargins(0, 0, 0, 0);
  auto* vertical = new QSplitter(Qt::Vertical);
  model_ = new LibraryTableModel(this);
  table_ = NewRowTable(model_, model_->Widths(), new LibraryTableView);
  table_->setAccessibleName("WADs");
  // No order until the user clicks a header: the snapshot's order stands.
  table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  table_->setSortingEnabled(true);
  vertical->addWidget(table_);

  auto* horizontal = new QSplitter(Qt::Horizontal);
  auto* config_box = new QGroupBox("Selected WAD config (TOML)");
  auto* config = new QVBoxLayout(config_box);
  toml_ = NewTextPane(false);
  toml_->setAccessibleName(config_box->title());
  toml_->setReadOnly(true);  // until it shows a WAD's file
  config->addWidget(toml_);
  // Reload shows the file as it is now, in place of unsaved text: after a save refused because
  // the file changed, and whenever the user wants to start again.
  auto* config_buttons = new QHBoxLayout;
  config_buttons->setContentsMargins(0, 0, 0, 0);
  save_ = new QPushButton("Save changes");
  reload_ = new QPushButton("Reload");
  for (QPushButton* b : {save_, reload_}) {
    b->setAutoDefault(false);
    config_buttons->addWidget(b);
  }
  config_buttons->addStretch(1);
  config->addLayout(config_buttons);
  horizontal->addWidget(config_box);
  auto* files_box = new QGroupBox("Selected WAD text files");
  auto* files = new QVBoxLayout(files_box);
  text_files_ = new QComboBox;
  files->addWidget(text_files_);
  text_body_ = NewTextPane(true);
  files->addWidget(text_body_);
  horizontal->addWidget(files_box);
  vertical->addWidget(horizontal);
  vertical->setStretchFactor(0, 1);
  vertical->setStretchFactor(1, 1);
  main_row->addWidget(vertical, 1);

  auto* sidebar_widget = new QWidget;
  sidebar_widget->setFixedWidth(180);
  auto* sidebar = new QVBoxLayout(sidebar_widget);
  sidebar->setContentsMargins(0, 0, 0, 0);
  // Each label names its control, for screen readers and whatever else reads the window.
  auto labelled = [sidebar](const char* text, QWidget* control) {
    auto* label = new QLabel(text);
    label->setBuddy(control);
    sidebar->addWidget(label);
  };
  iwad_ = NewSidebarCombo();
  labelled("IWAD:", iwad_);
  sidebar->addWidget(iwad_);
  profile_ = NewSidebarCombo();
  labelled("Profile:", profile_);
  profile_buttons_ =
      new ProfileButtons(profile_, presenter_, *tasks_, interaction_, window_, sidebar_widget);
  auto* profile_row = new QHBoxLayout;
  profile_row->setContentsMargins(0, 0, 0, 0);
  profile_row->setSpacing(0);
  profile_row->addWidget(profile_, 1);
  for (QPushButton* b : {profile_buttons_->add_button(), profile_buttons_->remove_button()}) {
    b->setMaximumWidth(26);
    b->setAutoDefault(false);
    profile_row->addWidget(b);
  }
  sidebar->addLayout(profile_row);
  engine_ = NewSidebarCombo();
  labelled("Engine:", engine_);
  sidebar->addWidget(engine_);
  status_bar_ = NewSidebarCombo();
  labelled("Status bar:", status_bar_);
  sidebar->addWidget(status_bar_);
  auto* warp_row = new QHBoxLayout;
  warp_row->setContentsMargins(0, 0, 0, 0);
  warp_episode_ = NewWarpEdit(1, 9);
  warp_map_ = NewWarpEdit(0, 99);
  labelled("Warp (Ep / Map):", warp_episode_);
  warp_episode_->setAccessibleName("Warp episode");
  warp_map_->setAccessibleName("Warp map");
  warp_row->addWidget(warp_episode_);
  warp_row->addWidget(warp_map_);
  sidebar->addLayout(warp_row);
  sidebar->addStretch(1);
  remove_ = new QPushButton("Remove");
  open_folder_ = new QPushButton("Open folder");
  for (QPushButton* b : {remove_, open_folder_}) {
    b->setAutoDefault(false);
    sidebar->addWidget(b);
  }
  main_row->addWidget(sidebar_widget);
  page->addLayout(main_row, 3);

  // 4. and 5. The engine output, hidden until asked for or until a launch writes to it.
  auto* output_row = new QHBoxLayout;
  output_button_ = new QPushButton(kOutputHidden);
  output_button_->setAutoDefault(false);
  output_row->addWidget(output_button_);
  output_row->addStretch(1);
  page->addLayout(output_row);
  output_ = NewTextPane(true);
  output_->hide();
  page->addWidget(output_, 1);

  connect(filter_, &QLineEdit::textChanged, this,
          Guarded([this](const QString& text) { OnFilterEdited(text); }));
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, Guarded([this] {
            if (!suppress_row_) OnCurrentRowChanged();
          }));
  connect(browse_, &QPushButton::clicked, this, Guarded([this] {
            ShowRecommendedDialog(BoxOwner(), presenter_, *tasks_, interaction_);
          }));
  connect(add_, &QPushButton::clicked, this,
          Guarded([this] { ShowAddWADDialog(BoxOwner(), presenter_, *tasks_, interaction_); }));
  connect(play_, &QPushButton::clicked, this, Guarded([this] { OnPlay(); }));
  connect(save_, &QPushButton::clicked, this, Guarded([this] { OnSave(); }));
  connect(reload_, &QPushButton::clicked, this, Guarded([this] { OnReload(); }));
  connect(text_files_, &QComboBox::currentIndexChanged, this, Guarded([this] {
            if (!suppress_text_files_) OnTextFilePicked();
          }));
  connect(status_bar_, &QComboBox::currentIndexChanged, this, Guarded([this] {
            if (!suppress_status_bar_) OnStatusBarChanged();
          }));
  for (QSpinBox* edit : {warp_episode_, warp_map_}) {
    connect(edit, &QSpinBox::valueChanged, this, Guarded([this] {
              if (!suppress_warp_) OnWarpChanged();
            }));
  }
  connect(remove_, &QPushButton::clicked, this, Guarded([this] { OnRemove(); }));
  connect(open_folder_, &QPushButton::clicked, this, Guarded([this] { OnOpenFolder(); }));
  connect(output_button_, &QPushButton::clicked, this, Guarded([this] { ToggleEngineOutput(); }));
}

void LibraryTab::HideEngineOutput() {
  output_->hide();
  output_button_->setText(kOutputHidden);
}

// ---- Applying a snapshot ----

void LibraryTab::ApplySnapshot(const gui::Snapshot& snapshot) {
  ApplyTable(snapshot);
  // A filter that hides every WAD is not an empty library.
  empty_row_->setVisible(snapshot.init == gui::InitState::kReady && !snapshot.loading &&
                         snapshot.catalog.empty() && snapshot.filter.empty());
  ApplyFilter(snapshot);
  ApplyCombos(snapshot);
  ApplyStatusBarAndWarp(snapshot);
  ApplyEditor(snapshot);
  ApplyTextFiles(snapshot);
  ApplyEngineOutput(snapshot);
}

void LibraryTab::ApplyTable(const gui::Snapshot& snapshot) {
  // Marked until the WAD is mended, whatever else the snapshot changes.
  if (!snapshot.unmended_wads.SameAs(last_unmended_)) {
    model_->SetUnmended(snapshot.unmended_wads.Items());
    last_unmended_ = snapshot.unmended_wads;
  }
  // Most snapshots (a status, engine output, a rebuild that read what the table shows) carry
  // the list the table already shows.
  if (snapshot.catalog.SameAs(last_catalog_)) {
    FollowSelection(snapshot.selected);
    return;
  }
  // The same WADs: what they hold now (a saved title, an edit in another copy) is shown in
  // their cells, and the view keeps its current row, its sort and where it is scrolled to.
  // Other WADs, or the same in another order, are new rows.
  suppress_row_ = true;
  if (!model_->UpdateRows(snapshot.catalog.Items())) {
    model_->ReplaceRows(snapshot.catalog.Items());
    table_->viewport()->update();
  }
  suppress_row_ = false;
  last_catalog_ = snapshot.catalog;
  FollowSelection(snapshot.selected);
}

void LibraryTab::FollowSelection(const std::string& selected) {
  // The highlighted row is always the presenter's selected WAD, or none: after a rebuild has
  // emptied the selection no row may look selected.
  int row = -1;
  if (!selected.empty()) {
    const auto& rows = model_->Rows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].name == selected) {
        row = static_cast<int>(r);
        break;
      }
    }
  }
  QItemSelectionModel* selection = table_->selectionModel();
  suppress_row_ = true;
  if (row < 0) {
    if (selection->currentIndex().isValid() || selection->hasSelection()) selection->clear();
  } else if (selection->currentIndex().row() != row || !selection->isRowSelected(row)) {
    table_->setCurrentIndex(model_->index(row, 0));
    table_->scrollTo(model_->index(row, 0));
  }
  suppress_row_ = false;
}

void LibraryTab::ApplyFilter(const gui::Snapshot& snapshot) {
  // A snapshot published before the box's last text reached the presenter knows nothing of it;
  // any later one holds the presenter's filter, which the box must show (a rebuild empties it).
  if (snapshot.generation < filter_sent_generation_) return;
  const QString filter = ToQ(snapshot.filter);
  if (filter == filter_->text()) return;
  QSignalBlocker block(filter_);  // the presenter already has this filter
  filter_->setText(filter);
}

void LibraryTab::ApplyCombos(const gui::Snapshot& snapshot) {
  // IWAD: "Default" plays the WAD with its own IWAD; only another entry overrides it.
  QStringList iwads = {"Default"};
  iwads << ToQList(snapshot.iwads.Items());
  if (iwads != last_iwad_items_) {
    ReplaceComboItems(iwad_, iwads);
    last_iwad_items_ = iwads;
  }
  if (iwad_->currentIndex() < 0) iwad_->setCurrentIndex(0);

  const QStringList profiles = ToQList(snapshot.profiles.Items());
  if (profiles != last_profile_items_) {
    ReplaceComboItems(profile_, profiles);
    last_profile_items_ = profiles;
  }
  if (profile_->currentIndex() < 0 && !profiles.isEmpty()) {
    const int i = IndexOfFirstMatch(profiles, {ToQ(snapshot.default_profile), "default"});
    profile_->setCurrentIndex(i >= 0 ? i : 0);
  }
  profile_buttons_->SyncProfileRemoveEnabled();

  engine_choices_ = snapshot.engines.Items();
  QStringList engines;
  for (const auto& choice : engine_choices_) engines << ToQ(choice.display);
  if (engines != last_engine_items_) {
    ReplaceComboItems(engine_, engines);
    last_engine_items_ = engines;
  }
  if (engine_->currentIndex() < 0 && !engines.isEmpty()) engine_->setCurrentIndex(0);
}

void LibraryTab::ApplyStatusBarAndWarp(const gui::Snapshot& snapshot) {
  // A snapshot published before the one the sidebar shows would put an older WAD back.
  if (snapshot.generation < sidebar_generation_) return;
  sidebar_generation_ = snapshot.generation;
  const gui::CatalogItem* item = SelectedItem(snapshot);
  sidebar_wad_ = item != nullptr ? item->name : std::string();
  sidebar_episodic_ = item != nullptr && gui::WarpEpisodic(item->iwad);
  // The WAD's own values, with its changes that are still being stored over them: the next step
  // starts from what the WAD will hold, never from what the fields showed of another WAD.
  std::string bar, warp;
  if (item != nullptr) {
    const std::string* pending_bar = PendingValue(item->name, wads::Field::kStatusBar);
    const std::string* pending_warp = PendingValue(item->name, wads::Field::kWarp);
    bar = pending_bar != nullptr ? *pending_bar : item->status_bar;
    warp = pending_warp != nullptr ? *pending_warp : item->warp;
  }

  suppress_status_bar_ = true;
  const gui::StatusBarSelector selector =
      gui::StatusBarSelectorFor(bar, snapshot.status_bars.Items());
  status_bar_names_ = selector.names;
  const QStringList bars = ToQList(selector.items);
  if (bars != last_status_bar_items_) {
    ReplaceComboItems(status_bar_, bars);
    last_status_bar_items_ = bars;
  }
  status_bar_->setCurrentIndex(selector.index);
  suppress_status_bar_ = false;

  suppress_warp_ = true;
  const gui::WarpFields fields = gui::ParseWarp(sidebar_episodic_, warp);
  // Set only when it differs: setting a number edit rewrites its text, digits being typed too.
  if (warp_episode_->value() != fields.episode) warp_episode_->setValue(fields.episode);
  if (warp_map_->value() != fields.map) warp_map_->setValue(fields.map);
  suppress_warp_ = false;
  // Without a WAD shown (none selected, or the filter hides it) the edits change nothing, and
  // must not look as if they did.
  const bool shown = item != nullptr;
  status_bar_->setEnabled(shown);
  warp_map_->setEnabled(shown);
  warp_episode_->setEnabled(sidebar_episodic_);
}

bool LibraryTab::EditorEdited() const {
  return toml_->toPlainText() != editor_shown_ || !editor_unapplied_.empty();
}

void LibraryTab::ShowInEditor(const std::string& wad, const std::string& text) {
  toml_->setPlainText(ToCRLF(ToQ(text)));
  toml_->document()->setModified(false);
  // Text typed without a WAD would belong to none.
  toml_->setReadOnly(wad.empty());
  editor_wad_ = wad;
  editor_text_ = text;
  editor_shown_ = toml_->toPlainText();
  editor_unapplied_.clear();
}

std::vector<std::string> LibraryTab::UnsavedWADs() const {
  std::vector<std::string> names;
  for (const auto& [wad, draft] : drafts_) names.push_back(wad);
  if (!editor_wad_.empty() && EditorEdited() && !drafts_.contains(editor_wad_)) {
    names.push_back(editor_wad_);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void LibraryTab::KeepEditorDraft() {
  if (editor_wad_.empty() || !EditorEdited()) return;
  drafts_[editor_wad_] = {toml_->toPlainText(), editor_text_, editor_shown_, editor_unapplied_};
}

bool LibraryTab::ShowDraft(const std::string& wad) {
  auto it = drafts_.find(wad);
  if (it == drafts_.end()) return false;
  Draft draft = std::move(it->second);
  drafts_.erase(it);
  ShowInEditor(wad, draft.base);
  editor_shown_ = std::move(draft.shown);
  editor_unapplied_ = std::move(draft.unapplied);
  toml_->setPlainText(draft.text);
  toml_->document()->setModified(true);
  return true;
}

void LibraryTab::CarryIntoEditor(const std::string& wad, wads::Field field,
                                 const std::string& value) {
  if (wad == editor_wad_) {
    if (!EditorEdited()) return;  // unedited, the editor follows the file by itself
    if (auto text = CarryChange(wad, field, value, editor_text_, editor_shown_,
                                toml_->toPlainText(), editor_unapplied_)) {
      ReplaceEditorText(toml_, *text);
    }
    return;
  }
  auto it = drafts_.find(wad);
  if (it == drafts_.end()) return;
  Draft& draft = it->second;
  if (auto text =
          CarryChange(wad, field, value, draft.base, draft.shown, draft.text, draft.unapplied)) {
    draft.text = std::move(*text);
  }
}

void LibraryTab::ApplyEditor(const gui::Snapshot& snapshot) {
  // The WAD has left the library (removed here or by another copy of the program): its text
  // has nowhere to go, and a save would only be refused. A filter may hide a WAD that is still
  // there; a rebuild, which shows every WAD, empties the filter.
  if (snapshot.filter.empty() && !snapshot.loading) {
    auto listed = [&](const std::string& wad) {
      return std::any_of(snapshot.catalog.begin(), snapshot.catalog.end(),
                         [&](const gui::CatalogItem& item) { return item.name == wad; });
    };
    std::erase_if(drafts_, [&](const auto& draft) { return !listed(draft.first); });
    if (!editor_wad_.empty() && !listed(editor_wad_)) ShowInEditor("", "");
  }
  // Whether the user has unsaved text is read from the text itself, not from the document's
  // modified flag: only a difference from what the editor was given may keep a newer file out.
  const bool edited = EditorEdited();
  // A refresh empties the selection: the text stays, with its WAD, and Save saves it there.
  if (snapshot.selected.empty() && edited) return;
  if (snapshot.selected == editor_wad_ && (edited || snapshot.wad_config_text == editor_text_)) {
    return;
  }
  // Another WAD: the unsaved text waits for its own WAD to be shown again.
  if (snapshot.selected != editor_wad_) KeepEditorDraft();
  if (ShowDraft(snapshot.selected)) return;
  ShowInEditor(snapshot.selected, snapshot.wad_config_text);
}

void LibraryTab::ApplyTextFiles(const gui::Snapshot& snapshot) {
  const auto& files = snapshot.wad_text_files.Items();
  // Another WAD with the same file names still has other files.
  if (last_text_files_ && *last_text_files_ == files && text_files_wad_ == snapshot.selected) {
    return;
  }
  last_text_files_ = files;
  text_files_wad_ = snapshot.selected;
  suppress_text_files_ = true;
  ReplaceComboItems(text_files_, ToQList(files));
  if (!files.empty()) text_files_->setCurrentIndex(0);
  suppress_text_files_ = false;
  text_body_->clear();
  OnTextFilePicked();  // the first file, if any
}

void LibraryTab::ApplyEngineOutput(const gui::Snapshot& snapshot) {
  const auto& lines = snapshot.engine_output;
  // Unchanged lines are not written again, so a caret or selection the user placed stays.
  if (!output_rendered_ || !(lines == last_output_)) {
    QStringList text;
    for (const auto& line : lines) text << ToQ(line);
    output_->setPlainText(lines.empty() ? QString(kNoOutput) : text.join("\r\n"));
    output_->moveCursor(QTextCursor::End);
    output_->viewport()->update();
    last_output_ = lines;
    output_rendered_ = true;
  }
  // The first line of a launch opens the pane; later lines leave it as the user left it.
  if (last_output_len_ == 0 && !lines.empty() && output_->isHidden()) {
    output_->show();
    output_button_->setText(kOutputShown);
  }
  last_output_len_ = lines.size();
}

// ---- Handlers ----

void LibraryTab::OnFilterEdited(const QString& text) {
  presenter_.SetFilter(FromQ(text));
  filter_sent_generation_ = presenter_.Snapshot().generation;
}

void LibraryTab::OnCurrentRowChanged() {
  const int r = table_->currentIndex().row();
  if (r < 0 || r >= model_->rowCount()) return;
  presenter_.Select(model_->Rows()[static_cast<std::size_t>(r)].name);
  // The sidebar shows the WAD at once: until its snapshot arrived, a step would start from the
  // values of the WAD shown before.
  ApplyStatusBarAndWarp(presenter_.Snapshot());
}

std::string LibraryTab::SelectedEngineID() const {
  const int k = engine_->currentIndex();
  if (k < 1 || k >= static_cast<int>(engine_choices_.size())) return {};
  return engine_choices_[static_cast<std::size_t>(k)].id;
}

std::string LibraryTab::SidebarWarp() const {
  return gui::FormatWarp(sidebar_episodic_, warp_episode_->value(), warp_map_->value());
}

QWidget* LibraryTab::BoxOwner() const {
  QWidget* main = window_->Get();
  return main != nullptr ? main : window();
}

void LibraryTab::OnPlay() {
  const gui::Snapshot snapshot = presenter_.Snapshot();
  const std::string name = snapshot.selected;
  if (name.empty()) return;
  gui::PlayOptions options;
  options.profile = FromQ(profile_->currentText());
  options.iwad = iwad_->currentIndex() > 0 ? FromQ(iwad_->currentText()) : std::string();
  options.engine = SelectedEngineID();
  // A WAD the filter hides gets no warp. One selected elsewhere whose snapshot has not arrived
  // yet gets what it will hold.
  if (const gui::CatalogItem* item = SelectedItem(snapshot)) {
    const std::string* pending = PendingValue(name, wads::Field::kWarp);
    options.warp = name == sidebar_wad_ ? SidebarWarp() : pending ? *pending : item->warp;
  }

  const gui::RequiredEngine required = presenter_.RequiredEngineFor(name);
  if (!required.cataloged) {
    // Removed in another window: the play says so and refreshes the table; offering its
    // sessions first would ask about a WAD that is no longer there.
    PlayWithAnswers(name, options, {});
    return;
  }
  if (required.id.empty() || required.installed) {
    ConfirmSessionsAndPlay(name, options);
    return;
  }
  const QString engine = EngineDisplayName(required.id);
  const bool install = interaction_.ShowMessage(
      {BoxOwner(), MessageIcon::kQuestion, "Wadwick",
       QString("This WAD needs %1 \u2014 install latest now?").arg(engine), true, true});
  if (!install) {
    presenter_.SetStatus(FromQ(QString("Play cancelled \u2014 %1 required").arg(engine)));
    return;
  }
  tasks_->Run([self = QPointer<LibraryTab>(this), p = &presenter_, window = window_,
               interaction = &interaction_, id = required.id, name, options] {
    auto st = p->InstallEngine(base::Background(), id, "");
    PostToUI([self, window, interaction, name, options, st] {
      if (!st) {
        interaction->ShowMessage({window->Get(), MessageIcon::kError, "Wadwick",
                                  "Install failed: " + ToQ(st.error().Message())});
        return;
      }
      if (self) self->ConfirmSessionsAndPlay(name, options);
    });
  });
}

void LibraryTab::ConfirmSessionsAndPlay(const std::string& name, const gui::PlayOptions& options) {
  std::vector<gui::SessionRow> rows;
  for (const auto& row : presenter_.Snapshot().sessions) {
    if (row.wad_name == name) rows.push_back(row);
  }
  std::optional<QueuedAnswers> answers =
      ShowSessionChoiceDialog(BoxOwner(), interaction_, name, rows);
  if (!answers) {
    presenter_.SetStatus("Play cancelled \u2014 kept previous session");
    return;
  }
  PlayWithAnswers(name, options, std::move(*answers));
}

void LibraryTab::PlayWithAnswers(const std::string& name, const gui::PlayOptions& options,
                                 QueuedAnswers answers) {
  // In its turn: the launch reads the WAD's files once what was changed before has been stored.
  // It writes too (its session, the engine's settings) and may wait for another copy of the
  // program that holds the WAD: it counts as one of the WAD's changes, so that the wait is
  // known and a close may go without a launch that has not begun.
  Act(name, true,
      [p = &presenter_, prompter = prompter_, answers = std::move(answers), name, options] {
        // The answers belong to this launch alone and go with it, used or not.
        std::optional<GuiPrompter::AnswerScope> scope;
        if (prompter) scope.emplace(prompter->UseAnswers(answers));
        (void)p->Play(base::Background(), name, options);  // the presenter shows the outcome
      });
}

void LibraryTab::OnSave() {
  // The text is saved to the WAD it belongs to, which a refresh may have left unselected.
  const std::string name = editor_wad_;
  if (name.empty()) return;
  Act(name, true, [self = QPointer<LibraryTab>(this), p = &presenter_, name] {
    // In its turn the WAD's earlier changes are stored, and what they handed the UI thread (the
    // sidebar's changes carried into the text) has run: the text is taken from there now.
    auto asked = std::make_shared<std::promise<std::optional<SaveText>>>();
    std::future<std::optional<SaveText>> answer = asked->get_future();
    PostToUI(
        [self, name, asked] { asked->set_value(self ? self->TextToSave(name) : std::nullopt); });
    const std::optional<SaveText> save = answer.get();
    if (!save) return;
    // The file is replaced only while it still holds what the editor was given: a change made
    // since (another copy's) is not undone unseen. Refused or failed, the presenter shows why;
    // the user's text stays in the editor.
    if (!p->SaveWADConfig(name, save->text, save->shown)) return;
    PostToUI([self, name, text = save->text] {
      if (!self) return;
      // The file holds this text now, whatever the user typed after it was taken. Text the
      // file holds is not unsaved, wherever the user is by now: a draft that is the saved text
      // goes, one typed on since stays (its WAD's Save and the close ask about it).
      if (self->editor_wad_ != name) {
        if (auto it = self->drafts_.find(name); it != self->drafts_.end()) {
          Draft& draft = it->second;
          draft.base = text;
          draft.shown = AsShown(text);
          if (draft.text == draft.shown && draft.unapplied.empty()) self->drafts_.erase(it);
        }
        return;
      }
      self->editor_text_ = text;
      self->editor_shown_ = AsShown(text);
      self->toml_->document()->setModified(self->EditorEdited());
    });
  });
}

std::optional<LibraryTab::SaveText> LibraryTab::TextToSave(const std::string& wad) {
  const bool shown = wad == editor_wad_;
  auto draft = drafts_.find(wad);
  if (!shown && draft == drafts_.end()) return std::nullopt;  // its text went with the WAD
  QString text = shown ? toml_->toPlainText() : draft->second.text;
  std::vector<FieldChange>& unapplied = shown ? editor_unapplied_ : draft->second.unapplied;
  if (!unapplied.empty()) {
    for (const auto& [field, value] : unapplied) {
      auto set = wads::SetField(FromQ(text), wad, field, value);
      if (!set) {
        presenter_.SetStatus("Could not save " + wad);
        interaction_.ShowMessage({BoxOwner(), MessageIcon::kError, "Wadwick",
                                  ToQ("Could not save " + wad + ": " + set.error().Message())});
        return std::nullopt;
      }
      text = ToQ(*set);
    }
    unapplied.clear();
    if (shown) {
      ReplaceEditorText(toml_, text);
    } else {
      draft->second.text = text;
    }
  }
  return SaveText{FromQ(QString(text).replace("\r\n", "\n")),
                  shown ? editor_text_ : draft->second.base};
}

void LibraryTab::OnReload() {
  const std::string name = editor_wad_.empty() ? presenter_.Snapshot().selected : editor_wad_;
  if (name.empty()) return;
  if (EditorEdited() &&
      !interaction_.ShowMessage({BoxOwner(), MessageIcon::kQuestion, "Wadwick",
                                 ToQ("Discard your unsaved changes to the config of " + name +
                                     " and load its file again?"),
                                 true, false})) {
    return;
  }
  Act(name, false, [self = QPointer<LibraryTab>(this), name, pressed = toml_->toPlainText()] {
    PostToUI([self, name, pressed] {
      if (self) self->ReloadNow(name, pressed);
    });
  });
}

void LibraryTab::ReloadNow(const std::string& wad, const QString& pressed) {
  if (wad != editor_wad_) {
    // Shown no more: the text the user agreed to discard goes, and the file shows next time.
    drafts_.erase(wad);
    return;
  }
  // Text typed since the press stays; an editor that only followed the file is read again.
  if (EditorEdited() && toml_->toPlainText() != pressed) return;
  // A file that cannot be read is told of (a WAD gone from the library leaves the table), and
  // the editor keeps what it shows until the snapshot says otherwise.
  if (!presenter_.ReloadWAD(wad)) return;
  const gui::Snapshot snapshot = presenter_.Snapshot();
  // Another task may have moved the selection meanwhile; its snapshot then decides.
  if (snapshot.selected != wad) return;
  ShowInEditor(wad, snapshot.wad_config_text);
}

void LibraryTab::OnTextFilePicked() {
  const std::uint64_t seq = ++text_read_seq_;  // a read still running is now out of date
  const std::string name = text_files_wad_;
  const std::string file = FromQ(text_files_->currentText());
  if (name.empty() || file.empty()) {
    text_body_->clear();
    return;
  }
  tasks_->Run([self = QPointer<LibraryTab>(this), p = &presenter_, name, file, seq] {
    auto text = p->ReadWADTextFile(name, file);
    if (!text) return;  // the body keeps what it shows
    PostToUI([self, seq, body = ToCRLF(ToQ(*text))] {
      if (!self || self->text_read_seq_ != seq) return;
      self->text_body_->setPlainText(body);
    });
  });
}

void LibraryTab::OnWarpChanged() {
  // The step belongs to the WAD whose values the fields show.
  if (sidebar_wad_.empty()) return;
  WriteField(sidebar_wad_, wads::Field::kWarp, SidebarWarp());
}

void LibraryTab::OnStatusBarChanged() {
  if (sidebar_wad_.empty()) return;
  WriteField(sidebar_wad_, wads::Field::kStatusBar,
             gui::StatusBarComboValue(status_bar_->currentIndex(), status_bar_names_));
}

void LibraryTab::Act(const std::string& wad, bool writes, std::function<void()> job,
                     std::optional<wads::Field> field, std::function<void()> given_up) {
  LastAction& last = last_actions_[base::FoldCase(wad)];
  last = {++actions_pushed_, field, {}};
  if (!writes) {
    actions_.Push(wad, std::move(job));
    return;
  }
  // Counted from the press; a close may give it up until it begins to write.
  auto change = writes_->BeginWADChange(wad);
  last.change = change;
  actions_.Push(wad, [job = std::move(job), given_up = std::move(given_up), change] {
    if (!change->Run(job) && given_up) given_up();
  });
}

void LibraryTab::WriteField(const std::string& wad, wads::Field field, const std::string& value) {
  PendingField& pending = pending_fields_[{wad, field}];
  pending.value = value;
  // The WAD's last action is a write of this field that has not started: it stores this value
  // instead. Behind any other action a write of its own keeps the user's order, and a write that
  // a close gave up stores nothing.
  if (auto last = last_actions_.find(base::FoldCase(wad));
      last != last_actions_.end() && last->second.field == field && !GivenUp(last->second.change)) {
    std::lock_guard lock(queued_values_->mu);
    if (auto queued = queued_values_->values.find(last->second.id);
        queued != queued_values_->values.end()) {
      queued->second = value;
      return;
    }
  }
  ++pending.writes;
  const std::uint64_t id = actions_pushed_ + 1;  // the number Act gives the write below
  {
    std::lock_guard lock(queued_values_->mu);
    queued_values_->values[id] = value;
  }
  Act(
      wad, true,
      [self = QPointer<LibraryTab>(this), p = &presenter_, queued = queued_values_, id, wad,
       field] {
        std::string value;
        {
          std::lock_guard lock(queued->mu);
          auto it = queued->values.find(id);
          value = std::move(it->second);
          queued->values.erase(it);
        }
        // A failure is shown by the presenter; the field then shows what the WAD still holds.
        const bool ok = field == wads::Field::kWarp ? bool(p->SetWADWarp(wad, value))
                                                    : bool(p->SetWADStatusBar(wad, value));
        PostToUI([self, wad, field, value, ok] {
          if (self) self->FieldWritten(wad, field, value, ok);
        });
      },
      field,
      [self = QPointer<LibraryTab>(this), queued = queued_values_, id, wad, field] {
        {
          std::lock_guard lock(queued->mu);
          queued->values.erase(id);
        }
        // The field shows what the WAD holds again.
        PostToUI([self, wad, field] {
          if (self) self->FieldWritten(wad, field, "", false);
        });
      });
}

void LibraryTab::FieldWritten(const std::string& wad, wads::Field field, const std::string& value,
                              bool ok) {
  if (auto it = pending_fields_.find({wad, field});
      it != pending_fields_.end() && --it->second.writes <= 0) {
    pending_fields_.erase(it);
  }
  if (ok) CarryIntoEditor(wad, field, value);
  // Once the last of the user's changes is through, the field shows what the WAD holds: that
  // change, or the value before it when it failed.
  ApplyStatusBarAndWarp(presenter_.Snapshot());
}

const std::string* LibraryTab::PendingValue(const std::string& wad, wads::Field field) const {
  auto it = pending_fields_.find({wad, field});
  return it != pending_fields_.end() ? &it->second.value : nullptr;
}

void LibraryTab::OnRemove() {
  const std::string name = presenter_.Snapshot().selected;
  QWidget* main = window_->Get();
  if (name.empty() || main == nullptr) return;
  const bool yes = interaction_.ShowMessage(
      {main, MessageIcon::kQuestion, "Wadwick",
       ToQ("Remove " + name + "? This will delete the catalog entry and the WAD files."), true,
       false});
  if (!yes) return;
  Act(name, true, [p = &presenter_, name] { (void)p->RemoveWAD(name); });
}

void LibraryTab::OnOpenFolder() {
  const std::string name = presenter_.Snapshot().selected;
  if (name.empty()) return;
  Act(name, false, [p = &presenter_, name] { (void)p->OpenWADFolder(name); });
}

void LibraryTab::ToggleEngineOutput() {
  if (!output_->isHidden()) {
    HideEngineOutput();
  } else {
    output_->show();
    output_button_->setText(kOutputShown);
  }
}

}  // namespace wadwick::shell
