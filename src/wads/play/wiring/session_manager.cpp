#include "wads/play/wiring/session_manager.h"

#include <utility>

#include "launcher/launcher.h"
#include "registry/registry.h"
#include "wads/library.h"

namespace wadwick::wads::play::wiring {

namespace {

base::Status Dropped(const base::Result<sessions::Session>& r) {
  if (!r) return base::Fail(r.error());
  return {};
}

}  // namespace

gui::SessionRow RowOf(const sessions::Session& s) {
  gui::SessionRow row;
  row.id = s.id;
  row.display_name = s.display_name;
  row.wad_name = s.wad_name;
  row.iwad = s.iwad_name;
  row.engine = s.engine_version.empty() ? s.engine_id : s.engine_id + " " + s.engine_version;
  row.profile = s.profile_name;
  row.last_played = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::system_clock::time_point(s.last_played_at.time_since_epoch()));
  row.play_count = s.play_count;
  row.status_bar = s.snapshot.wad.launch.status_bar;
  return row;
}

SessionManager::SessionManager(std::shared_ptr<base::FileSystem> fs, platform::Paths paths)
    : mgr_(fs, paths.SessionsDir()), paths_(std::move(paths)), fs_(std::move(fs)) {}

std::shared_ptr<SessionManager> NewSessionManager(std::shared_ptr<base::FileSystem> fs,
                                                  platform::Paths paths) {
  return std::make_shared<SessionManager>(std::move(fs), std::move(paths));
}

base::Result<std::vector<gui::SessionRow>> SessionManager::List(
    std::vector<base::Error>* unreadable) {
  auto listed = mgr_.List(unreadable);
  if (!listed) return base::Fail(listed.error());
  std::vector<gui::SessionRow> rows;
  rows.reserve(listed->size());
  for (const sessions::Session& s : *listed) rows.push_back(RowOf(s));
  return rows;
}

base::Result<gui::Spawned> SessionManager::Resume(const base::Context& ctx, const std::string& id,
                                                  std::shared_ptr<base::Writer> output) {
  if (auto st = platform::RequireSetUp(*fs_, paths_); !st) return base::Fail(st.error());
  auto session = mgr_.Get(id);
  if (!session) return base::Fail(session.error());
  // The snapshot names the WAD's files as they are now: torn, when its change could not be
  // mended.
  if (auto st = wads::RequireMended(*fs_, paths_, session->wad_name); !st) {
    return base::Fail(st.error());
  }
  const registry::Registry engines = registry::Default();
  auto req = sessions::BuildLauncherRequest(paths_, engines, *fs_, *session);
  if (!req) return base::Fail(base::Errorf("resume {}: {}", id, req.error()));
  if (output) {
    req->stdout_writer = output;
    req->stderr_writer = output;
  }
  if (auto touched = mgr_.Touch(id); !touched) {
    return base::Fail(base::Errorf("resume {}: touch: {}", id, touched.error()));
  }
  // The play already counts when the engine fails to start: the user did ask for it.
  auto engine = launcher::BuildDefault(fs_, paths_).Spawn(ctx, *req);
  if (!engine) return base::Fail(engine.error());
  return gui::Spawned{std::move(*engine), nullptr};
}

base::Result<gui::DriftInfo> SessionManager::CheckDrift(const std::string& id) {
  // No question comes before Resume refuses to start a WAD that could not be mended.
  if (auto session = mgr_.Get(id);
      session && !wads::RequireMended(*fs_, paths_, session->wad_name)) {
    return gui::DriftInfo{};
  }
  auto drift = mgr_.CheckDrift(id, paths_);
  if (!drift) return gui::DriftInfo{};
  gui::DriftInfo info;
  info.has_changes = drift->HasChanges();
  if (info.has_changes) info.diff = sessions::FormatDrift(drift->entries);
  info.hash = drift->hash;
  return info;
}

base::Status SessionManager::AcceptDrift(const std::string& id) {
  if (auto st = platform::RequireSetUp(*fs_, paths_); !st) return st;
  auto drift = mgr_.CheckDrift(id, paths_);
  if (!drift) return base::Fail(drift.error());
  return Dropped(mgr_.AcceptDrift(id, drift->current));
}

base::Status SessionManager::RejectDrift(const std::string& id, const std::string& hash) {
  if (auto st = platform::RequireSetUp(*fs_, paths_); !st) return st;
  return Dropped(mgr_.RejectDrift(id, hash));
}

base::Status SessionManager::Delete(const std::string& id) {
  if (auto st = platform::RequireSetUp(*fs_, paths_); !st) return st;
  return mgr_.Delete(id);
}

base::Status SessionManager::SetStatusBar(const std::string& id, const std::string& choice) {
  if (auto st = platform::RequireSetUp(*fs_, paths_); !st) return st;
  return Dropped(mgr_.SetStatusBar(id, choice));
}

}  // namespace wadwick::wads::play::wiring
