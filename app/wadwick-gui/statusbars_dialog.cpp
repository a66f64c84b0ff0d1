/*
 * Shows the status bars in a table sorted by file name, refreshed from the presenter's status bar
 * snapshots while the dialog runs. Each snapshot rebuilds the rows, the defaults text and the
 * status line, then re-decides which buttons are enabled from the current row and the chosen
 * scope. Every action hands its work to the task runner, so the dialog stays responsive, and a
 * failure comes back to the UI thread as a box owned by the main window. The URL dialog is
 * separate: its background download reaches it only through a shared record whose pointer is
 * cleared once the dialog is destroyed.
 */
#include "statusbars_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QStringList>
#include <algorithm>

#include "base/context.h"
#include "guard.h"
#include "snapshot_dialog.h"
#include "ui_thread.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

// Pairs of a label and its patterns, each part separated by '|'.
constexpr const char* kStatusBarFileFilter =
    "Status bar WADs (*.wad;*.pk3;*.pk7)|*.wad;*.pk3;*.pk7|All files (*.*)|*.*";

// Each column is a header, a width in pixels, a getter for its cell and, optionally, an alignment;
// the model hands the widths on to the table.
std::vector<RowColumn<gui::StatusBarRow>> StatusBarColumns() {
  using Row = gui::StatusBarRow;
  return {
      {"Title", 240, [](const Row& r) { return QVariant(ToQ(r.title)); }},
      {"File", 200, [](const Row& r) { return QVariant(ToQ(r.name)); }},
      {"In store", 70, [](const Row& r) { return QVariant(r.in_store ? "\u2713" : ""); },
       Qt::AlignCenter},
      {"Source", 80, [](const Row& r) { return QVariant(r.curated ? "curated" : "added"); }},
  };
}

// The removal question. A bar that WADs use would leave them unplayable without a word: the
// launch fails on the missing file, so they are named before anything is removed. The defaults
// that name it are cleared with it, so the WADs that use them are told of too.
QString RemoveQuestion(const std::string& name, const std::vector<std::string>& users,
                       const gui::StatusBarDefaults& defaults) {
  // A question with no defaults and no users is just this line.
  QString text = "Remove " + ToQ(name) + " from the store?";
  if (const auto levels = gui::DefaultLevels(defaults); !levels.empty()) {
    // One level reads "clears that default", two or more read "clears those defaults"; the levels
    // are listed in full by passing their count.
    const bool one = levels.size() == 1;
    text += "\n\nIt is the default status bar (" + NameList(levels, levels.size()) +
            (one ? "); removing it clears that default." : "); removing it clears those defaults.");
  }
  // With no WAD naming the bar, the question ends after the defaults part, if there is one.
  if (users.empty()) return text;
  const QString list = NameList(users);
  const bool one = users.size() == 1;
  // For users {"a", "b"} this reads "Used by <list>, which each will not play…"; for one user it
  // reads ", which will not play…".
  return text + "\n\nUsed by " + list + (one ? ", which" : ", which each") +
         " will not play until it is given another status bar.";
}

}  // namespace

// Takes the rows by value and returns them sorted; the stable sort keeps rows with equal names in
// the snapshot's order.
std::vector<gui::StatusBarRow> SortStatusBarRows(std::vector<gui::StatusBarRow> rows) {
  std::stable_sort(
      rows.begin(), rows.end(),
      [](const gui::StatusBarRow& a, const gui::StatusBarRow& b) { return a.name < b.name; });
  return rows;
}

// An empty choice clears the default for the scope, which is how OnClearDefault uses it.
base::Status ApplyStatusBarDefault(gui::Presenter& presenter, const gui::ScopeChoice& scope,
                                   const std::string& choice) {
  switch (scope.kind) {
    case gui::StatusBarScopeKind::kIWAD:
      return presenter.SetStatusBarIWADDefault(scope.key, choice);
    case gui::StatusBarScopeKind::kEngine:
      return presenter.SetStatusBarEngineDefault(scope.key, choice);
    // kGlobal, and any kind not listed above, leaves the switch and sets the global default.
    case gui::StatusBarScopeKind::kGlobal:
      break;
  }
  return presenter.SetStatusBarGlobalDefault(choice);
}

// ---- StatusBarsDialog ----

