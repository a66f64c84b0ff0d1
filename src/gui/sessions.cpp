// The Sessions tab: resuming with the drift offer, deleting and the per-session status bar.
#include <utility>

#include "gui/internal.h"
#include "gui/presenter.h"

namespace wadwick::gui {

using internal::Missing;

base::Status Presenter::ApplyDriftOffer(const std::string& id) {
  // A drift that cannot be computed is no reason to keep the user from playing.
  auto drift = deps_.sessions->CheckDrift(id);
  if (!drift || !drift->has_changes) return {};
  if (!deps_.drift_prompt) return {};
  switch (deps_.drift_prompt->AskDrift(drift->diff)) {
    case DriftChoice::kUpdate:
      // The user asked for the current settings: launching with the frozen ones instead would
      // quietly go against that choice.
      if (auto st = deps_.sessions->AcceptDrift(id); !st) {
        return base::Fail(base::Errorf("update settings of session {}: {}", id, st.error()));
      }
      return {};
    case DriftChoice::kKeepFrozen:
      // The session keeps its settings either way; only the question comes back next time.
      (void)deps_.sessions->RejectDrift(id, drift->hash);
      return {};
    default:
      return {};
  }
}

base::Status Presenter::ResumeSession(const base::Context& ctx, const std::string& id) {
  if (!deps_.sessions) return base::Fail(Missing("SessionManager"));
  if (auto st = ApplyDriftOffer(id); !st) return base::Fail(Report(st.error()));
  ClearEngineOutput();
  SetStatus("Resuming " + id + "…");
  auto spawned = deps_.sessions->Resume(ctx, id, std::make_shared<EngineOutputWriter>(this));
  if (!spawned) return base::Fail(Report(spawned.error(), "Could not resume " + id));
  SetStatus("Playing " + id);
  StartExitWatch(std::move(*spawned), id);
  return {};
}

base::Status Presenter::DeleteSession(const std::string& id) {
  if (!deps_.sessions) return base::Fail(Missing("SessionManager"));
  if (auto st = deps_.sessions->Delete(id); !st) return base::Fail(Report(st.error()));
  return RefreshSessions();
}

base::Status Presenter::SetSessionStatusBar(const std::string& id, const std::string& choice) {
  if (!deps_.sessions) return base::Fail(Missing("SessionManager"));
  {
    const ::wadwick::gui::Snapshot s = Snapshot();
    for (const SessionRow& row : s.sessions) {
      if (row.id == id) {
        if (row.status_bar == choice) return {};
        break;
      }
    }
  }
  if (auto st = deps_.sessions->SetStatusBar(id, choice); !st) {
    return base::Fail(Report(st.error()));
  }
  return RefreshSessions();
}

}  // namespace wadwick::gui
