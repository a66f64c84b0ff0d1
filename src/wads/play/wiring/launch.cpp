#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>

#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "config/config.h"
#include "engines/overrides/overrides.h"
#include "profiles/profiles.h"
#include "state/state.h"
#include "statusbar/statusbar.h"
#include "wads/library.h"
#include "wads/play/wiring/wiring.h"

namespace wadwick::wads::play::wiring {
namespace {

using base::Fail;

std::string EntryOf(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

Launcher::Launcher(std::shared_ptr<base::FileSystem> fs, platform::Paths paths, Options options)
    : fs_(std::move(fs)),
      paths_(std::move(paths)),
      registry_(MakeRegistry(options)),
      inner_(launcher::BuildDefault(fs_, paths_, options.exec)) {}

base::Result<launcher::Request> Launcher::BuildLauncherReq(const wads::Metadata& metadata,
                                                           const Request& request) const {
  const wads::LaunchSpec& launch = metadata.launch;
  auto engine = registry_.Get(launch.engine);  // the registry lower-cases the id
  if (!engine) {
    return Fail(base::Error::New(fmt::format("unknown engine {} in WAD metadata", launch.engine)));
  }
  const std::string engine_id = engine->ID();

  auto cfg = config::Load(*fs_, paths_.ConfigFile());
  if (!cfg) return Fail(cfg.error());
  const std::string& profile_name =
      request.profile.empty() ? cfg->default_profile : request.profile;
  auto resolved = profiles::Resolve(*fs_, paths_.ProfilesDir(), profile_name);
  if (!resolved) return Fail(resolved.error());
  profiles::Profile profile = metadata.ApplyOverrides(*resolved);
  if (auto st = engines::overrides::Validate(profile, registry_.AsLookup(), registry_.IDs()); !st) {
    return Fail(st.error());
  }

  launcher::Request req;
  // The name becomes a folder below the WADs' data folder.
  if (!base::IsSafePathElement(metadata.name)) {
    return Fail(base::Errorf("invalid WAD name {} in WAD metadata", base::Quote(metadata.name)));
  }
  const std::string wad_dir = paths_.WADDataDir(metadata.name);
  for (const std::string& file : metadata.files) {
    // The per-WAD file can be edited by hand: an entry must name a file inside the WAD's folder.
    auto path = base::JoinInside(wad_dir, file);
    if (!path) return Fail(base::Errorf("WAD {}: {}", metadata.name, path.error()));
    switch (sessions::RoleOf(file)) {
      case sessions::FileRole::kWAD:
        req.pwads.push_back(std::move(*path));
        break;
      case sessions::FileRole::kPatch:
        req.dehs.push_back(std::move(*path));
        break;
      case sessions::FileRole::kOther:
        break;
    }
  }

  if (engine_id == "dsda-doom" && launch.complevel) {
    req.extra_args = {"-complevel", std::to_string(*launch.complevel)};
  }
  req.extra_args.insert(req.extra_args.end(), launch.extra_args.begin(), launch.extra_args.end());
  req.extra_args.insert(req.extra_args.end(), request.raw_args.begin(), request.raw_args.end());

  req.version = !request.override_ver.empty() ? request.override_ver : launch.engine_version;
  if (req.version.empty()) {
    auto st = state::Load(*fs_, paths_.StateFile());
    if (!st) return Fail(st.error());
    // Left empty when the engine has no current version: the launcher's planning says so.
    if (auto it = st->engines.find(engine_id); it != st->engines.end()) {
      req.version = it->second.current;
    }
  }

  req.iwad_name = !request.override_iwad.empty() ? request.override_iwad : launch.iwad;

  auto bar = statusbar::Resolve(launch.status_bar, EntryOf(cfg->status_bar_by_iwad, req.iwad_name),
                                EntryOf(cfg->status_bar_by_engine, engine_id),
                                cfg->statusbar_default, paths_, *fs_);
  if (!bar) return Fail(bar.error());
  req.status_bar_wad = bar->path;

  req.engine = std::move(engine);
  req.profile = std::move(profile);
  req.stdout_writer = request.stdout_writer;
  req.stderr_writer = request.stderr_writer;
  return req;
}

base::Result<LaunchInfo> Launcher::Launch(const base::Context& ctx, const wads::Metadata& metadata,
                                          const Request& request) {
  if (auto st = platform::RequireSetUp(*fs_, paths_); !st) return Fail(st.error());
  auto req = BuildLauncherReq(metadata, request);
  if (!req) return Fail(req.error());
  launcher::RunResult run = inner_.Launch(ctx, *req);
  if (!run.status) return Fail(run.status.error());
  return LaunchInfo{std::move(run.result), std::move(req->profile), std::move(req->version)};
}

base::Result<Started> Launcher::Spawn(const base::Context& ctx, const wads::Metadata& metadata,
                                      const Request& request) {
  // Asked after the launch's questions: a library reset meanwhile has nothing left to launch.
  if (auto st = platform::RequireSetUp(*fs_, paths_); !st) return Fail(st.error());
  auto req = BuildLauncherReq(metadata, request);
  if (!req) return Fail(req.error());
  auto engine = inner_.Spawn(ctx, *req);
  if (!engine) return Fail(engine.error());
  Started started;
  started.info.resolved_profile = std::move(req->profile);
  started.info.engine_version = std::move(req->version);
  started.engine = std::move(*engine);
  return started;
}

SessionRecorder::SessionRecorder(std::shared_ptr<base::FileSystem> fs, platform::Paths paths,
                                 Options options)
    : mgr_(fs, paths.SessionsDir()),
      fs_(std::move(fs)),
      paths_(std::move(paths)),
      options_(std::move(options)) {}

base::Result<std::vector<SessionRef>> SessionRecorder::ListByWAD(
    const std::string& wad_name, std::vector<base::Error>* unreadable) {
  auto listed = mgr_.ListByWAD(wad_name, unreadable);
  if (!listed) return Fail(listed.error());
  std::vector<SessionRef> refs;
  refs.reserve(listed->size());
  for (const sessions::Session& s : *listed) {
    refs.push_back(SessionRef{s.id, s.display_name, s.engine_id, s.engine_version, s.profile_name,
                              s.last_played_at});
  }
  return refs;
}

base::Status SessionRecorder::Record(const std::string& session_id, const SessionBuild& build) {
  sessions::Session s;
  s.display_name = build.display_name;
  s.wad_name = build.wad_name;
  s.profile_name = build.profile_name;
  s.iwad_name = build.iwad_name;
  s.engine_id = build.engine_id;
  s.engine_version = build.engine_version;
  s.snapshot = sessions::BuildSnapshot(build.metadata, build.profile);
  auto recorded = mgr_.Record(session_id, std::move(s));
  if (!recorded) return Fail(recorded.error());
  return {};
}

base::Status SessionRecorder::Touch(const std::string& session_id) {
  auto touched = mgr_.Touch(session_id);
  if (!touched) return Fail(touched.error());
  return {};
}

base::Result<launcher::Request> SessionRecorder::PrepareReplay(const std::string& session_id,
                                                               const Request& request,
                                                               bool wrap_get) {
  if (auto st = platform::RequireSetUp(*fs_, paths_); !st) return Fail(st.error());
  auto session = mgr_.Get(session_id);
  if (!session) {
    if (!wrap_get) return Fail(session.error());
    return Fail(base::Errorf("replay {}: {}", session_id, session.error()));
  }
  // The snapshot names the WAD's files as they are now: torn, when its change could not be
  // mended.
  if (auto st = wads::RequireMended(*fs_, paths_, session->wad_name); !st) {
    return Fail(st.error());
  }
  registry::Registry reg = MakeRegistry(options_);
  auto req = sessions::BuildLauncherRequest(paths_, reg, *fs_, *session);
  if (!req) return Fail(base::Errorf("replay {}: {}", session_id, req.error()));
  // Counted as played before the engine starts: a replay that fails to start still counts.
  if (auto touched = mgr_.Touch(session_id); !touched) {
    return Fail(base::Errorf("replay {}: touch: {}", session_id, touched.error()));
  }
  req->stdout_writer = request.stdout_writer;
  req->stderr_writer = request.stderr_writer;
  return req;
}

base::Result<launcher::SessionResult> SessionRecorder::Replay(const base::Context& ctx,
                                                              const std::string& session_id,
                                                              const Request& request) {
  auto req = PrepareReplay(session_id, request, true);
  if (!req) return Fail(req.error());
  launcher::RunResult run = launcher::BuildDefault(fs_, paths_, options_.exec).Launch(ctx, *req);
  if (!run.status) return Fail(run.status.error());
  return std::move(run.result);
}

base::Result<std::shared_ptr<launcher::Engine>> SessionRecorder::ReplaySpawn(
    const base::Context& ctx, const std::string& session_id, const Request& request) {
  auto req = PrepareReplay(session_id, request, false);
  if (!req) return Fail(req.error());
  return launcher::BuildDefault(fs_, paths_, options_.exec).Spawn(ctx, *req);
}

}  // namespace wadwick::wads::play::wiring
