#include "engines_dialog.h"

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>

#include "base/context.h"
#include "guard.h"
#include "shared/version/version.h"
#include "snapshot_dialog.h"
#include "ui_thread.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

constexpr int kPathColumn = 3;

std::vector<RowColumn<gui::EngineRow>> EngineColumns() {
  using Row = gui::EngineRow;
  return {
      {"Engine", 130, [](const Row& r) { return QVariant(ToQ(r.display_name)); }},
      {"Version", 90,
       [](const Row& r) { return QVariant(r.version.empty() ? "(none)" : ToQ(r.version)); }},
      {"Current", 60, [](const Row& r) { return QVariant(r.current ? "*" : ""); }, Qt::AlignCenter},
      {"Path",
       260,
       [](const Row& r) { return QVariant(r.version.empty() ? "(not installed)" : ToQ(r.path)); },
       {},
       true},  // the whole path, however narrow the column
      {"Latest upstream", 130,
       [](const Row& r) {
         if (r.latest_upstream.empty()) return QVariant(QString());
         return QVariant(ToQ(r.latest_upstream) + (r.update_available ? " (update)" : ""));
       }},
  };
}

}  // namespace

// Shared with the dialog's subscriber and tasks, and read only on the UI thread: the dialog
// while it lives, and its owner for failures that come back after it closed.
struct EnginesDialog::Life {
  QPointer<EnginesDialog> dialog;
  QPointer<QWidget> owner;

  // Boxes belong to the dialog while it is open, else to the window it was opened over.
  QWidget* Owner() const { return dialog ? static_cast<QWidget*>(dialog.data()) : owner.data(); }
};

std::vector<gui::EngineRow> SortEngineRows(std::vector<gui::EngineRow> rows) {
  shared::version::Sort(rows, [](const gui::EngineRow& a, const gui::EngineRow& b) {
    if (a.engine_id != b.engine_id) return a.engine_id < b.engine_id;
    if (a.version.empty() || b.version.empty()) return !a.version.empty() && b.version.empty();
    return shared::version::Compare(a.version, b.version) > 0;
  });
  return rows;
}

// ---- EnginesDialog ----

EnginesDialog::EnginesDialog(QWidget* owner, gui::Presenter& presenter,
                             std::shared_ptr<gui::TaskRunner> tasks, Interaction& interaction)
    : QDialog(owner),
      presenter_(presenter),
      tasks_(std::move(tasks)),
      interaction_(interaction),
      life_(std::make_shared<Life>()) {
  life_->dialog = this;
  life_->owner = owner;
  QVBoxLayout* layout = SetUpDialog(*this, "Wadwick Engines", 700, 420);
  model_ = new EngineTableModel(EngineColumns(), this);
  table_ = NewRowTable(model_, model_->Widths());
  table_->horizontalHeader()->setStretchLastSection(true);
  // A path's start and its version folder at the end are what tell two installations apart:
  // the middle gives way, on one line. Wrapped, a path breaks after its first separator and
  // the row shows only "C:..." of it.
  table_->setTextElideMode(Qt::ElideMiddle);
  table_->setWordWrap(false);
  GrowColumnWithView(table_, kPathColumn);
  layout->addWidget(table_, 5);
  // An outcome may name folders (an uninstall's kept one): it wraps over as many lines as it
  // takes, can be selected to copy a path, and its tooltip holds it whole for a path longer
  // than a line.
  status_ = NewPlainLabel("");
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(status_);

  install_latest_ = new QPushButton("Install Latest");
  install_version_ = new QPushButton("Install version\u2026");
  set_current_ = new QPushButton("Set Current");
  uninstall_ = new QPushButton("Uninstall");
  layout->addLayout(
      NewSplitButtonRow({install_latest_, install_version_, set_current_, uninstall_}, {}));
  auto* refresh = new QPushButton("Refresh from network");
  auto* close = new QPushButton("Close");
  layout->addLayout(NewSplitButtonRow({refresh}, {close}));

  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          Guarded([this] { RefreshButtonStates(); }));
  connect(install_latest_, &QPushButton::clicked, this, Guarded([this] { OnInstallLatest(); }));
  connect(install_version_, &QPushButton::clicked, this, Guarded([this] { OnInstallVersion(); }));
  connect(set_current_, &QPushButton::clicked, this, Guarded([this] { OnSetCurrent(); }));
  connect(uninstall_, &QPushButton::clicked, this, Guarded([this] { OnUninstall(); }));
  connect(refresh, &QPushButton::clicked, this, Guarded([this] { OnRefresh(); }));
  // Escape rejects a dialog; Close is its other way out and counts as accepted.
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  RefreshButtonStates();
}

EnginesDialog::~EnginesDialog() = default;

int EnginesDialog::Exec() {
  return ExecFollowingSnapshots<gui::EngineSnapshot>(
      *this,
      [this](auto subscriber) { return presenter_.OpenEnginesDialog(std::move(subscriber)); },
      [this] { OnRefresh(); });
}

void EnginesDialog::ApplySnapshot(const gui::EngineSnapshot& snapshot) {
  const int current = table_->currentIndex().row();
  model_->SetRows(SortEngineRows(snapshot.engines));
  // The current row stays at its position across snapshots; the first is current otherwise.
  if (model_->rowCount() > 0) {
    const int row = current >= 0 && current < model_->rowCount() ? current : 0;
    table_->setCurrentIndex(model_->index(row, 0));
  }
  table_->viewport()->update();
  const QString status =
      snapshot.error.empty() ? ToQ(snapshot.status) : "Error: " + ToQ(snapshot.error);
  SetPlainText(status_, status);
  status_->setToolTip(WrappedToolTip(status));
  RefreshButtonStates();
}

