// The library's problems, whole: each WAD the last rebuild could not read (left out of the
// library) or could not mend, with why, where its files are kept and how to mend it, and each
// registered IWAD whose file it found missing, as text the user can select and copy; and where
// the start-up log is, which lists them too. The status line has room for a few words of them
// only. The box follows the main snapshot while it is open.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <string>

#include "gui/snapshot.h"
#include "interaction.h"

namespace wadwick::shell {

inline constexpr const char* kLibraryProblemsTitle = "Wadwick library problems";
// The menu item and the status bar's button that open the box.
inline constexpr const char* kLibraryProblemsItem = "&Library problems\u2026";
inline constexpr const char* kLibraryProblemsButton = "\u26a0 Library problems";

// The status line's text of the snapshot's problems (gui::LibraryProblemsSummary) with where the
// whole of them is: "WAD tw could not be mended \u2014 see Library problems"; empty when
// there are none.
std::string LibraryProblemsStatus(const gui::Snapshot& snapshot);

// Every problem of the snapshot, whole, a paragraph each with a blank line between them: the
// WADs that could not be mended first (their text, which says where their files are kept and how
// to mend them), then those that could not be read (their file, why and how to mend it), then
// the IWADs whose file is missing (MissingIWADText). Empty when there are none.
QString LibraryProblemsListing(const gui::Snapshot& snapshot);

// What a registered IWAD whose file is missing means, its file on a line of its own, and how to
// mend it: import the file again, or remove the IWAD.
QString MissingIWADText(const gui::MissingIWAD& iwad);

class LibraryProblemsDialog : public QDialog {
 public:
  // `log_path` is the start-up log's place; `interaction` opens it and must outlive the box.
  LibraryProblemsDialog(QWidget* owner, std::string log_path, Interaction& interaction);

  // UI thread only. Shows the snapshot's problems.
  void ApplySnapshot(const gui::Snapshot& snapshot);

  QLabel* summary_label() const { return summary_; }
  QPlainTextEdit* listing() const { return listing_; }
  QLabel* log_label() const { return log_; }
  QPushButton* open_log_button() const { return open_log_; }

 private:
  void OnOpenLog();

  std::string log_path_;
  Interaction& interaction_;
  QLabel* summary_;
  QPlainTextEdit* listing_;
  QLabel* log_;
  QPushButton* open_log_;
};

}  // namespace wadwick::shell
