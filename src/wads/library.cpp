#include "wads/library.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "base/lockfile.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/tempdir.h"
#include "base/unicode.h"
#include "namedfile/namedfile.h"
#include "state/state.h"
#include "wads/commit.h"

namespace wadwick::wads {

namespace {

using base::Fail;

// The key stands for the WAD whatever the letter case it is named in: Remove of "SunLust" and a
// commit of "sunlust" are one WAD. The case is folded as every other look-up of the WAD's names
// folds it (for the names of a-z alone that is lower case).
std::string WADKey(std::string_view name) { return base::FoldCase(name); }

// The owners folder is made by every start; one gone since is made again here, inside a data
// root that is there, so that other processes see the lock too. A missing data root is not made:
// the lock is then this process's alone (see filelock::LockKey), as no library is there.
void MakeLockFolder(const platform::Paths& paths) {
  base::FileSystem& os = base::OSFileSystem();
  const std::string owners = paths.OwnersDir();
  if (base::Exists(os, owners).value_or(true)) return;
  auto root = os.Stat(base::Dir(owners));
  if (root && root->is_dir) (void)os.MkdirAll(owners, 0700);
}

// The name becomes part of a file name.
base::Status CheckName(std::string_view name) {
  if (base::IsSafePathElement(name)) return {};
  return Fail(base::Errorf("unsafe WAD name {}", base::Quote(name)));
}

struct Marker {
  Beside kind;
  std::string_view text;
  bool random;  // followed by the 16 digits of base::OwnedRandomPart
};
constexpr Marker kMarkers[] = {
    {Beside::kJournal, ".commit", false},    {Beside::kOldLock, ".lock", false},
    {Beside::kChanging, ".changing", false}, {Beside::kIncoming, ".incoming-", true},
    {Beside::kPrevious, ".previous-", true}, {Beside::kRemoving, ".removing-", true},
    {Beside::kDamaged, ".damaged-", true},
};
constexpr std::size_t kRandomDigits = 16;

bool IsRandomPart(std::string_view digits) {
  if (digits.size() != kRandomDigits) return false;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The entries of the WADs' data folder, in no order (one look at a folder of every WAD, which
// nothing here needs sorted); none when there is no such folder.
base::Result<std::vector<base::DirEntry>> ListDataFolder(base::FileSystem& fs,
                                                         const platform::Paths& paths) {
  auto entries = fs.ListDir(paths.WADsDataDir());
  if (!entries && base::IsNotExist(entries.error())) return std::vector<base::DirEntry>();
  return entries;
}

// The entries of that kind made for `name` among those of the WADs' data folder, as paths.
std::vector<std::string> BesideIn(const platform::Paths& paths,
                                  const std::vector<base::DirEntry>& entries, Beside kind,
                                  std::string_view name) {
  std::vector<std::string> out;
  for (const base::DirEntry& e : entries) {
    if (IsBeside(e.name, kind, name)) out.push_back(base::Join(paths.WADsDataDir(), e.name));
  }
  return out;
}

void Step(const Seam& seam, std::string_view step) {
  if (seam) seam(step);
}

constexpr std::string_view kWADFileExt = ".toml";

// The WAD's folder in each spelling among the entries of the WADs' data folder (of any kind: a
// link there goes as a link), in byte order.
std::vector<std::string> FoldersOf(const std::vector<base::DirEntry>& entries,
                                   std::string_view name) {
  std::vector<std::string> out;
  for (const base::DirEntry& e : entries) {
    if (base::EqualFold(e.name, name) && ParseBeside(e.name).kind == Beside::kNone) {
      out.push_back(e.name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The WAD's per-WAD file in each spelling (the extension as written, the name in any case), by
// one look at the folder of per-WAD files; none when there is no such folder.
base::Result<std::vector<std::string>> WADFilesOf(base::FileSystem& fs,
                                                  const platform::Paths& paths,
                                                  std::string_view name) {
  std::vector<std::string> out;
  auto entries = fs.ListDir(paths.WADsDir());
  if (!entries) {
    if (base::IsNotExist(entries.error())) return out;
    return Fail(entries.error());
  }
  for (const base::DirEntry& e : *entries) {
    std::string_view n = e.name;
    if (!e.is_dir && n.ends_with(kWADFileExt) &&
        base::EqualFold(n.substr(0, n.size() - kWADFileExt.size()), name)) {
      out.push_back(e.name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A change given up (the program closing without it) is no failure of the lock file.
base::Error LockFailure(const platform::Paths& paths, const base::Error& err) {
  if (err.Is(filelock::ErrGivenUp())) return err;
  return WADLockError(paths, err);
}

}  // namespace

// In the owners folder, which the program keeps for itself in the data root: no lock file is
// made per WAD, so none is left for a WAD removed or never added, a reset makes no configuration
// folder again by locking, and tidying the folder of per-WAD files takes no lock from under a
// running copy. On Windows the file cannot be removed while a key of it is held.
std::string WADsLockFile(const platform::Paths& paths) {
  return base::Join(paths.OwnersDir(), "wads.lock");
}

LibraryLock LibraryLockOf(const platform::Paths& paths, std::string_view lock_file) {
  const std::string file = base::FileNameKey(base::Clean(std::string(lock_file)));
  auto is = [&](const std::string& path) { return file == base::FileNameKey(base::Clean(path)); };
  if (is(WADsLockFile(paths))) return LibraryLock::kWADs;
  if (is(filelock::LockFileOf(paths.StateFile()))) return LibraryLock::kStateFile;
  return LibraryLock::kOther;
}

base::Result<filelock::Guard> LockWAD(base::FileSystem& /*fs*/, const platform::Paths& paths,
                                      std::string_view name) {
  if (auto st = CheckName(name); !st) return Fail(st.error());
  MakeLockFolder(paths);
  auto guard = filelock::LockKey(WADsLockFile(paths), WADKey(name));
  if (!guard) return Fail(LockFailure(paths, guard.error()));
  return guard;
}

base::Result<std::optional<filelock::Guard>> TryLockWAD(base::FileSystem& /*fs*/,
                                                        const platform::Paths& paths,
                                                        std::string_view name) {
  if (auto st = CheckName(name); !st) return Fail(st.error());
  MakeLockFolder(paths);
  auto guard = filelock::TryLockKey(WADsLockFile(paths), WADKey(name));
  if (!guard) return Fail(LockFailure(paths, guard.error()));
  return guard;
}

std::string OwnersFolderFault(const platform::Paths& paths) {
  const std::string owners = paths.OwnersDir();
  auto info = base::OSFileSystem().Lstat(owners);
  if (!info) {
    if (base::IsNotExist(info.error())) return owners + " is missing";
    return fmt::format("{} cannot be looked at: {}", owners, info.error().Message());
  }
  if (info->is_symlink) return owners + " is a link, not a folder";
  if (!info->is_dir) return owners + " is a file, not a folder";
  return "";
}

const base::Error& ErrWADLock() {
  static const base::Error err = base::Error::New("the WADs' lock file cannot be used");
  return err;
}

base::Error WADLockError(const platform::Paths& paths, const base::Error& cause) {
  // Whatever the writer and the WAD, the user needs to know one thing: the folder to mend.
  const std::string fault = OwnersFolderFault(paths);
  std::string text =
      fault.empty() ? fmt::format(
                          "No WAD can be changed: Wadwick's lock file {} cannot be used ({}); "
                          "nothing was changed.",
                          WADsLockFile(paths), cause.Message())
                    : fmt::format(
                          "No WAD can be changed until {} is a folder again: Wadwick keeps its "
                          "lock file {} there, and {}; nothing was changed.",
                          paths.OwnersDir(), WADsLockFile(paths), fault);
  std::string message = text;
  return base::Error::Typed(WADLockUnavailable{std::move(text)}, std::move(message), ErrWADLock());
}

BesideName ParseBeside(std::string_view entry) {
  if (entry.size() < 2 || entry[0] != '.') return {};
  std::string_view rest = entry.substr(1);
  for (const Marker& m : kMarkers) {
    std::size_t at;
    if (m.random) {
      if (rest.size() < kRandomDigits) continue;
      at = rest.rfind(m.text);
      if (at == std::string_view::npos || at + m.text.size() + kRandomDigits != rest.size() ||
          !IsRandomPart(rest.substr(at + m.text.size()))) {
        continue;
      }
    } else {
      if (!rest.ends_with(m.text)) continue;
      at = rest.size() - m.text.size();
    }
    if (at == 0) continue;
    std::string wad(rest.substr(0, at));
    if (!base::IsSafePathElement(wad)) continue;
    return {m.kind, std::move(wad)};
  }
  return {};
}

bool IsBeside(std::string_view entry, Beside kind, std::string_view name) {
  BesideName parsed = ParseBeside(entry);
  return parsed.kind == kind && base::EqualFold(parsed.wad, name);
}

std::string BesideOf(Beside kind, std::string_view name) {
  for (const Marker& m : kMarkers) {
    if (m.kind == kind) return "." + std::string(name) + std::string(m.text);
  }
  return "";
}

base::Result<KnownWAD> LookUpWAD(base::FileSystem& fs, const platform::Paths& paths,
                                 std::string_view name) {
  const std::string wad(name);
  auto loaded = state::Load(fs, paths.StateFile());
  if (!loaded) return Fail(loaded.error());
  const auto entry = loaded->FindWad(wad);
  if (entry && base::IsSafePathElement(entry->name)) return KnownWAD{entry->name, true};
  auto file = namedfile::Resolve(fs, paths.WADsDir(), wad, std::string(kWADFileExt));
  if (!file) {
    if (base::IsNotExist(file.error())) return KnownWAD{wad, entry.has_value()};
    return Fail(file.error());
  }
  const std::string base = base::Base(*file);
  return KnownWAD{base.substr(0, base.size() - kWADFileExt.size()), entry.has_value()};
}

base::Result<std::string> KnownSpelling(base::FileSystem& fs, const platform::Paths& paths,
                                        std::string_view name) {
  auto known = LookUpWAD(fs, paths, name);
  if (!known) return Fail(known.error());
  return std::move(known->spelling);
}

base::Result<std::string> WADFileOf(base::FileSystem& fs, const platform::Paths& paths,
                                    std::string_view spelling) {
  if (auto st = CheckName(spelling); !st) return Fail(st.error());
  const std::string known(spelling);
  auto file = namedfile::Resolve(fs, paths.WADsDir(), known, std::string(kWADFileExt));
  if (file) return file;
  if (base::IsNotExist(file.error())) return paths.WADFile(known);
  return Fail(file.error());
}

bool WADFileSpeltAs(base::FileSystem& fs, const platform::Paths& paths, std::string_view name) {
  if (!CheckName(name)) return false;
  const std::string file = paths.WADFile(std::string(name));
  auto spelt = fs.NameInFolder(file);
  return spelt && *spelt == base::Base(file);
}

base::Result<std::string> FindWADFile(base::FileSystem& fs, const platform::Paths& paths,
                                      std::string_view name) {
  if (auto st = CheckName(name); !st) return Fail(st.error());
  // The name the library shows is its file's name: the whole library is read only for another
  // spelling.
  if (WADFileSpeltAs(fs, paths, name)) return paths.WADFile(std::string(name));
  auto known = KnownSpelling(fs, paths, name);
  if (!known) return Fail(known.error());
  return WADFileOf(fs, paths, *known);
}

base::Result<bool> IsOwnFolder(base::FileSystem& fs, const platform::Paths& paths,
                               std::string_view name, const std::string& dir) {
  const std::string own = paths.WADDataDir(std::string(name));
  if (base::FileNameKey(base::Clean(dir)) == base::FileNameKey(own)) return true;
  std::optional<base::FileInfo> seen[2];
  for (int i = 0; i < 2; ++i) {
    auto info = fs.Stat(i == 0 ? dir : own);
    if (!info) {
      if (base::IsNotExist(info.error())) return false;
      return Fail(info.error());
    }
    if (!info->is_dir) return false;
    seen[i] = std::move(*info);
  }
  return base::SameFile(*seen[0], *seen[1]);
}

namespace {

// The mark of a change of the WAD, under its folded name.
std::string MarkPath(const platform::Paths& paths, std::string_view name) {
  return base::Join(paths.WADsDataDir(), BesideOf(Beside::kChanging, WADKey(name)));
}

// True unless `path` is known to be missing.
bool MayBeThere(base::FileSystem& fs, const std::string& path) {
  auto info = fs.Lstat(path);
  return info || !base::IsNotExist(info.error());
}

}  // namespace

base::Status MarkChanging(base::FileSystem& fs, const platform::Paths& paths,
                          std::string_view name) {
  if (auto st = CheckName(WADKey(name)); !st) return st;
  const std::string mark = MarkPath(paths, name);
  auto failed = [&](const base::Error& err) {
    return Fail(base::Errorf("mark the change of WAD {}: {}", name, err));
  };
  auto there = fs.Lstat(mark);
  if (there) return {};
  if (!base::IsNotExist(there.error())) return failed(there.error());
  if (auto st = fs.MkdirAll(paths.WADsDataDir(), 0755); !st) return failed(st.error());
  auto file = fs.CreateExclusive(mark, 0644);
  if (!file) return failed(file.error());
  if (auto st = (*file)->Close(); !st) return failed(st.error());
  // Before the first name it stands for: after a crash of the computer, a name without its
  // mark would be missed by every writer until the next start.
  if (auto st = fs.SyncDir(paths.WADsDataDir()); !st) return failed(st.error());
  return {};
}

void Unmark(base::FileSystem& fs, const platform::Paths& paths, std::string_view name) {
  if (!CheckName(WADKey(name))) return;
  const std::string mark = MarkPath(paths, name);
  // A mark is an empty file; anything else of that name was not made here.
  auto info = fs.Lstat(mark);
  if (!info || !info->is_regular || info->is_symlink) return;
  (void)fs.Remove(mark);
}

namespace {

// True when `entries` hold a name that a change of the WAD leaves beside its folder, of any kind
// but the mark.
bool AnythingBesideIn(const std::vector<base::DirEntry>& entries, std::string_view name) {
  return std::any_of(entries.begin(), entries.end(), [name](const base::DirEntry& e) {
    const BesideName b = ParseBeside(e.name);
    return b.kind != Beside::kNone && b.kind != Beside::kChanging && base::EqualFold(b.wad, name);
  });
}

}  // namespace

base::Result<bool> AnythingBeside(base::FileSystem& fs, const platform::Paths& paths,
                                  std::string_view name) {
  auto entries = ListDataFolder(fs, paths);
  if (!entries) return Fail(entries.error());
  return AnythingBesideIn(*entries, name);
}

void UnmarkIfDone(base::FileSystem& fs, const platform::Paths& paths, std::string_view name) {
  auto left = AnythingBeside(fs, paths, name);
  if (left && !*left) Unmark(fs, paths, name);
}

bool MayBeCutShort(base::FileSystem& fs, const platform::Paths& paths, std::string_view name) {
  if (!CheckName(name) || !CheckName(WADKey(name))) return true;
  return MayBeThere(fs, MarkPath(paths, name)) ||
         MayBeThere(fs, base::Join(paths.WADsDataDir(), BesideOf(Beside::kJournal, name)));
}

namespace {

// What one look at the WADs' data folder and one at the folder of per-WAD files found of the
// WAD: with the WAD's lock held, nothing of it changes but by this removal.
struct Found {
  std::vector<base::DirEntry> entries;  // the WADs' data folder
  std::vector<std::string> folders;     // the WAD's folder in each spelling
  std::vector<std::string> files;       // its per-WAD file in each spelling
};

base::Result<Found> FindAll(base::FileSystem& fs, const platform::Paths& paths,
                            std::vector<base::DirEntry> entries, std::string_view name) {
  Found out;
  out.entries = std::move(entries);
  out.folders = FoldersOf(out.entries, name);
  auto files = WADFilesOf(fs, paths, name);
  if (!files) return Fail(base::Errorf("resolve toml: {}", files.error()));
  out.files = std::move(*files);
  return out;
}

// Takes the WAD away: its folders move into `into` (a removal folder made for this removal,
// which stays until the end), its per-WAD files and its state.json entry go, all in one hold of
// state.json's lock, the entry being read there, once; then whatever a killed commit or
// removal of the WAD left beside its folder (as `found` saw it) goes, the removal folders last
// and the mark after them. `check`, given the entry before anything of the WAD changes, may
// refuse the removal. Sets `changed` once anything of the WAD has changed.
base::Status TakeAway(
    base::FileSystem& fs, const platform::Paths& paths, std::string_view name, const Found& found,
    const std::string& into,
    const std::function<base::Status(const std::optional<state::WadEntry>&)>& check,
    const Seam& seam, bool& changed) {
  const std::string wad(name);
  const std::string parent = paths.WADsDataDir();
  auto saved = state::Update(fs, paths.StateFile(), [&](state::State& s) -> base::Status {
    if (check) {
      if (auto st = check(s.FindWad(wad)); !st) return st;
    }
    for (const std::string& folder : found.folders) {
      if (auto st = fs.Rename(base::Join(parent, folder), base::Join(into, folder)); !st) {
        return Fail(base::Errorf("remove dir: {}", st.error()));
      }
      changed = true;
    }
    Step(seam, "moved");
    for (const std::string& file : found.files) {
      auto st = fs.Remove(base::Join(paths.WADsDir(), file));
      if (!st && !base::IsNotExist(st.error())) {
        return Fail(base::Errorf("remove toml: {}", st.error()));
      }
      changed = true;
    }
    Step(seam, "wad-file");
    s.RemoveWad(wad);
    return {};
  });
  if (!saved) return Fail(saved.error());
  changed = true;
  Step(seam, "state");

  // What a killed commit of the WAD left has nothing left to finish or undo, and a journal set
  // aside speaks of a WAD that is gone; the removal's folders go last, so that until then a
  // later start, and every writer, still knows to finish.
  for (Beside kind : {Beside::kJournal, Beside::kIncoming, Beside::kPrevious, Beside::kOldLock,
                      Beside::kDamaged, Beside::kRemoving}) {
    std::vector<std::string> left = BesideIn(paths, found.entries, kind, name);
    if (kind == Beside::kRemoving && !into.empty()) left.push_back(into);
    for (const std::string& path : left) {
      // Links inside are removed as links (RemoveAll follows none).
      if (auto st = fs.RemoveAll(path); !st) {
        return Fail(base::Errorf("remove dir: {}", st.error()));
      }
    }
  }
  // The WAD is removed now, whatever becomes of the mark: one left behind only makes the next
  // writer of the name look at the whole folder, find nothing and remove it.
  for (const std::string& mark : BesideIn(paths, found.entries, Beside::kChanging, name)) {
    auto info = fs.Lstat(mark);
    if (info && info->is_regular && !info->is_symlink) (void)fs.Remove(mark);
  }
  Unmark(fs, paths, name);
  return {};
}

// False when every one of `removals` (a WAD's removal folders) is a folder that holds nothing:
// no removal moved anything into one. Anything else there (a link, a file) was made by no
// removal of this program and is taken for one begun, as it always was.
base::Result<bool> MovedAnything(base::FileSystem& fs, const std::vector<std::string>& removals) {
  for (const std::string& path : removals) {
    auto info = fs.Lstat(path);
    if (!info) {
      if (base::IsNotExist(info.error())) continue;
      return Fail(info.error());
    }
    if (!info->is_dir || info->is_symlink) return true;
    auto inside = fs.ReadDir(path);
    if (!inside) return Fail(inside.error());
    if (!inside->empty()) return true;
  }
  return false;
}

}  // namespace

base::Status RemoveWAD(base::FileSystem& fs, const platform::Paths& paths, std::string_view name,
                       const Seam& seam) {
  if (auto st = CheckName(name); !st) return st;
  const std::string parent = paths.WADsDataDir();
  if (auto st = fs.MkdirAll(parent, 0755); !st) {
    return Fail(base::Errorf("remove dir: {}", st.error()));
  }
  auto entries = ListDataFolder(fs, paths);
  if (!entries) return Fail(base::Errorf("remove dir: {}", entries.error()));
  auto found = FindAll(fs, paths, std::move(*entries), name);
  if (!found) return Fail(found.error());
  const bool pending = !BesideIn(paths, found->entries, Beside::kRemoving, name).empty();
  // With no per-WAD file, only the entry says whether there is a WAD to remove, and nothing is
  // made for a name the library does not hold.
  if (found->files.empty() && !pending) {
    auto loaded = state::Load(fs, paths.StateFile());
    if (!loaded) return Fail(base::Errorf("load state: {}", loaded.error()));
    if (!loaded->FindWad(std::string(name))) return Fail(NotInLibraryError(name));
  }
  if (auto st = MarkChanging(fs, paths, name); !st) {
    return Fail(base::Errorf("remove dir: {}", st.error()));
  }
  auto mark = base::MakeTempDirIn(parent, BesideOf(Beside::kRemoving, name));
  if (!mark) {
    if (!AnythingBesideIn(found->entries, name)) Unmark(fs, paths, name);
    return Fail(base::Errorf("remove dir: {}", mark.error()));
  }
  Step(seam, "marked");
  // Nothing is left to do or nothing may be done: refused by what the entry says.
  auto check = [&](const std::optional<state::WadEntry>& entry) -> base::Status {
    if (!entry) {
      if (found->files.empty() && !pending) return Fail(NotInLibraryError(name));
      return {};
    }
    if (auto st = CheckName(entry->name); !st) return st;
    if (entry->dir.empty()) return {};
    // The folder comes from state.json: a removal whose entry names any folder but the WAD's
    // own in the library is refused, so that nothing is taken for the WAD's that is not; so is
    // one whose folder cannot be told.
    auto own = IsOwnFolder(fs, paths, entry->name, entry->dir);
    if (!own) return Fail(base::Errorf("remove dir: {}", own.error()));
    if (!*own) {
      return Fail(base::Errorf("remove dir: refusing to delete {}: not the folder {}",
                               base::QuotePath(entry->dir), paths.WADDataDir(entry->name)));
    }
    return {};
  };
  bool changed = false;
  auto st = TakeAway(fs, paths, name, *found, *mark, check, seam, changed);
  if (!st && !changed) {
    // Nothing of the WAD changed: the removal folder goes again and the WAD stays whole. The
    // listing above was made before that folder was, so it tells nothing of it: the mark goes
    // only once the folder is seen to be gone, since while it stands it is what the next writer
    // must find (which then takes it away: an empty removal folder beside the WAD's folder
    // stands for a removal that changed nothing).
    (void)fs.RemoveAll(*mark);
    if (!MayBeThere(fs, *mark) && !AnythingBesideIn(found->entries, name)) {
      Unmark(fs, paths, name);
    }
  }
  return st;
}

base::Result<bool> FinishRemoval(base::FileSystem& fs, const platform::Paths& paths,
                                 std::string_view name, const Seam& seam) {
  if (auto st = CheckName(name); !st) return Fail(st.error());
  auto entries = ListDataFolder(fs, paths);
  if (!entries) return Fail(base::Errorf("remove dir: {}", entries.error()));
  const std::vector<std::string> removals = BesideIn(paths, *entries, Beside::kRemoving, name);
  if (removals.empty()) return false;
  auto found = FindAll(fs, paths, std::move(*entries), name);
  if (!found) return Fail(found.error());
  // The WAD's folders are the first thing a removal changes, and they move into its folder.
  if (!found->folders.empty()) {
    auto moved = MovedAnything(fs, removals);
    if (!moved) return Fail(base::Errorf("remove dir: {}", moved.error()));
    if (!*moved) {
      // Only an empty folder goes: whatever may have come into one meanwhile stays.
      for (const std::string& path : removals) (void)fs.Remove(path);
      return false;
    }
  }
  // A removal begun by an earlier build has no mark yet; cut short again, it must still be
  // found.
  if (auto st = MarkChanging(fs, paths, name); !st) {
    return Fail(base::Errorf("remove dir: {}", st.error()));
  }
  // The folders, when a removal was cut short before they moved, go into a removal folder made
  // now: one made earlier may hold anything by now, an entry of the folder's name too.
  std::string into;
  if (!found->folders.empty()) {
    auto made = base::MakeTempDirIn(paths.WADsDataDir(), BesideOf(Beside::kRemoving, name));
    if (!made) return Fail(base::Errorf("remove dir: {}", made.error()));
    into = std::move(*made);
  }
  bool changed = false;
  if (auto st = TakeAway(fs, paths, name, *found, into, {}, seam, changed); !st) {
    return Fail(st.error());
  }
  return true;
}

const base::Error& ErrNotInLibrary() {
  static const base::Error err = base::Error::New("not in the library");
  return err;
}

base::Error NotInLibraryError(std::string_view name) {
  return base::Error::Typed(NotInLibrary{std::string(name)},
                            fmt::format("WAD {} is no longer in the library", name),
                            ErrNotInLibrary());
}

namespace {

// True unless the folder `dir` is known to hold no file (nor link) at any depth.
bool HoldsFiles(base::FileSystem& fs, const std::string& dir) {
  auto entries = fs.ReadDir(dir);
  if (!entries) return true;
  return std::any_of(entries->begin(), entries->end(), [&](const base::DirEntry& e) {
    return !e.is_dir || e.is_symlink || HoldsFiles(fs, base::Join(dir, e.name));
  });
}

// False when `path` is known to hold no file of the change: a folder (not a link) holding
// nothing, or only folders that hold none (placing the new files leaves the folders they came in
// behind, empty), or a file where the folder should be, which the text tells of as what was
// found. A link may lead to the files.
bool MayHoldFiles(base::FileSystem& fs, const std::string& path) {
  auto info = fs.Lstat(path);
  if (!info || info->is_symlink) return true;
  return info->is_dir && HoldsFiles(fs, path);
}

}  // namespace

base::Result<std::vector<UnmendedWAD>> UnmendedWADs(base::FileSystem& fs,
                                                    const platform::Paths& paths) {
  std::vector<UnmendedWAD> out;
  auto entries = fs.ReadDir(paths.WADsDataDir());
  if (!entries) {
    if (base::IsNotExist(entries.error())) return out;
    return Fail(entries.error());
  }
  auto of = [&out](const std::string& wad) -> UnmendedWAD* {
    for (UnmendedWAD& u : out) {
      if (base::EqualFold(u.name, wad)) return &u;
    }
    return nullptr;
  };
  for (const base::DirEntry& e : *entries) {
    const BesideName b = ParseBeside(e.name);
    if (b.kind == Beside::kDamaged && of(b.wad) == nullptr) out.push_back({b.wad, {}, {}, {}});
  }
  if (out.empty()) return out;
  // A commit that stands has mended the WAD; what its tidying has not yet taken away is no
  // sign of anything unmended.
  for (const base::DirEntry& e : *entries) {
    const BesideName b = ParseBeside(e.name);
    if (b.kind != Beside::kJournal || of(b.wad) == nullptr) continue;
    if (CommitStands(fs, paths, b.wad)) {
      std::erase_if(out, [&](const UnmendedWAD& u) { return base::EqualFold(u.name, b.wad); });
    }
  }
  for (const base::DirEntry& e : *entries) {
    const BesideName b = ParseBeside(e.name);
    UnmendedWAD* u = of(b.wad);
    if (u == nullptr) continue;
    const std::string path = base::Join(paths.WADsDataDir(), e.name);
    if (b.kind == Beside::kDamaged) u->journals.push_back(path);
    if (b.kind == Beside::kPrevious && MayHoldFiles(fs, path)) u->earlier.push_back(path);
    if (b.kind == Beside::kIncoming && MayHoldFiles(fs, path)) u->incoming.push_back(path);
  }
  // Unknown when state.json cannot be read: adding again mends the WAD either way.
  auto loaded = state::Load(fs, paths.StateFile());
  for (UnmendedWAD& u : out) {
    std::sort(u.journals.begin(), u.journals.end());
    std::sort(u.earlier.begin(), u.earlier.end());
    std::sort(u.incoming.begin(), u.incoming.end());
    u.listed = loaded && loaded->FindWad(u.name).has_value();
    // Told from what stands there now: nothing else records why a journal was set aside.
    for (const std::string& journal : u.journals) {
      std::string cause =
          DamagedJournalCause(fs, paths, ParseBeside(base::Base(journal)).wad, journal);
      if (!cause.empty() && std::find(u.causes.begin(), u.causes.end(), cause) == u.causes.end()) {
        u.causes.push_back(std::move(cause));
      }
    }
  }
  return out;
}

const base::Error& ErrUnmended() {
  static const base::Error err = base::Error::New("the WAD could not be mended");
  return err;
}

base::Error UnmendedError(const UnmendedWAD& wad) {
  return base::Error::Typed(wad, UnmendedText(wad), ErrUnmended());
}

base::Status RequireMended(base::FileSystem& fs, const platform::Paths& paths,
                           std::string_view name) {
  if (!MayBeCutShort(fs, paths, name)) return {};
  auto unmended = UnmendedWADs(fs, paths);
  if (!unmended) {
    return Fail(base::Errorf(
        "WAD {}: whether a change of it was cut short and left it torn cannot be told: {}", name,
        unmended.error()));
  }
  for (const UnmendedWAD& u : *unmended) {
    if (base::EqualFold(u.name, name)) return Fail(UnmendedError(u));
  }
  return {};
}

std::string UnmendedText(const UnmendedWAD& wad) {
  // As the system writes them, so that each can be copied as it stands (a Windows path keeps
  // its single backslashes).
  auto list = [](const std::vector<std::string>& paths) {
    std::vector<std::string> quoted;
    for (const std::string& p : paths) quoted.push_back(base::QuotePath(p));
    return fmt::format("{}", fmt::join(quoted, ", "));
  };
  // What matters first: which WAD, and what mends it. A WAD the library does not list cannot be
  // removed; adding it again mends it in every case.
  std::string text = fmt::format("WAD {} could not be mended: add it again{} to mend it. ",
                                 wad.name, wad.listed ? ", or remove it," : "");
  // What was found, not a guess: a journal may be whole and name a folder that is a link.
  std::string journal;
  if (wad.causes.empty()) {
    journal = "its journal could not be used when it was found";
  } else if (wad.causes.size() == 1) {
    journal = "its journal " + wad.causes[0];
  } else {
    journal =
        fmt::format("its journals could not be used (one {})", fmt::join(wad.causes, "; one "));
  }
  // Only a first add has no entry: there is no earlier version.
  if (!wad.listed) {
    text += fmt::format(
        "Adding it was cut short and {}, so nothing of it was touched and its folder may hold "
        "part of its files",
        journal);
  } else {
    text += fmt::format(
        "A change of it was cut short and {}, so nothing of the change was touched and its "
        "folder may hold {}",
        journal, wad.earlier.empty() ? "part of the new version" : "files of both versions");
  }
  std::vector<std::string> kept;
  if (!wad.earlier.empty()) {
    kept.push_back(fmt::format("the {}files it replaced are kept in {}",
                               wad.listed ? "earlier " : "", list(wad.earlier)));
  }
  if (!wad.incoming.empty()) {
    kept.push_back(fmt::format("the new files not yet in place are in {}", list(wad.incoming)));
  }
  kept.push_back(fmt::format("the journal is in {}", list(wad.journals)));
  text += fmt::format(": {}.", fmt::join(kept, ", "));
  // An add of a WAD in the library keeps its per-WAD record but for what the add gives anew; the
  // file is written again from that record, so what it did not hold (a comment line) is lost.
  if (wad.listed) {
    text +=
        " Adding it again takes its files, engine and IWAD from the add and keeps the rest of "
        "what is set on it (its warp, status bar, extra arguments, gameplay settings and engine "
        "overrides), but not comment lines typed into its config; removing it takes all of "
        "that with it.";
  }
  return text;
}

std::vector<std::string> RemoveOldLockFiles(base::FileSystem& fs, const platform::Paths& paths) {
  constexpr std::string_view kOldLockExt = ".toml.lock";
  std::vector<std::string> problems;
  auto entries = fs.ReadDir(paths.WADsDir());
  if (!entries) {
    if (!base::IsNotExist(entries.error())) problems.push_back(entries.error().Message());
    return problems;
  }
  for (const base::DirEntry& e : *entries) {
    std::string_view n = e.name;
    if (!e.is_regular || !n.ends_with(kOldLockExt) || n.size() == kOldLockExt.size()) continue;
    const std::string path = base::Join(paths.WADsDir(), e.name);
    // A lock file holds nothing: one with contents is someone else's.
    auto info = fs.Lstat(path);
    if (!info || !info->is_regular || info->size != 0) continue;
    if (auto st = fs.Remove(path); !st && !base::IsNotExist(st.error())) {
      problems.push_back(st.error().Message());
    }
  }
  return problems;
}

}  // namespace wadwick::wads
