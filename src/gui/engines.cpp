// The engine selector's choices, the Engines dialog and the engine a WAD requires.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "gui/internal.h"
#include "gui/presenter.h"
#include "shared/version/version.h"

namespace wadwick::gui {

// The choices always begin with the ("", "Default") entry. A null manager, a failing List, or no
// row that carries a version gives that entry alone. Otherwise there is one choice per installed
// engine id. Ids named in Priority come first, in priority order, and the rest follow
// alphabetically. For installed a, b and c with priority {c, a}, the result is Default, c, a, b.
std::vector<EngineChoice> ComputeEngineChoices(EngineManager* mgr) {
  std::vector<EngineChoice> out{{"", "Default"}};
  if (mgr == nullptr) return out;
  auto rows = mgr->List();
  if (!rows) return out;
  std::map<std::string, std::string> display;  // installed engine id -> its first row's label
  for (const EngineRow& row : *rows) {
    // Rows without a version stand for engines with nothing installed and are skipped. emplace
    // keeps the label of the first row seen for each id.
    if (!row.version.empty()) display.emplace(row.engine_id, row.display_name);
  }
  if (display.empty()) return out;

  std::map<std::string, std::size_t> rank;  // a repeated item keeps its last position
  const std::vector<std::string> priority = mgr->Priority();
  for (std::size_t i = 0; i < priority.size(); ++i) rank[priority[i]] = i;

  std::vector<std::string> ids;
  for (const auto& [id, label] : display) ids.push_back(id);
  // ids arrive sorted from the map. Ranked ids go before unranked ones and are ordered by rank;
  // unranked ids stay in name order.
  std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
    auto ra = rank.find(a), rb = rank.find(b);
    const bool has_a = ra != rank.end(), has_b = rb != rank.end();
    if (has_a && has_b) return ra->second < rb->second;
    if (has_a != has_b) return has_a;
    return a < b;
  });
  for (const std::string& id : ids) out.push_back({id, display[id]});
  return out;
}

}  // namespace wadwick::gui

// ---- The Engines dialog ----

