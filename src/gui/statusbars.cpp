// The Status Bars dialog, the status-bar store and defaults, and the selectors' mapping.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/strfmt.h"
#include "gui/internal.h"
#include "gui/presenter.h"
#include "statusbar/statusbar.h"

namespace wadwick::gui {

using internal::Missing;
using internal::StatusOf;

StatusBarDefaults DefaultsNaming(const StatusBarDefaults& defaults, std::string_view bar) {
  StatusBarDefaults out;
  if (statusbar::ChoiceNames(defaults.global, bar)) out.global = defaults.global;
  for (const auto& [iwad, choice] : defaults.by_iwad) {
    if (statusbar::ChoiceNames(choice, bar)) out.by_iwad.emplace(iwad, choice);
  }
  for (const auto& [id, choice] : defaults.by_engine) {
    if (statusbar::ChoiceNames(choice, bar)) out.by_engine.emplace(id, choice);
  }
  return out;
}

std::vector<std::string> DefaultLevels(const StatusBarDefaults& defaults) {
  std::vector<std::string> out;
  if (!defaults.global.empty()) out.push_back("global");
  for (const auto& [iwad, choice] : defaults.by_iwad) out.push_back("IWAD " + iwad);
  for (const auto& [id, choice] : defaults.by_engine) out.push_back("engine " + id);
  return out;
}

std::vector<std::string> FormatStatusBarDefaults(const StatusBarSnapshot& snapshot) {
  // A default naming a bar the store lacks loads nothing: it must not read as if it did.
  auto shown = [&](const std::string& choice) {
    if (choice.empty() || statusbar::IsNone(choice)) return choice;
    for (const StatusBarRow& row : snapshot.rows) {
      if (row.in_store && statusbar::ChoiceNames(choice, row.name)) return choice;
    }
    return choice + " (missing)";
  };
  std::vector<std::string> lines;
  lines.push_back("global : " + (snapshot.global.empty() ? "(none)" : shown(snapshot.global)));
  // The maps iterate in byte order of their keys.
  for (const auto& [iwad, choice] : snapshot.by_iwad)
    lines.push_back("iwad " + iwad + " : " + shown(choice));
  for (const auto& [id, choice] : snapshot.by_engine) {
    lines.push_back("engine " + id + " : " + shown(choice));
  }
  return lines;
}

std::string FormatStatusBarDefaultsText(const StatusBarSnapshot& snapshot) {
  return fmt::format("{}", fmt::join(FormatStatusBarDefaults(snapshot), "\n"));
}

std::vector<ScopeChoice> StatusBarScopeChoices(const std::vector<std::string>& iwads,
                                               const std::vector<EngineChoice>& engines) {
  std::vector<ScopeChoice> out{{"Global", StatusBarScopeKind::kGlobal, ""}};
  for (const std::string& iwad : iwads) {
    if (!iwad.empty()) out.push_back({"IWAD: " + iwad, StatusBarScopeKind::kIWAD, iwad});
  }
  for (const EngineChoice& e : engines) {
    if (e.id.empty()) continue;  // the automatic choice has no defaults of its own
    out.push_back(
        {"Engine: " + (e.display.empty() ? e.id : e.display), StatusBarScopeKind::kEngine, e.id});
  }
  return out;
}

std::vector<std::string> StatusBarComboItems(const std::vector<std::string>& names) {
  std::vector<std::string> out{"Use default", "None (no status bar)"};
  out.insert(out.end(), names.begin(), names.end());
  return out;
}

int StatusBarComboIndex(const std::string& choice, const std::vector<std::string>& names) {
  if (choice.empty()) return 0;
  // Shown as the launch reads it: "None" loads no bar, so it must not look like "Use default".
  if (statusbar::IsNone(choice)) return 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == choice) return 2 + static_cast<int>(i);
  }
  return 0;
}

std::string StatusBarComboValue(int index, const std::vector<std::string>& names) {
  if (index == 1) return std::string(statusbar::kStatusBarNone);
  if (index >= 2 && static_cast<std::size_t>(index - 2) < names.size()) return names[index - 2];
  return "";
}

StatusBarSelector StatusBarSelectorFor(const std::string& choice,
                                       const std::vector<std::string>& names) {
  StatusBarSelector out{StatusBarComboItems(names), names, 0};
  const bool stored = std::find(names.begin(), names.end(), choice) != names.end();
  if (!choice.empty() && !statusbar::IsNone(choice) && !stored) {
    // Shown as "Use default" instead, the WAD would look as if it played without it, and
    // choosing "Use default" would change nothing.
    out.items.push_back(choice + " (missing)");
    out.names.push_back(choice);
  }
  out.index = StatusBarComboIndex(choice, out.names);
  return out;
}

std::vector<std::string> Presenter::WADsNamingStatusBar(const std::string& bar) const {
  std::vector<std::string> out;
  std::lock_guard lock(mu_);
  for (const CatalogItem& item : full_catalog_) {
    if (statusbar::ChoiceNames(item.status_bar, bar)) out.push_back(item.name);
  }
  return out;
}

StatusBarDefaults Presenter::DefaultsNamingStatusBar(const std::string& bar) {
  if (!deps_.status_bars) return {};
  auto defaults = deps_.status_bars->Defaults();
  return defaults ? DefaultsNaming(*defaults, bar) : StatusBarDefaults{};
}

