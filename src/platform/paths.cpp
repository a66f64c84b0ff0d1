#include <fmt/format.h>

#include "base/path.h"
#include "platform/platform.h"

namespace wadwick::platform {

namespace {

constexpr char kAppFolder[] = "wadwick";
constexpr char kProfilePlaceholder[] = "%USERPROFILE%";

// The root below `default_base`, or below the overriding variable's folder when that names an
// absolute path once a leading "%USERPROFILE%" is replaced. An empty or relative value is
// ignored rather than trusted: a relative root would move with the working folder.
std::string Root(const EnvLookup& env, const char* variable, const std::string& default_base,
                 const std::string& profile) {
  std::string value = env(variable);
  std::string_view placeholder = kProfilePlaceholder;
  if (value.starts_with(placeholder)) {
    // Without a known profile folder the placeholder cannot be expanded; dropping it would
    // turn "%USERPROFILE%/x" into the root-level "/x".
    if (profile.empty()) return base::Join(default_base, kAppFolder);
    value = profile + value.substr(placeholder.size());
  }
  if (!value.empty() && base::IsAbs(value)) return base::Join(value, kAppFolder);
  return base::Join(default_base, kAppFolder);
}

}  // namespace

Paths NewPathsFrom(const EnvLookup& env, const BaseFolders& base) {
  Paths p;
  p.data = Root(env, "XDG_DATA_HOME", base.data, base.profile);
  p.config = Root(env, "XDG_CONFIG_HOME", base.config, base.profile);
  p.cache = Root(env, "XDG_CACHE_HOME", base.cache, base.profile);
  return p;
}

BaseFolders WindowsBaseFolders(const EnvLookup& env, const std::string& known_local_app_data,
                               const std::string& known_profile) {
  std::string profile = env("USERPROFILE");
  if (profile.empty()) profile = known_profile;
  std::string local = known_local_app_data;
  if (local.empty()) local = env("LOCALAPPDATA");
  if (local.empty()) local = base::Join(profile, "AppData", "Local");
  BaseFolders b;
  b.data = local;
  b.config = local;
  b.cache = base::Join(local, "cache");
  b.profile = profile;
  return b;
}

std::string Paths::EnginesDir() const { return base::Join(data, "engines"); }
std::string Paths::EngineDir(const std::string& id) const {
  return base::Join(data, "engines", id);
}
std::string Paths::EngineVersionDir(const std::string& id, const std::string& version) const {
  return base::Join(data, "engines", id, version);
}
std::string Paths::EngineCurrentLink(const std::string& id) const {
  return base::Join(data, "engines", id, "current");
}
std::string Paths::IWADsDir() const { return base::Join(data, "iwads"); }
std::string Paths::StateFile() const { return base::Join(data, "state.json"); }
std::string Paths::OwnersDir() const { return base::Join(data, "owners"); }
std::string Paths::WADsDataDir() const { return base::Join(data, "wads"); }
std::string Paths::WADDataDir(const std::string& name) const {
  return base::Join(data, "wads", name);
}
std::string Paths::StatusBarsDir() const { return base::Join(data, "statusbars"); }
std::string Paths::StatusBarFile(const std::string& name) const {
  return base::Join(data, "statusbars", name);
}
std::string Paths::ConfigFile() const { return base::Join(config, "config.toml"); }
std::string Paths::ProfilesDir() const { return base::Join(config, "profiles"); }
std::string Paths::ProfileFile(const std::string& name) const {
  return base::Join(config, "profiles", name + ".toml");
}
std::string Paths::WADsDir() const { return base::Join(config, "wads"); }
std::string Paths::WADFile(const std::string& name) const {
  return base::Join(config, "wads", name + ".toml");
}
std::string Paths::SessionsDir() const { return base::Join(config, "sessions"); }
std::string Paths::SessionFile(const std::string& id) const {
  return base::Join(config, "sessions", id + ".toml");
}
std::string Paths::GUIStateFile() const { return base::Join(config, "gui_state.json"); }
std::string Paths::DownloadsDir() const { return base::Join(cache, "downloads"); }
std::string Paths::DerivedDir() const { return base::Join(cache, "derived"); }
std::string Paths::RecommendedCacheFile() const { return base::Join(cache, "recommended.json"); }

base::Result<Paths> NewPaths() {
  // Read once per process: a change of the variables while the program runs has no effect.
  static const Paths paths = [] {
    EnvLookup env = [](const std::string& name) { return Getenv(name); };
    return NewPathsFrom(env, HostBaseFolders(env));
  }();
  return paths;
}

const base::Error& ErrNotSetUp() {
  static const base::Error err = base::Error::New("Wadwick is not set up");
  return err;
}

base::Result<bool> IsSetUp(base::FileSystem& fs, const std::string& config_file) {
  auto info = fs.Stat(config_file);
  if (info) return true;
  if (base::IsNotExist(info.error())) return false;
  return base::Fail(info.error());
}

base::Result<bool> IsSetUp(base::FileSystem& fs, const Paths& paths) {
  return IsSetUp(fs, paths.ConfigFile());
}

base::Status RequireSetUp(base::FileSystem& fs, const std::string& config_file) {
  auto set_up = IsSetUp(fs, config_file);
  if (!set_up) return base::Fail(set_up.error());
  if (*set_up) return {};
  return base::Fail(base::Error::Wrap(
      ErrNotSetUp(), fmt::format("{}: {} does not exist", ErrNotSetUp().Message(), config_file)));
}

base::Status RequireSetUp(base::FileSystem& fs, const Paths& paths) {
  return RequireSetUp(fs, paths.ConfigFile());
}

}  // namespace wadwick::platform
