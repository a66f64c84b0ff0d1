#include "state/state.h"

#include <nlohmann/json.hpp>

#include "base/path.h"
#include "base/unicode.h"
#include "codec/json.h"
#include "filelock/filelock.h"
#include "fsutil/fsutil.h"
#include "migrate/migrate.h"

namespace wadwick::state {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const migrate::Chain<State>& Migrations() {
  static const migrate::Chain<State> chain = [] {
    migrate::Chain<State> c(kCurrentSchemaVersion, [](const State& s) { return s.schema_version; });
    c.Add(0, [](State s) -> base::Result<State> {
      s.schema_version = 1;
      return s;
    });
    // Version 1 could leave the WAD list out; here an absent list and an empty one are the
    // same record, so only the version moves.
    c.Add(1, [](State s) -> base::Result<State> {
      s.schema_version = 2;
      return s;
    });
    return c;
  }();
  return chain;
}

// ---- decoding ----

base::Status DecodeInstall(const json& v, const std::string& path, EngineInstall& out) {
  auto r = codec::JsonReader::Of(v, path);
  if (!r) return base::Fail(r.error());
  if (auto st = r->Read("version", out.version); !st) return st;
  if (auto st = r->Read("installed_at", out.installed_at); !st) return st;
  return r->Read("path", out.path);
}

base::Status DecodeEngine(const json& v, const std::string& path, EngineState& out) {
  auto r = codec::JsonReader::Of(v, path);
  if (!r) return base::Fail(r.error());
  std::vector<EngineInstall> versions;
  auto present = r->ForEachElement("versions", [&](const json& item, const std::string& p) {
    EngineInstall install;
    auto st = DecodeInstall(item, p, install);
    versions.push_back(std::move(install));
    return st;
  });
  if (!present) return base::Fail(present.error());
  if (*present) out.versions = std::move(versions);
  return r->Read("current", out.current);
}

base::Status DecodeIWAD(const json& v, const std::string& path, IWADEntry& out) {
  auto r = codec::JsonReader::Of(v, path);
  if (!r) return base::Fail(r.error());
  if (auto st = r->Read("name", out.name); !st) return st;
  if (auto st = r->Read("filename", out.filename); !st) return st;
  return r->Read("sha256", out.sha256);
}

base::Status DecodeWad(const json& v, const std::string& path, WadEntry& out) {
  auto r = codec::JsonReader::Of(v, path);
  if (!r) return base::Fail(r.error());
  if (auto st = r->Read("name", out.name); !st) return st;
  if (auto st = r->Read("dir", out.dir); !st) return st;
  return r->Read("sha256_archive", out.sha256_archive);
}

template <typename T>
base::Result<bool> DecodeList(const codec::JsonReader& r, std::string_view key, std::vector<T>& out,
                              base::Status (*decode)(const json&, const std::string&, T&)) {
  std::vector<T> items;
  auto present = r.ForEachElement(key, [&](const json& item, const std::string& p) {
    T entry;
    auto st = decode(item, p, entry);
    items.push_back(std::move(entry));
    return st;
  });
  if (present && *present) out = std::move(items);
  return present;
}

base::Result<State> Decode(std::string_view raw) {
  auto doc = codec::ParseJson(raw);
  if (!doc) return base::Fail(doc.error());
  auto r = codec::JsonReader::Of(*doc);
  if (!r) return base::Fail(r.error());
  State s;
  if (auto st = r->Read("schema_version", s.schema_version); !st) return base::Fail(st.error());
  auto engines =
      r->ForEachMember("engines", [&](const std::string& id, const json& v, const std::string& p) {
        return DecodeEngine(v, p, s.engines[id]);
      });
  if (!engines) return base::Fail(engines.error());
  std::vector<IWADEntry> iwads;
  auto has_iwads = DecodeList(*r, "iwads", iwads, &DecodeIWAD);
  if (!has_iwads) return base::Fail(has_iwads.error());
  if (*has_iwads) s.iwads = std::move(iwads);
  auto has_wads = DecodeList(*r, "wads", s.wads, &DecodeWad);
  if (!has_wads) return base::Fail(has_wads.error());
  if (auto st = r->Read("last_update_check", s.last_update_check); !st) {
    return base::Fail(st.error());
  }
  return s;
}

// ---- encoding ----

ordered_json EncodeInstalls(const std::optional<std::vector<EngineInstall>>& versions) {
  if (!versions) return nullptr;
  ordered_json arr = ordered_json::array();
  for (const auto& v : *versions) {
    ordered_json j;
    j["version"] = v.version;
    j["installed_at"] = v.installed_at;
    j["path"] = v.path;
    arr.push_back(std::move(j));
  }
  return arr;
}

// ---- file access, the caller holding the lock ----

base::Status SaveLocked(base::FileSystem& fs, const std::string& path, const State& state) {
  return fsutil::WriteFileAtomic(fs, path, Encode(state), 0644);
}

// The file as it is now, migrated in memory: `raw` holds the bytes read and `old_version` their
// schema version when the record had to be migrated (none when it is current or missing).
struct Read {
  State record;
  std::optional<std::string> raw;
  int old_version = 0;
};

base::Result<Read> ReadRecord(base::FileSystem& fs, const std::string& path) {
  auto raw = fs.ReadFile(path);
  if (!raw) {
    if (base::IsNotExist(raw.error())) {
      Read fresh;
      fresh.record.schema_version = kCurrentSchemaVersion;
      return fresh;
    }
    return base::Fail(base::Errorf("state.Load {}: {}", path, raw.error()));
  }
  auto decoded = Decode(*raw);
  if (!decoded) return base::Fail(base::Errorf("state.Load {}: {}", path, decoded.error()));
  const int old_version = decoded->schema_version;
  auto migrated = Migrations().Apply(std::move(*decoded));
  if (!migrated) return base::Fail(base::Errorf("state.Load {}: {}", path, migrated.error()));
  auto& [record, changed] = *migrated;
  Read read{std::move(record), std::nullopt, old_version};
  if (changed) read.raw = std::move(*raw);
  return read;
}

// The caller holds the lock: a migrated file is kept once as its backup and written back.
base::Result<State> LoadLocked(base::FileSystem& fs, const std::string& path) {
  auto read = ReadRecord(fs, path);
  if (!read) return base::Fail(read.error());
  if (read->raw) {
    auto backup = migrate::WriteBackup(fs, path, *read->raw, read->old_version);
    if (!backup) return base::Fail(base::Errorf("state.Load {}: {}", path, backup.error()));
    if (auto st = SaveLocked(fs, path, read->record); !st) {
      return base::Fail(base::Errorf("state.Load {}: rewrite after migrate: {}", path, st.error()));
    }
  }
  return std::move(read->record);
}

bool SameName(const std::string& a, const std::string& b) { return base::EqualFold(a, b); }

template <typename T>
void AddByName(std::vector<T>& list, const T& entry) {
  for (auto& e : list) {
    if (SameName(e.name, entry.name)) {
      e = entry;
      return;
    }
  }
  list.push_back(entry);
}

template <typename T>
void RemoveByName(std::vector<T>& list, const std::string& name) {
  std::erase_if(list, [&](const T& e) { return SameName(e.name, name); });
}

template <typename T>
std::optional<T> FindByName(const std::vector<T>& list, const std::string& name) {
  for (const auto& e : list) {
    if (SameName(e.name, name)) return e;
  }
  return std::nullopt;
}

}  // namespace

