// IWADs, Freedoom, profiles and the Preferences dialog's defaults and selectors.
#include <fmt/format.h>

#include <utility>

#include "base/unicode.h"
#include "gui/internal.h"
#include "gui/presenter.h"

namespace wadwick::gui {

using internal::Missing;
using internal::StatusOf;

std::vector<std::string> IWADDefaultComboItems(const std::vector<std::string>& iwads) {
  std::vector<std::string> out{"(none)"};
  out.insert(out.end(), iwads.begin(), iwads.end());
  return out;
}

int IWADDefaultComboIndex(const std::string& current, const std::vector<std::string>& iwads) {
  if (current.empty()) return 0;
  for (std::size_t i = 0; i < iwads.size(); ++i) {
    if (iwads[i] == current) return 1 + static_cast<int>(i);
  }
  return 0;
}

std::string IWADDefaultComboValue(int index, const std::vector<std::string>& iwads) {
  if (index >= 1 && static_cast<std::size_t>(index) <= iwads.size()) return iwads[index - 1];
  return "";
}

int ProfileComboIndex(const std::string& current, const std::vector<std::string>& profiles) {
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (profiles[i] == current) return static_cast<int>(i);
  }
  return 0;
}

base::Status Presenter::Conclude(base::Status st, const std::string& success) {
  if (!st) return base::Fail(Report(st.error()));
  // IWADs, profiles and defaults touch no WAD: the Library's selection stays.
  if (auto rebuilt = Rebuild(/*keep_selection=*/true); !rebuilt) {
    return base::Fail(Report(rebuilt.error()));
  }
  SetStatus(success);
  return {};
}

base::Result<std::vector<IWADRow>> Presenter::IWADRows() {
  if (!deps_.iwads) return base::Fail(Missing("IWADManager"));
  return deps_.iwads->List();
}

base::Result<std::string> Presenter::ImportIWAD(const std::string& source_path) {
  if (!deps_.iwads) return base::Fail(Missing("IWADManager"));
  if (auto st = RequireSetUp(); !st) return base::Fail(Conclude(st, "").error());
  auto name = deps_.iwads->Import(source_path);
  auto st = Conclude(StatusOf(name), name ? "Imported IWAD " + *name : "");
  // The IWAD is registered even when the rebuild afterwards failed.
  if (!name) return base::Fail(st.error());
  return name;
}

base::Status Presenter::RemoveIWAD(const std::string& name) {
  if (!deps_.iwads) return base::Fail(Missing("IWADManager"));
  return Conclude(deps_.iwads->Remove(name), "Removed IWAD " + name);
}

base::Result<std::vector<std::string>> Presenter::InstallFreedoom(const base::Context& ctx) {
  if (!deps_.iwads) return base::Fail(Missing("IWADManager"));
  if (auto st = RequireSetUp(); !st) return base::Fail(Conclude(st, "").error());
  auto names = deps_.iwads->InstallFreedoom(ctx);
  auto st = Conclude(StatusOf(names),
                     names ? fmt::format("Installed Freedoom ({} IWADs)", names->size()) : "");
  if (!names) return base::Fail(st.error());
  return names;
}

base::Status Presenter::CreateProfile(const std::string& name) {
  if (!deps_.profile_mgr) return base::Fail(Missing("ProfileManager"));
  if (auto st = RequireSetUp(); !st) return Conclude(st, "");
  return Conclude(deps_.profile_mgr->Create(name, ""), "Created profile " + name);
}

base::Status Presenter::RemoveProfile(const std::string& name) {
  if (!deps_.profile_mgr) return base::Fail(Missing("ProfileManager"));
  return Conclude(deps_.profile_mgr->Remove(name), "Removed profile " + name);
}

bool Presenter::CanRemoveProfile(const std::string& name) {
  if (!deps_.profile_mgr || name.empty()) return false;
  const std::string default_profile = Snapshot().default_profile;
  if (base::EqualFold(name, "default")) return false;
  return default_profile.empty() || !base::EqualFold(name, default_profile);
}

base::Status Presenter::SetDefaultProfile(const std::string& name) {
  if (!deps_.config) return base::Fail(Missing("ConfigManager"));
  if (auto st = RequireSetUp(); !st) return Conclude(st, "");
  return Conclude(deps_.config->SetDefaultProfile(name), "Default profile set to " + name);
}

base::Status Presenter::SetDefaultIWAD(const std::string& name) {
  if (!deps_.config) return base::Fail(Missing("ConfigManager"));
  if (auto st = RequireSetUp(); !st) return Conclude(st, "");
  return Conclude(deps_.config->SetDefaultIWAD(name),
                  name.empty() ? "Default IWAD cleared" : "Default IWAD set to " + name);
}

}  // namespace wadwick::gui
