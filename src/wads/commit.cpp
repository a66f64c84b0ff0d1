#include "wads/commit.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/lockfile.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/tempdir.h"
#include "base/unicode.h"
#include "fsutil/fsutil.h"
#include "state/state.h"

namespace wadwick::wads {
namespace {

using base::Fail;

// True when a journal of a change of the WAD was set aside as damaged: that change cannot be
// told apart from the rest, so nothing beside the WAD's folder is touched until a new version
// stands.
bool HasDamagedJournal(const std::vector<base::DirEntry>& entries, std::string_view wad) {
  return std::any_of(entries.begin(), entries.end(), [&](const base::DirEntry& e) {
    return IsBeside(e.name, Beside::kDamaged, wad);
  });
}

// Copies a file or a whole folder. Links are refused: the staged folder holds what an archive
// or a folder gave, and following a link could copy anything on the computer into the library.
base::Status CopyTree(base::FileSystem& fs, const std::string& from, const std::string& to) {
  auto info = fs.Lstat(from);
  if (!info) return Fail(info.error());
  if (info->is_symlink) {
    return Fail(base::Errorf("catalog: refusing to copy the link {}", base::QuotePath(from)));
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

// One entry of a new version, by its path below the WAD's folder ("/"-separated).
struct NewEntry {
  std::string rel;
  bool dir = false;
  // For a folder: the WAD's folder had one of that path before the commit, which stays.
  bool existed = false;
};

// Where a commit stands. Placing: until the per-WAD file and state.json hold the new version,
// undoing puts back the earlier files, the per-WAD file and the state.json entry as they were.
// Done: the new version stands. Undone: the earlier version is back. Only the tidying is left
// after done and undone.
enum class Phase { kPlacing, kDone, kUndone };

// What a commit under way has to be finished or undone with. It is written before the first
// file of the WAD's folder moves, marked done once the per-WAD file and state.json hold the new
// version, and marked undone once an undo has put everything back, before anything is tidied:
// the tidying takes away the new files that an undo keeps apart, and an undo run again once
// they are gone could no longer tell the earlier files from them.
struct Journal {
  Phase phase = Phase::kPlacing;
  std::string incoming;  // folder names in the WADs' data folder
  std::string previous;
  std::vector<NewEntry> entries;  // parents before what they hold
  std::optional<std::string> prior_wad_file;
  std::optional<state::WadEntry> prior_entry;
  // The journal ends in its end record, so that it is known to be whole. Journals of earlier
  // builds have none: any of them cut short at the end of an entry reads as whole.
  bool ended = true;
};

// The journal's text: fields written as "<length>:<bytes>", so that any byte of a file name or
// of the earlier per-WAD file survives, and last the end record ("end" and the number of
// entries) where the next entry would begin. Every field ends at a length its start gives, so
// the end record is found only at the end of a journal that is whole: cut short anywhere, at
// the end of an entry too, the journal cannot be read. Journals of earlier builds have the
// first tag and no end record.
constexpr std::string_view kJournalTag = "wadwick-commit-2";
constexpr std::string_view kOldJournalTag = "wadwick-commit-1";
constexpr std::string_view kEndRecord = "end";

constexpr std::string_view PhaseText(Phase phase) {
  switch (phase) {
    case Phase::kPlacing:
      return "placing";
    case Phase::kDone:
      return "done";
    case Phase::kUndone:
      return "undone";
  }
  return "placing";
}

std::string EncodeJournal(const Journal& j) {
  std::string out;
  auto put = [&out](std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
    out += '\n';
  };
  put(kJournalTag);
  put(PhaseText(j.phase));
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
  put(kEndRecord);
  put(std::to_string(j.entries.size()));
  return out;
}

base::Result<Journal> DecodeJournal(const std::string& path, std::string_view text) {
  auto bad = [&path] {
    return Fail(base::Errorf("catalog: the commit journal {} is damaged", base::QuotePath(path)));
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
  if (!tag || (*tag != kJournalTag && *tag != kOldJournalTag) || !phase || !incoming || !previous) {
    return bad();
  }
  j.ended = *tag == kJournalTag;
  if (*phase == PhaseText(Phase::kPlacing)) {
    j.phase = Phase::kPlacing;
  } else if (*phase == PhaseText(Phase::kDone)) {
    j.phase = Phase::kDone;
  } else if (*phase == PhaseText(Phase::kUndone)) {
    j.phase = Phase::kUndone;
  } else {
    return bad();
  }
  if (!base::IsSafePathElement(*incoming) || !base::IsSafePathElement(*previous)) return bad();
  j.incoming = std::move(*incoming);
  j.previous = std::move(*previous);
  auto has_file = next();
  if (!has_file || (*has_file != "file" && *has_file != "no-file")) return bad();
  if (*has_file == "file") {
    auto bytes = next();
    if (!bytes) return bad();
    j.prior_wad_file = std::move(*bytes);
  }
  auto has_entry = next();
  if (!has_entry || (*has_entry != "entry" && *has_entry != "no-entry")) return bad();
  if (*has_entry == "entry") {
    auto n = next(), d = next(), sha = next();
    if (!n || !d || !sha) return bad();
    j.prior_entry = state::WadEntry{std::move(*n), std::move(*d), std::move(*sha)};
  }
  while (true) {
    if (!j.ended && at == text.size()) break;
    auto kind = next();
    if (!kind) return bad();
    if (j.ended && *kind == kEndRecord) {
      auto count = next();
      if (!count || *count != std::to_string(j.entries.size()) || at != text.size()) return bad();
      break;
    }
    auto rel = next();
    if (!rel || (*kind != "d" && *kind != "f" && *kind != "n")) return bad();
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

// The path's elements below a root, "/"-separated.
std::vector<std::string_view> Elements(std::string_view rel) {
  std::vector<std::string_view> out;
  while (!rel.empty()) {
    std::size_t slash = rel.find('/');
    out.push_back(rel.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

// What stands at `rel` below `root`, nothing followed: none when nothing is there, and none
// too when the root or a folder on the way is a link (or junction) or no folder at all, since
// the path then leads out of the tree. `blocked` tells that second case.
struct Spot {
  std::optional<base::FileInfo> info;
  bool blocked = false;
  bool IsRealDir() const { return info && info->is_dir && !info->is_symlink; }
};
base::Result<Spot> Look(base::FileSystem& fs, const std::string& root, std::string_view rel) {
  std::string path = root;
  const std::vector<std::string_view> elements = Elements(rel);
  for (std::size_t i = 0;; ++i) {
    auto info = fs.Lstat(path);
    if (!info) {
      if (base::IsNotExist(info.error())) return Spot{};
      return Fail(info.error());
    }
    if (i == elements.size()) return Spot{std::move(*info), false};
    if (!info->is_dir || info->is_symlink) return Spot{std::nullopt, true};
    path = base::Join(path, elements[i]);
  }
}

base::Error ThroughLink(const std::string& root, std::string_view rel) {
  return base::Errorf("catalog: refusing to go through a link or a file on the way to {}",
                      base::QuotePath(base::Join(root, rel)));
}

// Makes the folder `rel` below `root` with whatever folders it lies in, refusing to go through
// a link or a file.
base::Status MkdirBelow(base::FileSystem& fs, const std::string& root, std::string_view rel) {
  std::string path = root;
  const std::vector<std::string_view> elements = Elements(rel);
  for (std::size_t i = 0;; ++i) {
    auto info = fs.Lstat(path);
    if (!info) {
      if (!base::IsNotExist(info.error())) return Fail(info.error());
      if (auto st = fs.MkdirAll(path, 0755); !st) return st;
    } else if (!info->is_dir || info->is_symlink) {
      return Fail(ThroughLink(root, rel));
    }
    if (i == elements.size()) return {};
    path = base::Join(path, elements[i]);
  }
}

// Renames `rel` below `from` to `rel` below `to`, making the folders it goes in. The entry
// itself moves as it is (a link as a link); neither side is reached through a link.
base::Status MoveBetween(base::FileSystem& fs, const std::string& from, const std::string& to,
                         const std::string& rel) {
  auto src = Look(fs, from, rel);
  if (!src) return Fail(src.error());
  if (src->blocked) return Fail(ThroughLink(from, rel));
  const std::size_t slash = rel.rfind('/');
  if (auto st = MkdirBelow(fs, to, slash == std::string::npos ? "" : rel.substr(0, slash)); !st) {
    return st;
  }
  return fs.Rename(base::Join(from, rel), base::Join(to, rel));
}

// The folders one commit works in.
struct Places {
  std::string wad_dir, incoming, previous;
  Places(const std::string& parent, const std::string& wad_dir, const Journal& j)
      : wad_dir(wad_dir),
        incoming(base::Join(parent, j.incoming)),
        previous(base::Join(parent, j.previous)) {}
};

// Puts one new entry in place. Folders merge: a folder of the new version keeps what the
// earlier one holds, and only an entry of the same path is set aside (a file, a link, or
// whatever stands where the new version has a folder).
base::Status PlaceEntry(base::FileSystem& fs, const Places& at, const NewEntry& e) {
  auto there = Look(fs, at.wad_dir, e.rel);
  if (!there) return Fail(there.error());
  if (there->blocked) return Fail(ThroughLink(at.wad_dir, e.rel));
  if (there->info && !(e.dir && there->IsRealDir())) {
    if (auto st = MoveBetween(fs, at.wad_dir, at.previous, e.rel); !st) return st;
  }
  if (e.dir) return MkdirBelow(fs, at.wad_dir, e.rel);
  return MoveBetween(fs, at.incoming, at.wad_dir, e.rel);
}

// Undoes PlaceEntry, whatever part of it happened; doing it again changes nothing more as long
// as the incoming folder is whole. A new file goes back to the incoming folder rather than away,
// so that a second run can tell it from the earlier file it replaced: a file of the entry's path
// in the WAD's folder is the new one only while the incoming folder lacks it. Nothing is looked
// for through a link: below a link that was set aside nothing of the WAD's was set aside,
// whatever the link's target holds.
base::Status UnplaceEntry(base::FileSystem& fs, const Places& at, const NewEntry& e) {
  auto aside = Look(fs, at.previous, e.rel);
  if (!aside) return Fail(aside.error());
  // For a folder, a folder of that path among the set-aside entries only holds what was set
  // aside below it; only something else was set aside for the folder itself.
  const bool set_aside = aside->info && !(e.dir && aside->IsRealDir());
  if (e.dir) {
    auto there = Look(fs, at.wad_dir, e.rel);
    if (!there) return Fail(there.error());
    if (set_aside) {
      if (there->blocked) return Fail(ThroughLink(at.wad_dir, e.rel));
      if (there->info) {
        // The folder the new version made, or what it holds; a link among it goes as a link.
        if (auto st = fs.RemoveAll(base::Join(at.wad_dir, e.rel)); !st) return st;
      }
      return MoveBetween(fs, at.previous, at.wad_dir, e.rel);
    }
    if (e.existed) return {};
    // A folder only the new version made, emptied by now; whatever else stands there is the
    // earlier version's, not yet set aside.
    if (!there->IsRealDir()) return {};
    return fs.Remove(base::Join(at.wad_dir, e.rel));
  }
  auto incoming = Look(fs, at.incoming, e.rel);
  if (!incoming) return Fail(incoming.error());
  if (!incoming->info) {
    auto placed = Look(fs, at.wad_dir, e.rel);
    if (!placed) return Fail(placed.error());
    if (placed->info) {
      if (auto st = MoveBetween(fs, at.wad_dir, at.incoming, e.rel); !st) return st;
    }
  }
  if (set_aside) return MoveBetween(fs, at.previous, at.wad_dir, e.rel);
  return {};
}

// Moves what `from` holds into `to` where `to` has nothing of that path; links move as links
// and neither side is entered through one.
base::Status MergeMissing(base::FileSystem& fs, const std::string& from, const std::string& to) {
  auto entries = fs.ReadDir(from);
  if (!entries) return Fail(entries.error());
  for (const base::DirEntry& e : *entries) {
    const std::string src = base::Join(from, e.name), dst = base::Join(to, e.name);
    auto there = Look(fs, to, e.name);
    if (!there) return Fail(there.error());
    if (there->blocked) return Fail(ThroughLink(to, e.name));
    if (!there->info) {
      if (auto st = fs.Rename(src, dst); !st) return st;
    } else if (e.is_dir && !e.is_symlink && there->IsRealDir()) {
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

// One WAD's commits: the one it makes and those it finishes or undoes, with the WAD's lock
// held.
class Change {
 public:
  Change(base::FileSystem& fs, const platform::Paths& paths, std::string name, const Seam& seam)
      : fs_(fs), paths_(paths), parent_(paths.WADsDataDir()), seam_(seam) {
    Spell(std::move(name));
  }

  const std::string& name() const { return name_; }

  // Works on the WAD under this spelling of its name from now on: its folder, its per-WAD file
  // and its journal.
  void Spell(std::string name) {
    name_ = std::move(name);
    wad_dir_ = paths_.WADDataDir(name_);
    wad_file_ = paths_.WADFile(name_);
    journal_path_ = base::Join(parent_, BesideOf(Beside::kJournal, name_));
  }

  // For every spelling of the WAD's name: finishes a commit that was marked done or undone and
  // undoes one that was not, each through its own journal and folders, and then removes the
  // folders of commits that never wrote a journal. The journals come first, since the folders
  // they name must still be there to undo them. The older way of committing left earlier files
  // set aside with no journal; what of them the WAD's folder lacks goes back. Ends working on
  // the spelling the library knows the WAD by. Returns the reports of damaged journals, each set
  // aside.
  base::Result<std::vector<std::string>> Recover() {
    const std::string wad = name_;
    std::vector<std::string> damaged;
    std::vector<std::pair<std::string, Journal>> stands;  // done, by the spelling of each
    auto entries = fs_.ReadDir(parent_);
    if (!entries) {
      if (base::IsNotExist(entries.error())) return damaged;
      return Fail(entries.error());
    }
    for (const base::DirEntry& e : *entries) {
      const BesideName b = ParseBeside(e.name);
      if (b.kind != Beside::kJournal || !base::EqualFold(b.wad, wad)) continue;
      Spell(b.wad);
      std::string report;
      auto j = ReadJournal(report);
      if (!j) return Fail(j.error());
      if (!report.empty()) damaged.push_back(std::move(report));
      if (!*j) continue;
      if ((*j)->phase == Phase::kDone) {
        stands.push_back({b.wad, std::move(**j)});
        continue;
      }
      if ((*j)->phase == Phase::kPlacing) {
        auto undone = UndoneBefore(**j);
        if (!undone) return Fail(undone.error());
        if (!*undone) {
          if (auto st = Undo(**j, true); !st) return Fail(st.error());
          continue;
        }
      }
      if (auto st = Tidy(**j); !st) return Fail(st.error());
    }
    // A commit marked done is the WAD's newest change: it began once every earlier one was
    // mended or set aside, and no later one begins before it is tidied. Its new version stands
    // whole, so what a change that could not be mended left goes before its journal does.
    for (auto& [spelling, j] : stands) {
      Spell(spelling);
      if (auto st = Finish(j); !st) return Fail(st.error());
    }
    auto known = LookUpWAD(fs_, paths_, wad);
    if (!known) return Fail(known.error());
    Spell(known->spelling);
    in_state_ = known->in_state;
    entries = fs_.ReadDir(parent_);
    if (!entries) return Fail(entries.error());
    // A journal set aside as damaged (now or before) belongs to a change that cannot be told
    // apart from the rest: the folders beside the WAD may hold the only copy of its earlier
    // files, and whatever stands there stays until the WAD is removed or added again.
    const bool unmended = HasDamagedJournal(*entries, wad);
    for (const base::DirEntry& e : *entries) {
      const BesideName b = ParseBeside(e.name);
      if (!base::EqualFold(b.wad, wad)) continue;
      const std::string path = base::Join(parent_, e.name);
      if (b.kind == Beside::kOldLock) {
        (void)fs_.Remove(path);
        continue;
      }
      if (b.kind != Beside::kIncoming && b.kind != Beside::kPrevious) continue;
      if (unmended) continue;
      // Earlier files go back only into the WAD's folder as it stands: none is made for a WAD
      // that is not there.
      if (b.kind == Beside::kPrevious && e.is_dir && !e.is_symlink) {
        auto folder = Look(fs_, wad_dir_, "");
        if (!folder) return Fail(folder.error());
        if (folder->IsRealDir()) {
          if (auto st = MergeMissing(fs_, path, wad_dir_); !st) return Fail(st.error());
        }
      }
      if (auto st = fs_.RemoveAll(path); !st) return Fail(st.error());
    }
    return damaged;
  }

  // Commits the new version. Its mark goes once nothing of it (or of the WAD's earlier changes)
  // is left beside the WAD's folder; a new version that stands mends a WAD whose earlier change
  // could not be mended, and takes what that change left away (Finish).
  base::Status Commit(const std::string& staged, const Metadata& metadata, const ReadEntry* read) {
    // A WAD that could not be mended keeps its mark (MendWAD marks one found unmarked): one not
    // marked before has nothing of such a change to take away, and once this commit's own
    // folders and journal are tidied its mark goes without a look at the folder of every WAD.
    may_be_unmended_ = MayBeCutShort(fs_, paths_, name_);
    if (auto st = MarkChanging(fs_, paths_, name_); !st) return st;
    read_ = read;
    auto st = Place(staged, metadata);
    if (!may_be_unmended_ && tidied_) {
      Unmark(fs_, paths_, name_);
      return st;
    }
    UnmarkIfDone(fs_, paths_, name_);
    return st;
  }

  bool in_state() const { return in_state_; }

  // True when the WAD's journal under this spelling is one to be acted on and says that its
  // commit is done: the new version stands, whatever its tidying has left. Read only.
  bool Stands() {
    auto info = fs_.Lstat(journal_path_);
    if (!info) return false;
    std::optional<Journal> j;
    auto why = Fault(journal_path_, *info, j);
    return why && why->empty() && j->phase == Phase::kDone;
  }

  // What is wrong with the journal set aside at `path`, as DamagedJournalCause says it.
  std::string Cause(const std::string& path) {
    auto info = fs_.Lstat(path);
    if (!info) return fmt::format("cannot be looked at now ({})", info.error().Message());
    std::optional<Journal> j;
    auto why = Fault(path, *info, j);
    if (!why) return fmt::format("cannot be looked at now ({})", why.error().Message());
    return std::move(*why);
  }

 private:
  base::Status Place(const std::string& staged, const Metadata& metadata) {
    if (auto st = fs_.MkdirAll(parent_, 0755); !st) return st;
    Journal j;
    // What the per-WAD file and state.json said before, to put back when the commit fails.
    if (auto old = fs_.ReadFile(wad_file_)) {
      j.prior_wad_file = std::move(*old);
    } else if (!base::IsNotExist(old.error())) {
      return Fail(old.error());
    }
    if (read_ != nullptr) {
      j.prior_entry = read_->entry;
    } else {
      auto before = state::Load(fs_, paths_.StateFile());
      if (!before) return Fail(before.error());
      j.prior_entry = before->FindWad(name_);
    }

    auto entries = fs_.ReadDir(staged);
    if (!entries) return Fail(entries.error());
    // The new files are gathered beside the WAD's folder first, on its volume, so that putting
    // each in place is a rename that either happens or not.
    auto made = base::MakeTempDirIn(parent_, BesideOf(Beside::kIncoming, name_));
    if (!made) return Fail(made.error());
    base::ScopedDir incoming(*made);
    for (const base::DirEntry& e : *entries) {
      if (auto st = MoveEntry(fs_, base::Join(staged, e.name), base::Join(*made, e.name)); !st) {
        return st;
      }
    }
    Step("gathered");
    if (auto st = ListTree(fs_, *made, "", j.entries); !st) return st;
    for (NewEntry& e : j.entries) {
      if (!e.dir) continue;
      auto there = Look(fs_, wad_dir_, e.rel);
      if (!there) return Fail(there.error());
      e.existed = there->IsRealDir();
    }
    auto aside = base::MakeTempDirIn(parent_, BesideOf(Beside::kPrevious, name_));
    if (!aside) return Fail(aside.error());
    base::ScopedDir previous(*aside);
    j.incoming = base::Base(*made);
    j.previous = base::Base(*aside);
    if (auto st = WriteJournal(j); !st) return st;
    // From here on the journal owns both folders.
    incoming.Release();
    previous.Release();
    Step("journaled");

    auto fail = [&](const base::Error& err, bool state_changed) {
      return Fail(WithUndo(err, Undo(j, state_changed)));
    };
    if (auto st = fs_.MkdirAll(wad_dir_, 0755); !st) return fail(st.error(), false);
    const Places at(parent_, wad_dir_, j);
    for (const NewEntry& e : j.entries) {
      if (auto st = PlaceEntry(fs_, at, e); !st) return fail(st.error(), false);
      Step("placed");
    }
    if (auto st = Save(fs_, wad_file_, metadata); !st) return fail(st.error(), false);
    Step("wad-file");
    auto saved = state::Update(fs_, paths_.StateFile(), [&](state::State& s) {
      s.AddWad({name_, wad_dir_, metadata.source.sha256});
      return base::Status{};
    });
    // A save that failed may still have replaced the file (its flush failing after the
    // rename): the earlier entry is put back either way.
    if (!saved) return fail(saved.error(), true);
    Step("state");
    j.phase = Phase::kDone;
    if (auto st = WriteJournal(j); !st) return fail(st.error(), true);
    Step("done");
    // The commit stands; what is left is tidying, which the next commit, field change or
    // start-up finishes when it fails here: the journal says done until then.
    (void)Finish(j);
    return {};
  }

  // The tidying after a commit that stands: what a change of the WAD that could not be mended
  // left (ForgetUnmended), then the commit's own folders and its journal. The journal goes
  // last, so that until everything else has gone it says that the new version stands.
  base::Status Finish(const Journal& j) {
    if (may_be_unmended_) {
      if (auto st = ForgetUnmended(j); !st) return st;
    }
    return Tidy(j);
  }

  // Removes what a change of the WAD that could not be mended left: the folders beside the
  // WAD's own of the kinds a commit makes, other than those of `j` (which Tidy removes in its
  // order), and then its damaged journals. Only once the new version of `j` stands. The damaged
  // journals go last, as they are what says that the WAD is unmended: cut short before that,
  // it is still unmended, and the rest goes when the journal of `j` is finished.
  base::Status ForgetUnmended(const Journal& j) {
    auto entries = fs_.ReadDir(parent_);
    if (!entries) return Fail(entries.error());
    if (!HasDamagedJournal(*entries, name_)) return {};
    for (Beside kind : {Beside::kIncoming, Beside::kPrevious, Beside::kDamaged}) {
      for (const base::DirEntry& e : *entries) {
        if (!IsBeside(e.name, kind, name_) || e.name == j.incoming || e.name == j.previous) {
          continue;
        }
        // Links go as links.
        if (auto st = fs_.RemoveAll(base::Join(parent_, e.name)); !st) return st;
        Step("forgot");
      }
    }
    return {};
  }

  void Step(std::string_view step) {
    if (seam_) seam_(step);
  }

  base::Status WriteJournal(const Journal& j) {
    return fsutil::WriteFileAtomic(fs_, journal_path_, EncodeJournal(j), 0644);
  }

  // Puts the earlier version back: its files, the per-WAD file and, unless the caller knows it
  // was never changed, the state.json entry. Each step can be done again as long as the
  // incoming folder is whole, which it stays until the journal says undone.
  base::Status RollBack(const Journal& j, bool state_changed) {
    const Places at(parent_, wad_dir_, j);
    for (auto it = j.entries.rbegin(); it != j.entries.rend(); ++it) {
      if (auto st = UnplaceEntry(fs_, at, *it); !st) return st;
      Step("unplaced");
    }
    // A WAD's folder that only the new version made goes again, now that it is empty.
    if (!j.prior_entry) {
      auto made = Look(fs_, wad_dir_, "");
      if (made && made->IsRealDir()) (void)fs_.Remove(wad_dir_);
    }
    base::Status file = j.prior_wad_file
                            ? fsutil::WriteFileAtomic(fs_, wad_file_, *j.prior_wad_file, 0644)
                            : fs_.Remove(wad_file_);
    if (!file && !base::IsNotExist(file.error())) return file;
    Step("restored");
    if (!state_changed) return {};
    auto saved = state::Update(fs_, paths_.StateFile(), [&](state::State& s) {
      if (j.prior_entry) {
        // The entry named this folder (Distrust made sure), however its text spelt it; it gets
        // the folder back as the library names it, never a text that leads elsewhere.
        s.AddWad({j.prior_entry->name, wad_dir_, j.prior_entry->sha256_archive});
      } else {
        s.RemoveWad(name_);
      }
      return base::Status{};
    });
    if (!saved) return Fail(saved.error());
    Step("reverted");
    return {};
  }

  // Undoes the commit: puts the earlier version back, says so in the journal, and only then
  // tidies. When the mark cannot be written nothing is tidied: the journal still says placing
  // and the next mending undoes it again, over a whole incoming folder.
  base::Status Undo(Journal& j, bool state_changed) {
    if (auto st = RollBack(j, state_changed); !st) return st;
    j.phase = Phase::kUndone;
    if (auto st = WriteJournal(j); !st) return st;
    Step("undone");
    return Tidy(j);
  }

  // True when a journal that says placing was in fact undone: journals of earlier builds say
  // placing until they are removed, also while the tidying after their undo runs. That tidying
  // removes the set-aside folder first and the incoming folder next, and nothing else removes
  // the set-aside folder while its journal stands: when it is gone, the earlier version is back
  // in place and the incoming folder may be partly gone, so undoing again would take earlier
  // files for new ones.
  base::Result<bool> UndoneBefore(const Journal& j) {
    auto aside = fs_.Lstat(base::Join(parent_, j.previous));
    if (aside) return false;
    if (base::IsNotExist(aside.error())) return true;
    return Fail(aside.error());
  }

  // Removes the commit's folders and its journal, the journal last.
  base::Status Tidy(const Journal& j) {
    if (auto st = fs_.RemoveAll(base::Join(parent_, j.previous)); !st) return st;
    Step("tidied");
    if (auto st = fs_.RemoveAll(base::Join(parent_, j.incoming)); !st) return st;
    Step("tidied");
    auto st = fs_.Remove(journal_path_);
    if (!st && !base::IsNotExist(st.error())) return st;
    tidied_ = true;
    return {};
  }

  // What is wrong with the journal file at `path` (this WAD's own, or one set aside), whose
  // look found `info`, in words that follow "the commit journal <path>"; empty when it is one
  // to act on, which `decoded` then holds. Fails when it, or a folder it names, cannot be looked
  // at or read: that shows nothing wrong with the journal.
  base::Result<std::string> Fault(const std::string& path, const base::FileInfo& info,
                                  std::optional<Journal>& decoded) {
    if (info.is_symlink) return std::string("is a link, not a file");
    if (info.is_dir) return std::string("is a folder, not a file");
    if (!info.is_regular) return std::string("is not a file");
    auto text = fs_.ReadFile(path);
    if (!text) return Fail(text.error());
    auto j = DecodeJournal(path, *text);
    if (!j) return std::string("is damaged (cut short or altered)");
    auto why = Distrust(*j);
    if (!why) return Fail(why.error());
    if (why->empty()) decoded = std::move(*j);
    return why;
  }

  // Why a journal that decoded cannot be acted on, or empty: it may only name this WAD's own
  // folders and this WAD's own state.json entry, and those folders must be folders, not links.
  // Only what is seen is a reason: a folder that cannot be looked at may be anything, a link
  // among them, so nothing is acted on through the journal then, and nothing is said of it
  // either (the failure is returned).
  base::Result<std::string> Distrust(const Journal& j) {
    if (!IsBeside(j.incoming, Beside::kIncoming, name_) ||
        !IsBeside(j.previous, Beside::kPrevious, name_)) {
      return std::string("names folders that are not its commit's own");
    }
    if (j.prior_entry) {
      auto own = base::EqualFold(j.prior_entry->name, name_)
                     ? IsOwnFolder(fs_, paths_, name_, j.prior_entry->dir)
                     : base::Result<bool>(false);
      if (!own) return Fail(own.error());
      if (!*own) return std::string("names an earlier state.json entry that is not this WAD's");
    }
    for (const std::string& folder : {j.incoming, j.previous}) {
      const std::string path = base::Join(parent_, folder);
      auto info = fs_.Lstat(path);
      if (!info) {
        if (base::IsNotExist(info.error())) continue;
        return Fail(info.error());
      }
      if (info->is_symlink) {
        return fmt::format("names {}, which is a link, not a folder", base::QuotePath(path));
      }
      if (!info->is_dir) {
        return fmt::format("names {}, which is not a folder", base::QuotePath(path));
      }
    }
    if (!j.ended && j.phase == Phase::kPlacing) return Unlisted(j);
    return std::string();
  }

  // Why a journal of an earlier build that says placing cannot be trusted to list every entry
  // of its change, or empty. With no end record, one cut short at the end of an entry reads
  // as whole, and undoing it would leave the entries it lost in place and tidy away the
  // earlier files they set aside. Whatever its change moved is in its two folders: folders and
  // the files not yet placed in the incoming one, what was set aside in the other. Each must
  // be an entry it lists (or, in the set-aside folder, a folder on the way to one). Only the
  // new files it placed last could be lost unseen, and undoing leaves those in place; no
  // earlier file goes. A set-aside folder that is gone says the undo was done and its tidying
  // began (UndoneBefore): that only tidies. A folder that cannot be read fails.
  base::Result<std::string> Unlisted(const Journal& j) {
    std::set<std::string, std::less<>> files, dirs, ways;
    for (const NewEntry& e : j.entries) {
      (e.dir ? dirs : files).insert(e.rel);
      for (std::size_t slash = e.rel.find('/'); slash != std::string::npos;
           slash = e.rel.find('/', slash + 1)) {
        ways.insert(e.rel.substr(0, slash));
      }
    }
    std::string found;  // the first entry of a folder that the journal does not account for
    std::function<base::Status(const std::string&, const std::string&, bool)> walk =
        [&](const std::string& dir, const std::string& rel, bool set_aside) -> base::Status {
      auto entries = fs_.ReadDir(dir);
      if (!entries) return Fail(entries.error());
      for (const base::DirEntry& e : *entries) {
        const std::string sub = rel.empty() ? e.name : rel + "/" + e.name;
        // A file of the new version, or whatever it set aside for one (a folder among them).
        if (files.contains(sub)) continue;
        if (!dirs.contains(sub) && !(set_aside && ways.contains(sub))) {
          found = sub;
          return {};
        }
        if (e.is_dir && !e.is_symlink) {
          if (auto st = walk(base::Join(dir, e.name), sub, set_aside); !st) return st;
          if (!found.empty()) return {};
        }
      }
      return {};
    };
    // Distrust has made sure that each folder is one or is missing.
    auto aside = base::Exists(fs_, base::Join(parent_, j.previous));
    if (!aside) return Fail(aside.error());
    if (!*aside) return std::string();
    for (const auto& [folder, set_aside] :
         {std::pair{j.incoming, false}, std::pair{j.previous, true}}) {
      const std::string path = base::Join(parent_, folder);
      auto there = base::Exists(fs_, path);
      if (!there) return Fail(there.error());
      if (!*there) continue;
      if (auto st = walk(path, "", set_aside); !st) return Fail(st.error());
      if (!found.empty()) {
        return fmt::format("has no end and lists nothing of {} in {}", found,
                           base::QuotePath(path));
      }
    }
    return std::string();
  }

  // The journal, unless what stands there is seen to be none to act on: then it is set aside
  // under a name of its own (so that it is reported once and the WAD can be committed again),
  // `damaged` tells what was found and there is none. None too when there is no journal. A
  // journal that cannot be set aside is an error: it stays in the way of every commit of the
  // WAD. So is one that cannot be looked at, or what it names: it stays where it is.
  base::Result<std::optional<Journal>> ReadJournal(std::string& damaged) {
    auto left = [this](const base::Error& err) {
      return Fail(base::Errorf(
          "catalog: the commit journal {} is left where it is, to be looked at again by the next "
          "start or change: {}",
          base::QuotePath(journal_path_), err));
    };
    auto info = fs_.Lstat(journal_path_);
    if (!info) {
      if (base::IsNotExist(info.error())) return std::optional<Journal>();
      return left(info.error());
    }
    std::optional<Journal> j;
    auto why = Fault(journal_path_, *info, j);
    if (!why) return left(why.error());
    if (why->empty()) return j;
    const std::string aside =
        base::Join(parent_, BesideOf(Beside::kDamaged, name_) + base::OwnedRandomPart());
    if (auto st = fs_.Rename(journal_path_, aside); !st) {
      return Fail(base::Errorf("catalog: the commit journal {} {}, and it cannot be set aside: {}",
                               base::QuotePath(journal_path_), *why, st.error()));
    }
    damaged = fmt::format("catalog: the commit journal {} {}; it was set aside as {}",
                          base::QuotePath(journal_path_), *why, base::QuotePath(aside));
    return std::optional<Journal>();
  }

  base::FileSystem& fs_;
  const platform::Paths& paths_;
  std::string parent_;
  const Seam& seam_;
  std::string name_, wad_dir_, wad_file_, journal_path_;
  bool in_state_ = false;  // as Recover found it
  // A change of the WAD that could not be mended may have left something beside its folder.
  bool may_be_unmended_ = true;
  const ReadEntry* read_ = nullptr;  // the commit's entry as its caller read it (CommitFiles)
  bool tidied_ = false;              // a commit's folders and journal are gone
};

}  // namespace

bool CommitStands(base::FileSystem& fs, const platform::Paths& paths, std::string_view spelling) {
  if (!base::IsSafePathElement(spelling)) return false;
  static const Seam kNoSeam;
  return Change(fs, paths, std::string(spelling), kNoSeam).Stands();
}

std::string DamagedJournalCause(base::FileSystem& fs, const platform::Paths& paths,
                                std::string_view spelling, const std::string& path) {
  if (!base::IsSafePathElement(spelling)) return "";
  static const Seam kNoSeam;
  return Change(fs, paths, std::string(spelling), kNoSeam).Cause(path);
}

base::Result<Mended> MendWAD(base::FileSystem& fs, const platform::Paths& paths,
                             std::string_view name, const Seam& seam) {
  Mended out;
  auto left = AnythingBeside(fs, paths, name);
  if (!left) return Fail(left.error());
  if (!*left) {
    // A mark with nothing beside it: a change that made nothing yet, or whose tidying was cut
    // short at its last step.
    Unmark(fs, paths, name);
    auto known = LookUpWAD(fs, paths, name);
    if (!known) return Fail(known.error());
    out.spelling = std::move(known->spelling);
    out.in_state = known->in_state;
    return out;
  }
  // Mending can itself be cut short: until it is done, every writer must still look.
  if (auto st = MarkChanging(fs, paths, name); !st) return Fail(st.error());
  auto finished = FinishRemoval(fs, paths, name);
  if (!finished) return Fail(finished.error());
  out.removed = *finished;
  if (out.removed) {
    out.spelling = std::string(name);
    return out;
  }
  Change change(fs, paths, std::string(name), seam);
  auto damaged = change.Recover();
  if (!damaged) return Fail(damaged.error());
  out.damaged = std::move(*damaged);
  out.spelling = change.name();
  out.in_state = change.in_state();
  UnmarkIfDone(fs, paths, name);
  return out;
}

base::Result<ChangeLock> LockToChange(base::FileSystem& fs, const platform::Paths& paths,
                                      std::string_view name) {
  auto guard = LockWAD(fs, paths, name);
  if (!guard) return Fail(guard.error());
  // Most changes find nothing cut short and the WAD's file under the name they were asked for:
  // they read no more than that.
  if (!MayBeCutShort(fs, paths, name) && WADFileSpeltAs(fs, paths, name)) {
    return ChangeLock{std::move(*guard), std::string(name), paths.WADFile(std::string(name))};
  }
  auto mended = MendWAD(fs, paths, name);
  if (!mended) {
    // Only its text: whatever the mending met (a file missing on the way among them) says
    // nothing of whether the WAD is in the library.
    return Fail(base::Error::New(fmt::format(
        "WAD {}: a change of it was cut short earlier and cannot be finished or undone, so "
        "nothing was changed: {}",
        name, mended.error().Message())));
  }
  if (mended->removed) {
    return Fail(base::Error::Wrap(
        NotInLibraryError(name),
        fmt::format("WAD {} is no longer in the library: its removal, begun earlier and cut "
                    "short, was finished, so nothing was changed",
                    name)));
  }
  if (!mended->damaged.empty()) {
    std::string reports;
    for (const std::string& report : mended->damaged) {
      reports += reports.empty() ? report : "; " + report;
    }
    return Fail(
        base::Error::New(fmt::format("WAD {}: {}; nothing was changed: try again", name, reports)));
  }
  ChangeLock locked{std::move(*guard), std::move(mended->spelling), ""};
  // A per-WAD file alone, with no state.json entry, is no WAD of the library.
  if (mended->in_state) {
    auto file = WADFileOf(fs, paths, locked.spelling);
    if (!file) return Fail(file.error());
    auto there = base::Exists(fs, *file);
    if (!there) return Fail(there.error());
    if (*there) locked.wad_file = std::move(*file);
  }
  return locked;
}

base::Status CommitFiles(base::FileSystem& fs, const platform::Paths& paths,
                         const std::string& name, const std::string& staged,
                         const Metadata& metadata, const Seam& seam, const ReadEntry* read) {
  return Change(fs, paths, name, seam).Commit(staged, metadata, read);
}

}  // namespace wadwick::wads
