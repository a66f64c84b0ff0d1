#include <gtest/gtest.h>

#include "base/fs.h"
#include "config/config.h"
#include "httpauth/httpauth.h"
#include "platform/platform.h"
#include "sys/secrets.h"
#include "testsupport/tempdir.h"

namespace wadwick::httpauth {
namespace {

using sys::MemorySecretStore;
using testsupport::TempDir;

// A config.toml of an older installation: a service user name, an account token and a key of
// the user's own that the stores must keep.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Sub("config.toml");
    config::Config c = config::Defaults();
    c.default_iwad = "DOOM2";
    c.update_username = "alice";
    c.account_username = "olduser";
    c.account_token = "oldtoken";
    ASSERT_TRUE(config::Save(base::OSFileSystem(), path_, c));
  }
  config::Config Config() {
    auto c = config::Load(base::OSFileSystem(), path_);
    EXPECT_TRUE(c) << c.error().Message();
    return c ? *c : config::Config();
  }
  std::string FileText() { return dir_.Read("config.toml"); }
  std::shared_ptr<ConfigStore> NewConfig() {
    return NewConfigStore(base::OSFileSystemPtr(), path_);
  }
  std::shared_ptr<Store> NewSecretBacked() {
    return NewStore(base::OSFileSystemPtr(), path_, secrets_);
  }

  TempDir dir_;
  std::string path_;
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
};

TEST_F(StoreTest, ConfigStoreKeepsPasswordsInMemoryOnly) {
  auto store = NewConfig();
  EXPECT_EQ(store->Username("svc.example"), "alice");
  EXPECT_FALSE(store->Get("svc.example"));
  ASSERT_TRUE(store->SaveUsername("svc.example", "carol"));
  store->SetPassword("svc.example", "carol", "s3cret");
  EXPECT_EQ(store->Get("svc.example"), (Cred{"carol", "s3cret"}));
  EXPECT_EQ(Config().update_username, "carol");
  EXPECT_EQ(Config().default_iwad, "DOOM2");
  EXPECT_EQ(FileText().find("s3cret"), std::string::npos);
  // Another process knows the name but not the password.
  EXPECT_FALSE(NewConfig()->Get("svc.example"));
  EXPECT_EQ(NewConfig()->Username("other.example"), "carol");
}

TEST_F(StoreTest, TokenKeysReadTheAccountKeys) {
  auto store = NewConfig();
  EXPECT_EQ(store->Get("token:account"), (Cred{"olduser", "oldtoken"}));
  store->SetPassword("token:account", "newuser", "newtoken");
  EXPECT_EQ(store->Get("token:account"), (Cred{"newuser", "newtoken"}));
  EXPECT_EQ(Config().account_username, "newuser");
  EXPECT_EQ(FileText().find("newtoken"), std::string::npos);

  // An empty token is no credential.
  ASSERT_TRUE(config::Update(base::OSFileSystem(), path_, [](config::Config& c) -> base::Status {
    c.account_token.clear();
    return {};
  }));
  EXPECT_FALSE(NewConfig()->Get("token:account"));
}

