#include "library_problems_dialog.h"

#include <QFileInfo>
#include <QStringList>
#include <utility>

#include "guard.h"
#include "gui/presenter.h"
#include "row_table.h"
#include "widgets.h"

namespace wadwick::shell {

std::string LibraryProblemsStatus(const gui::Snapshot& snapshot) {
  const std::string summary = gui::LibraryProblemsSummary(snapshot);
  if (summary.empty()) return "";
  // The button of that name stands at the start of the status bar, and the File menu has it.
  return summary + " \u2014 see Library problems";
}

QString LibraryProblemsListing(const gui::Snapshot& snapshot) {
  // A WAD that could not be mended first: its earlier files wait for the user.
  QStringList paragraphs;
  for (const gui::UnmendedWAD& wad : snapshot.unmended_wads) paragraphs << ToQ(wad.text);
  for (const gui::UnreadableWAD& wad : snapshot.unreadable_wads) {
    QString text = "WAD " + ToQ(wad.name) + " could not be read, so the library leaves it out.";
    // The path stands on a line of its own, as the system writes it, to be copied whole.
    if (!wad.path.empty()) text += "\nIts file: " + ToQ(wad.path);
    text += "\nWhy: " + ToQ(wad.reason);
    if (!wad.path.empty()) {
      text += "\nTo mend it, correct the file in a text editor, then choose File > Refresh.";
    }
    paragraphs << text;
  }
  for (const gui::MissingIWAD& iwad : snapshot.missing_iwads) paragraphs << MissingIWADText(iwad);
  return paragraphs.join("\n\n");
}

QString MissingIWADText(const gui::MissingIWAD& iwad) {
  return "IWAD " + ToQ(iwad.name) + "'s file is missing, so nothing can be played with it.\n" +
         "Its file: " + ToQ(iwad.path) +
         "\nTo mend it, import the file again (IWADs > Manage\u2026 > Import from file\u2026), or "
         "remove the IWAD there.";
}

LibraryProblemsDialog::LibraryProblemsDialog(QWidget* owner, std::string log_path,
                                             Interaction& interaction)
    : QDialog(owner), log_path_(std::move(log_path)), interaction_(interaction) {
  QVBoxLayout* layout = SetUpDialog(*this, kLibraryProblemsTitle, 640, 420);
  summary_ = NewPlainLabel("");
  summary_->setWordWrap(true);
  summary_->setAccessibleName("Summary");
  layout->addWidget(summary_);

  listing_ = new QPlainTextEdit;
  listing_->setReadOnly(true);  // still selectable, so that a folder's path can be copied
  listing_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  listing_->setAccessibleName("Problems");
  layout->addWidget(listing_, 1);

  log_ =
      NewPlainLabel("The start-up log lists them too, each time they are found: " + ToQ(log_path_));
  log_->setWordWrap(true);
  log_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  log_->setAccessibleName("Start-up log");
  layout->addWidget(log_);

  open_log_ = new QPushButton("Open the start-up log");
  auto* close = new QPushButton("Close");
  layout->addLayout(NewSplitButtonRow({open_log_}, {close}));
  close->setDefault(true);
  connect(open_log_, &QPushButton::clicked, this, Guarded([this] { OnOpenLog(); }));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void LibraryProblemsDialog::ApplySnapshot(const gui::Snapshot& snapshot) {
  const std::string summary = gui::LibraryProblemsSummary(snapshot);
  SetPlainText(summary_, summary.empty()
                             ? "Every WAD of the library was read, none waits to be mended, "
                               "and every IWAD's file is there."
                             : ToQ(summary) + ".");
  const QString listing = LibraryProblemsListing(snapshot);
  // Set anew only when it changed: the user may be selecting a path in it.
  if (listing != listing_->toPlainText()) listing_->setPlainText(listing);
  // Without the log (it could not be opened at start) there is nothing to open.
  open_log_->setEnabled(QFileInfo::exists(ToQ(log_path_)));
}

void LibraryProblemsDialog::OnOpenLog() {
  if (auto st = interaction_.OpenPath(ToQ(log_path_)); !st) {
    interaction_.ShowMessage({this, MessageIcon::kError, "Wadwick",
                              "Could not open the start-up log: " + ToQ(st.error().Message())});
  }
}

}  // namespace wadwick::shell
