// A new version of a WAD put in place as one change, and the mending of a change of a WAD that
// was cut short (the program killed, the computer switched off). A commit writes a journal
// beside the WAD's folder before the first of the WAD's files moves; whoever takes the WAD's lock
// next finishes the commit or undoes it through that journal before anything else: the next
// commit, the start-up recovery and every writer of the WAD's per-WAD file or folder. So no undo
// of a commit ever takes back what was written after it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "filelock/filelock.h"
#include "platform/platform.h"
#include "state/state.h"
#include "wads/library.h"
#include "wads/wads.h"

namespace wadwick::wads {

// What mending a WAD found.
struct Mended {
  // A removal of the WAD had been begun and cut short; it is finished now and the WAD is gone.
  bool removed = false;
  // The spelling the library knows the WAD by (KnownSpelling), once mended, and whether
  // state.json has an entry for it.
  std::string spelling;
  bool in_state = false;
  // One text for each journal that could not be read or that named what is not the WAD's own,
  // each set aside under a name of its own (Beside::kDamaged), so that it is told of once.
  std::vector<std::string> damaged;
};

// With the WAD's lock held, for every letter case of its name, by a look at everything beside
// the WAD's folder: finishes a removal of the WAD that was begun (FinishRemoval); else finishes
// each commit that was marked done and undoes each that was not, each through its own journal
// and folders, then removes the folders of commits that never wrote a journal and puts back what
// older builds set aside. A journal seen to be one that cannot be acted on (cut short anywhere:
// it ends in an end record; altered; a folder or link in its place; naming what is not the WAD's
// own, or a folder that is a link or no folder) is set aside (and told of in `damaged`, which
// says what was found), and from then on nothing beside the WAD's folder is touched: the WAD is
// unmended (UnmendedWADs) until it is removed or added again. A look at what a journal names
// that fails (other than finding it missing) tells nothing of the journal: the mending fails,
// saying so, and leaves the journal where it is for the next start or change to look at again;
// so does a journal that cannot be read. A commit marked done takes what such a change left
// away before its own journal goes. Mending can itself be cut short at any moment and run again
// any number of times: it ends with the version the journal says is the WAD's, whole. The WAD's
// mark (MarkChanging) is made first when there is anything to mend and goes once nothing is
// left. `seam` is called at each step of an undo ("unplaced" for each entry, "restored" for the
// per-WAD file, "reverted" for the state.json entry, "undone" once the journal says so) and of
// the tidying ("forgot" for each thing a change that could not be mended left, after a commit
// that stands; "tidied" for each folder removed).
base::Result<Mended> MendWAD(base::FileSystem& fs, const platform::Paths& paths,
                             std::string_view name, const Seam& seam = {});

// True when the journal of a commit of the WAD under the spelling `spelling` says that the
// commit is done and is one the mending acts on: its new version stands whole, and the next
// mending only tidies after it. What a change that could not be mended left beside the WAD goes
// with that tidying, so it no longer makes the WAD unmended (UnmendedWADs). Reads the journal
// only; false when there is none or it cannot be read.
bool CommitStands(base::FileSystem& fs, const platform::Paths& paths, std::string_view spelling);

// What is wrong with the journal set aside at `path` (Beside::kDamaged) of a change of the WAD
// under the spelling `spelling`, as what stands there now shows it, in words that follow "its
// journal": "is damaged (cut short or altered)", "is a folder, not a file", "names <a folder,
// quoted>, which is a link, not a folder" and the like, as the mending says it when it sets a
// journal aside; a look that fails is told as such. Empty when nothing wrong is seen any more.
std::string DamagedJournalCause(base::FileSystem& fs, const platform::Paths& paths,
                                std::string_view spelling, const std::string& path);

// The WAD's lock taken for a change of its per-WAD file or folder, the WAD mended first.
struct ChangeLock {
  filelock::Guard guard;
  std::string spelling;  // the spelling the library knows the WAD by
  // The WAD's per-WAD file (FindWADFile); empty when the WAD is not in the library (no file, or
  // found by the whole look-up with no state.json entry).
  std::string wad_file;
};

// Takes the WAD's lock (LockWAD) and mends the WAD when a change of it may have been cut short
// (MayBeCutShort, then MendWAD), for a writer that then changes the WAD's per-WAD file or folder.
// When nothing was cut short and the WAD's file is there under `name`, neither state.json nor
// any other WAD's names are read: the cost does not grow with the library. Fails, having
// changed nothing of the writer's, when the WAD cannot be mended, when a removal of it was
// finished (the WAD is gone), and once when a damaged journal of it was set aside (the text says
// which); each text says that nothing was changed. A lock that cannot be taken fails as LockWAD
// fails (ErrWADLock).
base::Result<ChangeLock> LockToChange(base::FileSystem& fs, const platform::Paths& paths,
                                      std::string_view name);

// With the WAD's lock held and the WAD mended, `name` being the spelling the library knows it by:
// moves the entries of `staged` into the WAD's folder, then writes `metadata` as its per-WAD file
// and registers the folder in state.json with the record's archive digest. The new files are
// gathered beside the WAD's folder first (copied whole when they cannot be renamed, never
// through a link), so that each is then put in place by a rename. Folders merge at every depth:
// only an entry of the same path as a new one is replaced, and every other file of an earlier
// version stays. Until the per-WAD file and state.json hold the new version, a failure undoes
// the commit (the error then tells when that failed too) and a commit cut short is undone by
// the next MendWAD; after it, the next MendWAD finishes it. `seam` is called at each step:
// "gathered", "journaled", "placed" (each entry), "wad-file", "state", "done", those of the
// tidying after it ("forgot" for each thing a change that could not be mended left, then
// "tidied"), and those of an undo (MendWAD). Once it is done, the WAD is mended even if that
// tidying is cut short or fails (CommitStands).
// `read`, when given, is the WAD's state.json entry as the caller read it with the WAD's lock
// held, so that the commit does not read state.json again for it: no other writer changes the
// entry while the lock is held.
struct ReadEntry {
  std::optional<state::WadEntry> entry;  // none: the WAD has no entry
};
base::Status CommitFiles(base::FileSystem& fs, const platform::Paths& paths,
                         const std::string& name, const std::string& staged,
                         const Metadata& metadata, const Seam& seam = {},
                         const ReadEntry* read = nullptr);

}  // namespace wadwick::wads
