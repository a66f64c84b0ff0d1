/*
 * Reads, normalises and writes the program-wide settings file as TOML. ReadFile is the one reading
 * path: it decodes known keys, turns a missing file into Defaults(), rejects a newer schema and
 * fills empty defaults. Every write goes through SaveLocked, which callers reach only while
 * filelock::Lock for the path is held. Save, Update and CreateIfMissing make the folder first so
 * the lock file can sit beside the config. The Config methods map a small key table onto fields
 * through TextField and ListField.
 */
#include "config/config.h"

#include <fmt/format.h>

#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "codec/toml.h"
#include "filelock/filelock.h"
#include "fsutil/fsutil.h"
#include "platform/platform.h"

namespace wadwick::config {
namespace {

// Reads the known keys in a fixed order. Keys outside this list are never looked at. After the
// first failing read the rest are skipped, so the error returned is the first one.
base::Result<Config> Decode(std::string_view raw) {
  auto doc = codec::ParseToml(raw);
  if (!doc) return base::Fail(doc.error());
  codec::TomlReader r(*doc);
  Config c;
  base::Status st;
  // st starts as success and keeps the first error; every later call sees it failed and does
  // nothing.
  auto read = [&](const char* key, auto& field) {
    if (st) st = r.Read(key, field);
  };
  read("schema_version", c.schema_version);
  read("default_engines", c.default_engines);
  read("default_profile", c.default_profile);
  read("default_iwad", c.default_iwad);
  read("show_session_diff", c.show_session_diff);
  read("server_url", c.server_url);
  read("update_url", c.update_url);
  read("startup_update_check", c.startup_update_check);
  read("trusted_download_hosts", c.trusted_download_hosts);
  read("statusbar_default", c.statusbar_default);
  read("status_bar_by_iwad", c.status_bar_by_iwad);
  read("status_bar_by_engine", c.status_bar_by_engine);
  read("update_username", c.update_username);
  read("account_username", c.account_username);
  read("account_token", c.account_token);
  if (!st) return base::Fail(st.error());
  return c;
}

// Empty or blank: no list; else the comma-separated items, trimmed, empty ones dropped.
std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // The "<=" test gives the text after the last comma its turn. For "a," the first pass takes "a"
  // before the comma at 1. The second finds no comma, takes the empty rest from 2 to 2 and drops
  // it, and start becomes 3. An empty value gives one empty item, dropped, so no list.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string item = base::TrimSpace(std::string_view(value).substr(start, comma - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = comma + 1;
  }
  return items;
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

// The fields of the key table, by key (for a const or a changeable record).
template <typename C>
auto TextField(C& c, const std::string& key) -> decltype(&c.server_url) {
  // The return type follows C: const std::string* for a const record, std::string* otherwise, so
  // Get and Set share one table; nullptr means not a text key.
  if (key == "server_url") return &c.server_url;
  if (key == "update_url") return &c.update_url;
  if (key == "default_iwad") return &c.default_iwad;
  if (key == "default_profile") return &c.default_profile;
  if (key == "update_username") return &c.update_username;
  if (key == "statusbar_default") return &c.statusbar_default;
  return nullptr;
}

template <typename C>
auto ListField(C& c, const std::string& key) -> decltype(&c.default_engines) {
  // Get and Set try TextField first, so only keys missing there reach this list table.
  if (key == "default_engines") return &c.default_engines;
  if (key == "trusted_download_hosts") return &c.trusted_download_hosts;
  return nullptr;
}

std::string ServiceBase(const Config& c) {
  std::string base = c.server_url;
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base.empty() ? kBuiltinServerURL : base;
}

void SetMapEntry(std::map<std::string, std::string>& map, const std::string& key,
                 const std::string& bar) {
  // Erasing an absent key does nothing, so an empty bar never creates an entry.
  if (bar.empty()) {
    map.erase(key);
  } else {
    map[key] = bar;
  }
}

// Every caller holds the path's lock. An encoding failure writes nothing, and the atomic replace
// lets lock-free readers see only whole versions.
base::Status SaveLocked(base::FileSystem& fs, const std::string& path, const Config& c) {
  auto text = Encode(c);
  if (!text) return base::Fail(base::Errorf("config.Save {}: {}", path, text.error()));
  return fsutil::WriteFileAtomic(fs, path, *text, 0600);
}

base::Result<Config> ReadFile(base::FileSystem& fs, const std::string& path) {
  auto raw = fs.ReadFile(path);
  if (!raw) {
    // A missing file is not an error but Defaults(), with nothing written.
    if (base::IsNotExist(raw.error())) return Defaults();
    return base::Fail(base::Errorf("config.Load {}: {}", path, raw.error()));
  }
  auto decoded = Decode(*raw);
  if (!decoded) return base::Fail(base::Errorf("config.Load {}: {}", path, decoded.error()));
  Config c = std::move(*decoded);
  // Checked before schema 0 is raised, so only a stored version above the current one fails; 0 or
  // absent then becomes current.
  if (c.schema_version > kCurrentSchemaVersion) {
    return base::Fail(base::Errorf("config.Load: schema_version {} is newer than supported {}",
                                   c.schema_version, kCurrentSchemaVersion));
  }
  if (c.schema_version == 0) c.schema_version = kCurrentSchemaVersion;
  if (c.default_profile.empty()) c.default_profile = kDefaultProfileName;
  if (c.server_url.empty()) c.server_url = kBuiltinServerURL;
  // Clearing it makes ManifestURL derive the address from server_url again.
  if (c.update_url == kLegacyManifestURL) c.update_url.clear();
  return c;
}

}  // namespace

Config Defaults() {
  Config c;
  c.schema_version = kCurrentSchemaVersion;
  c.default_profile = kDefaultProfileName;
  c.server_url = kBuiltinServerURL;
  return c;
}

