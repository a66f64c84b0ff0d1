#include <fmt/format.h>

#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "config/config.h"
#include "sessions/sessions.h"
#include "state/state.h"
#include "statusbar/statusbar.h"

namespace wadwick::sessions {
namespace {

using base::Fail;

base::Error Failure(std::string text) { return base::Error::New(std::move(text)); }

}  // namespace

FileRole RoleOf(std::string_view file) {
  // Catalog entries may come from archives made on either system, so both separators count.
  std::size_t slash = file.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return FileRole::kOther;
  std::string ext = base::ToLower(name.substr(dot));
  // BEX is the extended DeHackEd format; both engines load it with -deh like a plain patch.
  if (ext == ".deh" || ext == ".bex") return FileRole::kPatch;
  if (ext == ".wad" || ext == ".pk3" || ext == ".pk7") return FileRole::kWAD;
  return FileRole::kOther;
}

base::Result<launcher::Request> BuildLauncherRequest(const platform::Paths& paths,
                                                     const registry::Registry& registry,
                                                     base::FileSystem& fs, const Session& session) {
  const wads::LaunchSpec& launch = session.snapshot.wad.launch;
  auto engine = registry.Get(base::ToLower(launch.engine));
  if (!engine) return Fail(Failure(fmt::format("unknown engine {}", launch.engine)));

  auto st = state::Load(fs, paths.StateFile());
  if (!st) return Fail(base::Errorf("load state: {}", st.error()));
  // state.json keys engines by the registry's own lower-case id, whatever spelling the WAD's
  // launch section stored.
  const std::string engine_id = engine->ID();
  auto installed = st->engines.find(engine_id);
  if (installed == st->engines.end() || installed->second.current.empty()) {
    return Fail(Failure(fmt::format("engine {} is not installed (run 'wadwick engine install {}')",
                                    launch.engine, launch.engine)));
  }
  const state::EngineState& es = installed->second;
  if (!launch.engine_version.empty()) {
    bool have = false;
    for (const auto& v : es.versions.value_or(std::vector<state::EngineInstall>{})) {
      if (v.version == launch.engine_version) have = true;
    }
    if (!have) {
      return Fail(Failure(fmt::format(
          "{}@{} not installed (have current: {}). Install it or run 'wadwick play {}' → 'u' to "
          "update the session.",
          launch.engine, launch.engine_version, es.current, session.wad_name)));
    }
  }

  auto iwad = st->FindIWAD(launch.iwad);
  if (!iwad) {
    return Fail(Failure(
        fmt::format("IWAD {} not registered (run 'wadwick iwad import <path>')", launch.iwad)));
  }
  std::string iwad_path = base::Join(paths.IWADsDir(), iwad->filename);
  if (!fs.Stat(iwad_path)) {
    return Fail(Failure(fmt::format("IWAD file missing on disk: {}", iwad_path)));
  }

  if (session.wad_name.empty()) return Fail(Failure("session has no WADName"));
  if (!base::IsSafePathElement(session.wad_name)) {
    return Fail(
        Failure(fmt::format("session has an invalid WADName {}", base::Quote(session.wad_name))));
  }
  std::string wad_dir = paths.WADDataDir(session.wad_name);
  if (!fs.Stat(wad_dir)) {
    return Fail(Failure(fmt::format(
        "WAD {} no longer in catalog (run 'wadwick wad fetch {}' or delete this session)",
        session.wad_name, session.wad_name)));
  }

  launcher::Request req;
  for (const auto& file : session.snapshot.wad.files) {
    // The session file can be edited by hand: an entry must name a file inside the WAD's folder.
    auto joined = base::JoinInside(wad_dir, file);
    if (!joined) return Fail(base::Errorf("session {}: {}", session.id, joined.error()));
    std::string path = std::move(*joined);
    if (!fs.Stat(path)) return Fail(Failure(fmt::format("WAD file missing: {}", path)));
    switch (RoleOf(file)) {
      case FileRole::kWAD:
        req.pwads.push_back(std::move(path));
        break;
      case FileRole::kPatch:
        req.dehs.push_back(std::move(path));
        break;
      case FileRole::kOther:
        break;
    }
  }

  if (engine->ID() == "dsda-doom" && launch.complevel) {
    req.extra_args = {"-complevel", std::to_string(*launch.complevel)};
  }
  req.extra_args.insert(req.extra_args.end(), launch.extra_args.begin(), launch.extra_args.end());

  // A pinned version replays on that version; otherwise on whatever is current now.
  req.version = launch.engine_version.empty() ? es.current : launch.engine_version;

  auto cfg = config::Load(fs, paths.ConfigFile());
  if (!cfg) return Fail(cfg.error());
  auto lookup = [](const std::map<std::string, std::string>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
  };
  auto bar = statusbar::Resolve(launch.status_bar, lookup(cfg->status_bar_by_iwad, launch.iwad),
                                lookup(cfg->status_bar_by_engine, engine_id),
                                cfg->statusbar_default, paths, fs);
  if (!bar) return Fail(bar.error());

  req.engine = engine;
  req.profile = session.snapshot.profile;
  req.iwad_name = launch.iwad;
  req.status_bar_wad = bar->path;
  return req;
}

}  // namespace wadwick::sessions
