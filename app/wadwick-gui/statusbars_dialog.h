// The Status Bars dialog: every known status bar (the built-in list and the bars the user
// added), downloading a bar of the built-in list, adding one from a file or an address,
// removing a stored one, and setting or clearing the default of one scope (global, an IWAD or
// an engine). Its rows and defaults come from the presenter's status-bar snapshots, to which it
// subscribes exactly while it is open.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/presenter.h"
#include "interaction.h"
#include "row_table.h"

namespace wadwick::shell {

using StatusBarTableModel = RowTableModel<gui::StatusBarRow>;

// Rows by file name, byte order, equal names keeping their order.
std::vector<gui::StatusBarRow> SortStatusBarRows(std::vector<gui::StatusBarRow> rows);

// Sets the default of `scope` to `choice`. An empty choice clears it: the global default
// becomes empty, an IWAD's or engine's entry is removed.
base::Status ApplyStatusBarDefault(gui::Presenter& presenter, const gui::ScopeChoice& scope,
                                   const std::string& choice);

class StatusBarsDialog : public QDialog {
 public:
  // The scopes are those of the presenter's current IWADs and engines, taken once now.
  // `main_window` owns the boxes, the file dialog and the add-from-address dialog.
  // `presenter`, `tasks` and `interaction` must outlive every task the dialog starts.
  StatusBarsDialog(QWidget* main_window, gui::Presenter& presenter,
                   std::shared_ptr<gui::TaskRunner> tasks, Interaction& interaction);
  ~StatusBarsDialog() override;

  // Subscribes and runs the dialog until it closes; the subscription ends on every way out.
  // Snapshots that arrive afterwards touch nothing.
  int Exec();

  void ApplySnapshot(const gui::StatusBarSnapshot& snapshot);

  QTableView* table() const { return table_; }
  StatusBarTableModel* model() const { return model_; }
  QComboBox* scope_selector() const { return scope_; }
  QLabel* defaults_label() const { return defaults_; }
  QLabel* status_label() const { return status_; }

 private:
  const gui::StatusBarRow* CurrentRow() const;
  std::optional<gui::ScopeChoice> CurrentScope() const;
  void UpdateButtons();
  // Runs `work` on a background task; a failure shows "<what>: <error>" over the main window.
  void RunReporting(std::function<base::Status()> work, QString what);
  void OnGet();
  void OnAddFile();
  void OnAddURL();
  void OnRemove();
  void OnSetDefault();
  void OnClearDefault();

  QWidget* main_window_;
  gui::Presenter& presenter_;
  std::shared_ptr<gui::TaskRunner> tasks_;
  Interaction& interaction_;
  std::vector<gui::ScopeChoice> scopes_;

  StatusBarTableModel* model_;
  QTableView* table_;
  QLabel* defaults_;
  QComboBox* scope_;
  QLabel* status_;
  QPushButton* get_;
  QPushButton* remove_;
  QPushButton* set_default_;
  QPushButton* clear_default_;
};

// Asks for the address of a status bar and adds it. A failing download keeps the dialog open
// with its error, so the address can be corrected; a successful one closes it as accepted.
class AddStatusBarURLDialog : public QDialog {
 public:
  AddStatusBarURLDialog(QWidget* main_window, gui::Presenter& presenter,
                        std::shared_ptr<gui::TaskRunner> tasks);
  ~AddStatusBarURLDialog() override;

  QLineEdit* address() const { return address_; }
  QLabel* status_label() const { return status_; }
  QPushButton* add_button() const { return add_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  struct Life;
  void OnAdd();

  gui::Presenter& presenter_;
  std::shared_ptr<gui::TaskRunner> tasks_;
  std::shared_ptr<Life> life_;
  QLineEdit* address_;
  QLabel* status_;
  QPushButton* add_;
  QPushButton* cancel_;
};

// Opens the dialog over `owner` (the main window) and returns once it is closed. UI thread.
void ShowStatusBarsDialog(QWidget* owner, gui::Presenter& presenter,
                          std::shared_ptr<gui::TaskRunner> tasks, Interaction& interaction);

// The add-from-address dialog on its own; true when a bar was added. UI thread.
bool ShowAddStatusBarURLDialog(QWidget* main_window, gui::Presenter& presenter,
                               std::shared_ptr<gui::TaskRunner> tasks);

}  // namespace wadwick::shell
