#include "enginemgr/enginemgr.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "base/strfmt.h"
#include "config/config.h"
#include "shared/version/version.h"
#include "state/state.h"

namespace wadwick::enginemgr {

namespace {

bool Newer(const std::string& a, const std::string& b) {
  return shared::version::Compare(a, b) > 0;
}

// "id@version", or the id alone when no version was chosen (the latest release).
std::string Label(const std::string& engine_id, const std::string& version) {
  return version.empty() ? engine_id : engine_id + "@" + version;
}

// The newest of `versions` (not empty); of versions that compare equal the earliest wins.
std::string Newest(const std::vector<std::string>& versions) {
  std::string best = versions.front();
  for (std::size_t i = 1; i < versions.size(); ++i) {
    if (Newer(versions[i], best)) best = versions[i];
  }
  return best;
}

// The failure of a step after the uninstall itself went through, with the installer's note on
// what it left alone.
base::Error RemovedBut(const std::string& note, std::string_view step, const base::Error& err) {
  if (note.empty()) return base::Errorf("enginemgr: {}: {}", step, err);
  return base::Errorf("enginemgr: {}: {} ({})", step, err, note);
}

}  // namespace

Option WithConfirmer(std::shared_ptr<download::Confirmer> confirmer) {
  return [confirmer = std::move(confirmer)](Manager& m) {
    m.inst_ =
        installer::New(m.paths_, {installer::WithFS(m.fs_), installer::WithConfirmer(confirmer)});
  };
}

Option WithRegistry(registry::Registry registry) {
  return [registry = std::move(registry)](Manager& m) { m.registry_ = registry; };
}

std::shared_ptr<Manager> New(const platform::Paths& paths, std::shared_ptr<base::FileSystem> fs,
                             const std::vector<Option>& options) {
  std::shared_ptr<Manager> made(new Manager());
  Manager& m = *made;
  m.paths_ = paths;
  m.fs_ = fs ? std::move(fs) : base::OSFileSystemPtr();
  m.registry_ = registry::Default();
  m.inst_ = installer::New(m.paths_, {installer::WithFS(m.fs_)});
  // The release asset that runs on this system: the Windows build asks for its Windows
  // archives, a Linux build for the Linux ones.
  m.plat_ = platform::HostPlatform();
  for (const Option& o : options) o(m);
  return made;
}

base::Result<std::shared_ptr<engines::Engine>> Manager::Find(const std::string& engine_id) const {
  auto engine = registry_.Get(engine_id);
  if (!engine) {
    return base::Fail(base::Errorf("enginemgr: unknown engine {}", base::Quote(engine_id)));
  }
  return engine;
}

base::Result<std::vector<gui::EngineRow>> Manager::List() {
  auto st = state::Load(*fs_, paths_.StateFile());
  if (!st) return base::Fail(base::Errorf("enginemgr: load state: {}", st.error()));
  std::vector<gui::EngineRow> rows;
  for (const auto& engine : registry_.All()) {
    gui::EngineRow base_row;
    base_row.engine_id = engine->ID();
    base_row.display_name = engine->DisplayName();
    auto entry = st->engines.find(engine->ID());
    if (entry == st->engines.end() || !entry->second.versions || entry->second.versions->empty()) {
      rows.push_back(base_row);
      continue;
    }
    std::vector<state::EngineInstall> versions = *entry->second.versions;
    shared::version::Sort(versions,
                          [](const state::EngineInstall& a, const state::EngineInstall& b) {
                            return Newer(a.version, b.version);
                          });
    for (const auto& v : versions) {
      gui::EngineRow row = base_row;
      row.version = v.version;
      row.path = v.path;
      row.current = v.version == entry->second.current;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

base::Status Manager::Install(const base::Context& ctx, const std::string& engine_id,
                              const std::string& version) {
  auto engine = Find(engine_id);
  if (!engine) return base::Fail(engine.error());
  auto rec = inst_.Install(ctx, **engine, version, plat_);
  if (!rec) {
    return base::Fail(
        base::Errorf("enginemgr: install {}: {}", Label(engine_id, version), rec.error()));
  }
  return {};
}

base::Result<std::string> Manager::Uninstall(const std::string& engine_id,
                                             const std::string& version) {
  auto engine = Find(engine_id);
  if (!engine) return base::Fail(engine.error());
  auto before = state::Load(*fs_, paths_.StateFile());
  if (!before) return base::Fail(base::Errorf("enginemgr: load state: {}", before.error()));
  auto entry = before->engines.find(engine_id);
  const bool was_current =
      entry != before->engines.end() && !version.empty() && entry->second.current == version;

  auto removed = inst_.Uninstall(**engine, version);
  if (!removed) {
    return base::Fail(
        base::Errorf("enginemgr: uninstall {}@{}: {}", engine_id, version, removed.error()));
  }
  // A folder the installer kept is the user's to delete: it is said whatever follows.
  std::string note = std::move(removed->note);
  if (!was_current) return note;

  auto after = state::Load(*fs_, paths_.StateFile());
  if (!after) return base::Fail(RemovedBut(note, "reload state", after.error()));
  std::vector<std::string> left;
  if (auto e = after->engines.find(engine_id); e != after->engines.end() && e->second.versions) {
    for (const auto& rec : *e->second.versions) left.push_back(rec.version);
  }
  if (left.empty()) return note;
  const std::string next = Newest(left);
  if (auto st = inst_.SetCurrent(engine_id, next); !st) {
    return base::Fail(
        RemovedBut(note, fmt::format("repoint current {} -> {}", engine_id, next), st.error()));
  }
  return note;
}

base::Status Manager::SetCurrent(const std::string& engine_id, const std::string& version) {
  if (auto st = inst_.SetCurrent(engine_id, version); !st) {
    return base::Fail(
        base::Errorf("enginemgr: set current {}@{}: {}", engine_id, version, st.error()));
  }
  return {};
}

gui::ReleaseCheck Manager::RefreshReleases(const base::Context& ctx) {
  gui::ReleaseCheck check;
  std::string failures;
  for (const auto& engine : registry_.All()) {
    auto releases = engine->ListReleases(ctx);
    if (!releases) {
      failures += fmt::format("{}{}: {}", failures.empty() ? "" : "; ", engine->ID(),
                              releases.error().Message());
      continue;
    }
    // The release an install without a version would take: tags without a number ("nightly")
    // would otherwise outrank every release and always look like an update.
    if (auto newest = installer::PickRelease(*releases, "")) {
      check.latest[engine->ID()] = newest->version;
    }
  }
  // One plain error naming every engine that failed: the causes differ, so none is wrapped.
  if (!failures.empty()) check.error = base::Error::New("enginemgr: RefreshReleases: " + failures);
  return check;
}

base::Result<std::vector<gui::EngineRelease>> Manager::ListReleases(const base::Context& ctx,
                                                                    const std::string& engine_id) {
  auto engine = Find(engine_id);
  if (!engine) return base::Fail(engine.error());
  auto releases = (*engine)->ListReleases(ctx);
  if (!releases) {
    return base::Fail(base::Errorf("enginemgr: list releases {}: {}", engine_id, releases.error()));
  }
  shared::version::Sort(*releases, [](const engines::Release& a, const engines::Release& b) {
    return Newer(a.version, b.version);
  });
  std::vector<gui::EngineRelease> out;
  out.reserve(releases->size());
  for (const auto& r : *releases) out.push_back({r.version, r.published});
  return out;
}

std::vector<std::string> Manager::Priority() {
  auto cfg = config::Load(*fs_, paths_.ConfigFile());
  if (!cfg) return {};
  return cfg->default_engines;
}

}  // namespace wadwick::enginemgr
