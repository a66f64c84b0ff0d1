// "Preferences" (the default profile and the default IWAD, each saved as soon as it is chosen)
// and the "+" and "−" buttons beside the Library tab's profile selector.
#pragma once

#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <memory>

#include "gui/deps.h"
#include "gui/presenter.h"
#include "interaction.h"
#include "window_holder.h"

namespace wadwick::shell {

// Runs the dialog over the presenter's snapshot as it stands at opening. A failed save that the
// presenter published is the main window's to show; any other shows "Set default profile
// failed: …" or "Set default IWAD failed: …" in a box owned by `owner`.
void ShowPreferencesDialog(QWidget* owner, gui::Presenter& presenter, gui::TaskRunner& tasks,
                           Interaction& interaction);

// The combo's current text; empty without a combo or a selection.
QString CurrentProfile(const QComboBox* combo);
// Makes the first item that equals `name` exactly the current one; without one nothing changes.
void SelectProfile(QComboBox* combo, const QString& name);

// The profile buttons. "+" asks for a name and creates a profile that extends nothing, then
// selects it; "−" (enabled only for a profile the presenter lets go) asks first and deletes the
// selected profile. Failures are published by the presenter. Both act only while the main
// window exists; it owns their questions.
class ProfileButtons : public QObject {
 public:
  // The buttons are made children of `parent`; the caller places them.
  ProfileButtons(QComboBox* profile_combo, gui::Presenter& presenter, gui::TaskRunner& tasks,
                 Interaction& interaction, std::shared_ptr<WindowHolder> window, QWidget* parent);

  QPushButton* add_button() const { return add_; }
  QPushButton* remove_button() const { return remove_; }

  void OnAddProfile();
  void OnRemoveProfile();
  // Enables "−" exactly when the selected profile may be removed. Runs by itself when the
  // selection changes; the main window calls it after applying each snapshot, since the
  // default profile may have changed.
  void SyncProfileRemoveEnabled();

 private:
  QPointer<QComboBox> combo_;
  gui::Presenter& presenter_;
  gui::TaskRunner& tasks_;
  Interaction& interaction_;
  std::shared_ptr<WindowHolder> window_;
  QPushButton* add_;
  QPushButton* remove_;
};

}  // namespace wadwick::shell