StatusBarSnapshot Presenter::BuildStatusBarSnapshot(std::string status) {
  StatusBarSnapshot snap;
  snap.status = std::move(status);
  auto rows = deps_.status_bars->List();
  if (!rows) {
    snap.error = rows.error().Message();
    return snap;
  }
  snap.rows = std::move(*rows);
  auto defaults = deps_.status_bars->Defaults();
  if (!defaults) {
    snap.error = defaults.error().Message();
    return snap;
  }
  snap.global = std::move(defaults->global);
  snap.by_iwad = std::move(defaults->by_iwad);
  snap.by_engine = std::move(defaults->by_engine);
  return snap;
}

std::function<void()> Presenter::OpenStatusBarsDialog(
    std::function<void(StatusBarSnapshot)> subscriber) {
  StatusBarSnapshot snap;
  if (deps_.status_bars) {
    snap = BuildStatusBarSnapshot("");
  } else {
    snap.error = Missing("StatusBarManager").Message();
  }
  return status_bar_snap_.Open(std::move(subscriber), std::move(snap));
}

base::Status Presenter::StatusBarStoreResult(base::Status st, std::string success) {
  // The main window's list of stored bars follows the store, and its status line says what was
  // done; the dialog shows its own state, so a failing rebuild is not worth a second report. No
  // WAD changed, so the one the Library shows stays selected.
  if (st) {
    (void)Rebuild(/*keep_selection=*/true);
    SetStatus(success);
  }
  StatusBarSnapshot snap = BuildStatusBarSnapshot(st ? std::move(success) : "");
  if (!st) snap.error = st.error().Message();
  status_bar_snap_.Emit(std::move(snap));
  return st;
}

namespace {

// While a download runs the dialog shows the bars it had, and no defaults.
StatusBarSnapshot Progress(const StatusBarSnapshot& current, std::string status) {
  StatusBarSnapshot snap;
  snap.rows = current.rows;
  snap.status = std::move(status);
  return snap;
}

}  // namespace

base::Status Presenter::GetStatusBar(const base::Context& ctx, const std::string& name) {
  if (!deps_.status_bars) return base::Fail(Missing("StatusBarManager"));
  status_bar_snap_.Emit(Progress(status_bar_snap_.Get(), "Downloading " + name + "…"));
  auto st = StatusBarStoreResult(deps_.status_bars->Get(ctx, name), "Downloaded " + name);
  if (!st) return base::Fail(base::Errorf("get status bar {}: {}", base::Quote(name), st.error()));
  return {};
}

base::Result<std::string> Presenter::AddStatusBarFile(const std::string& source_path) {
  if (!deps_.status_bars) return base::Fail(Missing("StatusBarManager"));
  auto stored = deps_.status_bars->AddFile(source_path);
  (void)StatusBarStoreResult(StatusOf(stored), stored ? "Added " + *stored : "");
  return stored;
}

base::Result<std::string> Presenter::AddStatusBarURL(const base::Context& ctx,
                                                     const std::string& address) {
  if (!deps_.status_bars) return base::Fail(Missing("StatusBarManager"));
  status_bar_snap_.Emit(Progress(status_bar_snap_.Get(), "Downloading " + address + "…"));
  auto stored = deps_.status_bars->AddURL(ctx, address);
  (void)StatusBarStoreResult(StatusOf(stored), stored ? "Added " + *stored : "");
  return stored;
}

base::Status Presenter::RemoveStatusBar(const std::string& name) {
  if (!deps_.status_bars) return base::Fail(Missing("StatusBarManager"));
  auto cleared = deps_.status_bars->Remove(name);
  std::string done = "Removed " + name;
  if (cleared) {
    if (const auto levels = DefaultLevels(*cleared); !levels.empty()) {
      done += fmt::format(" and cleared the defaults that named it: {}", fmt::join(levels, ", "));
    }
  }
  return StatusBarStoreResult(StatusOf(cleared), std::move(done));
}

base::Status Presenter::StatusBarDefaultResult(base::Status st) {
  StatusBarSnapshot snap = BuildStatusBarSnapshot(st ? "Default updated" : "");
  if (!st) snap.error = st.error().Message();
  status_bar_snap_.Emit(std::move(snap));
  return st;
}

base::Status Presenter::SetStatusBarGlobalDefault(const std::string& choice) {
  if (!deps_.status_bars) return base::Fail(Missing("StatusBarManager"));
  if (auto st = RequireSetUp(); !st) return StatusBarDefaultResult(st);
  return StatusBarDefaultResult(deps_.status_bars->SetGlobalDefault(choice));
}

base::Status Presenter::SetStatusBarIWADDefault(const std::string& iwad,
                                                const std::string& choice) {
  if (!deps_.status_bars) return base::Fail(Missing("StatusBarManager"));
  if (auto st = RequireSetUp(); !st) return StatusBarDefaultResult(st);
  return StatusBarDefaultResult(deps_.status_bars->SetIWADDefault(iwad, choice));
}

base::Status Presenter::SetStatusBarEngineDefault(const std::string& engine_id,
                                                  const std::string& choice) {
  if (!deps_.status_bars) return base::Fail(Missing("StatusBarManager"));
  if (auto st = RequireSetUp(); !st) return StatusBarDefaultResult(st);
  return StatusBarDefaultResult(deps_.status_bars->SetEngineDefault(engine_id, choice));
}

}  // namespace wadwick::gui