const gui::EngineRow* EnginesDialog::SelectedRow() const {
  const int r = table_->currentIndex().row();
  if (r < 0 || r >= model_->rowCount()) return nullptr;
  return &model_->Rows()[static_cast<std::size_t>(r)];
}

void EnginesDialog::RefreshButtonStates() {
  const gui::EngineRow* row = SelectedRow();
  bool latest_installed = false;
  if (row != nullptr && !row->latest_upstream.empty()) {
    for (const auto& other : model_->Rows()) {
      if (other.engine_id == row->engine_id && other.version == row->latest_upstream) {
        latest_installed = true;
      }
    }
  }
  install_latest_->setEnabled(row != nullptr && !latest_installed);
  install_version_->setEnabled(row != nullptr);
  set_current_->setEnabled(row != nullptr && !row->version.empty() && !row->current);
  uninstall_->setEnabled(row != nullptr && !row->version.empty());
}

void EnginesDialog::RunReporting(std::function<base::Status()> work, QString what) {
  tasks_->Run([work = std::move(work), what, life = life_, interaction = &interaction_] {
    auto st = work();
    if (st) return;
    PostToUI([life, interaction, text = what + ": " + ToQ(st.error().Message())] {
      QWidget* owner = life->Owner();
      interaction->ShowMessage({owner, MessageIcon::kError, "Wadwick", text});
    });
  });
}

void EnginesDialog::OnInstallLatest() {
  const gui::EngineRow* row = SelectedRow();
  if (row == nullptr) return;
  RunReporting([p = &presenter_,
                id = row->engine_id] { return p->InstallEngine(base::Background(), id, ""); },
               "Install failed");
}

void EnginesDialog::OnInstallVersion() {
  const gui::EngineRow* row = SelectedRow();
  if (row == nullptr) return;
  tasks_->Run([p = &presenter_, life = life_, interaction = &interaction_, id = row->engine_id] {
    auto releases = p->ListEngineReleases(base::Background(), id);
    PostToUI([life, interaction, id, releases = std::move(releases)] {
      if (!releases) {
        QWidget* owner = life->Owner();
        interaction->ShowMessage({owner, MessageIcon::kError, "Wadwick",
                                  "Couldn't list releases: " + ToQ(releases.error().Message())});
        return;
      }
      // The picker belongs to the dialog; once that is closed there is nothing to pick for.
      if (life->dialog) life->dialog->PickVersionAndInstall(id, *releases);
    });
  });
}

void EnginesDialog::PickVersionAndInstall(const std::string& engine_id,
                                          const std::vector<gui::EngineRelease>& releases) {
  if (releases.empty()) {
    interaction_.ShowMessage(
        {this, MessageIcon::kInformation, "Wadwick", "No releases available."});
    return;
  }
  QDialog picker(this);
  QVBoxLayout* layout = SetUpDialog(picker, "Install version", 320, 140);
  layout->addWidget(NewPlainLabel("Pick a version of " + ToQ(engine_id) + ":"));
  auto* combo = new QComboBox;
  for (const auto& r : releases) combo->addItem(ToQ(r.version));
  combo->setCurrentIndex(0);
  layout->addWidget(combo);
  auto* install = new QPushButton("Install");
  auto* cancel = new QPushButton("Cancel");
  layout->addLayout(NewButtonRow({install, cancel}));
  std::string chosen;
  connect(install, &QPushButton::clicked, &picker, Guarded([&] {
            if (combo->currentIndex() < 0) return;
            chosen = FromQ(combo->currentText());
            picker.accept();
          }));
  connect(cancel, &QPushButton::clicked, &picker, &QDialog::reject);
  if (picker.exec() != QDialog::Accepted || chosen.empty()) return;
  RunReporting([p = &presenter_, engine_id,
                chosen] { return p->InstallEngine(base::Background(), engine_id, chosen); },
               "Install failed");
}

void EnginesDialog::OnSetCurrent() {
  const gui::EngineRow* row = SelectedRow();
  if (row == nullptr || row->version.empty()) return;
  RunReporting([p = &presenter_, id = row->engine_id,
                v = row->version] { return p->SetCurrentEngine(id, v); },
               "Set current failed");
}

void EnginesDialog::OnUninstall() {
  const gui::EngineRow* row = SelectedRow();
  if (row == nullptr || row->version.empty()) return;
  const std::string id = row->engine_id, version = row->version;
  const QString question = QString("Remove %1 %2?").arg(ToQ(row->display_name), ToQ(row->version));
  if (!interaction_.ShowMessage({this, MessageIcon::kQuestion, "Wadwick", question, true, true})) {
    return;
  }
  RunReporting([p = &presenter_, id, version] { return p->UninstallEngine(id, version); },
               "Uninstall failed");
}

void EnginesDialog::OnRefresh() {
  tasks_->Run([p = &presenter_] { p->RefreshEngineReleases(base::Background()); });
}

void ShowEnginesDialog(QWidget* owner, gui::Presenter& presenter,
                       std::shared_ptr<gui::TaskRunner> tasks, Interaction& interaction) {
  EnginesDialog dialog(owner, presenter, std::move(tasks), interaction);
  dialog.Exec();
}

}  // namespace wadwick::shell
