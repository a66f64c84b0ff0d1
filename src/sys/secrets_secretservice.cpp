// The Secret Service of the user's desktop session (GNOME Keyring, KWallet and the like),
// through libsecret. Every entry carries the schema below: the target it is found by and the
// user name stored with the secret.
#ifndef _WIN32

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "sys/secrets.h"
#include "sys/shared_library.h"

// GLib's functions come through libsecret, which brings GLib in.
#define WADWICK_SECRET_FUNCTIONS(X)                                         \
  X(bus_get_sync, g_bus_get_sync)                                           \
  X(cancellable_cancel, g_cancellable_cancel)                               \
  X(cancellable_new, g_cancellable_new)                                     \
  X(dbus_connection_set_exit_on_close, g_dbus_connection_set_exit_on_close) \
  X(error_free, g_error_free)                                               \
  X(hash_table_lookup, g_hash_table_lookup)                                 \
  X(hash_table_unref, g_hash_table_unref)                                   \
  X(list_free_full, g_list_free_full)                                       \
  X(object_unref, g_object_unref)                                           \
  X(attributes_build, secret_attributes_build)                              \
  X(item_get_attributes, secret_item_get_attributes)                        \
  X(item_get_secret, secret_item_get_secret)                                \
  X(password_clear_sync, secret_password_clear_sync)                        \
  X(password_store_sync, secret_password_store_sync)                        \
  X(service_search_sync, secret_service_search_sync)                        \
  X(value_get, secret_value_get)                                            \
  X(value_unref, secret_value_unref)

namespace wadwick::sys {

namespace {

using base::Error;
using base::Fail;

constexpr std::chrono::milliseconds kDefaultCallLimit{60000};

WADWICK_SHARED_API(SecretAPI, "libsecret-1.so.0", WADWICK_SECRET_FUNCTIONS)

// The table, once the store's operation found it loaded (Loaded below).
const SecretAPI& S() { return **SecretAPI::Get(); }

base::Status Loaded() {
  auto api = SecretAPI::Get();
  if (!api) return Fail(Error::New("secret service: " + api.error().Message()));
  return {};
}

const SecretSchema& Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "net.wadwick.Password";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

// Cancels the calls of one operation when they take longer than the limit, so that a service
// that never answers cannot hold the caller.
class CallLimit {
 public:
  explicit CallLimit(std::chrono::milliseconds limit)
      : limit_(limit), cancellable_(S().cancellable_new()) {
    watchdog_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_for(lock, limit_, [this] { return finished_; })) {
        expired_ = true;
        S().cancellable_cancel(cancellable_);
      }
    });
  }
  ~CallLimit() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      finished_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
    S().object_unref(cancellable_);
  }
  CallLimit(const CallLimit&) = delete;
  CallLimit& operator=(const CallLimit&) = delete;

  GCancellable* cancellable() { return cancellable_; }

  // The error of a failed call, taking ownership of `err`.
  Error Failure(const std::string& what, GError* err) {
    bool expired;
    {
      std::lock_guard<std::mutex> lock(mu_);
      expired = expired_;
    }
    std::string text = expired          ? "no answer within " + LimitText()
                       : err != nullptr ? std::string(err->message)
                                        : std::string("failed");
    if (err != nullptr) S().error_free(err);
    return Error::New("secret service: " + what + ": " + text);
  }

 private:
  std::string LimitText() const {
    auto ms = limit_.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  }

  std::chrono::milliseconds limit_;
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  bool expired_ = false;
  std::thread watchdog_;
};

// The session bus, told not to end the process when it goes away: GLib's default for the
// shared connection, and libsecret shares it. The caller drops the reference after its calls;
// libsecret keeps the connection (with the setting) as long as it keeps its service object.
base::Result<GDBusConnection*> SessionBus(CallLimit& limit) {
  GError* err = nullptr;
  GDBusConnection* bus = S().bus_get_sync(G_BUS_TYPE_SESSION, limit.cancellable(), &err);
  if (bus == nullptr) return Fail(limit.Failure("cannot reach the session bus", err));
  S().dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

// Removes the entries of `target`; finding none is no error.
void ClearEntry(const std::string& target, CallLimit& limit, GError** err) {
  S().password_clear_sync(&Schema(), limit.cancellable(), err, "target", target.c_str(), nullptr);
}

class SecretServiceStore : public SecretStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds limit) : limit_(limit) {}

  base::Result<std::optional<Secret>> Read(const std::string& target) override {
    if (auto st = Loaded(); !st) return Fail(st.error());
    CallLimit limit(limit_);
    auto bus = SessionBus(limit);
    if (!bus) return Fail(bus.error());
    GHashTable* attrs = S().attributes_build(&Schema(), "target", target.c_str(), nullptr);
    GError* err = nullptr;
    GList* items = S().service_search_sync(
        nullptr, &Schema(), attrs,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK),
        limit.cancellable(), &err);
    S().hash_table_unref(attrs);
    S().object_unref(*bus);
    if (err != nullptr) return Fail(limit.Failure("read " + target, err));
    if (items == nullptr) return std::optional<Secret>();

    auto* item = static_cast<SecretItem*>(items->data);
    SecretValue* value = S().item_get_secret(item);
    std::optional<Secret> out;
    if (value != nullptr) {
      Secret s;
      gsize size = 0;
      const gchar* data = S().value_get(value, &size);
      if (data != nullptr) s.password.assign(data, size);
      S().value_unref(value);
      GHashTable* item_attrs = S().item_get_attributes(item);
      if (item_attrs != nullptr) {
        const auto* user = static_cast<const char*>(S().hash_table_lookup(item_attrs, "user"));
        if (user != nullptr) s.user = user;
        S().hash_table_unref(item_attrs);
      }
      out = std::move(s);
    }
    S().list_free_full(items, S().object_unref);
    // A found entry without its secret stayed locked.
    if (!out) return Fail(limit.Failure("read " + target, nullptr));
    return out;
  }

  base::Status Write(const std::string& target, const Secret& secret) override {
    if (auto st = Loaded(); !st) return Fail(st.error());
    CallLimit limit(limit_);
    auto bus = SessionBus(limit);
    if (!bus) return Fail(bus.error());
    // An entry is matched by all its attributes, and the user name is one of them: the old entry
    // goes first so that a new user name replaces it instead of adding a second one.
    GError* err = nullptr;
    ClearEntry(target, limit, &err);
    if (err == nullptr) {
      std::string label = "Wadwick: " + target;
      S().password_store_sync(&Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                              secret.password.c_str(), limit.cancellable(), &err, "target",
                              target.c_str(), "user", secret.user.c_str(), nullptr);
    }
    S().object_unref(*bus);
    if (err != nullptr) return Fail(limit.Failure("write " + target, err));
    return {};
  }

  base::Status Delete(const std::string& target) override {
    if (auto st = Loaded(); !st) return Fail(st.error());
    CallLimit limit(limit_);
    auto bus = SessionBus(limit);
    if (!bus) return Fail(bus.error());
    GError* err = nullptr;
    ClearEntry(target, limit, &err);
    S().object_unref(*bus);
    if (err != nullptr) return Fail(limit.Failure("delete " + target, err));
    return {};
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<SecretStore> NewSecretServiceStore(std::chrono::milliseconds call_limit) {
  return std::make_shared<SecretServiceStore>(call_limit);
}

std::shared_ptr<SecretStore> NewSystemSecretStore() {
  return NewSecretServiceStore(kDefaultCallLimit);
}

}  // namespace wadwick::sys

#endif  // !_WIN32
