// The presenter's engine service: installed engine versions as rows, installs, uninstalls and
// the choice of the current version through the engine installer, the newest published version
// of every engine, and the user's engine priority from config.toml.
//
// The manager keeps nothing between calls: every operation reads state.json or config.toml
// afresh, and every change of state.json goes through the installer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "download/download.h"
#include "gui/deps.h"
#include "installer/installer.h"
#include "platform/platform.h"
#include "registry/registry.h"

namespace wadwick::enginemgr {

class Manager;
// Adjusts a Manager inside New.
using Option = std::function<void(Manager&)>;

// Every engine download is first put to `confirmer`.
Option WithConfirmer(std::shared_ptr<download::Confirmer> confirmer);
// Replaces the default registry (tests point the engines' release listings elsewhere).
Option WithRegistry(registry::Registry registry);

class Manager : public gui::EngineManager {
 public:
  // Rows of the registry's engines in ascending order of id: one per installed version, newest
  // first, or one without a version for an engine with nothing installed.
  base::Result<std::vector<gui::EngineRow>> List() override;
  // An empty version installs the newest release. The id is looked up without regard to case.
  base::Status Install(const base::Context& ctx, const std::string& engine_id,
                       const std::string& version) override;
  // Removing the current version makes the newest remaining one current. Gives the
  // installer's note on a recorded folder it did not delete (one outside the engine's folder);
  // empty when everything went.
  base::Result<std::string> Uninstall(const std::string& engine_id,
                                      const std::string& version) override;
  base::Status SetCurrent(const std::string& engine_id, const std::string& version) override;
  // Asks every engine's listing in turn; a failing one does not stop the others, and `error`
  // then names each that failed.
  gui::ReleaseCheck RefreshReleases(const base::Context& ctx) override;
  // Newest first.
  base::Result<std::vector<gui::EngineRelease>> ListReleases(const base::Context& ctx,
                                                             const std::string& engine_id) override;
  // default_engines as stored; empty when config.toml cannot be read.
  std::vector<std::string> Priority() override;

 private:
  friend std::shared_ptr<Manager> New(const platform::Paths& paths,
                                      std::shared_ptr<base::FileSystem> fs,
                                      const std::vector<Option>& options);
  friend Option WithConfirmer(std::shared_ptr<download::Confirmer> confirmer);
  friend Option WithRegistry(registry::Registry registry);

  Manager() = default;

  base::Result<std::shared_ptr<engines::Engine>> Find(const std::string& engine_id) const;

  platform::Paths paths_;
  std::shared_ptr<base::FileSystem> fs_;
  registry::Registry registry_;
  installer::Installer inst_ = installer::New(platform::Paths{});
  platform::Platform plat_;
};

// The default registry, an installer over `paths` and `fs` that agrees to every download, the
// download target of this build, then each option in the order given.
std::shared_ptr<Manager> New(const platform::Paths& paths, std::shared_ptr<base::FileSystem> fs,
                             const std::vector<Option>& options = {});

}  // namespace wadwick::enginemgr