StatusBarsDialog::StatusBarsDialog(QWidget* main_window, gui::Presenter& presenter,
                                   std::shared_ptr<gui::TaskRunner> tasks, Interaction& interaction)
    : QDialog(main_window),
      main_window_(main_window),
      presenter_(presenter),
      tasks_(std::move(tasks)),
      interaction_(interaction) {
  // The scopes are worked out once, from the IWADs and engines known when the dialog opens; later
  // snapshots do not change the scope list.
  const gui::Snapshot snap = presenter_.Snapshot();
  scopes_ = gui::StatusBarScopeChoices(snap.iwads.Items(), snap.engines.Items());

  QVBoxLayout* layout = SetUpDialog(*this, "Wadwick Status Bars", 640, 420);
  model_ = new StatusBarTableModel(StatusBarColumns(), this);
  table_ = NewRowTable(model_, model_->Widths());
  table_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(table_, 5);

  defaults_ = NewPlainLabel("Defaults:");
  layout->addWidget(defaults_);

  auto* scope_row = new QHBoxLayout;
  scope_row->addWidget(NewPlainLabel("Scope:"));
  scope_ = new QComboBox;
  for (const auto& s : scopes_) scope_->addItem(ToQ(s.label));
  // With no scopes the index is -1, so CurrentScope gives nothing and both default buttons stay
  // disabled.
  scope_->setCurrentIndex(scopes_.empty() ? -1 : 0);
  scope_row->addWidget(scope_);
  scope_row->addStretch(1);
  layout->addLayout(scope_row);

  status_ = NewPlainLabel("");
  status_->setWordWrap(true);
  layout->addWidget(status_);

  get_ = new QPushButton("Get");
  auto* add_file = new QPushButton("Add from file\u2026");
  auto* add_url = new QPushButton("Add from URL\u2026");
  remove_ = new QPushButton("Remove");
  layout->addLayout(NewSplitButtonRow({get_, add_file, add_url, remove_}, {}));
  set_default_ = new QPushButton("Set as default");
  clear_default_ = new QPushButton("Clear default");
  auto* close = new QPushButton("Close");
  layout->addLayout(NewSplitButtonRow({set_default_, clear_default_}, {close}));

  // A change of row or scope is all that can change which buttons apply, so both re-run
  // UpdateButtons.
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          Guarded([this] { UpdateButtons(); }));
  connect(scope_, &QComboBox::currentIndexChanged, this, Guarded([this] { UpdateButtons(); }));
  connect(get_, &QPushButton::clicked, this, Guarded([this] { OnGet(); }));
  connect(add_file, &QPushButton::clicked, this, Guarded([this] { OnAddFile(); }));
  connect(add_url, &QPushButton::clicked, this, Guarded([this] { OnAddURL(); }));
  connect(remove_, &QPushButton::clicked, this, Guarded([this] { OnRemove(); }));
  connect(set_default_, &QPushButton::clicked, this, Guarded([this] { OnSetDefault(); }));
  connect(clear_default_, &QPushButton::clicked, this, Guarded([this] { OnClearDefault(); }));
  // Escape rejects the dialog; Close is its other way out and counts as accepted.
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // The table is still empty here, so only Clear default can be enabled until the first snapshot
  // arrives.
  UpdateButtons();
}

StatusBarsDialog::~StatusBarsDialog() = default;

int StatusBarsDialog::Exec() {
  // The dialog runs modally while the presenter's status bar snapshots reach it through the
  // subscriber; the dialog's result is returned.
  return ExecFollowingSnapshots<gui::StatusBarSnapshot>(*this, [this](auto subscriber) {
    return presenter_.OpenStatusBarsDialog(std::move(subscriber));
  });
}

void StatusBarsDialog::ApplySnapshot(const gui::StatusBarSnapshot& snapshot) {
  // A reset of the rows forgets the current row; the bar the user was on stays current (a
  // download publishes twice, and the selection must not jump away in between), else the
  // first row.
  const gui::StatusBarRow* before = CurrentRow();
  // The name is copied first: `before` points into the model's rows, which SetRows replaces on the
  // next line.
  const std::string current = before != nullptr ? before->name : std::string();
  model_->SetRows(SortStatusBarRows(snapshot.rows));
  int row = -1;
  const auto& rows = model_->Rows();
  // For example, with b current and a snapshot of a, b, c, d, row 1 stays current; if b is gone,
  // row 0 becomes current; with no rows, nothing is selected.
  for (std::size_t i = 0; i < rows.size() && !current.empty(); ++i) {
    if (rows[i].name == current) {
      row = static_cast<int>(i);
      break;
    }
  }
  if (row < 0 && !rows.empty()) row = 0;
  if (row >= 0) table_->setCurrentIndex(model_->index(row, 0));
  table_->viewport()->update();
  // An error, when present, replaces the status text rather than adding to it.
  SetPlainText(defaults_, "Defaults:\n" + ToQ(gui::FormatStatusBarDefaultsText(snapshot)));
  SetPlainText(status_,
               snapshot.error.empty() ? ToQ(snapshot.status) : "Error: " + ToQ(snapshot.error));
  UpdateButtons();
}

