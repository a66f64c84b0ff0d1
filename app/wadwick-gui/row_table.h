// The parts of the management windows: tables over a copy of the presenter's rows (the columns
// are a list of title, width and value; the view is read-only with whole rows selected one at a
// time) and their button rows.
#pragma once

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace wadwick::shell {

template <typename Row>
struct RowColumn {
  const char* title;
  int width;
  std::function<QVariant(const Row&)> value;
  Qt::Alignment alignment = {};  // none: the view's default
  // The cell's tooltip repeats its whole text, for a column whose texts may not fit.
  bool text_as_tooltip = false;
};

template <typename Row>
class RowTableModel : public QAbstractTableModel {
 public:
  explicit RowTableModel(std::vector<RowColumn<Row>> columns, QObject* parent = nullptr)
      : QAbstractTableModel(parent), columns_(std::move(columns)) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
  }
  // Any other column gives an empty text.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto* column = Column(index.column());
    if (role == Qt::TextAlignmentRole && column != nullptr && column->alignment) {
      return QVariant(column->alignment);
    }
    if (role == Qt::ToolTipRole) {
      if (column == nullptr || !column->text_as_tooltip) return {};
      return column->value(rows_[static_cast<std::size_t>(index.row())]);
    }
    if (role != Qt::DisplayRole) return {};
    if (column == nullptr) return QString();
    return column->value(rows_[static_cast<std::size_t>(index.row())]);
  }
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    const auto* column = Column(section);
    return column != nullptr ? QString(column->title) : QString();
  }

  const std::vector<Row>& Rows() const { return rows_; }
  // Replaces the rows and tells the views that every row was reset.
  void SetRows(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  std::vector<int> Widths() const {
    std::vector<int> out;
    for (const auto& c : columns_) out.push_back(c.width);
    return out;
  }

 protected:
  const RowColumn<Row>* Column(int i) const {
    return i >= 0 && i < columnCount() ? &columns_[static_cast<std::size_t>(i)] : nullptr;
  }

  std::vector<Row> rows_;

 private:
  std::vector<RowColumn<Row>> columns_;
};

// What a marked row's cell gives for `role` (a row with something wrong, `text` saying what): the
// warning sign before the first column's text, and `text`, wrapped, as every cell's tooltip;
// nothing for any other role or column, which the model answers as it would unmarked.
QVariant WarningMarkData(const QString& text, int column, int role);

// A read-only view over `model` with alternating row colours, whole rows selected one at a
// time, columns that cannot be reordered and the given widths. The selected row looks the same
// whether or not the view has the keyboard focus: it is what the window's buttons act on, and
// after a dialog or another widget took the focus it must not look unselected. `view` is the
// view to set up; none: a plain one.
QTableView* NewRowTable(QAbstractItemModel* model, const std::vector<int>& widths,
                        QTableView* view = nullptr);

// Lets `column` of `table` take the width the view gains as its window grows, and give it back
// as it shrinks, never below the width it has now.
void GrowColumnWithView(QTableView* table, int column);

// A row of buttons: `left` at the start, a stretching spacer, then `right`; none is pressed by
// Enter.
QHBoxLayout* NewSplitButtonRow(std::initializer_list<QPushButton*> left,
                               std::initializer_list<QPushButton*> right);

}  // namespace wadwick::shell