TEST_F(StoreTest, DeleteClearsOnlyWhatBelongsToTheKey) {
  struct Case {
    std::string key;
    std::string want_update_user, want_account_user, want_token;
  } cases[] = {
      {"svc.example", "", "olduser", "oldtoken"},
      {"token:account", "alice", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    SetUp();
    auto store = NewConfig();
    store->SetPassword(c.key, "someone", "pw");
    ASSERT_TRUE(store->Delete(c.key));
    config::Config got = Config();
    EXPECT_EQ(got.update_username, c.want_update_user);
    EXPECT_EQ(got.account_username, c.want_account_user);
    EXPECT_EQ(got.account_token, c.want_token);
    EXPECT_EQ(got.default_iwad, "DOOM2");
    EXPECT_FALSE(store->Get(c.key));
  }
}

TEST_F(StoreTest, DeleteWithoutAReadableFileSucceeds) {
  TempDir other;
  auto missing = NewConfigStore(base::OSFileSystemPtr(), other.Sub("config.toml"));
  EXPECT_TRUE(missing->Delete("svc.example"));
  EXPECT_FALSE(*base::Exists(base::OSFileSystem(), other.Sub("config.toml")));

  std::string broken = other.Write("broken.toml", "schema_version = [");
  EXPECT_TRUE(NewConfigStore(base::OSFileSystemPtr(), broken)->Delete("svc.example"));
  EXPECT_EQ(other.Read("broken.toml"), "schema_version = [");
  EXPECT_EQ(NewConfigStore(base::OSFileSystemPtr(), broken)->Username("svc.example"), "");
}

// A sign-in before the first set-up, or after a reset, keeps its password for the session but
// makes no config.toml: one would make the emptied folder count as set up.
TEST_F(StoreTest, ASignInWithoutAConfigurationMakesNone) {
  TempDir other;
  auto store = NewConfigStore(base::OSFileSystemPtr(), other.Sub("config.toml"));
  EXPECT_TRUE(store->SaveUsername("svc.example", "carol").error().Is(platform::ErrNotSetUp()));
  store->SetPassword("token:svc.example", "carol", "secret");
  EXPECT_FALSE(*base::Exists(base::OSFileSystem(), other.Sub("config.toml")));
  EXPECT_EQ(store->Get("token:svc.example")->password, "secret");
}

// Two hosts signed in with different names: each keeps its own, although config.toml holds
// only the last name given.
TEST_F(StoreTest, SecretBackedPasswordsOutliveTheProcessWithTheirOwnUserName) {
  auto store = NewSecretBacked();
  for (auto [host, user, pw] :
       {std::tuple{"a.example", "alice", "pa"}, {"b.example:8443", "bob", "pb"}}) {
    ASSERT_TRUE(store->SaveUsername(host, user));
    store->SetPassword(host, user, pw);
  }
  EXPECT_EQ(secrets_->Entries().at("wadwick:update:a.example"), (sys::Secret{"alice", "pa"}));
  EXPECT_EQ(secrets_->Entries().at("wadwick:update:b.example:8443"), (sys::Secret{"bob", "pb"}));
  EXPECT_EQ(FileText().find("'pa'"), std::string::npos);
  EXPECT_EQ(FileText().find("'pb'"), std::string::npos);

  auto later = NewSecretBacked();
  EXPECT_EQ(later->Get("a.example"), (Cred{"alice", "pa"}));
  EXPECT_EQ(later->Get("b.example:8443"), (Cred{"bob", "pb"}));
  EXPECT_EQ(later->Username("a.example"), "bob");
  EXPECT_FALSE(later->Get("c.example"));

  // An entry stored without a name takes the one config.toml holds.
  ASSERT_TRUE(secrets_->Write(CredTarget("c.example"), sys::Secret{"", "pc"}));
  EXPECT_EQ(later->Get("c.example"), (Cred{"bob", "pc"}));
}

TEST_F(StoreTest, SecretStoreFaults) {
  const base::Error fault = base::Error::New("secret service: not reachable");
  auto store = NewSecretBacked();
  store->SetPassword("svc.example", "alice", "pw");

  // Unreadable: nothing stored is found but what config.toml still holds.
  secrets_->SetFault(MemorySecretStore::Op::kRead, fault);
  EXPECT_FALSE(NewSecretBacked()->Get("svc.example"));
  EXPECT_EQ(NewSecretBacked()->Get("token:account"), (Cred{"olduser", "oldtoken"}));
  EXPECT_EQ(store->Get("svc.example"), (Cred{"alice", "pw"}));
  secrets_->SetFault(MemorySecretStore::Op::kRead, base::Error());

  // Unwritable: the sign-in holds for this process only.
  secrets_->SetFault(MemorySecretStore::Op::kWrite, fault);
  store->SetPassword("svc.example", "alice", "newpw");
  EXPECT_EQ(store->Get("svc.example"), (Cred{"alice", "newpw"}));
  EXPECT_EQ(NewSecretBacked()->Get("svc.example"), (Cred{"alice", "pw"}));
  secrets_->SetFault(MemorySecretStore::Op::kWrite, base::Error());

  // Undeletable: the failure is reported (without the password), the rest is forgotten.
  secrets_->SetFault(MemorySecretStore::Op::kDelete, fault);
  auto deleted = store->Delete("svc.example");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().Is(fault));
  EXPECT_EQ(deleted.error().Message().find("pw"), std::string::npos);
  EXPECT_EQ(Config().update_username, "");
  EXPECT_EQ(secrets_->Entries().count(CredTarget("svc.example")), 1u);
  secrets_->SetFault(MemorySecretStore::Op::kDelete, base::Error());

  // With no entry left to remove, deleting succeeds.
  ASSERT_TRUE(store->Delete("svc.example"));
  ASSERT_TRUE(store->Delete("svc.example"));
  EXPECT_TRUE(secrets_->Entries().empty());
  EXPECT_FALSE(store->Get("svc.example"));
}

}  // namespace
}  // namespace wadwick::httpauth
