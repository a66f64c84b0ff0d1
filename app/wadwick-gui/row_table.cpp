#include "row_table.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPalette>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>

#include "widgets.h"

namespace wadwick::shell {

namespace {

// Moves the view's change of width into one column; lives as a child of the view.
class ColumnGrower : public QObject {
 public:
  ColumnGrower(QTableView* table, int column)
      : QObject(table),
        table_(table),
        viewport_(table->viewport()),
        column_(column),
        min_width_(table->horizontalHeader()->sectionSize(column)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The view itself is not asked for anything else: while it is being destroyed its viewport
    // still gets events.
    if (event->type() == QEvent::Resize && watched == viewport_) {
      const auto* resize = static_cast<QResizeEvent*>(event);
      const int before = resize->oldSize().width();
      if (before > 0) {
        QHeaderView* header = table_->horizontalHeader();
        const int gained = resize->size().width() - before;
        header->resizeSection(column_, std::max(min_width_, header->sectionSize(column_) + gained));
      }
    }
    return false;
  }

 private:
  QTableView* table_;
  QObject* viewport_;
  int column_;
  int min_width_;
};

}  // namespace

QVariant WarningMarkData(const QString& text, int column, int role) {
  if (role == Qt::ToolTipRole) return WrappedToolTip(text);
  if (role == Qt::DecorationRole && column == 0) {
    return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
  }
  return {};
}

QTableView* NewRowTable(QAbstractItemModel* model, const std::vector<int>& widths,
                        QTableView* view) {
  QTableView* table = view != nullptr ? view : new QTableView;
  table->setModel(model);
  // Item views draw the selection of an unfocused view in the inactive colours, which some
  // systems (Windows among them) make the same as the background.
  QPalette palette = table->palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
    palette.setBrush(QPalette::Inactive, role, palette.brush(QPalette::Active, role));
  }
  table->setPalette(palette);
  table->setAlternatingRowColors(true);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setSectionsMovable(false);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    table->setColumnWidth(static_cast<int>(c), widths[c]);
  }
  return table;
}

void GrowColumnWithView(QTableView* table, int column) {
  table->viewport()->installEventFilter(new ColumnGrower(table, column));
}

QHBoxLayout* NewSplitButtonRow(std::initializer_list<QPushButton*> left,
                               std::initializer_list<QPushButton*> right) {
  auto* row = new QHBoxLayout;
  for (QPushButton* b : left) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  row->addStretch(1);
  for (QPushButton* b : right) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  return row;
}

}  // namespace wadwick::shell
