#include "installer/installer.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/path.h"
#include "base/strfmt.h"
#include "shared/version/version.h"
#include "state/state.h"

namespace wadwick::installer {

Option WithFS(std::shared_ptr<base::FileSystem> fs) {
  return [fs = std::move(fs)](Installer& i) { i.fs_ = fs; };
}

Option WithConfirmer(std::shared_ptr<download::Confirmer> confirmer) {
  return [c = std::move(confirmer)](Installer& i) { i.confirm_ = c; };
}

Option WithClock(Clock now) {
  return [now = std::move(now)](Installer& i) { i.now_ = now; };
}

Installer New(std::shared_ptr<const Layout> layout, const std::vector<Option>& options) {
  Installer i;
  i.layout_ = std::move(layout);
  i.fs_ = base::OSFileSystemPtr();
  i.now_ = [] { return std::chrono::system_clock::now(); };
  i.confirm_ = std::make_shared<download::AutoApprove>();
  for (const Option& o : options) o(i);
  return i;
}

Installer New(const platform::Paths& paths, const std::vector<Option>& options) {
  return New(std::make_shared<PathsLayout>(paths), options);
}

std::string FormatRFC3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", int(ymd.year()),
                     unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

base::Result<engines::Release> PickRelease(const std::vector<engines::Release>& releases,
                                           const std::string& version) {
  if (releases.empty()) return base::Fail(base::Error::New("installer: no releases available"));
  if (version.empty()) {
    // A tag without a number ("nightly", "windows_dependencies") keeps its whole text as its
    // version, and letters sort after digits, so it would outrank every real release.
    std::vector<engines::Release> numbered;
    for (const auto& r : releases) {
      if (!r.version.empty() && r.version[0] >= '0' && r.version[0] <= '9') numbered.push_back(r);
    }
    if (numbered.empty()) {
      return base::Fail(base::Error::New("installer: no release with a version number available"));
    }
    shared::version::Sort(numbered, [](const engines::Release& a, const engines::Release& b) {
      return shared::version::Compare(a.version, b.version) > 0;
    });
    return numbered.front();
  }
  for (const auto& r : releases) {
    if (r.version == version) return r;
  }
  return base::Fail(base::Errorf("installer: version {} not found", version));
}

namespace {

// Whether the recorded installation is still usable: its executable exists (its folder, for an
// adapter that cannot name its executable).
base::Result<bool> InstallPresent(base::FileSystem& fs, const engines::Installer& engine,
                                  const state::EngineInstall& rec) {
  std::string probe = rec.path;
  if (const auto* runner = dynamic_cast<const engines::Runner*>(&engine)) {
    probe = runner->BinaryPath({rec.version, rec.path});
  }
  auto present = base::Exists(fs, probe);
  if (!present) return base::Fail(base::Errorf("installer: check {}: {}", probe, present.error()));
  return *present;
}

}  // namespace

base::Result<engines::InstallRecord> Installer::Install(const base::Context& ctx,
                                                        const engines::Installer& engine,
                                                        const std::string& version,
                                                        const platform::Platform& platform) const {
  const std::string id = engine.ID();
  auto releases = engine.ListReleases(ctx);
  if (!releases) {
    return base::Fail(base::Errorf("installer: list releases: {}", releases.error()));
  }
  auto release = PickRelease(*releases, version);
  if (!release) return base::Fail(release.error());
  // The version comes from the listing and becomes a folder name.
  if (!base::IsSafePathElement(release->version)) {
    return base::Fail(base::Errorf("installer: release version {} cannot name a folder",
                                   base::Quote(release->version)));
  }

  const std::string state_file = layout_->StateFile();
  auto st = state::Load(*fs_, state_file);
  if (!st) return base::Fail(st.error());
  if (auto entry = st->engines.find(id); entry != st->engines.end() && entry->second.versions) {
    for (const auto& rec : *entry->second.versions) {
      if (rec.version != release->version) continue;
      // A record whose executable has gone is installed again, so that reinstalling repairs it.
      auto present = InstallPresent(*fs_, engine, rec);
      if (!present) return base::Fail(present.error());
      if (*present) return engines::InstallRecord{rec.version, rec.path};
      break;
    }
  }

  auto asset = engine.AssetFor(*release, platform);
  if (!asset) return base::Fail(asset.error());
  if (auto ok = confirm_->Confirm(ctx, asset->url, id + " " + release->version, asset->size); !ok) {
    return base::Fail(ok.error());
  }

  const std::string dir = layout_->EngineVersionDir(id, release->version);
  auto installed = engine.Install(ctx, *asset, dir);
  if (!installed) return base::Fail(installed.error());

  engines::InstallRecord rec{installed->version.empty() ? release->version : installed->version,
                             installed->dir.empty() ? dir : installed->dir};
  state::EngineInstall entry{rec.version, FormatRFC3339(now_()), rec.dir};
  auto saved = state::Update(*fs_, state_file, [&](state::State& s) -> base::Status {
    s.AddInstall(id, entry);
    if (s.engines[id].current.empty()) s.engines[id].current = rec.version;
    return {};
  });
  if (!saved) return base::Fail(saved.error());
  return rec;
}

namespace {

// What stays in an installation folder when its engine version is removed: the player's saved
// games (DSDA-Doom's data folder, GZDoom's portable save folder) and the one-time backups of
// the configuration files as they were before this program first wrote them.
bool Kept(const base::DirEntry& e) {
  constexpr std::string_view kBackupSuffix = ".wadwick-backup";
  if (e.name == "dsda_doom_data" || e.name == "Save") return true;
  return e.name.size() > kBackupSuffix.size() && e.name.ends_with(kBackupSuffix);
}

// Removes everything in `dir` but the kept entries, and the folder itself when nothing is kept.
base::Status ClearInstallFolder(base::FileSystem& fs, const std::string& dir) {
  auto entries = fs.ReadDir(dir);
  if (!entries) {
    if (base::IsNotExist(entries.error())) return {};
    return base::Fail(entries.error());
  }
  bool kept = false;
  for (const auto& e : *entries) {
    if (Kept(e)) {
      kept = true;
      continue;
    }
    if (auto st = fs.RemoveAll(base::Join(dir, e.name)); !st) return st;
  }
  if (kept) return {};
  return fs.Remove(dir);
}

}  // namespace

base::Result<UninstallResult> Installer::Uninstall(const engines::Identity& engine,
                                                   const std::string& version) const {
  const std::string id = engine.ID();
  if (version.empty()) {
    return base::Fail(base::Errorf("installer: uninstall {}: no version given", id));
  }
  if (!base::IsSafePathElement(version)) {
    return base::Fail(base::Errorf("installer: uninstall {}: version {} cannot name a folder", id,
                                   base::Quote(version)));
  }
  const std::string engine_dir = layout_->EngineDir(id);
  UninstallResult result;
  auto saved = state::Update(*fs_, layout_->StateFile(), [&](state::State& s) -> base::Status {
    result = {};  // the change may run again
    auto entry = s.engines.find(id);
    if (entry == s.engines.end()) return {};
    std::vector<std::string> dirs;
    if (entry->second.versions) {
      for (const auto& rec : *entry->second.versions) {
        if (rec.version != version) continue;
        // The folder comes from state.json: delete it only where this program installs. The
        // record goes anyway, or the user could never remove the row.
        if (base::IsStrictlyBelow(engine_dir, rec.path)) {
          dirs.push_back(rec.path);
        } else {
          result.left_in_place.push_back(rec.path);
        }
      }
    }
    for (const auto& dir : dirs) {
      if (auto st = ClearInstallFolder(*fs_, dir); !st) return st;
    }
    s.RemoveInstall(id, version);
    return {};
  });
  if (!saved) return base::Fail(saved.error());
  for (const auto& dir : result.left_in_place) {
    result.note += result.note.empty() ? fmt::format("{}@{}: record removed; ", id, version) : "; ";
    result.note +=
        fmt::format("{} was not deleted: not inside {}", base::QuotePath(dir), engine_dir);
  }
  return result;
}

base::Status Installer::SetCurrent(const std::string& engine_id, const std::string& version) const {
  auto saved = state::Update(*fs_, layout_->StateFile(), [&](state::State& s) -> base::Status {
    auto entry = s.engines.find(engine_id);
    bool installed = false;
    if (entry != s.engines.end() && entry->second.versions) {
      installed = std::any_of(entry->second.versions->begin(), entry->second.versions->end(),
                              [&](const state::EngineInstall& r) { return r.version == version; });
    }
    if (!installed) {
      return base::Fail(
          base::Errorf("installer.SetCurrent: {}@{} is not installed", engine_id, version));
    }
    entry->second.current = version;
    return {};
  });
  if (!saved) return base::Fail(saved.error());
  return {};
}

}  // namespace wadwick::installer