std::string Encode(const State& in) {
  ordered_json j;
  j["schema_version"] = in.schema_version == 0 ? kCurrentSchemaVersion : in.schema_version;
  j["engines"] = ordered_json::object();
  for (const auto& [id, es] : in.engines) {  // std::map: ids in byte order
    ordered_json e;
    e["versions"] = EncodeInstalls(es.versions);
    e["current"] = es.current;
    j["engines"][id] = std::move(e);
  }
  if (in.iwads) {
    j["iwads"] = ordered_json::array();
    for (const auto& w : *in.iwads) {
      ordered_json e;
      e["name"] = w.name;
      e["filename"] = w.filename;
      e["sha256"] = w.sha256;
      j["iwads"].push_back(std::move(e));
    }
  } else {
    j["iwads"] = nullptr;
  }
  j["wads"] = ordered_json::array();
  for (const auto& w : in.wads) {
    ordered_json e;
    e["name"] = w.name;
    e["dir"] = w.dir;
    e["sha256_archive"] = w.sha256_archive;
    j["wads"].push_back(std::move(e));
  }
  if (!in.last_update_check.empty()) j["last_update_check"] = in.last_update_check;
  return codec::EncodeJson(j, 2);
}

base::Result<State> Load(base::FileSystem& fs, const std::string& path) {
  // No lock: every writer replaces the file whole (the atomic write), so a read sees one
  // version or the next, never part of one, and never waits for another copy of the program.
  auto read = ReadRecord(fs, path);
  if (!read) return base::Fail(read.error());
  if (!read->raw) return std::move(read->record);
  // An older file: its rewrite (and the backup of its bytes) is a write, made under the lock,
  // and only when the lock is free at once. Otherwise the record stays migrated in memory, and
  // the next Update, which waits for the lock, migrates and writes the file.
  auto guard = filelock::TryLock(path);
  if (!guard || !*guard) return std::move(read->record);
  return LoadLocked(fs, path);
}

