// The credential stores: user names in config.toml, passwords in memory and in the system's
// secret store.
#include <utility>

#include "config/config.h"
#include "httpauth/httpauth.h"
#include "platform/platform.h"

namespace wadwick::httpauth {

namespace {

bool IsTokenKey(const std::string& host) { return host.rfind("token:", 0) == 0; }

}  // namespace

std::string CredTarget(const std::string& host) { return "wadwick:update:" + host; }

ConfigStore::ConfigStore(std::shared_ptr<base::FileSystem> fs, std::string config_path)
    : fs_(std::move(fs)), config_path_(std::move(config_path)) {}

std::shared_ptr<ConfigStore> NewConfigStore(std::shared_ptr<base::FileSystem> fs,
                                            std::string config_path) {
  return std::make_shared<ConfigStore>(std::move(fs), std::move(config_path));
}

std::optional<Cred> ConfigStore::Remembered(const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = passwords_.find(host);
  if (it == passwords_.end()) return std::nullopt;
  return it->second;
}

std::optional<Cred> ConfigStore::Get(const std::string& host) {
  if (auto remembered = Remembered(host)) return remembered;
  if (!IsTokenKey(host)) return std::nullopt;
  auto cfg = config::Load(*fs_, config_path_);
  if (!cfg || cfg->account_token.empty()) return std::nullopt;
  return Cred{cfg->account_username, cfg->account_token};
}

std::string ConfigStore::Username(const std::string&) {
  auto cfg = config::Load(*fs_, config_path_);
  return cfg ? cfg->update_username : std::string();
}

base::Status ConfigStore::SaveUsername(const std::string&, const std::string& user) {
  // A sign-in never sets Wadwick up: before the first Initialize, or after a reset (perhaps in
  // another copy), there is no config.toml to keep the name in, and making one would bring part
  // of the library's configuration back.
  auto saved = config::UpdateExisting(*fs_, config_path_, [&](config::Config& c) -> base::Status {
    c.update_username = user;
    return {};
  });
  if (!saved) return base::Fail(saved.error());
  return {};
}

void ConfigStore::SetPassword(const std::string& host, const std::string& user,
                              const std::string& password) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    passwords_[host] = Cred{user, password};
  }
  if (IsTokenKey(host)) {
    // Only the user name: the token itself is kept by a persistent secret store, never here.
    (void)config::UpdateExisting(*fs_, config_path_, [&](config::Config& c) -> base::Status {
      c.account_username = user;
      return {};
    });
  }
}

base::Status ConfigStore::Delete(const std::string& host) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    passwords_.erase(host);
  }
  // Nothing to clear in a file that cannot be read; a missing one is not created.
  auto cfg = config::Load(*fs_, config_path_);
  if (!cfg) return {};
  const bool token = IsTokenKey(host);
  const bool set = token ? !cfg->account_username.empty() || !cfg->account_token.empty()
                         : !cfg->update_username.empty();
  if (!set) return {};
  auto saved = config::UpdateExisting(*fs_, config_path_, [&](config::Config& c) -> base::Status {
    if (token) {
      c.account_username.clear();
      c.account_token.clear();
    } else {
      c.update_username.clear();
    }
    return {};
  });
  // A file gone meanwhile (a reset) holds no name any more.
  if (!saved && !saved.error().Is(platform::ErrNotSetUp())) return base::Fail(saved.error());
  return {};
}

namespace {

// A ConfigStore whose passwords also go to the system's secret store, so that a sign-in
// holds across runs.
class SecretBackedStore : public Store {
 public:
  SecretBackedStore(std::shared_ptr<base::FileSystem> fs, std::string config_path,
                    std::shared_ptr<sys::SecretStore> secrets)
      : fs_(fs),
        config_path_(config_path),
        config_(NewConfigStore(std::move(fs), std::move(config_path))),
        secrets_(std::move(secrets)) {}

  std::optional<Cred> Get(const std::string& host) override {
    // What worked in this run comes first: it is newer than any entry a failed write left.
    if (auto remembered = config_->Remembered(host)) return remembered;
    auto entry = secrets_->Read(CredTarget(host));
    if (entry && *entry) {
      Cred cred{(*entry)->user, (*entry)->password};
      // Each entry carries the user name it was stored with, so a sign-in at one host cannot
      // pair another host's password with the wrong name; only an entry without one falls back
      // to the name in config.toml.
      if (cred.user.empty()) {
        if (auto cfg = config::Load(*fs_, config_path_)) {
          cred.user = IsTokenKey(host) ? cfg->account_username : cfg->update_username;
        }
      }
      return cred;
    }
    // No entry, or no store to ask: whatever config.toml still holds.
    return config_->Get(host);
  }

  std::string Username(const std::string& host) override { return config_->Username(host); }

  base::Status SaveUsername(const std::string& host, const std::string& user) override {
    return config_->SaveUsername(host, user);
  }

  void SetPassword(const std::string& host, const std::string& user,
                   const std::string& password) override {
    config_->SetPassword(host, user, password);
    // A failed write leaves the pair in memory for this run only.
    (void)secrets_->Write(CredTarget(host), sys::Secret{user, password});
  }

  base::Status Delete(const std::string& host) override {
    auto removed = secrets_->Delete(CredTarget(host));
    // The rest is forgotten even when the secret store fails, so that nothing of this run
    // keeps signing in; the failure is still reported, since the entry may remain.
    auto cleared = config_->Delete(host);
    if (!removed) return removed;
    return cleared;
  }

 private:
  std::shared_ptr<base::FileSystem> fs_;
  std::string config_path_;
  std::shared_ptr<ConfigStore> config_;
  std::shared_ptr<sys::SecretStore> secrets_;
};

}  // namespace

std::shared_ptr<Store> NewStore(std::shared_ptr<base::FileSystem> fs, std::string config_path,
                                std::shared_ptr<sys::SecretStore> secrets) {
  return std::make_shared<SecretBackedStore>(std::move(fs), std::move(config_path),
                                             std::move(secrets));
}

std::shared_ptr<Store> NewStore(std::shared_ptr<base::FileSystem> fs, std::string config_path) {
  return NewStore(std::move(fs), std::move(config_path), sys::NewSystemSecretStore());
}

}  // namespace wadwick::httpauth
