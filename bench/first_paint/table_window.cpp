// The yardstick of the first-paint comparison: a plain Qt main window holding a table of 5,000
// rows of eight text columns (as many as the program's library holds), a status bar and nothing
// else; its rows are made in memory.
#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QStatusBar>
#include <QTableView>
#include <vector>

namespace {

constexpr int kRows = 5000;
constexpr int kColumns = 8;

class Rows : public QAbstractTableModel {
 public:
  Rows() {
    cells_.reserve(kRows);
    for (int r = 0; r < kRows; ++r) {
      QStringList row;
      row << QString("megawad-%1").arg(r, 4, 10, QChar('0')) << QString("Some Title %1").arg(r)
          << "An Author" << QString::number(1994 + r % 30) << "dsda-doom" << "DOOM2" << ""
          << (r % 7 == 0 ? "1" : "");
      cells_.push_back(row);
    }
  }
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : kRows;
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : kColumns;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return cells_[index.row()][index.column()];
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kNames[kColumns] = {"Name", "Title",  "Author",     "Year",
                                                 "Engine", "IWAD", "Status bar", "Warp"};
    return QString(kNames[section]);
  }

 private:
  std::vector<QStringList> cells_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle("Table");
  window.setMinimumSize(800, 600);
  auto* table = new QTableView;
  Rows rows;
  table->setModel(&rows);
  table->setSortingEnabled(true);
  table->horizontalHeader()->setStretchLastSection(true);
  window.setCentralWidget(table);
  window.statusBar()->showMessage("Ready");
  window.show();
  return app.exec();
}
