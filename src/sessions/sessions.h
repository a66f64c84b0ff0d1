// Play sessions: one TOML file per session in the sessions folder, recording a WAD played with a
// frozen set of settings so it can be replayed later, and so that the drift of the current
// settings away from that snapshot can be shown, taken over or declined.
//
// A session is keyed by its file name: its id is the file's stem, whatever the file's `id` key
// says, and every change is written back to the file it was read from. A copied or hand-edited
// file therefore never overwrites another session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "configdiff/configdiff.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "profiles/profile.h"
#include "registry/registry.h"
#include "wads/wads.h"

namespace wadwick::sessions {

// The session file format version this build writes.
inline constexpr std::int64_t kCurrentSchemaVersion = 1;

// Session times, always UTC.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// The WAD half of a snapshot.
struct SnapshotWAD {
  std::vector<std::string> files;  // relative to the WAD's data folder, in the catalog's order
  wads::LaunchSpec launch;         // the WAD's whole launch section; its status bar is the
                                   // session's own choice

  bool operator==(const SnapshotWAD&) const = default;
};

// The settings a session was played with.
struct Snapshot {
  profiles::Profile profile;  // the whole resolved profile that was launched
  SnapshotWAD wad;

  bool operator==(const Snapshot&) const = default;
};

struct Session {
  std::int64_t schema_version = 0;
  std::string id;  // the file's stem
  std::string display_name;
  Time created_at{};
  Time last_played_at{};
  std::int64_t play_count = 0;
  // The hash of current settings the user declined to take over; written only when set.
  std::string rejected_settings_hash;
  std::string wad_name;      // the WAD's catalog name; sessions belong to a WAD by exact equality
  std::string profile_name;  // empty: the configuration's default profile
  std::string iwad_name;
  std::string engine_id;
  std::string engine_version;  // may be empty
  Snapshot snapshot;

  bool operator==(const Session&) const = default;
};

// The snapshot of a fresh launch: the WAD's files and launch section, and the profile launched.
Snapshot BuildSnapshot(const wads::Metadata& metadata, const profiles::Profile& resolved);

// The TOML text of a session file.
base::Result<std::string> Encode(const Session& session);
// Decodes session TOML text; `source` names it in error messages. Unknown keys are ignored and
// any schema_version is accepted.
base::Result<Session> Parse(std::string_view text, std::string_view source);

// Reads one session file: "sessions: read <path>: ..." or "sessions: parse <path>: ...". The
// id is the file's stem.
base::Result<Session> Load(base::FileSystem& fs, const std::string& path);
// Writes one session file (folder created with mode 755), replacing it atomically with mode 644
// so a reader never sees a half-written session: "sessions: mkdir: ..." or
// "sessions: write: ...".
base::Status Save(base::FileSystem& fs, const std::string& path, const Session& session);

// The wall clock in UTC, replaceable so tests can fix the time. SetClock returns the clock it
// replaced; an empty clock restores the wall clock.
using Clock = std::function<Time()>;
Time Now();
Clock SetClock(Clock clock);

// Flattened settings: "section.key" (or "keys.<action>", "engine_overrides.<id>.raw") to text,
// holding only what the profile sets.
using Flat = std::map<std::string, std::string>;

// The drift of a session's snapshot from the current settings.
struct Drift {
  std::vector<configdiff::Entry> entries;
  std::string hash;           // of the current flattened settings
  profiles::Profile current;  // the current effective profile

