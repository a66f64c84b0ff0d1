#include "statusbarmgr/statusbarmgr.h"

#include <map>

#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "fsutil/fsutil.h"
#include "sys/curl_client.h"

namespace wadwick::statusbarmgr {

namespace {

base::Error BadName(const std::string& name) {
  return base::Errorf("statusbarmgr: bad name {}", base::Quote(name));
}

base::Status CheckChoice(const std::string& choice) {
  if (!statusbar::IsValidChoice(choice)) return base::Fail(BadName(choice));
  return {};
}

// The last element of a URL path, "/" and "\" both counting as separators.
std::string LastElement(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

Manager::Manager(platform::Paths paths, std::shared_ptr<base::FileSystem> fs,
                 std::shared_ptr<sys::HTTPClient> http,
                 std::shared_ptr<download::Confirmer> confirm,
                 std::vector<statusbar::CatalogEntry> catalog)
    : paths_(std::move(paths)),
      fs_(fs ? std::move(fs) : base::OSFileSystemPtr()),
      http_(http ? std::move(http) : sys::DefaultHTTPClient()),
      confirm_(confirm ? std::move(confirm) : std::make_shared<download::AutoApprove>()),
      catalog_(std::move(catalog)) {}

std::shared_ptr<Manager> New(platform::Paths paths, std::shared_ptr<base::FileSystem> fs,
                             std::shared_ptr<sys::HTTPClient> http,
                             std::shared_ptr<download::Confirmer> confirm,
                             std::vector<statusbar::CatalogEntry> catalog) {
  return std::make_shared<Manager>(std::move(paths), std::move(fs), std::move(http),
                                   std::move(confirm), std::move(catalog));
}

base::Result<std::vector<gui::StatusBarRow>> Manager::List() {
  // Keyed as the file system tells names apart: on Windows a stored "Wide.wad" is the file of
  // the built-in "wide.wad".
  std::map<std::string, gui::StatusBarRow> rows;
  for (const auto& e : catalog_) {
    gui::StatusBarRow row;
    row.name = e.name;
    row.title = e.title;
    row.iwad = e.iwad;
    row.curated = true;
    rows[base::FileNameKey(e.name)] = row;
  }
  // A store that cannot be listed (not made yet) holds nothing.
  if (auto entries = fs_->ReadDir(paths_.StatusBarsDir())) {
    for (const auto& entry : *entries) {
      if (entry.is_dir || fsutil::IsTempName(entry.name)) continue;
      const std::string key = base::FileNameKey(entry.name);
      auto it = rows.find(key);
      if (it != rows.end()) {
        it->second.in_store = true;
        continue;
      }
      gui::StatusBarRow row;
      row.name = entry.name;
      row.title = entry.name;
      row.in_store = true;
      rows[key] = row;
    }
  }
  std::vector<gui::StatusBarRow> out;
  out.reserve(rows.size());
  for (auto& [name, row] : rows) out.push_back(std::move(row));
  return out;
}

base::Status Manager::Get(const base::Context& ctx, const std::string& name) {
  if (!statusbar::IsBareFileName(name)) return base::Fail(BadName(name));
  const statusbar::CatalogEntry* entry = nullptr;
  for (const auto& e : catalog_) {
    if (e.name == name) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) {
    return base::Fail(
        base::Errorf("statusbarmgr: {} is not a curated status bar", base::Quote(name)));
  }
  if (auto ok = confirm_->Confirm(ctx, entry->url, "status bar " + name, entry->size_hint); !ok) {
    return ok;
  }
  return download::FetchVerified(ctx, *http_, *fs_, entry->url, entry->sha256,
                                 paths_.StatusBarFile(name));
}

base::Result<std::string> Manager::AddFile(const std::string& source_path) {
  return statusbar::ImportFile(*fs_, paths_, source_path);
}

base::Result<std::string> Manager::AddURL(const base::Context& ctx, const std::string& address) {
  auto parts = sys::ParseURL(address);
  if (!parts) return base::Fail(base::Errorf("statusbarmgr: bad url: {}", parts.error()));
  if ((parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) {
    return base::Fail(
        base::Errorf("statusbarmgr: status bar URL must be an http or https address, got {}",
                     base::Quote(address)));
  }
  const std::string name = LastElement(parts->path);
  const std::string ext = base::ToLower(base::Ext(name));
  if (ext != ".wad" && ext != ".pk3" && ext != ".pk7") {
    return base::Fail(
        base::Errorf("status bar URL must end in .wad/.pk3/.pk7, got {}", base::Quote(name)));
  }
  // The decoded path may still hold what no file name may (":", a control character).
  if (!statusbar::IsBareFileName(name)) return base::Fail(BadName(name));
  // A bar of the built-in list keeps its pinned contents: an address that serves anything
  // else under its name is refused rather than stored in its place. Case is ignored, since on
  // Windows the two names would be one file.
  std::string pin;
  for (const auto& e : catalog_) {
    if (base::EqualFold(e.name, name)) {
      pin = e.sha256;
      break;
    }
  }
  if (auto ok = confirm_->Confirm(ctx, address, "status bar " + name, 0); !ok) {
    return base::Fail(ok.error());
  }
  if (auto st =
          download::FetchVerified(ctx, *http_, *fs_, address, pin, paths_.StatusBarFile(name));
      !st) {
    return base::Fail(st.error());
  }
  return name;
}

base::Result<gui::StatusBarDefaults> Manager::Remove(const std::string& name) {
  if (!statusbar::IsBareFileName(name)) return base::Fail(BadName(name));
  auto st = fs_->Remove(paths_.StatusBarFile(name));
  if (!st && !base::IsNotExist(st.error())) return base::Fail(st.error());
  // A default naming a bar that is gone would load nothing, without a word: it goes with the
  // bar. The file goes first: a removal cut short between the two leaves a default that shows
  // as missing, never a default the user was told is cleared while its bar stays. Without any
  // such default config.toml is not written (nor made, before the first run).
  auto naming = [&](const config::Config& c) {
    return gui::DefaultsNaming({c.statusbar_default, c.status_bar_by_iwad, c.status_bar_by_engine},
                               name);
  };
  auto cfg = config::Load(*fs_, paths_.ConfigFile());
  if (cfg && naming(*cfg) == gui::StatusBarDefaults{}) return gui::StatusBarDefaults{};
  gui::StatusBarDefaults cleared;
  auto saved = config::Update(*fs_, paths_.ConfigFile(), [&](config::Config& c) -> base::Status {
    cleared = naming(c);
    if (!cleared.global.empty()) c.statusbar_default.clear();
    for (const auto& [iwad, choice] : cleared.by_iwad) c.status_bar_by_iwad.erase(iwad);
    for (const auto& [id, choice] : cleared.by_engine) c.status_bar_by_engine.erase(id);
    return {};
  });
  if (!saved) {
    return base::Fail(base::Errorf(
        "statusbarmgr: removed {}, but the defaults naming it could not be cleared: {}", name,
        saved.error()));
  }
  return cleared;
}

base::Result<gui::StatusBarDefaults> Manager::Defaults() {
  auto cfg = config::Load(*fs_, paths_.ConfigFile());
  if (!cfg) return base::Fail(cfg.error());
  return gui::StatusBarDefaults{cfg->statusbar_default, cfg->status_bar_by_iwad,
                                cfg->status_bar_by_engine};
}

base::Status Manager::MutateConfig(const std::function<void(config::Config&)>& change) {
  auto saved = config::Update(*fs_, paths_.ConfigFile(), [&](config::Config& c) -> base::Status {
    change(c);
    return {};
  });
  if (!saved) return base::Fail(saved.error());
  return {};
}

base::Status Manager::SetGlobalDefault(const std::string& choice) {
  if (auto st = CheckChoice(choice); !st) return st;
  return MutateConfig([&](config::Config& c) { c.statusbar_default = choice; });
}

base::Status Manager::SetIWADDefault(const std::string& iwad, const std::string& choice) {
  if (auto st = CheckChoice(choice); !st) return st;
  return MutateConfig([&](config::Config& c) { c.SetStatusBarForIWAD(iwad, choice); });
}

base::Status Manager::SetEngineDefault(const std::string& engine_id, const std::string& choice) {
  if (auto st = CheckChoice(choice); !st) return st;
  return MutateConfig([&](config::Config& c) { c.SetStatusBarForEngine(engine_id, choice); });
}

}  // namespace wadwick::statusbarmgr
