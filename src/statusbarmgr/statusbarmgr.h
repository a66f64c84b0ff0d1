// The presenter's status-bar service: the built-in list joined with the store as rows, the
// download of a listed bar verified against its pinned digest, bars added from a local file or
// an address, removal from the store, and the three layers of defaults in config.toml.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "config/config.h"
#include "download/download.h"
#include "gui/deps.h"
#include "platform/platform.h"
#include "statusbar/statusbar.h"
#include "sys/http.h"

namespace wadwick::statusbarmgr {

class Manager : public gui::StatusBarManager {
 public:
  Manager(platform::Paths paths, std::shared_ptr<base::FileSystem> fs,
          std::shared_ptr<sys::HTTPClient> http, std::shared_ptr<download::Confirmer> confirm,
          std::vector<statusbar::CatalogEntry> catalog);

  // Every listed bar and every file of the store, sorted by name; never fails (a missing store
  // is an empty one). Unfinished downloads and imports are not listed.
  base::Result<std::vector<gui::StatusBarRow>> List() override;
  // Downloads the listed bar `name` into the store, verified against its pin.
  base::Status Get(const base::Context& ctx, const std::string& name) override;
  base::Result<std::string> AddFile(const std::string& source_path) override;
  // Downloads a .wad, .pk3 or .pk7 from an http or https address into the store under the
  // address's file name. A name the built-in list holds is verified against that bar's pin.
  base::Result<std::string> AddURL(const base::Context& ctx, const std::string& address) override;
  // A name that is not stored counts as removed. The defaults naming it (as the store finds
  // names) are cleared after the file is gone, and given back.
  base::Result<gui::StatusBarDefaults> Remove(const std::string& name) override;
  base::Result<gui::StatusBarDefaults> Defaults() override;
  // Each choice is empty (no default at that level), "none" in any case, or a store file name.
  base::Status SetGlobalDefault(const std::string& choice) override;
  base::Status SetIWADDefault(const std::string& iwad, const std::string& choice) override;
  base::Status SetEngineDefault(const std::string& engine_id, const std::string& choice) override;

 private:
  base::Status MutateConfig(const std::function<void(config::Config&)>& change);

  platform::Paths paths_;
  std::shared_ptr<base::FileSystem> fs_;
  std::shared_ptr<sys::HTTPClient> http_;
  std::shared_ptr<download::Confirmer> confirm_;
  std::vector<statusbar::CatalogEntry> catalog_;
};

// The record, filled as given; a null `fs`, `http` or `confirm` stands for the operating
// system's filesystem, the shared HTTP client and a confirmer that agrees at once.
std::shared_ptr<Manager> New(platform::Paths paths, std::shared_ptr<base::FileSystem> fs,
                             std::shared_ptr<sys::HTTPClient> http,
                             std::shared_ptr<download::Confirmer> confirm,
                             std::vector<statusbar::CatalogEntry> catalog);

}  // namespace wadwick::statusbarmgr
