#include "recommended_dialog.h"

#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <utility>

#include "base/context.h"
#include "guard.h"
#include "ui_thread.h"
#include "widgets.h"

namespace wadwick::shell {

namespace {

struct Column {
  const char* title;
  int width;
  bool centred;
};
constexpr Column kColumns[] = {{"Title", 240, false},   {"Author", 180, false},
                               {"Year", 60, false},     {"IWAD", 80, false},
                               {"Installed", 70, true}, {"Status", 90, true}};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

using Rows = base::Result<std::vector<gui::RecommendedRow>>;

class RecommendedDialog : public QDialog {
 public:
  RecommendedDialog(QWidget* owner, gui::Presenter& presenter, gui::TaskRunner& tasks,
                    Interaction& interaction)
      : QDialog(owner),
        owner_(owner),
        presenter_(presenter),
        tasks_(tasks),
        interaction_(interaction) {
    QVBoxLayout* layout = SetUpDialog(*this, "Recommended WADs", 680, 440);
    model_ = new RecommendedTableModel(this);
    table_ = new QTableView;
    table_->setModel(model_);
    table_->setAlternatingRowColors(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->horizontalHeader()->setSectionsMovable(false);
    table_->verticalHeader()->hide();
    // Elided rather than broken over two lines that the row height would cut.
    table_->setWordWrap(false);
    for (int c = 0; c < kColumnCount; ++c) table_->setColumnWidth(c, kColumns[c].width);
    layout->addWidget(table_, 5);
    blurb_ = NewPlainLabel("");
    blurb_->setWordWrap(true);
    layout->addWidget(blurb_);
    install_ = new QPushButton("Install selected");
    install_->setEnabled(false);
    auto* close = new QPushButton("Close");
    auto* row = new QHBoxLayout;
    install_->setAutoDefault(false);
    close->setAutoDefault(false);
    row->addWidget(install_);
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    FitColumns();

    connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            Guarded([this] { SyncSelection(); }));
    connect(install_, &QPushButton::clicked, this, Guarded([this] { Install(); }));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
  }

  void Load() {
    SetPlainText(blurb_, "Loading recommended catalog…");
    QPointer<RecommendedDialog> self(this);
    gui::Presenter* presenter = &presenter_;
    tasks_.Run([self, presenter] {
      Rows rows = presenter->RecommendedList();
      PostToUI([self, rows = std::move(rows)] {
        if (self) self->Apply(rows);
      });
    });
  }

 private:
  const gui::RecommendedRow* Selected() const {
    const int r = table_->currentIndex().row();
    if (r < 0 || r >= static_cast<int>(model_->rows().size())) return nullptr;
    return &model_->rows()[static_cast<std::size_t>(r)];
  }

  void SyncSelection() {
    const gui::RecommendedRow* row = Selected();
    install_->setEnabled(row != nullptr && !row->installed && row->installable && !installing_);
    install_->setText(row == nullptr || row->installable ? "Install selected" : "Discovery-only");
    SetPlainText(blurb_, row != nullptr ? ToQ(row->blurb) : QString());
  }

  // The columns' own widths, widened where a header or a cell needs more (fonts differ between
  // systems), and the dialog opened wide enough to show them all.
  void FitColumns() {
    int total = 0;
    for (int c = 0; c < kColumnCount; ++c) {
      const int need = std::max(static_cast<QAbstractItemView*>(table_)->sizeHintForColumn(c),
                                table_->horizontalHeader()->sectionSizeHint(c));
      table_->setColumnWidth(c, std::max(kColumns[c].width, need));
      total += table_->columnWidth(c);
    }
    const QMargins m = layout()->contentsMargins();
    const int want = total + 2 * table_->frameWidth() +
                     table_->verticalScrollBar()->sizeHint().width() + m.left() + m.right();
    if (width() < want) resize(std::min(want, 1000), height());
  }

  void Apply(const Rows& rows) {
    if (!rows) {
      SyncSelection();
      SetPlainText(blurb_, ToQ("Error: " + rows.error().Message()));
      return;
    }
    // Resetting the model forgets the current row; the user's row stays current where it
    // still exists, else the first row becomes current.
    const int current = table_->currentIndex().row();
    model_->SetRows(*rows);
    FitColumns();
    table_->viewport()->update();
    const int count = static_cast<int>(rows->size());
    if (current >= 0 && current < count) {
      table_->setCurrentIndex(model_->index(current, 0));
    } else if (count > 0) {
      table_->setCurrentIndex(model_->index(0, 0));
    }
    SyncSelection();
  }

  void Install() {
    const gui::RecommendedRow* row = Selected();
    if (row == nullptr || row->installed || !row->installable || installing_) return;
    installing_ = true;
    install_->setEnabled(false);
    SetPlainText(blurb_, ToQ("Installing " + row->title + "…"));
    QPointer<RecommendedDialog> self(this);
    QPointer<QWidget> box_owner(owner_);
    gui::Presenter* presenter = &presenter_;
    Interaction* interaction = &interaction_;
    tasks_.Run([self, box_owner, presenter, interaction, name = row->name] {
      auto installed = presenter->InstallRecommended(base::Background(), name);
      Rows rows = presenter->RecommendedList();
      PostToUI(
          [self, box_owner, interaction, installed = std::move(installed), rows = std::move(rows)] {
            // What the presenter published (a failed add, or a WAD added that cannot be
            // played yet) the main window's box shows; the rest only comes back here.
            if (!installed && !gui::Published(installed.error())) {
              interaction->ShowMessage({box_owner.data(), MessageIcon::kError, "Wadwick",
                                        ToQ("Install failed: " + installed.error().Message())});
            }
            if (!self) return;
            self->installing_ = false;
            self->Apply(rows);
          });
    });
  }

  QPointer<QWidget> owner_;
  gui::Presenter& presenter_;
  gui::TaskRunner& tasks_;
  Interaction& interaction_;
  RecommendedTableModel* model_;
  QTableView* table_;
  QLabel* blurb_;
  QPushButton* install_;
  bool installing_ = false;
};

}  // namespace

void RecommendedTableModel::SetRows(std::vector<gui::RecommendedRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int RecommendedTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RecommendedTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant RecommendedTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const int c = index.column();
  if (role == Qt::TextAlignmentRole) {
    if (c >= 0 && c < kColumnCount && kColumns[c].centred) {
      return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    }
    return {};
  }
  if (role != Qt::DisplayRole) return {};
  const gui::RecommendedRow& row = rows_[static_cast<std::size_t>(index.row())];
  switch (c) {
    case 0:
      return ToQ(row.title);
    case 1:
      return ToQ(row.author);
    case 2:
      return ToQ(row.year);
    case 3:
      return ToQ(row.iwad);
    case 4:
      return row.installed ? QString("✓") : QString();
    case 5:
      return row.installable ? QString() : QString("discovery-only");
    default:
      return QString();
  }
}

QVariant RecommendedTableModel::headerData(int section, Qt::Orientation orientation,
                                           int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= kColumnCount) return {};
  return QString(kColumns[section].title);
}

void ShowRecommendedDialog(QWidget* owner, gui::Presenter& presenter, gui::TaskRunner& tasks,
                           Interaction& interaction) {
  RecommendedDialog dialog(owner, presenter, tasks, interaction);
  dialog.Load();
  dialog.exec();
}

}  // namespace wadwick::shell
