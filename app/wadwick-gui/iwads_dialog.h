// The IWADs dialog: the registered IWADs, importing one from a file, installing Freedoom and
// removing one, all through the presenter. Results that come back after it closed touch
// nothing.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <memory>
#include <vector>

#include "gui/presenter.h"
#include "interaction.h"
#include "row_table.h"

namespace wadwick::shell {

// The IWAD rows; one whose file is missing is marked with the warning sign, and what that means
// and how to mend it (MissingIWADText) is the tooltip of its cells.
class IWADTableModel : public RowTableModel<gui::IWADRow> {
 public:
  explicit IWADTableModel(QObject* parent = nullptr);
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class IWADsDialog : public QDialog {
 public:
  // `main_window` owns the file dialog and the message boxes. Reads the IWAD list at once.
  // `presenter`, `tasks` and `interaction` must outlive every task the dialog starts.
  IWADsDialog(QWidget* main_window, gui::Presenter& presenter,
              std::shared_ptr<gui::TaskRunner> tasks, Interaction& interaction);
  ~IWADsDialog() override;

  QTableView* table() const { return table_; }
  IWADTableModel* model() const { return model_; }
  QLabel* status_label() const { return status_; }
  QPushButton* remove_button() const { return remove_; }

 private:
  struct Life;

  void Reload();
  void UpdateButtons();
  void OnImport();
  void OnInstallFreedoom();
  void OnRemove();

  QWidget* main_window_;
  gui::Presenter& presenter_;
  std::shared_ptr<gui::TaskRunner> tasks_;
  Interaction& interaction_;
  std::shared_ptr<Life> life_;

  IWADTableModel* model_;
  QTableView* table_;
  QLabel* status_;
  QPushButton* remove_;
};

// Opens the dialog over the main window and returns once it is closed.
void ShowIWADsDialog(QWidget* main_window, gui::Presenter& presenter,
                     std::shared_ptr<gui::TaskRunner> tasks, Interaction& interaction);

}  // namespace wadwick::shell
