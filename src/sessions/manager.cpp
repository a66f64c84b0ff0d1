#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "base/parallel.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "filelock/filelock.h"
#include "sessions/sessions.h"

namespace wadwick::sessions {
namespace {

using base::Fail;
using base::Result;

constexpr std::string_view kExt = ".toml";

// The number of a numbered session file's middle part: decimal, an optional sign, within the
// 64-bit range; anything else is no number.
std::optional<std::int64_t> ParseNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

base::Error InvalidID(const std::string& id) {
  return base::Error::New(fmt::format("sessions: invalid session id {}", base::Quote(id)));
}

// Newest first; equal times by id, so every caller sees one order.
void SortByLastPlayed(std::vector<Session>& list) {
  std::sort(list.begin(), list.end(), [](const Session& a, const Session& b) {
    if (a.last_played_at != b.last_played_at) return a.last_played_at > b.last_played_at;
    return a.id < b.id;
  });
}

// Holds the folder's lock, shared by every store over that folder.
Result<filelock::Guard> LockFolder(const std::string& folder) {
  auto guard = filelock::Lock(folder);
  if (!guard) return Fail(base::Errorf("sessions: lock: {}", guard.error()));
  return guard;
}

}  // namespace

Result<std::string> MintSlug(base::FileSystem& fs, const std::string& folder,
                             const std::string& wad_name) {
  if (wad_name.empty()) return Fail(base::Error::New("sessions: mintSlug: empty wad name"));
  // The id becomes a file name; "<wad>-<n>" of a safe name is safe too.
  if (!base::IsSafePathElement(wad_name)) {
    return Fail(base::Error::New(
        fmt::format("sessions: mintSlug: invalid wad name {}", base::Quote(wad_name))));
  }
  auto entries = fs.ReadDir(folder);
  if (!entries) return wad_name;

  // Names are compared as the file system compares them: on Windows "GD.toml" is the file
  // "gd.toml" would be written to.
  const std::string base_file = base::FileNameKey(wad_name + std::string(kExt));
  const std::string prefix = base::FileNameKey(wad_name + "-");
  bool base_taken = false;
  std::int64_t highest = 1;
  for (const auto& e : *entries) {
    if (e.is_dir) continue;
    const std::string name = base::FileNameKey(e.name);
    if (name == base_file) {
      base_taken = true;
      continue;
    }
    if (name.size() < prefix.size() + kExt.size() || !name.starts_with(prefix) ||
        !name.ends_with(kExt)) {
      continue;
    }
    std::string_view middle(name);
    middle = middle.substr(prefix.size(), middle.size() - prefix.size() - kExt.size());
    auto n = ParseNumber(middle);
    if (n && *n >= 2 && *n > highest) highest = *n;
  }
  if (!base_taken && highest < 2) return wad_name;
  if (highest == std::numeric_limits<std::int64_t>::max()) {
    return Fail(base::Error::New(fmt::format(
        "sessions: mintSlug: no session number is left after {}-{}", wad_name, highest)));
  }
  return fmt::format("{}-{}", wad_name, highest + 1);
}

Manager::Manager(std::shared_ptr<base::FileSystem> fs, std::string folder)
    : fs_(std::move(fs)), folder_(std::move(folder)) {}

Manager New(std::shared_ptr<base::FileSystem> fs, std::string folder) {
  return Manager(std::move(fs), std::move(folder));
}

std::string Manager::PathOf(const std::string& id) const {
  return base::Join(folder_, id + std::string(kExt));
}

Result<std::vector<Session>> Manager::ListAll(std::vector<base::Error>* skipped) const {
  std::vector<Session> out;
  auto entries = fs_->ReadDir(folder_);
  if (!entries) {
    if (base::IsNotExist(entries.error())) return out;
    return Fail(base::Errorf("sessions: list: {}", entries.error()));
  }
  // Each file is read on its own: they are read and parsed on all cores, each into its slot,
  // and gathered (and their failures reported) in the folder's order afterwards.
  std::vector<const base::DirEntry*> files;
  files.reserve(entries->size());
  for (const auto& e : *entries) {
    // Leftover temporary files ("<id>.toml.tmp-...") and every other name are not sessions.
    if (e.is_dir || e.name.size() <= kExt.size() || !e.name.ends_with(kExt)) continue;
    files.push_back(&e);
  }
  std::vector<std::optional<Result<Session>>> loaded(files.size());
  base::ParallelFor(files.size(), [&](std::size_t i) {
    const std::string& name = files[i]->name;
    if (!base::IsSafePathElement(name.substr(0, name.size() - kExt.size()))) return;
    loaded[i] = Load(*fs_, base::Join(folder_, name));
  });
  out.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!loaded[i]) {
      const std::string& name = files[i]->name;
      if (skipped) skipped->push_back(InvalidID(name.substr(0, name.size() - kExt.size())));
      continue;
    }
    // One bad file must not hide every other session (and stop every Play of its WAD): it is
    // left out and reported instead. One deleted since the listing (read without the lock) is
    // no session any more.
    Result<Session>& s = *loaded[i];
    if (!s && base::IsNotExist(s.error())) continue;
    if (!s) {
      if (skipped) skipped->push_back(s.error());
      continue;
    }
    out.push_back(std::move(*s));
  }
  SortByLastPlayed(out);
  return out;
}

