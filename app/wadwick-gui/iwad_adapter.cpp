/*
 * Adapts the IWAD store and the Freedoom installer to the presenter's IWAD service. The
 * constructor builds the store over the IWAD folder and state file and keeps the config file's
 * path. Each call that changes something (Import, Remove, InstallFreedoom) first asks
 * platform::RequireSetUp and hands back its error before touching the store. List turns the
 * store's entries into rows, joining each file name to the IWAD folder and marking the rows that
 * the missing-file check reports. Store and installer failures pass through unchanged.
 */
#include "iwad_adapter.h"

#include <algorithm>

#include "base/path.h"
#include "sys/curl_client.h"

namespace wadwick::shell {

// fs_ copies the pointer before store_'s initializer moves `fs` away. This works only because fs_
// is declared before store_; with the members reordered, fs_ would receive a moved-from, null
// pointer.
GuiIWADManager::GuiIWADManager(const platform::Paths& paths, std::shared_ptr<base::FileSystem> fs,
                               std::shared_ptr<sys::HTTPClient> http,
                               std::shared_ptr<download::Confirmer> confirmer,
                               iwads::freedoom::Options freedoom)
    : fs_(fs),
      config_file_(paths.ConfigFile()),
      store_(iwads::New(std::move(fs), paths.IWADsDir(), paths.StateFile())),
      http_(std::move(http)),
      confirmer_(std::move(confirmer)),
      downloads_dir_(paths.DownloadsDir()),
      freedoom_(std::move(freedoom)) {}

base::Result<std::vector<gui::IWADRow>> GuiIWADManager::List() {
  auto entries = store_.List();
  if (!entries) return base::Fail(entries.error());
  // A look at each file, as the library's read makes it: the IWADs whose file is gone are
  // marked where they are listed.
  const std::vector<iwads::MissingFile> missing =
      iwads::MissingFiles(*fs_, store_.iwads_dir(), *entries);
  std::vector<gui::IWADRow> rows;
  for (const auto& e : *entries) {
    gui::IWADRow row;
    row.name = e.name;
    row.filename = e.filename;
    // Only a file name that passes IsSafePathElement gets a path, for example "doom2.wad" becomes
    // iwads_dir/doom2.wad. Otherwise path stays empty, and the check below then never marks that
    // row missing.
    if (base::IsSafePathElement(e.filename)) row.path = base::Join(store_.iwads_dir(), e.filename);
    // Each row is matched against the missing list by its full joined path, not by its name.
    row.missing = std::any_of(missing.begin(), missing.end(), [&](const iwads::MissingFile& m) {
      return !row.path.empty() && m.path == row.path;
    });
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::string> GuiIWADManager::Import(const std::string& source_path) {
  if (auto st = platform::RequireSetUp(*fs_, config_file_); !st) return base::Fail(st.error());
  auto entry = store_.Import(source_path);
  if (!entry) return base::Fail(entry.error());
  return entry->name;
}

base::Status GuiIWADManager::Remove(const std::string& name) {
  if (auto st = platform::RequireSetUp(*fs_, config_file_); !st) return st;
  return store_.Remove(name);
}

base::Result<std::vector<std::string>> GuiIWADManager::InstallFreedoom(const base::Context& ctx) {
  if (auto st = platform::RequireSetUp(*fs_, config_file_); !st) return base::Fail(st.error());
  auto entries =
      iwads::freedoom::Install(ctx, *http_, *confirmer_, store_, downloads_dir_, freedoom_);
  if (!entries) return base::Fail(entries.error());
  std::vector<std::string> names;
  // Names keep the installer's order, which the header gives as FREEDOOM1 before FREEDOOM2.
  for (const auto& e : *entries) names.push_back(e.name);
  return names;
}

std::shared_ptr<GuiIWADManager> NewGUIIWADManager(const platform::Paths& paths,
                                                  std::shared_ptr<base::FileSystem> fs,
                                                  std::shared_ptr<download::Confirmer> confirmer) {
  // The Freedoom options are left at their defaults here; only tests pass their own.
  return std::make_shared<GuiIWADManager>(paths, std::move(fs), sys::NewCurlClient(),
                                          std::move(confirmer));
}

}  // namespace wadwick::shell
