#include "reset_dialog.h"

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "base/context.h"
#include "guard.h"
#include "ui_thread.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

// The size of the target with `label` when `options` add it to the plan; 0 when it is absent.
std::int64_t OptionalSize(base::FileSystem& fs, const platform::Paths& paths,
                          const resetflow::Options& options, const std::string& label) {
  for (const auto& t : resetflow::Plan(fs, paths, options)) {
    if (t.label == label) return t.bytes;
  }
  return 0;
}

}  // namespace

std::string ResetListText(const std::vector<resetflow::Target>& targets) {
  std::string out;
  for (const auto& t : targets) {
    std::string label = t.label;
    if (label.size() < 22) label.resize(22, ' ');
    out += "  " + label + " " + resetflow::HumanBytes(t.bytes) + "\r\n";
  }
  return out;
}

ResetDialog::ResetDialog(QWidget* owner, gui::Presenter& presenter, gui::TaskRunner& tasks,
                         base::FileSystem& fs, platform::Paths paths, Interaction& interaction)
    : QDialog(owner),
      presenter_(presenter),
      tasks_(tasks),
      fs_(fs),
      paths_(std::move(paths)),
      interaction_(interaction) {
  QVBoxLayout* layout = SetUpDialog(*this, "Reset Wadwick", 560, 520);
  auto* warning = new QLabel("This will permanently remove the files below.");
  QFont bold = warning->font();
  bold.setBold(true);
  warning->setFont(bold);
  layout->addWidget(warning);
  layout->addWidget(new QLabel("It cannot be undone."));
  layout->addSpacing(10);
  layout->addWidget(new QLabel("Always removed:"));
  list_ = new QPlainTextEdit;
  list_->setReadOnly(true);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont mono("Consolas", 9);
  mono.setStyleHint(QFont::Monospace);  // where Consolas is missing, the system's fixed font
  list_->setFont(mono);
  list_->setPlainText(ToLF(ResetListText(resetflow::Plan(fs_, paths_, {}))));
  layout->addWidget(list_, 5);
  layout->addSpacing(10);
  layout->addWidget(new QLabel("Optional:"));
  const std::string engines_size =
      resetflow::HumanBytes(OptionalSize(fs_, paths_, {true, false}, "engines/"));
  const std::string iwads_size =
      resetflow::HumanBytes(OptionalSize(fs_, paths_, {false, true}, "iwads/"));
  engines_ = new QCheckBox(ToQ("Also remove engines/   (" + engines_size + ")"));
  iwads_ = new QCheckBox(ToQ("Also remove iwads/     (" + iwads_size + ")"));
  layout->addWidget(engines_);
  layout->addWidget(iwads_);
  layout->addSpacing(10);
  auto* confirm_label = new QLabel("Type RESET below to confirm:");
  layout->addWidget(confirm_label);
  confirm_ = new QLineEdit;
  confirm_label->setBuddy(confirm_);
  layout->addWidget(confirm_);
  reset_ = new QPushButton("Reset");
  reset_->setEnabled(false);
  cancel_ = new QPushButton("Cancel");
  // Neither button is the default, so Enter in the confirmation never resets.
  auto* buttons = NewButtonRow({reset_, cancel_});
  progress_label_ = NewPlainLabel(ToQ(kResettingText));
  progress_label_->setAccessibleName("Progress");
  progress_bar_ = new QProgressBar;
  progress_bar_->setRange(0, 0);  // busy: how long each folder takes is not known beforehand
  progress_bar_->setTextVisible(false);
  progress_label_->hide();
  progress_bar_->hide();
  buttons->insertWidget(0, progress_label_);
  buttons->insertWidget(1, progress_bar_, 1);
  layout->addLayout(buttons);

  connect(confirm_, &QLineEdit::textChanged, this,
          Guarded([this](const QString& text) { reset_->setEnabled(text == "RESET"); }));
  connect(reset_, &QPushButton::clicked, this, Guarded([this] { OnReset(); }));
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void ResetDialog::reject() {
  if (running_) return;
  QDialog::reject();
}

void ResetDialog::SetRunning(bool running) {
  running_ = running;
  for (QWidget* w : std::initializer_list<QWidget*>{engines_, iwads_, confirm_, cancel_}) {
    w->setEnabled(!running);
  }
  reset_->setEnabled(!running && confirm_->text() == "RESET");
  progress_label_->setVisible(running);
  progress_bar_->setVisible(running);
}

void ResetDialog::OnReset() {
  if (running_ || confirm_->text() != "RESET") return;
  const resetflow::Options options{engines_->isChecked(), iwads_->isChecked()};
  SetRunning(true);
  presenter_.SetStatus(kResettingText);
  QPointer<ResetDialog> self(this);
  tasks_.Run([self, presenter = &presenter_, fs = &fs_, paths = paths_, options] {
    auto st = resetflow::Run(*fs, paths, options);
    if (st) {
      // Without config.toml the presenter counts the program as new and the first-run panel
      // shows.
      (void)presenter->Refresh(base::Background());
      presenter->SetStatus("Reset complete");
    } else {
      presenter->SetStatus("Reset failed");
    }
    PostToUI([self, st] {
      if (self) self->Finish(st);
    });
  });
}

void ResetDialog::Finish(const base::Status& st) {
  SetRunning(false);
  if (!st) {
    interaction_.ShowMessage(
        {this, MessageIcon::kError, "Wadwick", "Reset failed: " + ToQ(st.error().Message())});
    return;
  }
  accept();
}

bool ShowResetDialog(QWidget* owner, gui::Presenter& presenter, gui::TaskRunner& tasks,
                     const platform::Paths& paths, Interaction& interaction) {
  ResetDialog dialog(owner, presenter, tasks, base::OSFileSystem(), paths, interaction);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace wadwick::shell
