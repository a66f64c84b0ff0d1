#include "library_tab.h"

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>
#include <initializer_list>
#include <mutex>

#include "add_wad_dialog.h"
#include "base/context.h"
#include "engines/dsda/dsda.h"
#include "engines/gzdoom/gzdoom.h"
#include "guard.h"
#include "recommended_dialog.h"
#include "session_choice.h"
#include "ui_thread.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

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
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // The current row must stay on its WAD: a highlighted row that moved to another WAD would
  // make Play or Remove act on a WAD the user did not pick.
  std::vector<std::string> names_before;
  for (const auto& r : rows_) names_before.push_back(r.name);
  ApplySort();
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  for (const QModelIndex& i : before) {
    int moved = -1;
    const std::string& name = names_before[static_cast<std::size_t>(i.row())];
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      if (rows_[r].name == name) moved = static_cast<int>(r);
    }
    after << (moved >= 0 ? index(moved, i.column()) : QModelIndex());
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void LibraryTableModel::ApplySort() {
  if (!sorted_) return;
  const int col = sort_col_;
  std::stable_sort(rows_.begin(), rows_.end(),
                   [col](const gui::CatalogItem& a, const gui::CatalogItem& b) {
                     return SortKey(col, a) < SortKey(col, b);
                   });
  if (sort_order_ == Qt::DescendingOrder) std::reverse(rows_.begin(), rows_.end());
}

void LibraryTableModel::ReplaceRows(std::vector<gui::CatalogItem> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  ApplySort();
  endResetModel();
}

// ---- SerialTasks ----

struct SerialTasks::State {
  std::mutex mu;
  std::deque<std::function<void()>> jobs;
  bool running = false;
};

SerialTasks::SerialTasks(std::shared_ptr<gui::TaskRunner> tasks)
    : tasks_(std::move(tasks)), state_(std::make_shared<State>()) {}

void SerialTasks::Push(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mu);
    state_->jobs.push_back(std::move(job));
    if (state_->running) return;  // the running task takes it next
    state_->running = true;
  }
  tasks_->Run([state = state_] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(state->mu);
        if (state->jobs.empty()) {
          state->running = false;
          return;
        }
        next = std::move(state->jobs.front());
        state->jobs.pop_front();
      }
      next();
    }
  });
}

// ---- LibraryTab ----

LibraryTab::LibraryTab(gui::Presenter& presenter, std::shared_ptr<gui::TaskRunner> tasks,
                       Interaction& interaction, std::shared_ptr<GuiPrompter> prompter,
                       std::shared_ptr<WindowHolder> window, QWidget* parent)
    : SnapshotPage(parent),
      presenter_(presenter),
      tasks_(std::move(tasks)),
      interaction_(interaction),
      prompter_(std::move(prompter)),
      window_(window ? std::move(window) : std::make_shared<WindowHolder>()),
      wad_writes_(tasks_) {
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
  tools->addWidget(new QLabel("Filter:"));
  filter_ = new QLineEdit;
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
  table_ = NewRowTable(model_, model_->Widths());
  // No order until the user clicks a header: the snapshot's order stands.
  table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  table_->setSortingEnabled(true);
  vertical->addWidget(table_);

  auto* horizontal = new QSplitter(Qt::Horizontal);
  auto* config_box = new QGroupBox("Selected WAD config (TOML)");
  auto* config = new QVBoxLayout(config_box);
  toml_ = NewTextPane(false);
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
  sidebar->addWidget(new QLabel("IWAD:"));
  iwad_ = NewSidebarCombo();
  sidebar->addWidget(iwad_);
  sidebar->addWidget(new QLabel("Profile:"));
  profile_ = NewSidebarCombo();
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
  sidebar->addWidget(new QLabel("Engine:"));
  engine_ = NewSidebarCombo();
  sidebar->addWidget(engine_);
  sidebar->addWidget(new QLabel("Status bar:"));
  status_bar_ = NewSidebarCombo();
  sidebar->addWidget(status_bar_);
  sidebar->addWidget(new QLabel("Warp (Ep / Map):"));
  auto* warp_row = new QHBoxLayout;
  warp_row->setContentsMargins(0, 0, 0, 0);
  warp_episode_ = NewWarpEdit(1, 9);
  warp_map_ = NewWarpEdit(0, 99);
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
  std::vector<std::string> names;
  names.reserve(snapshot.catalog.size());
  for (const auto& item : snapshot.catalog) names.push_back(item.name);
  // The same names keep the rows as they are, even when other fields changed, so the view and
  // its scroll position are left alone.
  if (names != last_catalog_names_) {
    suppress_row_ = true;
    model_->ReplaceRows(snapshot.catalog.Items());
    suppress_row_ = false;
    table_->viewport()->update();
    last_catalog_names_ = std::move(names);
  }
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
  const gui::CatalogItem* item = SelectedItem(snapshot);

  suppress_status_bar_ = true;
  status_bar_names_ = snapshot.status_bars.Items();
  const QStringList bars = ToQList(gui::StatusBarComboItems(status_bar_names_));
  if (bars != last_status_bar_items_) {
    ReplaceComboItems(status_bar_, bars);
    last_status_bar_items_ = bars;
  }
  status_bar_->setCurrentIndex(
      item != nullptr ? gui::StatusBarComboIndex(item->status_bar, status_bar_names_) : 0);
  suppress_status_bar_ = false;

  suppress_warp_ = true;
  const bool episodic = item != nullptr && gui::WarpEpisodic(item->iwad);
  const gui::WarpFields warp =
      gui::ParseWarp(episodic, item != nullptr ? item->warp : std::string());
  warp_episode_->setValue(warp.episode);
  warp_episode_->setEnabled(episodic);
  warp_map_->setValue(warp.map);
  suppress_warp_ = false;
}

