#include "engines/dsda/dsda.h"

#include <utility>

#include "base/path.h"
#include "engines/dsda/assets.h"
#include "engines/dsda/config.h"
#include "engines/dsda/render.h"
#include "engines/dsda/saves.h"
#include "shared/version/version.h"

namespace wadwick::engines::dsda {

bool SupportsHUD(std::string_view version) {
  if (version.empty() || version.front() < '0' || version.front() > '9') return true;
  return shared::version::Compare(version, kFirstHUDVersion) >= 0;
}

Engine::Engine(std::shared_ptr<sys::HTTPClient> http, Settings settings)
    : http_(std::move(http)), settings_(std::move(settings)) {}

base::FileSystem& Engine::FS() const { return settings_.fs ? *settings_.fs : base::OSFileSystem(); }

std::string Engine::HUDPath(const std::string& install_dir) {
  return base::Join(install_dir, kHUDFileName);
}

std::string Engine::BinaryPath(const InstallRecord& install) const {
  return base::Join(install.dir, kBinaryName);
}

std::string Engine::ConfigPath(const InstallRecord& install) const {
  return base::Join(install.dir, kConfigFileName);
}

base::Result<std::vector<std::string>> Engine::BuildArgs(const LaunchRequest& request) const {
  std::vector<std::string> args = {"-iwad", request.iwad_path};
  if (!request.install_dir.empty()) {
    args.insert(args.end(), {"-config", base::Join(request.install_dir, kConfigFileName)});
    if (!request.profile.hud.stat_totals.empty() && SupportsHUD(request.version)) {
      args.insert(args.end(), {"-hud", HUDPath(request.install_dir)});
    }
  }
  if (!request.save_dir.empty()) args.insert(args.end(), {"-save", request.save_dir});
  args.insert(args.end(), request.extra_args.begin(), request.extra_args.end());
  return args;
}

base::Result<std::vector<ConfigFile>> Engine::RenderConfig(const profiles::Profile& profile) const {
  std::vector<ConfigFile> files = {{std::string(kConfigFileName), RenderConfigText(profile)}};
  // Written whatever the engine's version, which rendering is not told; an older engine is
  // simply not pointed at it (see BuildArgs), and the file on its own does nothing.
  if (!profile.hud.stat_totals.empty()) {
    files.push_back({std::string(kHUDFileName), RenderHUDLump(profile.hud.stat_totals)});
  }
  return files;
}

base::Result<std::vector<configdiff::Entry>> Engine::DiffConfig(std::string_view before,
                                                                std::string_view after) const {
  return dsda::DiffConfig(before, after);
}

base::Status Engine::ValidateOverride(const std::string& raw) const {
  return dsda::ValidateOverride(raw);
}

base::Result<Asset> Engine::AssetFor(const Release& release,
                                     const platform::Platform& platform) const {
  const auto& sets = AssetTokenSets(platform.os, platform.arch);
  if (sets.empty()) {
    return base::Fail(
        base::Errorf("dsda: no asset selector for {}/{}", platform.os, platform.arch));
  }
  std::vector<std::string> names;
  names.reserve(release.assets.size());
  for (const auto& a : release.assets) names.push_back(a.name);
  int i = PickAsset(sets, names);
  if (i < 0) {
    return base::Fail(base::Errorf("dsda: no asset for {}/{} in release {}", platform.os,
                                   platform.arch, release.version));
  }
  return release.assets[static_cast<std::size_t>(i)];
}

SaveMigrationPlan Engine::PlanSaveMigration(const SaveDirInputs& in) const {
  std::string root = base::Join(in.install_dir, kDataDirName);
  SaveMigrationPlan plan;
  plan.save_dir = SaveDir(root, in.iwad_path, in.gameplay_pwads);
  plan.migrate_from = LegacySaveDirs(root, in.iwad_path, in.gameplay_pwads, in.quiet_plasma_wad,
                                     in.status_bar_wad, plan.save_dir);
  return plan;
}

}  // namespace wadwick::engines::dsda
