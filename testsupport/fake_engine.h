// A configurable stand-in for an engine adapter, for tests of code that takes the engine
// contract (registry, override checks, launcher, installer).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engines/engines.h"

namespace wadwick::testsupport {

class FakeEngine : public engines::Engine {
 public:
  FakeEngine(std::string id, std::string display_name)
      : id_(std::move(id)), display_name_(std::move(display_name)) {}

  std::string DisplayName() const override { return display_name_; }
  std::string ID() const override { return id_; }

  base::Result<engines::Asset> AssetFor(const engines::Release& release,
                                        const platform::Platform&) const override {
    if (release.assets.empty()) return base::Fail(base::Error::New("no asset"));
    return release.assets.front();
  }
  base::Result<engines::InstallRecord> Install(const base::Context&, const engines::Asset&,
                                               const std::string& dest) const override {
    return engines::InstallRecord{"", dest};
  }
  base::Result<std::vector<engines::Release>> ListReleases(const base::Context&) const override {
    return releases;
  }
  std::string BinaryPath(const engines::InstallRecord& r) const override {
    return r.dir + "/" + id_;
  }
  base::Result<std::vector<std::string>> BuildArgs(
      const engines::LaunchRequest& request) const override {
    return request.extra_args;
  }
  std::string ConfigPath(const engines::InstallRecord& r) const override {
    return r.dir + "/" + id_ + ".cfg";
  }
  base::Result<std::vector<configdiff::Entry>> DiffConfig(std::string_view,
                                                          std::string_view) const override {
    return std::vector<configdiff::Entry>{};
  }
  base::Result<std::vector<engines::ConfigFile>> RenderConfig(
      const profiles::Profile&) const override {
    return std::vector<engines::ConfigFile>{};
  }
  base::Status ValidateOverride(const std::string& raw) const override {
    validated.push_back(raw);
    if (validate) return validate(raw);
    return {};
  }

  std::vector<engines::Release> releases;
  // Decides ValidateOverride when set; every text checked is recorded in `validated`.
  std::function<base::Status(const std::string&)> validate;
  mutable std::vector<std::string> validated;

 private:
  std::string id_, display_name_;
};

}  // namespace wadwick::testsupport