base::Status Save(base::FileSystem& fs, const std::string& path, const State& state) {
  // The folder first: the lock file that other processes see lives in it.
  if (auto st = fs.MkdirAll(base::Dir(path), 0755); !st) return st;
  auto guard = filelock::Lock(path);
  if (!guard) return base::Fail(guard.error());
  // A record read while the lock was held elsewhere may have been migrated in memory only: the
  // older file it replaces is kept as its backup first, as a migration under the lock keeps it.
  if (auto before = ReadRecord(fs, path); before && before->raw) {
    auto backup = migrate::WriteBackup(fs, path, *before->raw, before->old_version);
    if (!backup) return base::Fail(base::Errorf("state.Save {}: {}", path, backup.error()));
  }
  return SaveLocked(fs, path, state);
}

base::Result<State> Update(base::FileSystem& fs, const std::string& path,
                           const std::function<base::Status(State&)>& change) {
  if (auto st = fs.MkdirAll(base::Dir(path), 0755); !st) return base::Fail(st.error());
  auto guard = filelock::Lock(path);
  if (!guard) return base::Fail(base::Errorf("state.Update {}: {}", path, guard.error()));
  auto s = LoadLocked(fs, path);
  if (!s) return base::Fail(s.error());
  if (auto st = change(*s); !st) return base::Fail(st.error());
  if (auto st = SaveLocked(fs, path, *s); !st) return base::Fail(st.error());
  return s;
}

// ---- list operations ----

void State::AddInstall(const std::string& engine_id, const EngineInstall& install) {
  auto& versions = engines[engine_id].versions;
  if (!versions) versions.emplace();
  for (auto& v : *versions) {
    if (v.version == install.version) {
      v = install;
      return;
    }
  }
  versions->push_back(install);
}

void State::RemoveInstall(const std::string& engine_id, const std::string& version) {
  auto it = engines.find(engine_id);
  if (it == engines.end()) return;
  if (it->second.versions) {
    std::erase_if(*it->second.versions,
                  [&](const EngineInstall& v) { return v.version == version; });
  }
  if (it->second.current == version) it->second.current.clear();
}

void State::SetCurrent(const std::string& engine_id, const std::string& version) {
  engines[engine_id].current = version;
}

void State::AddIWAD(const IWADEntry& entry) {
  if (!iwads) iwads.emplace();
  AddByName(*iwads, entry);
}

void State::RemoveIWAD(const std::string& name) {
  if (iwads) RemoveByName(*iwads, name);
}

std::optional<IWADEntry> State::FindIWAD(const std::string& name) const {
  if (!iwads) return std::nullopt;
  return FindByName(*iwads, name);
}

void State::AddWad(const WadEntry& entry) { AddByName(wads, entry); }
void State::RemoveWad(const std::string& name) { RemoveByName(wads, name); }
std::optional<WadEntry> State::FindWad(const std::string& name) const {
  return FindByName(wads, name);
}

}  // namespace wadwick::state