base::Result<std::string> Encode(const Config& c) {
  codec::TomlTable doc;
  // Schema 0 is written as the current version, so a default-constructed record saves as the
  // version line alone.
  doc.Integer("schema_version", c.schema_version == 0 ? kCurrentSchemaVersion : c.schema_version);
  doc.StringsIfSet("default_engines", c.default_engines);
  doc.StringIfSet("default_profile", c.default_profile);
  doc.StringIfSet("default_iwad", c.default_iwad);
  doc.BoolIfSet("show_session_diff", c.show_session_diff);
  doc.StringIfSet("server_url", c.server_url);
  doc.StringIfSet("update_url", c.update_url);
  doc.BoolIfSet("startup_update_check", c.startup_update_check);
  doc.StringsIfSet("trusted_download_hosts", c.trusted_download_hosts);
  doc.StringIfSet("statusbar_default", c.statusbar_default);
  doc.StringMap("status_bar_by_iwad", c.status_bar_by_iwad);
  doc.StringMap("status_bar_by_engine", c.status_bar_by_engine);
  doc.StringIfSet("update_username", c.update_username);
  doc.StringIfSet("account_username", c.account_username);
  doc.StringIfSet("account_token", c.account_token);
  return codec::EncodeToml(doc);
}

base::Result<Config> Load(base::FileSystem& fs, const std::string& path) {
  // No lock: every writer replaces the file whole (the atomic write), and a read writes nothing.
  return ReadFile(fs, path);
}

base::Status Save(base::FileSystem& fs, const std::string& path, const Config& config) {
  // The folder first: the lock file that other processes see lives in it.
  if (auto st = fs.MkdirAll(base::Dir(path), 0755); !st) return st;
  // Only the write is locked; the record is not reread, so changes another writer made since the
  // caller loaded are overwritten.
  auto guard = filelock::Lock(path);
  if (!guard) return base::Fail(guard.error());
  return SaveLocked(fs, path, config);
}

namespace {

// Lock, read, change, optional existence check and save run in that order under one lock, so
// concurrent Updates never start from the same old version. A failing change or check returns
// before SaveLocked and leaves the file as it was.
base::Result<Config> UpdateLocked(base::FileSystem& fs, const std::string& path,
                                  const std::function<base::Status(Config&)>& change,
                                  bool existing) {
  auto guard = filelock::Lock(path);
  if (!guard) return base::Fail(base::Errorf("config.Update {}: {}", path, guard.error()));
  // A missing file starts from Defaults(); only with existing false can that reach the save.
  auto c = ReadFile(fs, path);
  if (!c) return base::Fail(c.error());
  if (auto st = change(*c); !st) return base::Fail(st.error());
  // Asked again right before the save: a file removed while the lock was awaited is not brought
  // back by it.
  if (existing) {
    if (auto st = platform::RequireSetUp(fs, path); !st) return base::Fail(st.error());
  }
  if (auto st = SaveLocked(fs, path, *c); !st) return base::Fail(st.error());
  return c;
}

}  // namespace

base::Result<Config> Update(base::FileSystem& fs, const std::string& path,
                            const std::function<base::Status(Config&)>& change) {
  if (auto st = fs.MkdirAll(base::Dir(path), 0755); !st) return base::Fail(st.error());
  return UpdateLocked(fs, path, change, /*existing=*/false);
}

base::Result<Config> UpdateExisting(base::FileSystem& fs, const std::string& path,
                                    const std::function<base::Status(Config&)>& change) {
  // Asked before the lock, whose file would be made beside the missing one.
  if (auto st = platform::RequireSetUp(fs, path); !st) return base::Fail(st.error());
  return UpdateLocked(fs, path, change, /*existing=*/true);
}

base::Result<bool> CreateIfMissing(base::FileSystem& fs, const std::string& path,
                                   const Config& first) {
  if (auto st = fs.MkdirAll(base::Dir(path), 0755); !st) return base::Fail(st.error());
  auto guard = filelock::Lock(path);
  if (!guard) return base::Fail(base::Errorf("config.Save {}: {}", path, guard.error()));
  // Checked under the lock, so copies racing on a first run write the file at most once.
  auto present = base::Exists(fs, path);
  if (!present) return base::Fail(base::Errorf("config.Save {}: {}", path, present.error()));
  if (*present) return false;
  if (auto st = SaveLocked(fs, path, first); !st) return base::Fail(st.error());
  return true;
}

std::string Config::APIURL(const std::string& path) const { return ServiceBase(*this) + path; }
std::string Config::WADsURL() const { return APIURL("/api/v1/wads"); }
std::string Config::ManifestURL() const {
  return update_url.empty() ? APIURL("/releases/wadwick-manifest.json") : update_url;
}

std::string Config::Get(const std::string& key) const {
  if (const std::string* text = TextField(*this, key)) return *text;
  if (const std::vector<std::string>* list = ListField(*this, key)) return JoinList(*list);
  return "";
}

base::Status Config::Set(const std::string& key, const std::string& value) {
  // Text values are stored untouched, spaces included, while list values go through SplitList.
  if (std::string* text = TextField(*this, key)) {
    *text = value;
    return {};
  }
  if (std::vector<std::string>* list = ListField(*this, key)) {
    *list = SplitList(value);
    return {};
  }
  return base::Fail(base::Errorf("config.Set: unknown key {}", base::Quote(key)));
}

void Config::SetStatusBarForIWAD(const std::string& iwad, const std::string& bar) {
  SetMapEntry(status_bar_by_iwad, iwad, bar);
}

void Config::SetStatusBarForEngine(const std::string& engine_id, const std::string& bar) {
  SetMapEntry(status_bar_by_engine, engine_id, bar);
}

}  // namespace wadwick::config
