#include "configmgr/configmgr.h"

#include <fmt/format.h>

#include "config/config.h"

namespace wadwick::configmgr {

namespace {

struct Loaded {
  config::Config config;
  bool exists = false;
};

// A config.toml that cannot be examined counts as absent.
base::Result<Loaded> Load(base::FileSystem& fs, const std::string& path) {
  auto exists = base::Exists(fs, path);
  if (!exists || !*exists) return Loaded{};
  auto cfg = config::Load(fs, path);
  if (!cfg) return base::Fail(base::Errorf("configmgr: load config: {}", cfg.error()));
  return Loaded{std::move(*cfg), true};
}

}  // namespace

Manager::Manager(platform::Paths paths, std::shared_ptr<base::FileSystem> fs)
    : paths_(std::move(paths)), fs_(fs ? std::move(fs) : base::OSFileSystemPtr()) {}

std::shared_ptr<Manager> New(platform::Paths paths, std::shared_ptr<base::FileSystem> fs) {
  return std::make_shared<Manager>(std::move(paths), std::move(fs));
}

base::Result<std::string> Manager::DefaultIWAD() {
  auto loaded = Load(*fs_, paths_.ConfigFile());
  if (!loaded) return base::Fail(loaded.error());
  return loaded->config.default_iwad;
}

base::Status Manager::SetDefaultIWAD(const std::string& name) { return Set("default_iwad", name); }

base::Status Manager::SetDefaultProfile(const std::string& name) {
  return Set("default_profile", name);
}

base::Status Manager::Set(const std::string& key, const std::string& value) {
  const std::string path = paths_.ConfigFile();
  bool reached = false;
  base::Error refused;
  // config.toml marks a set-up installation: a save never brings one back that is gone.
  auto saved = config::UpdateExisting(*fs_, path, [&](config::Config& c) -> base::Status {
    reached = true;
    if (auto st = c.Set(key, value); !st) {
      refused = base::Errorf("configmgr: {}", st.error());
      return base::Fail(refused);
    }
    return {};
  });
  if (saved) return {};
  if (refused) return base::Fail(refused);
  if (saved.error().Is(platform::ErrNotSetUp())) {
    return base::Fail(
        base::Error::Wrap(saved.error(), fmt::format("configmgr: no config.toml at {}", path)));
  }
  if (!reached) return base::Fail(base::Errorf("configmgr: load config: {}", saved.error()));
  return base::Fail(base::Errorf("configmgr: save config: {}", saved.error()));
}

}  // namespace wadwick::configmgr