Result<Session> Manager::GetLocked(const std::string& id) const {
  if (!base::IsSafePathElement(id)) return Fail(InvalidID(id));
  return Load(*fs_, PathOf(id));
}

Result<Session> Manager::WriteBack(const Session& session) const {
  if (!base::IsSafePathElement(session.id)) return Fail(InvalidID(session.id));
  std::string path = PathOf(session.id);
  if (auto st = Save(*fs_, path, session); !st) return Fail(st.error());
  return Load(*fs_, path);
}

Result<Session> Manager::Change(const std::string& id,
                                const std::function<bool(Session&)>& change) const {
  auto guard = LockFolder(folder_);
  if (!guard) return Fail(guard.error());
  auto s = GetLocked(id);
  if (!s) return s;
  if (!change(*s)) return s;
  return WriteBack(*s);
}

Result<std::vector<Session>> Manager::List(std::vector<base::Error>* skipped) const {
  // No lock: each session file is replaced whole (see the class).
  return ListAll(skipped);
}

Result<std::vector<Session>> Manager::ListByWAD(const std::string& wad_name,
                                                std::vector<base::Error>* skipped) const {
  auto all = List(skipped);
  if (!all) return all;
  std::erase_if(*all, [&](const Session& s) { return s.wad_name != wad_name; });
  return all;
}

Result<std::vector<Session>> Manager::Filter(const std::string& query,
                                             std::vector<base::Error>* skipped) const {
  auto all = List(skipped);
  if (!all || query.empty()) return all;
  const std::string q = base::ToLower(query);
  std::erase_if(*all, [&](const Session& s) {
    for (const std::string* field : {&s.id, &s.display_name, &s.wad_name}) {
      if (base::ToLower(*field).find(q) != std::string::npos) return false;
    }
    return true;
  });
  return all;
}

Result<Session> Manager::Get(const std::string& id) const {
  // No lock, as List.
  return GetLocked(id);
}

Result<Session> Manager::Record(const std::string& id, Session session) const {
  auto guard = LockFolder(folder_);
  if (!guard) return Fail(guard.error());
  const Time now = Now();
  session.schema_version = kCurrentSchemaVersion;
  if (!id.empty()) {
    auto stored = GetLocked(id);
    if (!stored) return stored;
    session.id = stored->id;
    session.created_at = stored->created_at;
    session.last_played_at = now;
    session.play_count = stored->play_count + 1;
    if (session.display_name.empty()) session.display_name = stored->display_name;
    return WriteBack(session);
  }
  if (session.wad_name.empty()) {
    return Fail(base::Error::New("sessions: Record: WADName required for new session"));
  }
  auto minted = MintSlug(*fs_, folder_, session.wad_name);
  if (!minted) return Fail(minted.error());
  session.id = std::move(*minted);
  session.created_at = now;
  session.last_played_at = now;
  session.play_count = 1;
  if (session.display_name.empty()) session.display_name = session.wad_name;
  return WriteBack(session);
}

Result<Session> Manager::Touch(const std::string& id) const {
  return Change(id, [](Session& s) {
    s.last_played_at = Now();
    ++s.play_count;
    return true;
  });
}

Result<Session> Manager::SetStatusBar(const std::string& id, const std::string& choice) const {
  return Change(id, [&](Session& s) {
    if (s.snapshot.wad.launch.status_bar == choice) return false;
    s.snapshot.wad.launch.status_bar = choice;
    return true;
  });
}

base::Status Manager::Delete(const std::string& id) const {
  auto guard = LockFolder(folder_);
  if (!guard) return Fail(guard.error());
  if (!base::IsSafePathElement(id)) return Fail(InvalidID(id));
  std::string path = PathOf(id);
  if (auto info = fs_->Stat(path); !info) {
    return Fail(base::Errorf("sessions: delete {}: {}", id, info.error()));
  }
  return fs_->Remove(path);
}

Result<Session> Manager::AcceptDrift(const std::string& id,
                                     const profiles::Profile& current) const {
  return Change(id, [&](Session& s) {
    if (s.snapshot.profile == current && s.rejected_settings_hash.empty()) return false;
    s.snapshot.profile = current;
    s.rejected_settings_hash.clear();
    return true;
  });
}

Result<Session> Manager::RejectDrift(const std::string& id, const std::string& hash) const {
  return Change(id, [&](Session& s) {
    if (s.rejected_settings_hash == hash) return false;
    s.rejected_settings_hash = hash;
    return true;
  });
}

}  // namespace wadwick::sessions
