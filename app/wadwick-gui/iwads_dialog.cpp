/*
 * Shows the registered IWADs in a table with a status label, plus buttons to import, install
 * Freedoom and remove. Each action runs its presenter call on the task runner and posts the result
 * back to the UI thread. There the result reaches the dialog only through the shared Life, whose
 * QPointer turns null once the dialog is destroyed, so a late result is dropped. Reload rereads
 * the rows after each success and keeps a current row for Remove to act on.
 */
#include "iwads_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>

#include "base/context.h"
#include "guard.h"
#include "library_problems_dialog.h"
#include "ui_thread.h"
#include "widgets.h"

namespace wadwick::shell {

// Shared with the dialog's tasks and read only on the UI thread.
struct IWADsDialog::Life {
  // QPointer clears itself when the dialog is destroyed. Tasks that still hold the shared Life
  // then read null instead of a dangling pointer.
  QPointer<IWADsDialog> dialog;
};

namespace {

// Each column gives its header, a width and how a row's cell value is read.
std::vector<RowColumn<gui::IWADRow>> IWADColumns() {
  return {{"Name", 200, [](const gui::IWADRow& r) { return QVariant(ToQ(r.name)); }},
          {"File", 300, [](const gui::IWADRow& r) { return QVariant(ToQ(r.filename)); }}};
}

}  // namespace

IWADTableModel::IWADTableModel(QObject* parent)
    : RowTableModel<gui::IWADRow>(IWADColumns(), parent) {}

QVariant IWADTableModel::data(const QModelIndex& index, int role) const {
  // Only the decoration and tooltip roles of a valid, in-range index are treated specially. The
  // bounds check keeps rows_ from being read past its end.
  if ((role == Qt::DecorationRole || role == Qt::ToolTipRole) && index.isValid() &&
      index.row() < rowCount()) {
    const gui::IWADRow& row = rows_[static_cast<std::size_t>(index.row())];
    if (row.missing) {
      QVariant marked =
          WarningMarkData(MissingIWADText({row.name, row.path}), index.column(), role);
      // WarningMarkData may return an invalid value for a column or role it does not mark (column
      // 1 gets no icon). The base model then answers as usual.
      if (marked.isValid()) return marked;
    }
  }
  return RowTableModel<gui::IWADRow>::data(index, role);
}

IWADsDialog::IWADsDialog(QWidget* main_window, gui::Presenter& presenter,
                         std::shared_ptr<gui::TaskRunner> tasks, Interaction& interaction)
    : QDialog(main_window),
      main_window_(main_window),
      presenter_(presenter),
      tasks_(std::move(tasks)),
      interaction_(interaction),
      life_(std::make_shared<Life>()) {
  // Set before any task can start, so every task sees the live dialog until it is destroyed.
  life_->dialog = this;
  QVBoxLayout* layout = SetUpDialog(*this, "Wadwick IWADs", 560, 380);
  model_ = new IWADTableModel(this);
  table_ = NewRowTable(model_, model_->Widths());
  table_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(table_, 5);
  status_ = NewPlainLabel("");
  status_->setWordWrap(true);
  layout->addWidget(status_);

  auto* import = new QPushButton("Import from file\u2026");
  auto* freedoom = new QPushButton("Install Freedoom");
  remove_ = new QPushButton("Remove");
  remove_->setEnabled(false);
  auto* close = new QPushButton("Close");
  layout->addLayout(NewSplitButtonRow({import, freedoom, remove_}, {close}));

  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          Guarded([this] { UpdateButtons(); }));
  connect(import, &QPushButton::clicked, this, Guarded([this] { OnImport(); }));
  connect(freedoom, &QPushButton::clicked, this, Guarded([this] { OnInstallFreedoom(); }));
  connect(remove_, &QPushButton::clicked, this, Guarded([this] { OnRemove(); }));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // Filled in the constructor, so the table is ready when the dialog first shows.
  Reload();
}

IWADsDialog::~IWADsDialog() = default;

void IWADsDialog::UpdateButtons() {
  const int r = table_->currentIndex().row();
  // The current row is -1 when none is current, which disables Remove.
  remove_->setEnabled(r >= 0 && r < model_->rowCount());
}

