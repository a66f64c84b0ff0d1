// The presenter's profile service: creating and removing settings profiles in the profiles
// folder, and reading which profile config.toml names as the default.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/fs.h"
#include "gui/deps.h"
#include "platform/platform.h"

namespace wadwick::profilemgr {

// "profile is protected": wrapped by the refusals to remove the profile named "default" or the
// one config.toml names as the default.
const base::Error& ErrProtected();

// Whether `name` may be a profile name (the profile's file name without ".toml"); the error
// says why not.
base::Status ValidateName(const std::string& name);

class Manager : public gui::ProfileManager {
 public:
  Manager(platform::Paths paths, std::shared_ptr<base::FileSystem> fs);

  // A new profile that applies to every WAD and sets nothing, extending `parent` unless that is
  // empty. The name is trimmed; a profile of that name in any case must not exist yet.
  base::Status Create(const std::string& name, const std::string& parent) override;
  // Deletes the profile's file (found without regard to case), refusing the protected ones.
  // Both fail with platform::ErrNotSetUp, changing nothing, while config.toml is missing.
  base::Status Remove(const std::string& name) override;
  // config.toml's default_profile; empty when config.toml cannot be examined.
  base::Result<std::string> Default() override;

 private:
  platform::Paths paths_;
  std::shared_ptr<base::FileSystem> fs_;
};

// The operating system's filesystem when `fs` is null.
std::shared_ptr<Manager> New(platform::Paths paths, std::shared_ptr<base::FileSystem> fs);

}  // namespace wadwick::profilemgr
