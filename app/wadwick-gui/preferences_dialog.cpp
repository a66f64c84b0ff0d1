/*
 * Builds the preferences dialog for the default profile and default IWAD, and the "+" and "−"
 * buttons that create and remove profiles beside a profile combo. Both read the presenter's
 * snapshot on the UI thread and hand every change to the presenter as a task on the TaskRunner.
 * Anything that must touch widgets afterwards, such as an error box or selecting a new profile,
 * goes back through PostToUI. Failures the presenter publishes are left alone; any other failure
 * becomes an error box.
 */
#include "preferences_dialog.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <functional>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "guard.h"
#include "prompts.h"
#include "ui_thread.h"
#include "widgets.h"

namespace wadwick::shell {

namespace {

QStringList ToQList(const std::vector<std::string>& items) {
  QStringList out;
  for (const auto& item : items) out << ToQ(item);
  return out;
}

// Saves one default on a background task; a failure the presenter did not publish is shown in a
// box owned by `owner`.
void SaveDefault(gui::TaskRunner& tasks, Interaction& interaction, QWidget* owner,
                 std::string what_failed, std::function<base::Status()> save) {
  // QPointer turns into null if `owner` is destroyed before the task ends, so the box never
  // receives a dangling parent.
  QPointer<QWidget> box_owner(owner);
  tasks.Run(
      [&interaction, box_owner, what_failed = std::move(what_failed), save = std::move(save)] {
        auto st = save();
        if (st || gui::Published(st.error())) return;  // the main window shows it
        // The message text is built on the task's thread and moved into the posted call.
        // `interaction` is captured by reference, so it must outlive every posted call.
        PostToUI([&interaction, box_owner, text = what_failed + ": " + st.error().Message()] {
          interaction.ShowMessage({box_owner.data(), MessageIcon::kError, "Wadwick", ToQ(text)});
        });
      });
}

}  // namespace

void ShowPreferencesDialog(QWidget* owner, gui::Presenter& presenter, gui::TaskRunner& tasks,
                           Interaction& interaction) {
  // The lists are copied once. Both handlers index into these copies, so profiles or IWADs added
  // while the dialog is open do not appear in it.
  const gui::Snapshot snap = presenter.Snapshot();
  const std::vector<std::string> profiles = snap.profiles.Items();
  const std::vector<std::string> iwads = snap.iwads.Items();
  bool ready = false;

  QDialog dialog(owner);
  QVBoxLayout* layout = SetUpDialog(dialog, "Preferences", 380, 160);
  auto* grid = new QGridLayout;
  auto* profile_combo = new QComboBox;
  profile_combo->addItems(ToQList(profiles));
  profile_combo->setCurrentIndex(gui::ProfileComboIndex(snap.default_profile, profiles));
  auto* iwad_combo = new QComboBox;
  iwad_combo->addItems(ToQList(gui::IWADDefaultComboItems(iwads)));
  iwad_combo->setCurrentIndex(gui::IWADDefaultComboIndex(snap.default_iwad, iwads));
  QLabel* profile_label = NewPlainLabel("Default profile:");
  profile_label->setBuddy(profile_combo);
  grid->addWidget(profile_label, 0, 0);
  grid->addWidget(profile_combo, 0, 1);
  QLabel* iwad_label = NewPlainLabel("Default IWAD:");
  iwad_label->setBuddy(iwad_combo);
  grid->addWidget(iwad_label, 1, 0);
  grid->addWidget(iwad_combo, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  layout->addStretch(1);
  auto* close = new QPushButton("Close");
  layout->addLayout(NewButtonRow({close}));
  // Close is also the cancel button: Escape rejects, which closes the dialog the same way.
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);

  // The handlers capture locals by reference. That works only because `dialog` is their context
  // object: it is destroyed before those locals, which drops the connections.
  QObject::connect(profile_combo, &QComboBox::currentIndexChanged, &dialog, Guarded([&](int index) {
                     // A negative index, as when the combo is cleared, or one past the copied list
                     // is ignored.
                     if (!ready || index < 0 || index >= static_cast<int>(profiles.size())) return;
                     const std::string name = profiles[static_cast<std::size_t>(index)];
                     // Choosing the profile that is already the default saves nothing, so
                     // reselecting it starts no task.
                     if (name == presenter.Snapshot().default_profile) return;
                     SaveDefault(tasks, interaction, owner, "Set default profile failed",
                                 [&presenter, name] { return presenter.SetDefaultProfile(name); });
                   }));
  QObject::connect(iwad_combo, &QComboBox::currentIndexChanged, &dialog, Guarded([&](int index) {
                     if (!ready) return;
                     // The combo's items come from IWADDefaultComboItems rather than `iwads`
                     // itself, so the index is mapped back through IWADDefaultComboValue instead
                     // of indexing `iwads`.
                     const std::string value = gui::IWADDefaultComboValue(index, iwads);
                     if (value == presenter.Snapshot().default_iwad) return;
                     SaveDefault(tasks, interaction, owner, "Set default IWAD failed",
                                 [&presenter, value] { return presenter.SetDefaultIWAD(value); });
                   }));
  // The handlers ignore changes until this point; it is set just before the dialog runs.
  ready = true;
  dialog.exec();
}

QString CurrentProfile(const QComboBox* combo) {
  // With no selection this returns an empty string. OnRemoveProfile treats that as nothing to
  // remove.
  if (combo == nullptr || combo->currentIndex() < 0) return QString();
  return combo->currentText();
}

void SelectProfile(QComboBox* combo, const QString& name) {
  if (combo == nullptr) return;
  // A name that is not matched exactly, case included, leaves the selection as it was.
  const int index = combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index >= 0) combo->setCurrentIndex(index);
}