void IWADsDialog::Reload() {
  auto rows = presenter_.IWADRows();
  // On failure the table keeps its previous rows and only the status says why.
  if (!rows) {
    SetPlainText(status_, "Error: " + ToQ(rows.error().Message()));
    return;
  }
  model_->SetRows(std::move(*rows));
  table_->viewport()->update();
  // Row 0 is made current only when no row is current and the list is not empty. This keeps Remove
  // usable right after opening or after the current row vanished.
  if (table_->currentIndex().row() < 0 && model_->rowCount() > 0) {
    table_->setCurrentIndex(model_->index(0, 0));
  }
  UpdateButtons();
}

void IWADsDialog::OnImport() {
  auto path = interaction_.OpenFileName(
      main_window_, "Import IWAD", "IWAD files (*.wad;*.iwad)|*.wad;*.iwad|All files (*.*)|*.*");
  if (!path) {
    interaction_.ShowMessage({main_window_, MessageIcon::kError, "Wadwick",
                              "File dialog failed: " + ToQ(path.error().Message())});
    return;
  }
  // A cancel (none) or an empty path returns quietly, with the status left as it was.
  if (!path->has_value() || (*path)->isEmpty()) return;
  // The task captures the presenter by pointer and Life by shared_ptr, never `this`. The path is
  // converted to std::string before leaving the UI thread.
  tasks_->Run([p = &presenter_, life = life_, source = FromQ(**path)] {
    auto name = p->ImportIWAD(source);
    PostToUI([life, name = std::move(name)] {
      IWADsDialog* d = life->dialog;
      // The dialog is gone, so the result is dropped; the import itself has already happened in
      // the presenter.
      if (d == nullptr) return;
      if (!name) {
        SetPlainText(d->status_, "Error: " + ToQ(name.error().Message()));
        return;
      }
      SetPlainText(d->status_, "Imported " + ToQ(*name));
      d->Reload();
    });
  });
}

void IWADsDialog::OnInstallFreedoom() {
  SetPlainText(status_, "Downloading Freedoom from GitHub\u2026");
  tasks_->Run([p = &presenter_, life = life_] {
    // A background context with no cancellation, so closing the dialog does not stop the download.
    auto names = p->InstallFreedoom(base::Background());
    PostToUI([life, names = std::move(names)] {
      IWADsDialog* d = life->dialog;
      if (d == nullptr) return;
      if (!names) {
        SetPlainText(d->status_, "Error: " + ToQ(names.error().Message()));
        return;
      }
      // The count comes from the returned names, e.g. 2 for FREEDOOM1 and FREEDOOM2.
      SetPlainText(d->status_, QString("Installed Freedoom (%1 IWADs)").arg(names->size()));
      d->Reload();
    });
  });
}

void IWADsDialog::OnRemove() {
  const int r = table_->currentIndex().row();
  if (r < 0 || r >= model_->rowCount()) return;
  // The name is copied so the task owns it whatever happens to the model later.
  const std::string name = model_->Rows()[static_cast<std::size_t>(r)].name;
  if (!interaction_.ShowMessage({main_window_, MessageIcon::kQuestion, "Wadwick",
                                 "Remove IWAD " + ToQ(name) + "?", true, true})) {
    return;
  }
  // The main window is held as a QPointer; if it is gone by the time the result arrives, the
  // failure box gets no owner.
  tasks_->Run([p = &presenter_, life = life_, interaction = &interaction_,
               owner = QPointer<QWidget>(main_window_), name] {
    auto st = p->RemoveIWAD(name);
    PostToUI([life, interaction, owner, st = std::move(st)] {
      // A published failure is already shown by the main window, so skipping it here avoids a
      // second box for the same error.
      if (!st && gui::Published(st.error())) return;  // the main window shows it
      if (!st) {
        // The failure concerns the user's files, so it is shown even when the dialog closed.
        interaction->ShowMessage({owner.data(), MessageIcon::kError, "Wadwick",
                                  "Remove failed: " + ToQ(st.error().Message())});
        return;
      }
      // On success the rows are reread only if the dialog is still open.
      if (IWADsDialog* d = life->dialog) d->Reload();
    });
  });
}

void ShowIWADsDialog(QWidget* main_window, gui::Presenter& presenter,
                     std::shared_ptr<gui::TaskRunner> tasks, Interaction& interaction) {
  // exec blocks until the dialog closes. The stack object is then destroyed, which clears Life's
  // pointer for any task still running.
  IWADsDialog dialog(main_window, presenter, std::move(tasks), interaction);
  dialog.exec();
}

}  // namespace wadwick::shell