  bool HasChanges() const { return !entries.empty(); }
};

// The comparable form of a profile. Its schema_version, name, extends and applies_to are left
// out; numbers are written in their shortest form (1e+06, 1e-05, 100000, 0.5).
Flat Flatten(const profiles::Profile& profile);
// 64 lower-case hex digits of SHA-256 over "key=value\n" of every entry in key order.
std::string Hash(const Flat& flat);
// The entries as aligned lines; the values of raw engine lines are replaced by "(was set)",
// "(edited)" and "(added)", since they can be long and hold anything. Empty for no entries.
std::string FormatDrift(const std::vector<configdiff::Entry>& entries);

// Where a file of a WAD goes on the command line, by its lower-cased extension ("/" and "\" both
// separate folders): ".deh" and ".bex" are patches, ".wad", ".pk3" and ".pk7" are loaded as WADs,
// anything else is left out.
enum class FileRole { kWAD, kPatch, kOther };
FileRole RoleOf(std::string_view file);

// The launch request that replays `session` from its snapshot, after checking that its engine,
// engine version, IWAD and WAD files are still installed; each refusal names the missing piece
// and the command that repairs it. Nothing is written. The request has no output writers.
base::Result<launcher::Request> BuildLauncherRequest(const platform::Paths& paths,
                                                     const registry::Registry& registry,
                                                     base::FileSystem& fs, const Session& session);

// The session store over one folder. Every store over the same folder (compared after lexical
// cleaning) shares one lock (filelock, on "<folder>.lock" beside the folder), held by each
// changing operation from its first read to the read back, so two stores changing one session,
// in this program or in another copy of it, never lose each other's change. Copies share it too.
// Reads (List, Get and the lists built on List) take no lock: every write replaces a session's
// file whole, so a reader sees one version or the next, and never waits for another copy.
class Manager {
 public:
  Manager(std::shared_ptr<base::FileSystem> fs, std::string folder);

  const std::string& folder() const { return folder_; }

  // Every session of the folder, most recently played first, equal times by id. A file that
  // cannot be read or parsed is left out, and its error (naming the file) is appended to
  // `skipped` when given; one deleted between the listing and its read is simply not listed. A
  // missing folder lists nothing.
  base::Result<std::vector<Session>> List(std::vector<base::Error>* skipped = nullptr) const;
  // The sessions whose wad_name equals `wad_name` exactly, in the order of List.
  base::Result<std::vector<Session>> ListByWAD(const std::string& wad_name,
                                               std::vector<base::Error>* skipped = nullptr) const;
  // The sessions whose id, display name or WAD name contains `query`, all lower-cased; an
  // empty query lists every session.
  base::Result<std::vector<Session>> Filter(const std::string& query,
                                            std::vector<base::Error>* skipped = nullptr) const;

  // The file <folder>/<id>.toml.
  base::Result<Session> Get(const std::string& id) const;

  // Records a new session (empty id; its WAD name is required and names it) or updates the
  // session `id`, which keeps its id, creation time and display name (when the given one is
  // empty), counts one more play and takes every other field from `session`, forgetting an
  // earlier rejection. Returns the session as read back.
  base::Result<Session> Record(const std::string& id, Session session) const;
  // Marks the session as played now.
  base::Result<Session> Touch(const std::string& id) const;
  // Sets the session's own status-bar choice; writes nothing when it is already that.
  base::Result<Session> SetStatusBar(const std::string& id, const std::string& choice) const;
  base::Status Delete(const std::string& id) const;

  // The drift of the session's snapshot profile from its current effective settings (the
  // profile named by the session or config.toml, with the WAD's own overrides). No entries when
  // the current settings have the hash the user rejected.
  base::Result<Drift> CheckDrift(const std::string& id, const platform::Paths& paths) const;
  // Takes `current` over as the snapshot profile and clears the rejection.
  base::Result<Session> AcceptDrift(const std::string& id, const profiles::Profile& current) const;
  // Remembers that the settings with `hash` were declined; writes nothing when they already are.
  base::Result<Session> RejectDrift(const std::string& id, const std::string& hash) const;

 private:
  base::Result<std::vector<Session>> ListAll(std::vector<base::Error>* skipped) const;
  base::Result<Session> GetLocked(const std::string& id) const;
  base::Result<Session> WriteBack(const Session& session) const;
  // Reads the session, lets `change` alter it (returning false for no change) and writes it back.
  base::Result<Session> Change(const std::string& id,
                               const std::function<bool(Session&)>& change) const;
  std::string PathOf(const std::string& id) const;

  std::shared_ptr<base::FileSystem> fs_;
  std::string folder_;
};

Manager New(std::shared_ptr<base::FileSystem> fs, std::string folder);

// A new id for a session of `wad_name` in `folder`: the WAD name while no file <wad>.toml or
// <wad>-<n>.toml (n of 2 or more) exists, else <wad>-<highest n + 1>. Ids are never reused while
// a higher-numbered file exists.
base::Result<std::string> MintSlug(base::FileSystem& fs, const std::string& folder,
                                   const std::string& wad_name);

}  // namespace wadwick::sessions