ProfileButtons::ProfileButtons(QComboBox* profile_combo, gui::Presenter& presenter,
                               gui::TaskRunner& tasks, Interaction& interaction,
                               std::shared_ptr<WindowHolder> window, QWidget* parent)
    : QObject(parent),
      combo_(profile_combo),
      presenter_(presenter),
      tasks_(tasks),
      interaction_(interaction),
      window_(std::move(window)) {
  // The buttons belong to `parent`, not to this object, so the caller lays them out.
  add_ = new QPushButton("+", parent);
  add_->setToolTip("Create a new profile");
  remove_ = new QPushButton("−", parent);
  remove_->setObjectName("profileRemoveBtn");
  remove_->setToolTip("Delete the selected profile");
  connect(add_, &QPushButton::clicked, this, Guarded([this] { OnAddProfile(); }));
  connect(remove_, &QPushButton::clicked, this, Guarded([this] { OnRemoveProfile(); }));
  if (combo_) {
    connect(combo_, &QComboBox::currentIndexChanged, this,
            Guarded([this] { SyncProfileRemoveEnabled(); }));
  }
  // Runs once here so the remove button starts in the right state before any index change.
  SyncProfileRemoveEnabled();
}

void ProfileButtons::OnAddProfile() {
  // The holder may give null once the window is gone. No dialog is shown then.
  QWidget* window = window_->Get();
  if (window == nullptr) return;
  const std::string name =
      base::TrimSpace(FromQ(RunAskStringDialog(window, "New profile name:", QString())));
  if (name.empty()) return;
  // The task captures the presenter and a guarded combo, not `this`. It never touches this object,
  // which may be gone by the time the task runs.
  QPointer<QComboBox> combo = combo_;
  gui::Presenter* presenter = &presenter_;
  tasks_.Run([presenter, combo, name] {
    if (!presenter->CreateProfile(name)) return;  // the presenter shows the failure
    // Posted after the presenter's refreshed snapshot, so the combo holds the new name by then.
    PostToUI([combo, name] { SelectProfile(combo.data(), ToQ(name)); });
  });
}

void ProfileButtons::OnRemoveProfile() {
  QWidget* window = window_->Get();
  if (window == nullptr) return;
  const std::string name = FromQ(CurrentProfile(combo_.data()));
  if (name.empty() || !presenter_.CanRemoveProfile(name)) return;
  MessageBox ask{window,    MessageIcon::kQuestion,
                 "Wadwick", ToQ("Remove profile " + name + "? Its settings file will be deleted."),
                 true,      false};
  // The profile is removed only when ShowMessage returns true for the question.
  if (!interaction_.ShowMessage(ask)) return;
  gui::Presenter* presenter = &presenter_;
  // The result of RemoveProfile is discarded here.
  tasks_.Run([presenter, name] { (void)presenter->RemoveProfile(name); });
}

void ProfileButtons::SyncProfileRemoveEnabled() {
  // This runs on every index change. An empty selection yields an empty name, which is passed to
  // CanRemoveProfile as it is.
  remove_->setEnabled(presenter_.CanRemoveProfile(FromQ(CurrentProfile(combo_.data()))));
}

}  // namespace wadwick::shell