// The pointer stays valid only until the next SetRows, so callers copy what they need before doing
// anything that can apply a snapshot.
const gui::StatusBarRow* StatusBarsDialog::CurrentRow() const {
  const int r = table_->currentIndex().row();
  if (r < 0 || r >= model_->rowCount()) return nullptr;
  return &model_->Rows()[static_cast<std::size_t>(r)];
}

std::optional<gui::ScopeChoice> StatusBarsDialog::CurrentScope() const {
  const int i = scope_->currentIndex();
  if (i < 0 || static_cast<std::size_t>(i) >= scopes_.size()) return std::nullopt;
  return scopes_[static_cast<std::size_t>(i)];
}

// Get needs a curated bar that is not yet stored. Remove needs a stored bar. Set needs a stored
// bar and a scope. Clear needs only a scope.
void StatusBarsDialog::UpdateButtons() {
  const gui::StatusBarRow* row = CurrentRow();
  const bool scope = CurrentScope().has_value();
  get_->setEnabled(row != nullptr && row->curated && !row->in_store);
  remove_->setEnabled(row != nullptr && row->in_store);
  set_default_->setEnabled(row != nullptr && row->in_store && scope);
  clear_default_->setEnabled(scope);
}

// Only the presenter, the interaction and copies are captured, not the dialog, so the work may
// finish after the dialog has closed. Success is silent; a failure is shown as "<what>:
// <message>". The presenter and the interaction must outlive the task.
void StatusBarsDialog::RunReporting(std::function<base::Status()> work, QString what) {
  // The box belongs to the main window, so a failure is shown even after the dialog closed.
  tasks_->Run([work = std::move(work), what, owner = QPointer<QWidget>(main_window_),
               interaction = &interaction_] {
    auto st = work();
    if (st) return;
    PostToUI([owner, interaction, text = what + ": " + ToQ(st.error().Message())] {
      // If the main window is gone, the QPointer gives null and the box has no owner.
      interaction->ShowMessage({owner.data(), MessageIcon::kError, "Wadwick", text});
    });
  });
}

void StatusBarsDialog::OnGet() {
  const gui::StatusBarRow* row = CurrentRow();
  if (row == nullptr) return;
  RunReporting(
      [p = &presenter_, name = row->name] { return p->GetStatusBar(base::Background(), name); },
      "Download failed");
}

void StatusBarsDialog::OnAddFile() {
  auto path =
      interaction_.OpenFileName(main_window_, "Add status bar from file", kStatusBarFileFilter);
  if (!path) {
    interaction_.ShowMessage({main_window_, MessageIcon::kError, "Wadwick",
                              "File dialog failed: " + ToQ(path.error().Message())});
    return;
  }
  // An error means the file dialog itself failed; an empty value or an empty path means the user
  // cancelled, and nothing is done.
  if (!path->has_value() || (*path)->isEmpty()) return;
  RunReporting(
      [p = &presenter_, source = FromQ(**path)]() -> base::Status {
        // Only failure matters here: the stored result is otherwise dropped, and success is silent
        // like the other actions.
        auto stored = p->AddStatusBarFile(source);
        if (!stored) return base::Fail(stored.error());
        return {};
      },
      "Add failed");
}

// Whether the URL dialog was accepted is not used here.
void StatusBarsDialog::OnAddURL() { ShowAddStatusBarURLDialog(main_window_, presenter_, tasks_); }

void StatusBarsDialog::OnRemove() {
  const gui::StatusBarRow* row = CurrentRow();
  if (row == nullptr) return;
  // The name is copied before the question is asked, because the row pointer does not survive a
  // snapshot.
  const std::string name = row->name;
  // The question is built from what the presenter reports at the moment of asking; declining
  // removes nothing.
  if (!interaction_.ShowMessage({main_window_, MessageIcon::kQuestion, "Wadwick",
                                 RemoveQuestion(name, presenter_.WADsNamingStatusBar(name),
                                                presenter_.DefaultsNamingStatusBar(name)),
                                 true, true})) {
    return;
  }
  RunReporting([p = &presenter_, name] { return p->RemoveStatusBar(name); }, "Remove failed");
}