namespace wadwick::gui {

using internal::Missing;
using internal::StatusOf;

// Keeps the rows from the last emitted snapshot and replaces only the status and error text, so a
// progress or failure message does not empty the list.
EngineSnapshot Presenter::EngineRowsOnly(std::string status, std::string error) const {
  return {engine_snap_.Get().engines, std::move(status), std::move(error)};
}

void Presenter::EmitEngineResult(std::string status) {
  // The change itself succeeded, so a failing list only shows beside its success text.
  auto rows = deps_.engines->List();
  EngineSnapshot snap;
  snap.status = std::move(status);
  if (rows) {
    snap.engines = std::move(*rows);
  } else {
    snap.error = rows.error().Message();
  }
  engine_snap_.Emit(std::move(snap));
}

// On failure, the error goes through Settle; the dialog is shown that error beside the old rows,
// and the same error is returned. On success, the rows are listed again with the success text.
base::Status Presenter::EngineChange(base::Status st, std::string success) {
  if (!st) {
    base::Error shown = Settle(st.error());
    engine_snap_.Emit(EngineRowsOnly("", shown.Message()));
    return base::Fail(std::move(shown));
  }
  EmitEngineResult(std::move(success));
  return {};
}

// The first snapshot comes from a fresh List, or names the missing manager or the listing error.
// The subscriber receives it through engine_snap_.Open, and whatever Open returns is passed back.
std::function<void()> Presenter::OpenEnginesDialog(std::function<void(EngineSnapshot)> subscriber) {
  EngineSnapshot snap;
  if (!deps_.engines) {
    snap.error = Missing("EngineManager").Message();
  } else if (auto rows = deps_.engines->List()) {
    snap.engines = std::move(*rows);
  } else {
    snap.error = rows.error().Message();
  }
  return engine_snap_.Open(std::move(subscriber), std::move(snap));
}

base::Status Presenter::InstallEngine(const base::Context& ctx, const std::string& engine_id,
                                      const std::string& version) {
  // Without a manager nothing is emitted; a failed set-up check is emitted through EngineChange so
  // that the dialog shows it.
  if (!deps_.engines) return base::Fail(Missing("EngineManager"));
  if (auto st = RequireSetUp(); !st) return EngineChange(st, "");
  const std::string label = version.empty() ? engine_id : engine_id + "@" + version;
  // The progress text is emitted before Install, which is the step that can take long.
  engine_snap_.Emit(EngineRowsOnly("Installing " + label + "…"));
  return EngineChange(deps_.engines->Install(ctx, engine_id, version), "Installed " + label);
}

base::Status Presenter::UninstallEngine(const std::string& engine_id, const std::string& version) {
  if (!deps_.engines) return base::Fail(Missing("EngineManager"));
  auto note = deps_.engines->Uninstall(engine_id, version);
  // A folder the installer kept (one outside the engines folder) is the user's to delete.
  std::string done = "Uninstalled " + engine_id + "@" + version;
  // Text the uninstall left for the user follows the success message after an em dash. A failed
  // Uninstall reaches EngineChange as an error through StatusOf.
  if (note && !note->empty()) done += " \u2014 " + *note;
  return EngineChange(StatusOf(note), std::move(done));
}

base::Status Presenter::SetCurrentEngine(const std::string& engine_id, const std::string& version) {
  if (!deps_.engines) return base::Fail(Missing("EngineManager"));
  return EngineChange(deps_.engines->SetCurrent(engine_id, version),
                      engine_id + " Current → " + version);
}

base::Result<std::vector<EngineRelease>> Presenter::ListEngineReleases(
    const base::Context& ctx, const std::string& engine_id) {
  if (!deps_.engines) return base::Fail(Missing("EngineManager"));
  return deps_.engines->ListReleases(ctx, engine_id);
}

void Presenter::RefreshEngineReleases(const base::Context& ctx) {
  if (!deps_.engines) {
    engine_snap_.Emit(EngineRowsOnly("", Missing("EngineManager").Message()));
    return;
  }
  // The progress text is emitted before RefreshReleases, because the check can be slow.
  engine_snap_.Emit(EngineRowsOnly("Checking upstream…"));
  const ReleaseCheck check = deps_.engines->RefreshReleases(ctx);
  auto rows = deps_.engines->List();
  EngineSnapshot snap;
  if (rows) {
    snap.engines = std::move(*rows);
    for (EngineRow& row : snap.engines) {
      auto it = check.latest.find(row.engine_id);
      // Rows of engines the check learned nothing about keep their own latest_upstream and
      // update_available values.
      if (it == check.latest.end()) continue;
      row.latest_upstream = it->second;
      // A row without a version has nothing to update.
      row.update_available =
          !row.version.empty() && shared::version::Compare(it->second, row.version) > 0;
    }
  }
  // A failed release check takes precedence over a failed listing. The success text appears only
  // when both worked, and partial results stay in the rows either way.
  if (check.error) {
    snap.error = check.error.Message();
  } else if (!rows) {
    snap.error = rows.error().Message();
  } else {
    snap.status = "Upstream check complete";
  }
  engine_snap_.Emit(std::move(snap));
}

RequiredEngine Presenter::RequiredEngineFor(const std::string& input) {
  // A default result, not cataloged, is given when the catalog or engine manager is absent or the
  // WAD cannot be read. A WAD whose file names no engine is cataloged but has an empty id.
  if (!deps_.catalog || !deps_.engines) return {};
  auto md = deps_.catalog->Get(input);
  if (!md) return {};
  RequiredEngine out;
  out.cataloged = true;
  if (md->launch.engine.empty()) return out;
  // Engine ids are the registry's lower-case ones; a WAD's file may spell one in any case.
  out.id = base::ToLower(md->launch.engine);
  auto rows = deps_.engines->List();
  // A listing error is kept alongside the id, and installed stays false.
  if (!rows) {
    out.error = rows.error();
    return out;
  }
  for (const EngineRow& row : *rows) {
    // Only a row that carries a version counts as installed; the versionless row of an engine with
    // nothing installed does not.
    if (row.engine_id == out.id && !row.version.empty()) {
      out.installed = true;
      break;
    }
  }
  return out;
}

}  // namespace wadwick::gui
