// The DSDA-Doom adapter: its configuration file and HUD definition, command line, releases,
// installation and save folders.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "engines/engines.h"
#include "sys/http.h"

namespace wadwick::engines::dsda {

inline constexpr std::string_view kID = "dsda-doom";
inline constexpr std::string_view kDisplayName = "DSDA-Doom";
#ifdef _WIN32
inline constexpr std::string_view kBinaryName = "dsda-doom.exe";
#else
inline constexpr std::string_view kBinaryName = "dsda-doom";
#endif

// DSDA-Doom before this version stops at start-up on the HUD definition's components.
inline constexpr std::string_view kFirstHUDVersion = "0.26";

// Whether an installed version reads the HUD definition; an empty or unknown version (one that
// does not begin with a digit) counts as new.
bool SupportsHUD(std::string_view version);

struct Settings {
  // The release repository on GitHub.
  std::string release_owner = "kraflab";
  std::string release_repo = "dsda-doom";
  // The GitHub REST interface ("https://api.github.com" when empty); tests point it at a
  // loopback server.
  std::string github_endpoint;
  // Where installs write; the operating system's filesystem when null.
  std::shared_ptr<base::FileSystem> fs;
};

class Engine : public engines::Engine, public engines::SaveMigrator {
 public:
  explicit Engine(std::shared_ptr<sys::HTTPClient> http, Settings settings = {});

  std::string DisplayName() const override { return std::string(kDisplayName); }
  std::string ID() const override { return std::string(kID); }

  base::Result<Asset> AssetFor(const Release& release,
                               const platform::Platform& platform) const override;
  base::Result<InstallRecord> Install(const base::Context& ctx, const Asset& asset,
                                      const std::string& dest_dir) const override;
  base::Result<std::vector<Release>> ListReleases(const base::Context& ctx) const override;

  std::string BinaryPath(const InstallRecord& install) const override;
  base::Result<std::vector<std::string>> BuildArgs(const LaunchRequest& request) const override;
  std::string ConfigPath(const InstallRecord& install) const override;
  base::Result<std::vector<configdiff::Entry>> DiffConfig(std::string_view before,
                                                          std::string_view after) const override;
  base::Result<std::vector<ConfigFile>> RenderConfig(
      const profiles::Profile& profile) const override;
  base::Status ValidateOverride(const std::string& raw) const override;

  SaveMigrationPlan PlanSaveMigration(const SaveDirInputs& inputs) const override;

  // The HUD definition's full path in an installation folder.
  static std::string HUDPath(const std::string& install_dir);

 private:
  base::FileSystem& FS() const;

  std::shared_ptr<sys::HTTPClient> http_;
  Settings settings_;
};

}  // namespace wadwick::engines::dsda
