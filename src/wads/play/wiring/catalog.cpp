#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/lockfile.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/tempdir.h"
#include "filelock/filelock.h"
#include "fsutil/fsutil.h"
#include "namedfile/namedfile.h"
#include "state/state.h"
#include "wads/play/wiring/wiring.h"

namespace wadwick::wads::play::wiring {
namespace {

using base::Fail;

// Copies a file or a whole folder. Links are refused: the staged folder holds what an archive
// or a folder gave, and following a link could copy anything on the computer into the library.
base::Status CopyTree(base::FileSystem& fs, const std::string& from, const std::string& to) {
  auto info = fs.Lstat(from);
  if (!info) return Fail(info.error());
  if (info->is_symlink) {
    return Fail(base::Errorf("catalog: refusing to copy the link {}", base::Quote(from)));
  }
  if (!info->is_dir) return base::CopyFile(fs, from, to, 0644);
  if (auto st = fs.MkdirAll(to, 0755); !st) return st;
  auto entries = fs.ReadDir(from);
  if (!entries) return Fail(entries.error());
  for (const base::DirEntry& e : *entries) {
    if (auto st = CopyTree(fs, base::Join(from, e.name), base::Join(to, e.name)); !st) return st;
  }
  return {};
}

// Moves `from` to `to` (which does not exist) by renaming, or by copying it whole when the
// rename fails: the staged folder usually lies in the system temporary folder, often another
// volume. A failed copy takes its partial result away again; the source stays either way for
// its owner to remove.
base::Status MoveEntry(base::FileSystem& fs, const std::string& from, const std::string& to) {
  if (fs.Rename(from, to)) return {};
  if (auto st = CopyTree(fs, from, to); !st) {
    (void)fs.RemoveAll(to);
    return st;
  }
  return {};
}

// The names a commit of WAD `name` uses beside the WAD's folder, in the WADs' data folder: the
// lock that one commit of the WAD holds at a time, the journal that says how to finish or undo
// it, and the folders of the new files on their way in and of the earlier files set aside.
std::string LockPath(const std::string& parent, const std::string& name) {
  return base::Join(parent, "." + name + ".lock");
}
std::string JournalPath(const std::string& parent, const std::string& name) {
  return base::Join(parent, "." + name + ".commit");
}
constexpr std::string_view kIncoming = ".incoming-";
constexpr std::string_view kPrevious = ".previous-";

// The WAD whose commit made the entry `entry` of the WADs' data folder, or empty for an entry no
// commit makes (a WAD's folder, anything else).
std::string CommitNameOf(std::string_view entry) {
  if (entry.size() < 2 || entry[0] != '.') return "";
  entry.remove_prefix(1);
  for (std::string_view end : {std::string_view(".lock"), std::string_view(".commit")}) {
    if (entry.ends_with(end)) return std::string(entry.substr(0, entry.size() - end.size()));
  }
  for (std::string_view mid : {kIncoming, kPrevious}) {
    std::size_t at = entry.rfind(mid);
    if (at != std::string_view::npos && at > 0) return std::string(entry.substr(0, at));
  }
  return "";
}

// One entry of a new version, by its path below the WAD's folder ("/"-separated).
struct NewEntry {
  std::string rel;
  bool dir = false;
  // For a folder: the WAD's folder had one of that path before the commit, which stays.
  bool existed = false;
};

// What a commit under way has to be finished or undone with. It is written before the first
// file of the WAD's folder moves and marked done once the per-WAD file and state.json hold the
// new version; until then undoing puts back the earlier files, the per-WAD file and the
// state.json entry as they were.
struct Journal {
  std::string incoming;  // folder names in the WADs' data folder
  std::string previous;
  std::vector<NewEntry> entries;  // parents before what they hold
  std::optional<std::string> prior_wad_file;
  std::optional<state::WadEntry> prior_entry;
  bool done = false;
};

// The journal's text: fields written as "<length>:<bytes>", so that any byte of a file name or
// of the earlier per-WAD file survives.
constexpr std::string_view kJournalTag = "wadwick-commit-1";

std::string EncodeJournal(const Journal& j) {
  std::string out;
  auto put = [&out](std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
    out += '\n';
  };
  put(kJournalTag);
  put(j.done ? "done" : "placing");
  put(j.incoming);
  put(j.previous);
  put(j.prior_wad_file ? "file" : "no-file");
  if (j.prior_wad_file) put(*j.prior_wad_file);
  put(j.prior_entry ? "entry" : "no-entry");
  if (j.prior_entry) {
    put(j.prior_entry->name);
    put(j.prior_entry->dir);
    put(j.prior_entry->sha256_archive);
  }
  for (const NewEntry& e : j.entries) {
    put(!e.dir ? "f" : e.existed ? "d" : "n");
    put(e.rel);
  }
  return out;
}

base::Result<Journal> DecodeJournal(const std::string& path, std::string_view text) {
  auto bad = [&path] {
    return Fail(base::Errorf("catalog: the commit journal {} is damaged", base::Quote(path)));
  };
  std::size_t at = 0;
  auto next = [&]() -> std::optional<std::string> {
    std::size_t colon = text.find(':', at);
    if (colon == std::string_view::npos || colon == at || colon - at > 12) return std::nullopt;
    std::size_t len = 0;
    for (std::size_t i = at; i < colon; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      len = len * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    if (text.size() - colon - 1 < len + 1 || text[colon + 1 + len] != '\n') return std::nullopt;
    std::string field(text.substr(colon + 1, len));
    at = colon + len + 2;
    return field;
  };
  Journal j;
  auto tag = next();
  auto phase = next();
  auto incoming = next();
  auto previous = next();
  if (!tag || *tag != kJournalTag || !phase || !incoming || !previous) return bad();
  if (!base::IsSafePathElement(*incoming) || !base::IsSafePathElement(*previous)) return bad();
  j.done = *phase == "done";
  j.incoming = std::move(*incoming);
  j.previous = std::move(*previous);
  auto has_file = next();
  if (!has_file) return bad();
  if (*has_file == "file") {
    auto bytes = next();
    if (!bytes) return bad();
    j.prior_wad_file = std::move(*bytes);
  }
  auto has_entry = next();
  if (!has_entry) return bad();
  if (*has_entry == "entry") {
    auto n = next(), d = next(), sha = next();
    if (!n || !d || !sha) return bad();
    j.prior_entry = state::WadEntry{std::move(*n), std::move(*d), std::move(*sha)};
  }
  while (at < text.size()) {
    auto kind = next();
    auto rel = next();
    if (!kind || !rel || (*kind != "d" && *kind != "f" && *kind != "n")) return bad();
    // Every element of the path stays inside the WAD's folder.
    std::string_view rest = *rel;
    while (true) {
      std::size_t slash = rest.find('/');
      if (!base::IsSafePathElement(rest.substr(0, slash))) return bad();
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    j.entries.push_back({std::move(*rel), *kind != "f", *kind == "d"});
  }
  return j;
}

// Every entry below `dir`, parents first, in name order.
base::Status ListTree(base::FileSystem& fs, const std::string& dir, const std::string& rel,
                      std::vector<NewEntry>& out) {
  auto entries = fs.ReadDir(dir);
  if (!entries) return Fail(entries.error());
  for (const base::DirEntry& e : *entries) {
    const std::string sub = rel.empty() ? e.name : rel + "/" + e.name;
    out.push_back({sub, e.is_dir});
    if (e.is_dir) {
      if (auto st = ListTree(fs, base::Join(dir, e.name), sub, out); !st) return st;
    }
  }
  return {};
}

// Whatever is at `path`, without following a final link; none when nothing is there.
base::Result<std::optional<base::FileInfo>> Peek(base::FileSystem& fs, const std::string& path) {
  auto info = fs.Lstat(path);
  if (info) return std::optional<base::FileInfo>(std::move(*info));
  if (base::IsNotExist(info.error())) return std::optional<base::FileInfo>();
  return Fail(info.error());
}

// Renames `from` to `to`, making the folder `to` goes in first.
base::Status MoveInto(base::FileSystem& fs, const std::string& from, const std::string& to) {
  if (auto st = fs.MkdirAll(base::Dir(to), 0755); !st) return st;
  return fs.Rename(from, to);
}

// The folders one commit works in.
struct Places {
  std::string wad_dir, incoming, previous;
  Places(const std::string& parent, const std::string& wad_dir, const Journal& j)
      : wad_dir(wad_dir),
        incoming(base::Join(parent, j.incoming)),
        previous(base::Join(parent, j.previous)) {}
  std::string In(const NewEntry& e) const { return base::Join(incoming, e.rel); }
  std::string At(const NewEntry& e) const { return base::Join(wad_dir, e.rel); }
  std::string Aside(const NewEntry& e) const { return base::Join(previous, e.rel); }
};

// Puts one new entry in place. Folders merge: a folder of the new version keeps what the
// earlier one holds, and only an entry of the same path is set aside (a file, or whatever
// stands where the new version has a folder).
base::Status PlaceEntry(base::FileSystem& fs, const Places& at, const NewEntry& e) {
  auto there = Peek(fs, at.At(e));
  if (!there) return Fail(there.error());
  const bool folder_there = *there && (*there)->is_dir && !(*there)->is_symlink;
  if (*there && !(e.dir && folder_there)) {
    if (auto st = MoveInto(fs, at.At(e), at.Aside(e)); !st) return st;
  }
  if (e.dir) return fs.MkdirAll(at.At(e), 0755);
  return fs.Rename(at.In(e), at.At(e));
}

// Undoes PlaceEntry, whatever part of it happened; doing it again changes nothing more. A new
// file goes back to the incoming folder rather than away, so that a second run can tell it from
// the earlier file it replaced.
base::Status UnplaceEntry(base::FileSystem& fs, const Places& at, const NewEntry& e) {
  auto aside = Peek(fs, at.Aside(e));
  if (!aside) return Fail(aside.error());
  // For a folder, a folder of that path among the set-aside entries only holds what was set
  // aside below it; only something else was set aside for the folder itself.
  const bool set_aside = *aside && !(e.dir && (*aside)->is_dir && !(*aside)->is_symlink);
  if (e.dir) {
    if (set_aside) {
      if (auto st = fs.RemoveAll(at.At(e)); !st) return st;
      return fs.Rename(at.Aside(e), at.At(e));
    }
    if (e.existed) return {};
    // A folder only the new version made, emptied by now; whatever else stands there is the
    // earlier version's, not yet set aside.
    auto there = Peek(fs, at.At(e));
    if (!there) return Fail(there.error());
    if (!*there || !(*there)->is_dir || (*there)->is_symlink) return {};
    return fs.Remove(at.At(e));
  }
  auto incoming = Peek(fs, at.In(e));
  if (!incoming) return Fail(incoming.error());
  if (!*incoming) {
    auto placed = Peek(fs, at.At(e));
    if (!placed) return Fail(placed.error());
    if (*placed) {
      if (auto st = MoveInto(fs, at.At(e), at.In(e)); !st) return st;
    }
  }
  if (set_aside) return fs.Rename(at.Aside(e), at.At(e));
  return {};
}

// Moves what `from` holds into `to` where `to` has nothing of that path.
base::Status MergeMissing(base::FileSystem& fs, const std::string& from, const std::string& to) {
  auto entries = fs.ReadDir(from);
  if (!entries) return Fail(entries.error());
  for (const base::DirEntry& e : *entries) {
    const std::string src = base::Join(from, e.name), dst = base::Join(to, e.name);
    auto there = Peek(fs, dst);
    if (!there) return Fail(there.error());
    if (!*there) {
      if (auto st = MoveInto(fs, src, dst); !st) return st;
    } else if (e.is_dir && (*there)->is_dir) {
      if (auto st = MergeMissing(fs, src, dst); !st) return st;
    }
  }
  return {};
}

// `err`, and what undoing the commit failed at, if it did.
base::Error WithUndo(base::Error err, const base::Status& undo) {
  if (undo) return err;
  return base::Error::Wrap(err, fmt::format("{} (restoring the WAD's earlier files failed too: {})",
                                            err.Message(), undo.error().Message()));
}

}  // namespace

// One commit of one WAD at a time, also across processes: the WAD's lock is held for the whole
// commit, and what an interrupted one left is finished or undone first.
class Catalog::Committer {
 public:
  Committer(Catalog& c, std::string name)
      : c_(c),
        fs_(*c.fs_),
        name_(std::move(name)),
        parent_(c.paths_.WADsDataDir()),
        wad_dir_(c.paths_.WADDataDir(name_)),
        wad_file_(c.paths_.WADFile(name_)),
        journal_path_(JournalPath(parent_, name_)) {}

  void Seam(std::string_view step) {
    if (c_.seam_) c_.seam_(step);
  }

  base::Status WriteJournal(const Journal& j) {
    return fsutil::WriteFileAtomic(fs_, journal_path_, EncodeJournal(j), 0644);
  }

  // Puts the earlier version back: its files, the per-WAD file and, unless the caller knows it
  // was never changed, the state.json entry.
  base::Status RollBack(const Journal& j, bool state_changed) {
    const Places at(parent_, wad_dir_, j);
    for (auto it = j.entries.rbegin(); it != j.entries.rend(); ++it) {
      if (auto st = UnplaceEntry(fs_, at, *it); !st) return st;
    }
    // A WAD's folder that only the new version made goes again, now that it is empty.
    if (!j.prior_entry) (void)fs_.Remove(wad_dir_);
    base::Status file = j.prior_wad_file
                            ? fsutil::WriteFileAtomic(fs_, wad_file_, *j.prior_wad_file, 0644)
                            : fs_.Remove(wad_file_);
    if (!file && !base::IsNotExist(file.error())) return file;
    if (!state_changed) return {};
    auto saved = state::Update(fs_, c_.paths_.StateFile(), [&](state::State& s) {
      if (j.prior_entry) {
        s.AddWad(*j.prior_entry);
      } else {
        s.RemoveWad(name_);
      }
      return base::Status{};
    });
    if (!saved) return Fail(saved.error());
    return {};
  }

  // Removes the commit's folders and its journal.
  base::Status Tidy(const Journal& j) {
    if (auto st = fs_.RemoveAll(base::Join(parent_, j.previous)); !st) return st;
    if (auto st = fs_.RemoveAll(base::Join(parent_, j.incoming)); !st) return st;
    auto st = fs_.Remove(journal_path_);
    if (!st && !base::IsNotExist(st.error())) return st;
    return {};
  }

  // With the WAD's lock held: finishes a commit that was marked done, undoes one that was not,
  // and removes the folders of commits that never wrote a journal. The older way of committing
  // left earlier files set aside with no journal; what of them the WAD's folder lacks goes back.
  base::Result<bool> Recover() {
    bool acted = false;
    auto text = fs_.ReadFile(journal_path_);
    if (text) {
      auto j = DecodeJournal(journal_path_, *text);
      if (!j) return Fail(j.error());
      if (!j->done) {
        if (auto st = RollBack(*j, true); !st) return Fail(st.error());
      }
      if (auto st = Tidy(*j); !st) return Fail(st.error());
      acted = true;
    } else if (!base::IsNotExist(text.error())) {
      return Fail(text.error());
    }
    auto entries = fs_.ReadDir(parent_);
    if (!entries) return Fail(entries.error());
    for (const base::DirEntry& e : *entries) {
      if (!e.is_dir || CommitNameOf(e.name) != name_) continue;
      const std::string path = base::Join(parent_, e.name);
      if (e.name.rfind(kPrevious) != std::string::npos) {
        if (auto st = fs_.MkdirAll(wad_dir_, 0755); !st) return Fail(st.error());
        if (auto st = MergeMissing(fs_, path, wad_dir_); !st) return Fail(st.error());
      }
      if (auto st = fs_.RemoveAll(path); !st) return Fail(st.error());
      acted = true;
    }
    return acted;
  }

  base::Status Commit(const std::string& staged, const wads::Metadata& metadata) {
    if (auto st = fs_.MkdirAll(parent_, 0755); !st) return st;
    auto lock = base::LockFile::Take(LockPath(parent_, name_), base::LockFile::Wait::kBlock);
    if (!lock) return Fail(lock.error());
    base::Status st = CommitLocked(staged, metadata);
    (*lock)->RemoveAndRelease();
    return st;
  }

 private:
  base::Status CommitLocked(const std::string& staged, const wads::Metadata& metadata) {
    if (auto done = Recover(); !done) return Fail(done.error());

    Journal j;
    // What the per-WAD file and state.json said before, to put back when the commit fails.
    if (auto old = fs_.ReadFile(wad_file_)) {
      j.prior_wad_file = std::move(*old);
    } else if (!base::IsNotExist(old.error())) {
      return Fail(old.error());
    }
    auto before = state::Load(fs_, c_.paths_.StateFile());
    if (!before) return Fail(before.error());
    j.prior_entry = before->FindWad(name_);

    auto entries = fs_.ReadDir(staged);
    if (!entries) return Fail(entries.error());
    // The new files are gathered beside the WAD's folder first, on its volume, so that putting
    // each in place is a rename that either happens or not.
    auto made = base::MakeTempDirIn(parent_, "." + name_ + std::string(kIncoming));
    if (!made) return Fail(made.error());
    base::ScopedDir incoming(*made);
    for (const base::DirEntry& e : *entries) {
      if (auto st = MoveEntry(fs_, base::Join(staged, e.name), base::Join(*made, e.name)); !st) {
        return st;
      }
    }
    Seam("gathered");
    if (auto st = ListTree(fs_, *made, "", j.entries); !st) return st;
    for (NewEntry& e : j.entries) {
      if (!e.dir) continue;
      auto there = Peek(fs_, base::Join(wad_dir_, e.rel));
      if (!there) return Fail(there.error());
      e.existed = *there && (*there)->is_dir && !(*there)->is_symlink;
    }
    auto aside = base::MakeTempDirIn(parent_, "." + name_ + std::string(kPrevious));
    if (!aside) return Fail(aside.error());
    base::ScopedDir previous(*aside);
    j.incoming = base::Base(*made);
    j.previous = base::Base(*aside);
    if (auto st = WriteJournal(j); !st) return st;
    // From here on the journal owns both folders.
    incoming.Release();
    previous.Release();
    Seam("journaled");

    auto fail = [&](const base::Error& err, bool state_changed) {
      base::Status undone = RollBack(j, state_changed);
      if (undone) undone = Tidy(j);
      return Fail(WithUndo(err, undone));
    };
    if (auto st = fs_.MkdirAll(wad_dir_, 0755); !st) return fail(st.error(), false);
    const Places at(parent_, wad_dir_, j);
    for (const NewEntry& e : j.entries) {
      if (auto st = PlaceEntry(fs_, at, e); !st) return fail(st.error(), false);
      Seam("placed");
    }
    if (auto st = wads::Save(fs_, wad_file_, metadata); !st) return fail(st.error(), false);
    Seam("wad-file");
    auto saved = state::Update(fs_, c_.paths_.StateFile(), [&](state::State& s) {
      s.AddWad({name_, wad_dir_, metadata.source.sha256});
      return base::Status{};
    });
    if (!saved) return fail(saved.error(), false);
    Seam("state");
    j.done = true;
    if (auto st = WriteJournal(j); !st) return fail(st.error(), true);
    Seam("done");
    // The commit stands; what is left is tidying, which the next commit or start-up finishes
    // when it fails here.
    (void)Tidy(j);
    return {};
  }

  Catalog& c_;
  base::FileSystem& fs_;
  std::string name_, parent_, wad_dir_, wad_file_, journal_path_;
};

base::Status Catalog::Commit(const std::string& staged, const std::string& name,
                             const wads::Metadata& metadata) {
  // The name becomes a folder and a file name.
  if (!base::IsSafePathElement(name)) {
    return Fail(base::Errorf("catalog: unsafe WAD name {}", base::Quote(name)));
  }
  return Committer(*this, name).Commit(staged, metadata);
}

std::vector<std::string> Catalog::RecoverInterrupted() {
  std::vector<std::string> problems;
  const std::string parent = paths_.WADsDataDir();
  auto entries = fs_->ReadDir(parent);
  if (!entries) {
    if (!base::IsNotExist(entries.error())) problems.push_back(entries.error().Message());
    return problems;
  }
  std::vector<std::string> names;
  for (const base::DirEntry& e : *entries) {
    std::string name = CommitNameOf(e.name);
    if (name.empty() || !base::IsSafePathElement(name)) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  for (const std::string& name : names) {
    auto lock = base::LockFile::Take(LockPath(parent, name), base::LockFile::Wait::kTry);
    if (!lock) {
      problems.push_back(lock.error().Message());
      continue;
    }
    // Another running copy is committing this WAD; its own commit tidies up after itself.
    if (!*lock) continue;
    auto done = Committer(*this, name).Recover();
    if (!done) problems.push_back(fmt::format("WAD {}: {}", name, done.error().Message()));
    (*lock)->RemoveAndRelease();
  }
  return problems;
}

base::Result<std::optional<wads::Metadata>> Catalog::Exists(const std::string& name) {
  auto path = namedfile::Resolve(*fs_, paths_.WADsDir(), name, ".toml");
  if (!path) {
    if (base::IsNotExist(path.error())) return std::optional<wads::Metadata>();
    return Fail(path.error());
  }
  auto md = wads::Load(*fs_, *path);
  if (!md) return Fail(md.error());
  // A per-WAD file alone is no WAD: an editor's save after a removal, or a removal cut short,
  // can leave one with no state.json entry and no files. Launching it would start the engine
  // without its files, and taking it for cataloged would keep an add from adding the WAD.
  auto loaded = state::Load(*fs_, paths_.StateFile());
  if (!loaded) return Fail(loaded.error());
  auto entry = loaded->FindWad(name);
  if (!entry || entry->dir.empty()) return std::optional<wads::Metadata>();
  auto folder = fs_->Stat(entry->dir);
  if (!folder) {
    if (base::IsNotExist(folder.error())) return std::optional<wads::Metadata>();
    return Fail(folder.error());
  }
  if (!folder->is_dir) return std::optional<wads::Metadata>();
  return std::optional<wads::Metadata>(std::move(*md));
}

base::Result<wads::Metadata> Catalog::Read(const std::string& name) {
  auto path = namedfile::Resolve(*fs_, paths_.WADsDir(), name, ".toml");
  if (!path) return Fail(path.error());
  return wads::Load(*fs_, *path);
}

}  // namespace wadwick::wads::play::wiring
