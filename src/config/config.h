// config.toml: the user's program-wide choices (default engines, profile and IWAD, the
// program's own service and update manifest, trusted download hosts, status-bar defaults and
// the service user names). Loaded and normalised, saved atomically with owner-only permissions.
// Keys the record does not know are ignored on reading, so they are lost on the next save.
//
// Writers go through Update, which holds the file's lock (filelock: across threads and across
// copies of the program) over the load, the change and the save, so concurrent tasks keep each
// other's changes. Save takes the same lock for its own run. Load takes none: every write
// replaces the file whole, so a reader sees one version or the next, and a window's read never
// waits for another copy's change.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace wadwick::config {

inline constexpr int kCurrentSchemaVersion = 1;
inline constexpr const char* kDefaultProfileName = "default";

// The program's own service, used when `server_url` is empty (no trailing "/").
inline constexpr const char* kBuiltinServerURL = "https://service.wadwick.net";
// The manifest address that earlier builds wrote into `update_url`; loading clears it so the
// manifest address follows `server_url` again.
inline constexpr const char* kLegacyManifestURL =
    "https://files.wadwick.net/releases/wadwick/wadwick-manifest.json";

struct Config {
  int schema_version = 0;
  std::vector<std::string> default_engines;  // engine ids, each optionally "@" and a version
  std::string default_profile;
  std::string default_iwad;
  std::optional<bool> show_session_diff;
  std::string server_url;
  std::string update_url;
  std::optional<bool> startup_update_check;  // unset counts as on
  std::vector<std::string> trusted_download_hosts;
  std::string statusbar_default;
  std::map<std::string, std::string> status_bar_by_iwad;
  std::map<std::string, std::string> status_bar_by_engine;
  std::string update_username;
  std::string account_username;
  std::string account_token;

  bool operator==(const Config&) const = default;

  // The service base: `server_url` with one trailing "/" removed, or the built-in address when
  // that leaves nothing; APIURL appends `path` as given.
  std::string APIURL(const std::string& path) const;
  std::string WADsURL() const;  // base + "/api/v1/wads"
  // `update_url` when set, else base + "/releases/wadwick-manifest.json".
  std::string ManifestURL() const;
  const std::vector<std::string>& EnginePriority() const { return default_engines; }

  // The small key table of the configuration manager: server_url, update_url, default_iwad,
  // default_engines, default_profile, update_username, statusbar_default and
  // trusted_download_hosts. Lists read joined by "," and are set from a comma-separated value
  // (items trimmed, empty ones dropped). Get of another key is empty; Set of another key fails
  // with `config.Set: unknown key "<key>"` and changes nothing.
  std::string Get(const std::string& key) const;
  base::Status Set(const std::string& key, const std::string& value);

  // A non-empty bar sets the entry under the name as given; an empty bar removes it.
  void SetStatusBarForIWAD(const std::string& iwad, const std::string& bar);
  void SetStatusBarForEngine(const std::string& engine_id, const std::string& bar);
};

// The record of a missing file: schema 1, profile "default", the built-in service address.
Config Defaults();

// Loads and normalises the file without waiting for any lock; a missing file gives Defaults()
// and writes nothing.
base::Result<Config> Load(base::FileSystem& fs, const std::string& path);

// Saves atomically with mode 600, creating the folder; empty keys are left out.
base::Status Save(base::FileSystem& fs, const std::string& path, const Config& config);

// Loads, applies `change` and saves, all under the file's lock; returns the saved record. A
// missing file starts from Defaults() and is created by the save. An error from `change` is
// returned as it is and nothing is saved. `change` must not save this same file (a Load in it
// reads the file as it was).
base::Result<Config> Update(base::FileSystem& fs, const std::string& path,
                            const std::function<base::Status(Config&)>& change);

// The same for the writers of a set-up installation, whose config.toml must not come back once
// it is gone (a reset, perhaps by another copy of the program): a missing file fails with
// platform::ErrNotSetUp before any folder or lock file is made, and again when it went while
// the lock was awaited; nothing is written then.
base::Result<Config> UpdateExisting(base::FileSystem& fs, const std::string& path,
                                    const std::function<base::Status(Config&)>& change);

// Saves `first` as the file, under its lock, only when the file is still missing once the lock
// is held: true when it was written. A file made meanwhile (by another copy's first run or a
// writer that created it) is kept as it is. A check that fails for another reason than "does
// not exist" is an error, and nothing is written.
base::Result<bool> CreateIfMissing(base::FileSystem& fs, const std::string& path,
                                   const Config& first);

// The TOML text Save writes; fails only on map keys that would be written alike (see
// codec::EncodeToml).
base::Result<std::string> Encode(const Config& config);

}  // namespace wadwick::config