void StatusBarsDialog::OnSetDefault() {
  const gui::StatusBarRow* row = CurrentRow();
  auto scope = CurrentScope();
  if (row == nullptr || !scope) return;
  RunReporting([p = &presenter_, scope = *scope,
                name = row->name] { return ApplyStatusBarDefault(*p, scope, name); },
               "Set default failed");
}

void StatusBarsDialog::OnClearDefault() {
  auto scope = CurrentScope();
  if (!scope) return;
  RunReporting([p = &presenter_, scope = *scope] { return ApplyStatusBarDefault(*p, scope, ""); },
               "Clear default failed");
}

// ---- AddStatusBarURLDialog ----

struct AddStatusBarURLDialog::Life {
  // Qt clears this pointer when the dialog is destroyed. The background download holds the record
  // through a shared pointer, so it can tell whether the dialog is still there.
  QPointer<AddStatusBarURLDialog> dialog;
};

AddStatusBarURLDialog::AddStatusBarURLDialog(QWidget* main_window, gui::Presenter& presenter,
                                             std::shared_ptr<gui::TaskRunner> tasks)
    : QDialog(main_window),
      presenter_(presenter),
      tasks_(std::move(tasks)),
      life_(std::make_shared<Life>()) {
  life_->dialog = this;
  QVBoxLayout* layout = SetUpDialog(*this, "Add status bar from URL", 560, 180);
  layout->addWidget(NewPlainLabel("Paste a URL to a .wad/.pk3/.pk7 status bar:"));
  address_ = new QLineEdit;
  layout->addWidget(address_);
  status_ = NewPlainLabel("");
  status_->setWordWrap(true);
  layout->addWidget(status_);
  layout->addStretch(1);
  add_ = new QPushButton("Add");
  // Enabled by the textChanged connection below once the field holds any text.
  add_->setEnabled(false);
  cancel_ = new QPushButton("Cancel");
  layout->addLayout(NewButtonRow({add_, cancel_}));
  // Enter in the address field adds, once there is something to add.
  add_->setDefault(true);

  connect(address_, &QLineEdit::textChanged, this,
          Guarded([this](const QString& text) { add_->setEnabled(!text.isEmpty()); }));
  connect(add_, &QPushButton::clicked, this, Guarded([this] { OnAdd(); }));
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

AddStatusBarURLDialog::~AddStatusBarURLDialog() = default;

void AddStatusBarURLDialog::OnAdd() {
  // As typed: blanks are the store's to refuse, with its own message.
  const std::string address = FromQ(address_->text());
  // Only an empty field is refused here; whitespace goes on to the store.
  if (address.empty()) return;
  // Both buttons stay disabled until the result comes back, so a second add cannot start while one
  // is running.
  add_->setEnabled(false);
  cancel_->setEnabled(false);
  SetPlainText(status_, "Downloading\u2026");
  tasks_->Run([p = &presenter_, life = life_, address] {
    auto stored = p->AddStatusBarURL(base::Background(), address);
    PostToUI([life, stored = std::move(stored)] {
      AddStatusBarURLDialog* d = life->dialog;
      // The dialog was destroyed before the download ended, so the result is dropped.
      if (d == nullptr) return;
      if (stored) {
        // Accepting is what makes ShowAddStatusBarURLDialog return true.
        d->accept();
        return;
      }
      SetPlainText(d->status_, "Error: " + ToQ(stored.error().Message()));
      // After a failure the same address can be retried or the dialog cancelled.
      d->add_->setEnabled(true);
      d->cancel_->setEnabled(true);
    });
  });
}

// ---- Opening ----

void ShowStatusBarsDialog(QWidget* owner, gui::Presenter& presenter,
                          std::shared_ptr<gui::TaskRunner> tasks, Interaction& interaction) {
  // The dialog lives on the stack for the length of the modal run; its result is not used.
  StatusBarsDialog dialog(owner, presenter, std::move(tasks), interaction);
  dialog.Exec();
}

bool ShowAddStatusBarURLDialog(QWidget* main_window, gui::Presenter& presenter,
                               std::shared_ptr<gui::TaskRunner> tasks) {
  AddStatusBarURLDialog dialog(main_window, presenter, std::move(tasks));
  // True only after a successful download and store; Cancel rejects.
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace wadwick::shell
