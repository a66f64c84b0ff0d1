// The Sessions tab: the recorded play sessions in a sortable table, the selected one's details
// in a sidebar with its own status-bar choice, and Resume and Delete. Rows come from the
// presenter's main snapshot (ApplySnapshot, on the UI thread); every action is a presenter call.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTableView>
#include <QWidget>
#include <memory>
#include <vector>

#include "gui/presenter.h"
#include "interaction.h"
#include "row_table.h"
#include "window_holder.h"

namespace wadwick::shell {

// The row's DisplayName, or its WADName when that is empty.
QString SessionDisplayName(const gui::SessionRow& row);
// "2026-07-28 14:05" in local time.
QString SessionLastPlayedText(const gui::SessionRow& row);

// The rows of the sessions table. They keep the snapshot's order until the user first sorts by
// a column; from then on every new set of rows is sorted the same way.
class SessionsTableModel : public RowTableModel<gui::SessionRow> {
 public:
  explicit SessionsTableModel(QObject* parent = nullptr);

  // A header click: byte-wise text, instant or number per column; rows with equal keys keep
  // the snapshot's order either way.
  void sort(int column, Qt::SortOrder order) override;

  // Replaces the rows and sorts them when the user has sorted. A reset tells the views that
  // every row changed; otherwise they hear that the values did and keep their current row.
  void ReplaceRows(std::vector<gui::SessionRow> rows, bool reset);

 private:
  void ApplySort();

  int sort_col_ = 0;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
  bool sorted_ = false;
};

class SessionsTab : public QWidget {
 public:
  // `presenter`, `tasks` and `interaction` must outlive the tab. `window` gives the main window
  // that owns the tab's message boxes.
  SessionsTab(gui::Presenter& presenter, std::shared_ptr<gui::TaskRunner> tasks,
              std::shared_ptr<WindowHolder> window, Interaction& interaction,
              QWidget* parent = nullptr);

  // Writes a snapshot into the tab. The same sessions in the same displayed order (same ids
  // and last-played times) leave the table alone, so the user's current row stays.
  void ApplySnapshot(const gui::Snapshot& snapshot);

  QTableView* table() const { return table_; }
  SessionsTableModel* model() const { return model_; }
  QLabel* empty_label() const { return empty_; }
  QComboBox* status_bar_combo() const { return combo_; }
  QPushButton* resume_button() const { return resume_; }
  QPushButton* delete_button() const { return delete_; }
  // The sidebar's values: WAD, IWAD, Engine, Profile, Plays.
  QStringList SidebarValues() const;

 private:
  // The row at the table's current index, or null.
  const gui::SessionRow* SelectedRow() const;
  void OnCurrentRowChanged();
  void ApplyStatusBarCombo(const std::string& value, const std::vector<std::string>& bars);
  void OnStatusBarChanged();
  void OnResume();
  void OnDelete();
  QWidget* BoxOwner() const;

  gui::Presenter& presenter_;
  std::shared_ptr<gui::TaskRunner> tasks_;
  std::shared_ptr<WindowHolder> window_;
  Interaction& interaction_;

  SessionsTableModel* model_;
  QTableView* table_;
  QLabel* empty_;
  std::vector<QLabel*> values_;
  QComboBox* combo_;
  QPushButton* resume_;
  QPushButton* delete_;
  bool suppress_bar_ = false;
  QStringList last_bar_items_;
  gui::SharedList<gui::SessionRow> last_sessions_;  // the list the table last took
};

}  // namespace wadwick::shell
