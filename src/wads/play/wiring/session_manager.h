// The presenter's session manager over the session store: the Sessions tab lists, resumes,
// deletes and re-targets recorded sessions and settles their settings drift through it. It keeps
// a store of its own over the sessions folder; the play pipeline's recorder works on the same
// files through another one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/io.h"
#include "gui/deps.h"
#include "platform/platform.h"
#include "sessions/sessions.h"

namespace wadwick::wads::play::wiring {

// A session as the Sessions tab shows it.
gui::SessionRow RowOf(const sessions::Session& session);

// Every change of a session and every resume fails with platform::ErrNotSetUp, changing nothing,
// while config.toml is missing: once a reset (perhaps in another window) has removed the library,
// they would act on what is no longer there.
class SessionManager : public gui::SessionManager {
 public:
  SessionManager(std::shared_ptr<base::FileSystem> fs, platform::Paths paths);

  // Recomputes the drift and takes the current settings over as the session's snapshot.
  base::Status AcceptDrift(const std::string& id) override;
  // A drift that cannot be computed (a WAD gone from the catalog, an unreadable profile) is
  // reported as no drift: the resume goes on with the recorded settings. So is that of a session
  // whose WAD could not be mended, which Resume refuses: nothing is asked first.
  base::Result<gui::DriftInfo> CheckDrift(const std::string& id) override;
  base::Status Delete(const std::string& id) override;
  // Most recently played first.
  base::Result<std::vector<gui::SessionRow>> List(std::vector<base::Error>* unreadable) override;
  base::Status RejectDrift(const std::string& id, const std::string& settings_hash) override;
  // Replays the session from its snapshot: checks that everything it needs is still there and
  // that its WAD is not one that could not be mended (wads::RequireMended, whose error says so
  // and what mends it); nothing is written or started otherwise. Then counts the play and starts
  // the engine with both output streams going to `output` (when given). A resumed session is not
  // recorded again when its engine ends, so no exit step comes back.
  base::Result<gui::Spawned> Resume(const base::Context& ctx, const std::string& id,
                                    std::shared_ptr<base::Writer> output) override;
  base::Status SetStatusBar(const std::string& id, const std::string& choice) override;

 private:
  sessions::Manager mgr_;
  platform::Paths paths_;
  std::shared_ptr<base::FileSystem> fs_;
};

std::shared_ptr<SessionManager> NewSessionManager(std::shared_ptr<base::FileSystem> fs,
                                                  platform::Paths paths);

}  // namespace wadwick::wads::play::wiring
