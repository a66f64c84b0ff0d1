#include "profilemgr/profilemgr.h"

#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "config/config.h"
#include "namedfile/namedfile.h"
#include "profiles/profiles.h"

namespace wadwick::profilemgr {

const base::Error& ErrProtected() {
  static const base::Error e = base::Error::New("profile is protected");
  return e;
}

base::Status ValidateName(const std::string& name) {
  if (name.empty()) return base::Fail(base::Error::New("profilemgr: empty profile name"));
  if (name.find_first_of("/\\") != std::string::npos) {
    return base::Fail(base::Errorf("profilemgr: profile name {} must not contain a path separator",
                                   base::Quote(name)));
  }
  if (name == "." || name == "..") {
    return base::Fail(base::Errorf("profilemgr: invalid profile name {}", base::Quote(name)));
  }
  if (name.find('\0') != std::string::npos) {
    return base::Fail(base::Error::New("profilemgr: profile name contains a NUL byte"));
  }
  // What is left that cannot be one file name on every system: a drive colon, control
  // characters.
  if (!base::IsSafePathElement(name) || base::Base(name) != name) {
    return base::Fail(base::Errorf("profilemgr: invalid profile name {}", base::Quote(name)));
  }
  return {};
}

Manager::Manager(platform::Paths paths, std::shared_ptr<base::FileSystem> fs)
    : paths_(std::move(paths)), fs_(fs ? std::move(fs) : base::OSFileSystemPtr()) {}

std::shared_ptr<Manager> New(platform::Paths paths, std::shared_ptr<base::FileSystem> fs) {
  return std::make_shared<Manager>(std::move(paths), std::move(fs));
}

namespace {

// Profiles are changed only in a set-up installation: a profile saved after a reset (perhaps by
// another copy of the program) would make the folder it removed again.
base::Status CheckSetUp(base::FileSystem& fs, const platform::Paths& paths) {
  if (auto st = platform::RequireSetUp(fs, paths); !st) {
    return base::Fail(base::Errorf("profilemgr: {}", st.error()));
  }
  return {};
}

}  // namespace

base::Status Manager::Create(const std::string& raw_name, const std::string& parent) {
  const std::string name = base::TrimSpace(raw_name);
  if (auto st = ValidateName(name); !st) return st;
  if (auto st = CheckSetUp(*fs_, paths_); !st) return st;
  // Any failure to look counts as not found: the save below then reports what is wrong.
  if (namedfile::Resolve(*fs_, paths_.ProfilesDir(), name, ".toml")) {
    return base::Fail(base::Errorf("profilemgr: profile {} already exists", base::Quote(name)));
  }
  profiles::Profile p;
  p.schema_version = profiles::kCurrentSchemaVersion;
  p.name = name;
  p.applies_to = {"*"};
  if (!parent.empty()) p.extends = {parent};
  return profiles::Save(*fs_, paths_.ProfileFile(name), p);
}

base::Status Manager::Remove(const std::string& raw_name) {
  const std::string name = base::TrimSpace(raw_name);
  if (auto st = ValidateName(name); !st) return st;
  if (auto st = CheckSetUp(*fs_, paths_); !st) return st;
  if (base::EqualFold(name, config::kDefaultProfileName)) {
    return base::Fail(base::Errorf("profilemgr: {}: {}: it is recreated on the next launch",
                                   base::Quote(name), ErrProtected()));
  }
  auto configured = Default();
  if (!configured) return base::Fail(configured.error());
  if (!configured->empty() && base::EqualFold(*configured, name)) {
    return base::Fail(base::Errorf("profilemgr: {}: {}: it is the configured default_profile",
                                   base::Quote(name), ErrProtected()));
  }
  auto file = namedfile::Resolve(*fs_, paths_.ProfilesDir(), name, ".toml");
  if (!file) return base::Fail(file.error());
  return fs_->Remove(*file);
}

base::Result<std::string> Manager::Default() {
  const std::string path = paths_.ConfigFile();
  auto exists = base::Exists(*fs_, path);
  if (!exists || !*exists) return std::string();
  auto cfg = config::Load(*fs_, path);
  if (!cfg) return base::Fail(base::Errorf("profilemgr: load config: {}", cfg.error()));
  return cfg->default_profile;
}

}  // namespace wadwick::profilemgr
