// The Reset dialog: what a reset removes, with sizes, the choice to remove the engines and the
// IWADs too, and the reset itself once the user has typed RESET. Sizes are measured once, on the
// UI thread, when it opens. The removal runs on a background task (a large library takes
// seconds): meanwhile the dialog says that it runs and nothing in it can be changed, pressed or
// closed, since a removal half done cannot be called back.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <memory>
#include <vector>

#include "base/fs.h"
#include "gui/presenter.h"
#include "interaction.h"
#include "platform/platform.h"
#include "resetflow/resetflow.h"

namespace wadwick::shell {

// What the dialog and the main window's status bar say while the removal runs.
inline constexpr const char* kResettingText = "Resetting Wadwick\u2026";

// One line per target, CR LF after each: two blanks, the label padded to 22 characters (a
// longer one is not cut), a blank and its size.
std::string ResetListText(const std::vector<resetflow::Target>& targets);

class ResetDialog : public QDialog {
 public:
  // `presenter` is refreshed after a successful reset; the removal runs on `tasks`. Everything
  // must outlive the dialog.
  ResetDialog(QWidget* owner, gui::Presenter& presenter, gui::TaskRunner& tasks,
              base::FileSystem& fs, platform::Paths paths, Interaction& interaction);

  // Does nothing while the removal runs: Escape and the window's close button included.
  void reject() override;

  QPlainTextEdit* list() const { return list_; }
  QCheckBox* engines_box() const { return engines_; }
  QCheckBox* iwads_box() const { return iwads_; }
  QLineEdit* confirmation() const { return confirm_; }
  QPushButton* reset_button() const { return reset_; }
  QPushButton* cancel_button() const { return cancel_; }
  // "Resetting…" with a busy bar, shown while the removal runs.
  QLabel* progress_label() const { return progress_label_; }
  bool running() const { return running_; }

 private:
  void OnReset();
  void Finish(const base::Status& st);
  // Every control of the dialog on (the reset button by the confirmation rule) or off.
  void SetRunning(bool running);

  gui::Presenter& presenter_;
  gui::TaskRunner& tasks_;
  base::FileSystem& fs_;
  platform::Paths paths_;
  Interaction& interaction_;

  QPlainTextEdit* list_;
  QCheckBox* engines_;
  QCheckBox* iwads_;
  QLineEdit* confirm_;
  QPushButton* reset_;
  QPushButton* cancel_;
  QLabel* progress_label_;
  QProgressBar* progress_bar_;
  bool running_ = false;
};

// Opens the dialog over the main window with the operating system's files; true when the reset
// ran.
bool ShowResetDialog(QWidget* owner, gui::Presenter& presenter, gui::TaskRunner& tasks,
                     const platform::Paths& paths, Interaction& interaction);

}  // namespace wadwick::shell
