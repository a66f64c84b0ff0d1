// The presenter's IWAD service over the IWAD store and the Freedoom installer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "download/download.h"
#include "gui/deps.h"
#include "iwads/freedoom/freedoom.h"
#include "iwads/iwads.h"
#include "platform/platform.h"
#include "sys/http.h"

namespace wadwick::shell {

class GuiIWADManager : public gui::IWADManager {
 public:
  // The store over `paths`' IWAD folder and state.json; Freedoom downloads go through `http`
  // after `confirmer` agreed, into the downloads folder. `freedoom` says where its releases are
  // listed (tests point it at a loopback server).
  GuiIWADManager(const platform::Paths& paths, std::shared_ptr<base::FileSystem> fs,
                 std::shared_ptr<sys::HTTPClient> http,
                 std::shared_ptr<download::Confirmer> confirmer,
                 iwads::freedoom::Options freedoom = {});

  // The registrations in their stored order, each marked when its file is seen missing
  // (iwads::MissingFiles). Import, Remove and InstallFreedoom fail with
  // platform::ErrNotSetUp, registering nothing, while config.toml is missing: after a reset
  // (perhaps in another window) a registration would start a state.json nobody set up.
  base::Result<std::vector<gui::IWADRow>> List() override;
  // The name the file was registered under.
  base::Result<std::string> Import(const std::string& source_path) override;
  base::Status Remove(const std::string& name) override;
  // The names of the installed IWADs, FREEDOOM1 before FREEDOOM2.
  base::Result<std::vector<std::string>> InstallFreedoom(const base::Context& ctx) override;

 private:
  std::shared_ptr<base::FileSystem> fs_;
  std::string config_file_;
  iwads::Manager store_;
  std::shared_ptr<sys::HTTPClient> http_;
  std::shared_ptr<download::Confirmer> confirmer_;
  std::string downloads_dir_;
  iwads::freedoom::Options freedoom_;
};

// The program's adapter: a client of its own with no whole-request time-out, so only the
// request's context stops a download.
std::shared_ptr<GuiIWADManager> NewGUIIWADManager(const platform::Paths& paths,
                                                  std::shared_ptr<base::FileSystem> fs,
                                                  std::shared_ptr<download::Confirmer> confirmer);

}  // namespace wadwick::shell