bool LibraryTab::EditorEdited() const { return toml_->toPlainText() != editor_shown_; }

void LibraryTab::ShowInEditor(const std::string& wad, const std::string& text) {
  toml_->setPlainText(ToCRLF(ToQ(text)));
  toml_->document()->setModified(false);
  editor_wad_ = wad;
  editor_text_ = text;
  editor_shown_ = toml_->toPlainText();
}

void LibraryTab::ApplyEditor(const gui::Snapshot& snapshot) {
  // Whether the user has unsaved text is read from the text itself, not from the document's
  // modified flag: only a difference from what the editor was given may keep a newer file out.
  const bool edited = EditorEdited();
  // The WAD has left the library (removed here or by another copy of the program): its text
  // has nowhere to go, and a save would only be refused. A filter may hide a WAD that is still
  // there; a rebuild, which shows every WAD, empties the filter.
  if (!editor_wad_.empty() && snapshot.filter.empty() && !snapshot.loading &&
      std::none_of(snapshot.catalog.begin(), snapshot.catalog.end(),
                   [&](const gui::CatalogItem& item) { return item.name == editor_wad_; })) {
    ShowInEditor("", "");
  }
  // A rebuild empties the selection before a setter or a save selects the WAD again, and a
  // refresh empties it for good: neither may throw away what the user typed and has not saved.
  if (snapshot.selected.empty() && edited) return;
  if (snapshot.selected == editor_wad_ && (edited || snapshot.wad_config_text == editor_text_)) {
    return;
  }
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
}

std::string LibraryTab::SelectedEngineID() const {
  const int k = engine_->currentIndex();
  if (k < 1 || k >= static_cast<int>(engine_choices_.size())) return {};
  return engine_choices_[static_cast<std::size_t>(k)].id;
}

std::string LibraryTab::WarpFor(const gui::CatalogItem& item) const {
  return gui::FormatWarp(gui::WarpEpisodic(item.iwad), warp_episode_->value(), warp_map_->value());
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
  if (const gui::CatalogItem* item = SelectedItem(snapshot)) options.warp = WarpFor(*item);

  const gui::RequiredEngine required = presenter_.RequiredEngineFor(name);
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
  tasks_->Run(
      [p = &presenter_, prompter = prompter_, answers = std::move(*answers), name, options] {
        // The answers belong to this task alone and go with it, used or not.
        std::optional<GuiPrompter::AnswerScope> scope;
        if (prompter) scope.emplace(prompter->UseAnswers(answers));
        (void)p->Play(base::Background(), name, options);  // the presenter shows the outcome
      });
}

void LibraryTab::OnSave() {
  const std::string name = presenter_.Snapshot().selected;
  // The editor may still show another WAD's file for a moment; it is never saved under this
  // name.
  if (name.empty() || name != editor_wad_) return;
  const std::string text = FromQ(toml_->toPlainText().replace("\r\n", "\n"));
  // The file is replaced only while it still holds what the editor was given: a change made
  // since (the sidebar's, another copy's) is not undone unseen.
  wad_writes_.Push(
      [self = QPointer<LibraryTab>(this), p = &presenter_, name, text, shown = editor_text_] {
        // Refused or failed, the presenter shows why; the user's text stays in the editor.
        if (!p->SaveWADConfig(name, text, shown)) return;
        PostToUI([self, name, text] {
          if (!self || self->editor_wad_ != name) return;
          // The file holds this text now, whatever the user typed after pressing the button.
          self->editor_text_ = text;
          self->editor_shown_ = ToQ(text);
          self->toml_->document()->setModified(self->EditorEdited());
        });
      });
}

void LibraryTab::OnReload() {
  const std::string name = editor_wad_.empty() ? presenter_.Snapshot().selected : editor_wad_;
  if (name.empty()) return;
  presenter_.Select(name);
  const gui::Snapshot snapshot = presenter_.Snapshot();
  // Another task may have moved the selection meanwhile; its snapshot then decides.
  if (snapshot.selected != name) return;
  ShowInEditor(name, snapshot.wad_config_text);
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
  const gui::Snapshot snapshot = presenter_.Snapshot();
  const gui::CatalogItem* item = SelectedItem(snapshot);
  if (item == nullptr) return;
  wad_writes_.Push([p = &presenter_, name = item->name, warp = WarpFor(*item)] {
    (void)p->SetWADWarp(name, warp);
  });
}

void LibraryTab::OnStatusBarChanged() {
  const std::string name = presenter_.Snapshot().selected;
  if (name.empty()) return;
  const std::string value =
      gui::StatusBarComboValue(status_bar_->currentIndex(), status_bar_names_);
  wad_writes_.Push([p = &presenter_, name, value] { (void)p->SetWADStatusBar(name, value); });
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
  wad_writes_.Push([p = &presenter_, name] { (void)p->RemoveWAD(name); });
}

void LibraryTab::OnOpenFolder() {
  const std::string name = presenter_.Snapshot().selected;
  if (name.empty()) return;
  tasks_->Run([p = &presenter_, name] { (void)p->OpenWADFolder(name); });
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
