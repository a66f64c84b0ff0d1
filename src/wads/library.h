// One WAD of the library as a whole: its per-WAD file, its folder of files and its state.json
// entry. They change together under the WAD's one lock, and the names the program makes beside
// the WAD's folder (a commit's journal and folders, a removal's folder) are known here, so that
// whatever a killed change left can be told apart from everything else and finished.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "filelock/filelock.h"
#include "platform/platform.h"

namespace wadwick::wads {

// A WAD is one WAD in every letter case of its name: its lock, its state.json entry, its per-WAD
// file and the names made beside its folder are found whatever the case, on every filesystem.
// Its files lie in the folder of one spelling, the one the library knows it by (KnownSpelling).

// Waits for the lock of the WAD `name` (any letter case), the same in every process: every
// operation that reads and then changes the WAD's per-WAD file, folder or state.json entry
// holds it from the read to the last write, and takes state.json's lock, if at all, only while
// holding it. It is the WAD's key of the one lock file of all WADs in the owners folder
// (filelock::LockKey): taking it makes no file or folder for the WAD, nor any in the
// configuration root. Not to be held across a question or a download; taking it again in the
// thread that holds it fails. When the lock file cannot be used, the failure is WADLockError's;
// a change given up (filelock::ErrGivenUp) fails as it is.
base::Result<filelock::Guard> LockWAD(base::FileSystem& fs, const platform::Paths& paths,
                                      std::string_view name);
// The same without waiting: none while anyone (this thread too) holds it.
base::Result<std::optional<filelock::Guard>> TryLockWAD(base::FileSystem& fs,
                                                        const platform::Paths& paths,
                                                        std::string_view name);

// The one lock file whose keys are the WADs' locks.
std::string WADsLockFile(const platform::Paths& paths);

// Which of the library's locks the lock file `lock_file` (as filelock::Waited names it) is: the
// one whose keys are the WADs' locks, state.json's, or another; compared as the filesystem
// compares names. For telling the user what another copy of the program holds.
enum class LibraryLock { kWADs, kStateFile, kOther };
LibraryLock LibraryLockOf(const platform::Paths& paths, std::string_view lock_file);

// The failure of every change of every WAD while the WADs' lock file cannot be used (the owners
// folder a file, a link or missing and not to be made): one text, whichever writer meets it,
// which names the lock file and what is wrong with its folder. Recognised by identity
// (ErrWADLock) and by type (WADLockUnavailable, holding that text) through any wrapping; it is
// never a sign that the WAD is gone.
struct WADLockUnavailable {
  std::string text;
};
const base::Error& ErrWADLock();
// `cause` is why the lock could not be taken.
base::Error WADLockError(const platform::Paths& paths, const base::Error& cause);
// What is wrong with the owners folder for the WADs' lock file, or empty when it is a folder:
// "<dir> is a file, not a folder" and the like.
std::string OwnersFolderFault(const platform::Paths& paths);

// The kinds of names the program makes for a WAD in the WADs' data folder, beside its folder.
enum class Beside {
  kNone,
  kJournal,   // ".<name>.commit": a commit under way
  kIncoming,  // ".<name>.incoming-<16 hex digits>": a commit's new files
  kPrevious,  // ".<name>.previous-<16 hex digits>": the files a commit set aside
  kRemoving,  // ".<name>.removing-<16 hex digits>": the WAD is being removed
  kDamaged,   // ".<name>.damaged-<16 hex digits>": a journal that could not be read, kept
  kOldLock,   // ".<name>.lock": the commit lock of earlier builds
  kChanging,  // ".<folded name>.changing": a commit or removal may have left any of the above
};

struct BesideName {
  Beside kind = Beside::kNone;
  std::string wad;  // the WAD's name as the entry spells it
};

// What the entry `entry` of the WADs' data folder is; kNone for a WAD's folder or anything
// else.
BesideName ParseBeside(std::string_view entry);
// True when `entry` is a name of that kind made for the WAD `name` (any letter case).
bool IsBeside(std::string_view entry, Beside kind, std::string_view name);
// The name of that kind for `name`: the whole name for kJournal and kOldLock, else the part
// before the random digits.
std::string BesideOf(Beside kind, std::string_view name);

// What state.json and the per-WAD files say of the WAD `name`, read once.
struct KnownWAD {
  // The spelling the library knows the WAD by: the name of its state.json entry, else the name
  // of its per-WAD file, else `name` itself.
  std::string spelling;
  bool in_state = false;  // state.json has an entry for it
};
base::Result<KnownWAD> LookUpWAD(base::FileSystem& fs, const platform::Paths& paths,
                                 std::string_view name);

// LookUpWAD's spelling. A change of the WAD writes its folder and files under that spelling, so
// that no second spelling's files are made beside them. With the WAD's lock held.
base::Result<std::string> KnownSpelling(base::FileSystem& fs, const platform::Paths& paths,
                                        std::string_view name);

// True when the WAD's per-WAD file is there under the very spelling `name` (a folder that ignores
// letter case finds it under any, so the folder's own spelling is asked for). False as well when
// the file cannot be looked at: the callers then take the long way, which says why.
bool WADFileSpeltAs(base::FileSystem& fs, const platform::Paths& paths, std::string_view name);

// The per-WAD file of the WAD `name` in any letter case: the file of that very spelling when it
// is there (WADFileSpeltAs; the spelling the library's rows and every caller name it by), else that
// of the spelling the library knows it by (KnownSpelling), found as namedfile::Resolve finds it
// (that exact name first); when there is none, the path that spelling's file has. So a look-up of a
// WAD by the name the library shows reads no more than the WAD's own file, whatever the size of
// the library. Every look-up of a WAD's per-WAD file by name goes through here. Reads may call
// it without the WAD's lock.
base::Result<std::string> FindWADFile(base::FileSystem& fs, const platform::Paths& paths,
                                      std::string_view name);
// The per-WAD file of the spelling the library knows the WAD by (`spelling`, as LookUpWAD gives
// it), found as FindWADFile finds it, without reading state.json again.
base::Result<std::string> WADFileOf(base::FileSystem& fs, const platform::Paths& paths,
                                    std::string_view spelling);

// True when `dir`, a folder read from a record, is the WAD's own folder in the library: by its
// text, once cleaned, or as that very folder reached another way (the data root through a link
// or another spelling of it). False when it is missing or no folder. Fails when either folder
// cannot be looked at: that tells nothing of whose the folder is.
base::Result<bool> IsOwnFolder(base::FileSystem& fs, const platform::Paths& paths,
                               std::string_view name, const std::string& dir);

// Called at each step of a change, with the step's name; for tests that stop it there.
using Seam = std::function<void(std::string_view step)>;

// A commit or a removal of the WAD marks the WAD (Beside::kChanging, under its folded name, so
// that the mark is found by that one name on every filesystem) before it makes the first name
// beside its folder, and the mark goes only once nothing of the change is left there. So a
// writer finds out whether a change of the WAD was cut short by looking at names of that WAD
// alone, not by listing every WAD's folder. With the WAD's lock held, all three.
//
// Makes the mark, and makes sure it is on disk before anything that relies on it is.
base::Status MarkChanging(base::FileSystem& fs, const platform::Paths& paths,
                          std::string_view name);
// Removes the mark (only when it is a file, as made); a failure leaves it, which costs the next
// writer a look at the whole folder and nothing else.
void Unmark(base::FileSystem& fs, const platform::Paths& paths, std::string_view name);
// True when the WADs' data folder holds a name that a change of the WAD leaves beside its
// folder, of any kind but the mark: one listing of the folder.
base::Result<bool> AnythingBeside(base::FileSystem& fs, const platform::Paths& paths,
                                  std::string_view name);
// Removes the mark once nothing of a change of the WAD is left beside its folder.
void UnmarkIfDone(base::FileSystem& fs, const platform::Paths& paths, std::string_view name);
// True when a change of the WAD may have been cut short: its mark is there, or a journal under
// the spelling `name` (as earlier builds left them, unmarked). A name that cannot be looked at
// counts as there.
bool MayBeCutShort(base::FileSystem& fs, const platform::Paths& paths, std::string_view name);

// Removes the WAD `name` (any letter case) whole, with the WAD's lock held: first a removal
// folder is made beside the WAD's folder, which says from then on that the WAD is going once
// anything of it has changed (FinishRemoval); then, in one hold of state.json's lock, the WAD's
// folder moves into it and the per-WAD file and the state.json entry go; then whatever a killed
// commit of the WAD left and the journals set aside, and last the removal folder. Folders and
// per-WAD files of the name in another letter case go with them. When nothing was cut short,
// the WADs' data folder and the folder of per-WAD files are each looked at once and state.json
// is read once, and nothing of the change of the WAD needs mending first. Each step can be done
// again, so a removal cut short anywhere is finished by FinishRemoval. A failure before
// anything but the removal folder changed takes that folder away again: the WAD stays whole,
// and when the folder cannot go its mark stays with it, so that the next writer or start takes
// it away and keeps the WAD. The removal succeeds once the WAD is gone and nothing of it is left
// to finish, even when its mark (MarkChanging) could not be removed. Fails with
// NotInLibraryError when there is nothing of the WAD to remove (no per-WAD file, no entry, no
// removal begun) and, changing nothing, when its entry names any folder but the WAD's own
// ("remove dir: refusing to delete ...") or one that cannot be looked at. Other errors name the
// step: "remove dir: ...", "remove toml: ...", "resolve toml: ..."; a failing state.json save is
// returned as it is.
base::Status RemoveWAD(base::FileSystem& fs, const platform::Paths& paths, std::string_view name,
                       const Seam& seam = {});
// Finishes every removal of the WAD that was begun (with the WAD's lock held): true when there
// was one. What stands under the names it made may be anything by now: the folders still to go
// move into a removal folder made for them, never into one found. A removal moves the WAD's
// folders into its folder before anything else of the WAD changes, so one whose removal folders
// are all empty folders while a folder of the WAD still stands in place never changed anything
// (cut short before it did, or failed and unable to take its folder away): it is no removal to
// finish, its empty folders go again, the WAD stays as it is and this gives false. A removal
// folder that cannot be looked into fails, changing nothing.
base::Result<bool> FinishRemoval(base::FileSystem& fs, const platform::Paths& paths,
                                 std::string_view name, const Seam& seam = {});

// The failure of an action on a WAD that the library does not hold (removed, perhaps by another
// copy of the program): "WAD <name> is no longer in the library". Recognised by identity
// (ErrNotInLibrary) and, with the WAD's name, by type (NotInLibrary) through any wrapping.
struct NotInLibrary {
  std::string name;
};
const base::Error& ErrNotInLibrary();
base::Error NotInLibraryError(std::string_view name);

// A WAD whose change was cut short and can be neither finished nor undone: the journal that
// change kept could not be acted on (cut short or altered, a link or folder in its place, naming
// what is not the WAD's own or a folder that is a link) and has been set aside. Nothing of the
// change is touched then: the folders it made beside the WAD's folder stay as they are, the
// earlier files it set aside among them, until the WAD is removed (which takes them with it) or
// added again (which, once the new version stands, takes them away). A commit that stands
// (CommitStands) mends it even before its tidying is finished.
struct UnmendedWAD {
  std::string name;                   // as the names beside its folder spell it
  std::vector<std::string> journals;  // the damaged journals, set aside
  // The folders holding the files the change set aside, and those holding its new files; a
  // folder known to hold no file (nothing, or only empty folders) is left out.
  std::vector<std::string> earlier;
  std::vector<std::string> incoming;
  // state.json has an entry for it, so the library lists it and Remove can mend it; else it is
  // one that only adding it again mends (a first add cut short).
  bool listed = false;
  // What is wrong with the journals, each once, as DamagedJournalCause finds it; empty when
  // nothing wrong is seen any more.
  std::vector<std::string> causes = {};
};
// Every such WAD, by one listing of the WADs' data folder, and state.json read once when there
// is any; none when there is no such folder.
base::Result<std::vector<UnmendedWAD>> UnmendedWADs(base::FileSystem& fs,
                                                    const platform::Paths& paths);
// "WAD <name> could not be mended: add it again[, or remove it,] to mend it.", then what
// happened, what is wrong with its journal, and where what the change left is kept. Paths are
// given as the system writes them.
std::string UnmendedText(const UnmendedWAD& wad);

// The failure of a launch of a WAD that could not be mended: its message is the WAD's
// UnmendedText, what the Library problems box says of it. Recognised by identity (ErrUnmended)
// and by type (UnmendedWAD) through any wrapping.
const base::Error& ErrUnmended();
base::Error UnmendedError(const UnmendedWAD& wad);
// Fails with UnmendedError when the WAD `name` (any letter case) is such a WAD: its folder may
// hold part of the change that was cut short, so nothing is to start it, and an add of it
// commits it again rather than taking what is there. Every launch of a WAD asks this before it
// asks, writes or starts anything: Play, a replay and a resume of one of its sessions. Only its
// mark is looked at when no change of it may have been cut short (MayBeCutShort), so the cost
// does not grow with the library then. A look that fails fails too (nothing can be told).
base::Status RequireMended(base::FileSystem& fs, const platform::Paths& paths,
                           std::string_view name);

// Removes the lock files that earlier builds made beside the per-WAD files, one per WAD name
// ever locked ("<name>.toml.lock", empty): nothing takes them any more. Anything else of that
// name is left. Returns a text for each one that could not be removed.
std::vector<std::string> RemoveOldLockFiles(base::FileSystem& fs, const platform::Paths& paths);

}  // namespace wadwick::wads
