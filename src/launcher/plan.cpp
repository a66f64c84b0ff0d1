// Launch planning: the request checked against state.json, the open parts filled in, the
// configuration rendered and the command line composed. Nothing here writes engine files.
#include <fmt/format.h>

#include "base/path.h"
#include "launcher/launcher.h"
#include "profiles/validate.h"
#include "state/state.h"
#include "sys/exec.h"

namespace wadwick::launcher {

Launcher::Launcher(std::shared_ptr<base::FileSystem> fs, std::shared_ptr<Execer> exec,
                   std::string state_file, std::string iwads_dir)
    : fs_(std::move(fs)),
      exec_(std::move(exec)),
      state_file_(std::move(state_file)),
      iwads_dir_(std::move(iwads_dir)) {}

void Launcher::SetQuietPlasmaSynth(QuietPlasmaSynth synth) { synth_ = std::move(synth); }
void Launcher::SetResolutionProbe(ResolutionProbe probe) { res_probe_ = std::move(probe); }

Launcher New(std::shared_ptr<base::FileSystem> fs, std::shared_ptr<Execer> exec,
             std::string state_file, std::string iwads_dir) {
  return Launcher(std::move(fs), std::move(exec), std::move(state_file), std::move(iwads_dir));
}

namespace {

// "-file" with every WAD, "-deh" with every patch (each group only when it has members), then
// the caller's own arguments.
std::vector<std::string> ComposeWADArgs(const std::vector<std::string>& pwads,
                                        const std::vector<std::string>& dehs,
                                        const std::vector<std::string>& extra) {
  std::vector<std::string> args;
  args.reserve(pwads.size() + dehs.size() + extra.size() + 2);
  if (!pwads.empty()) {
    args.emplace_back("-file");
    args.insert(args.end(), pwads.begin(), pwads.end());
  }
  if (!dehs.empty()) {
    args.emplace_back("-deh");
    args.insert(args.end(), dehs.begin(), dehs.end());
  }
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

}  // namespace

base::Result<Plan> Launcher::MakePlan(const Request& req) const {
  if (!req.engine) return base::Fail(base::Error::New("launcher: nil engine"));
  const engines::Runner& engine = *req.engine;
  if (req.iwad_name.empty()) {
    return base::Fail(
        base::Error::New("launcher: IWAD not specified (set --iwad or default_iwad)"));
  }
  if (auto st = profiles::Validate(req.profile); !st) {
    return base::Fail(base::Errorf("launcher: {}", st.error()));
  }
  const std::string id = engine.ID();
  if (auto it = req.profile.engine_overrides.find(id); it != req.profile.engine_overrides.end()) {
    if (auto st = engine.ValidateOverride(it->second.raw); !st) {
      return base::Fail(base::Errorf("launcher: engine_overrides.{}: {}", id, st.error()));
    }
  }

  auto st = state::Load(*fs_, state_file_);
  if (!st) return base::Fail(st.error());
  auto entry = st->engines.find(id);
  if (entry == st->engines.end()) {
    return base::Fail(base::Errorf(
        "launcher: engine {} is not installed (run `wadwick engine install {}`)", id, id));
  }
  const std::string version = req.version.empty() ? entry->second.current : req.version;
  if (version.empty()) {
    return base::Fail(
        base::Errorf("launcher: no version specified and no current pointer for {}", id));
  }
  const state::EngineInstall* install = nullptr;
  if (entry->second.versions) {
    for (const auto& rec : *entry->second.versions) {
      if (rec.version == version) {
        install = &rec;
        break;
      }
    }
  }
  if (install == nullptr || install->path.empty()) {
    return base::Fail(base::Errorf("launcher: {}@{} is not installed", id, version));
  }

  auto iwad = st->FindIWAD(req.iwad_name);
  if (!iwad) {
    return base::Fail(base::Errorf(
        "launcher: IWAD {} not registered (run `wadwick iwad import <path>`)", req.iwad_name));
  }
  std::string iwad_path = base::Join(iwads_dir_, iwad->filename);
  if (!fs_->Stat(iwad_path)) {
    return base::Fail(base::Errorf("launcher: IWAD file missing on disk: {}", iwad_path));
  }

  // The fill-in works on a copy: the caller's request stays as it was.
  profiles::Profile profile = req.profile;
  if (profile.video.resolution.empty() && res_probe_) {
    // A failed probe leaves the resolution to the engine.
    if (auto res = res_probe_(); res && !res->empty()) profile.video.resolution = *res;
  }

  auto configs = engine.RenderConfig(profile);
  if (!configs) return base::Fail(base::Errorf("launcher: render config: {}", configs.error()));

  std::vector<std::string> pwads;
  pwads.reserve(req.pwads.size() + 2);
  std::string quiet_plasma_wad;
  if (synth_ && profile.audio.quiet_plasma) {
    auto qp = synth_(iwad_path, *profile.audio.quiet_plasma);
    if (!qp) return base::Fail(base::Errorf("launcher: quiet-plasma synth: {}", qp.error()));
    if (qp->applied) {
      quiet_plasma_wad = qp->path;
      pwads.push_back(qp->path);
    }
  }
  pwads.insert(pwads.end(), req.pwads.begin(), req.pwads.end());
  // The status bar goes last so that its graphics win over the WADs before it.
  if (!req.status_bar_wad.empty()) pwads.push_back(req.status_bar_wad);

  const engines::InstallRecord record{version, install->path};
  Plan plan;
  plan.iwad_path = iwad_path;
  plan.config_path = engine.ConfigPath(record);
  std::vector<std::string> extra = ComposeWADArgs(pwads, req.dehs, req.extra_args);

  if (const auto* saves = dynamic_cast<const engines::SaveMigrator*>(&engine)) {
    engines::SaveMigrationPlan sp = saves->PlanSaveMigration(
        {install->path, iwad_path, req.pwads, quiet_plasma_wad, req.status_bar_wad});
    plan.save_dir = std::move(sp.save_dir);
    plan.save_migrate_from = std::move(sp.migrate_from);
  }

  engines::LaunchRequest lr;
  lr.engine = id;
  lr.version = version;
  lr.install_dir = install->path;
  lr.iwad_name = req.iwad_name;
  lr.iwad_path = iwad_path;
  lr.profile = std::move(profile);
  lr.pwads = std::move(pwads);
  lr.dehs = req.dehs;
  lr.extra_args = std::move(extra);
  lr.save_dir = plan.save_dir;
  auto args = engine.BuildArgs(lr);
  if (!args) return base::Fail(base::Errorf("launcher: build args: {}", args.error()));

  plan.argv.reserve(args->size() + 1);
  plan.argv.push_back(engine.BinaryPath(record));
  plan.argv.insert(plan.argv.end(), args->begin(), args->end());
  plan.configs = std::move(*configs);
  return plan;
}

base::Result<Plan> Launcher::DryRun(const base::Context&, const Request& req) const {
  return MakePlan(req);
}

}  // namespace wadwick::launcher
