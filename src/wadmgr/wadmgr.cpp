#include "wadmgr/wadmgr.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "fsutil/fsutil.h"
#include "state/state.h"
#include "statusbar/statusbar.h"
#include "wads/commit.h"
#include "wads/library.h"
#include "wads/wads.h"

namespace wadwick::wadmgr {

namespace {

// A WAD name becomes the per-WAD file's name; ".." or a folder part would reach outside the
// library.
base::Status CheckName(const std::string& name) {
  if (base::IsSafePathElement(name)) return {};
  return base::Fail(base::Errorf("wadmgr: invalid WAD name {}", base::Quote(name)));
}

// The failure of a change of the WAD `name`, which the library does not hold; `text` is the
// whole message.
base::Error NotInLibrary(const std::string& name, std::string text) {
  return base::Error::Wrap(wads::NotInLibraryError(name), std::move(text));
}

// Saves and removals name the WAD quoted, field changes as it stands.
std::string Gone(std::string_view what, const std::string& name) {
  return fmt::format("wadmgr: {} {}: not in the library", what, base::Quote(name));
}
std::string FieldGone(std::string_view what, const std::string& name) {
  return fmt::format("wadmgr: {} {}: not in the library", what, name);
}

// Changes go only into a set-up library: after a reset (perhaps by another copy of the program)
// they would bring back part of what it removed. Asked before the WAD's lock is taken, which
// makes its folder and lock file.
base::Status CheckSetUp(base::FileSystem& fs, const platform::Paths& paths) {
  if (auto st = platform::RequireSetUp(fs, paths); !st) {
    return base::Fail(base::Errorf("wadmgr: {}", st.error()));
  }
  return {};
}

// A lock that cannot be taken stops every change of every WAD alike: its text says so, and
// which folder to mend, whichever writer meets it.
base::Error Refused(const base::Error& err, std::string_view context) {
  if (err.Is(wads::ErrWADLock())) return err;
  return base::Errorf("{}{}", context, err);
}

}  // namespace

Manager::Manager(platform::Paths paths, std::shared_ptr<base::FileSystem> fs)
    : paths_(std::move(paths)), fs_(fs ? std::move(fs) : base::OSFileSystemPtr()) {}

std::shared_ptr<Manager> New(platform::Paths paths, std::shared_ptr<base::FileSystem> fs) {
  return std::make_shared<Manager>(std::move(paths), std::move(fs));
}

base::Result<std::string> Manager::DataDir(const std::string& name) {
  if (auto st = CheckName(name); !st) return base::Fail(st.error());
  auto st = state::Load(*fs_, paths_.StateFile());
  if (!st) return base::Fail(base::Errorf("wadmgr: load state: {}", st.error()));
  auto entry = st->FindWad(name);
  return entry ? entry->dir : std::string();
}

base::Status Manager::Remove(const std::string& name) {
  if (auto st = CheckName(name); !st) return st;
  if (auto st = CheckSetUp(*fs_, paths_); !st) return st;
  // Held to the end, so that no commit or field change of the same WAD (in this program or
  // another copy of it) comes between the removal of its folder, its file and its entry.
  auto guard = wads::LockWAD(*fs_, paths_, name);
  if (!guard) return base::Fail(Refused(guard.error(), "wadmgr: "));
  // Whatever a change of the WAD cut short left goes with it: nothing of it needs finishing or
  // undoing first.
  if (auto st = wads::RemoveWAD(*fs_, paths_, name, remove_seam_); !st) {
    // Nothing to remove is no success: the caller would report a removal that did not happen.
    if (st.error().Is(wads::ErrNotInLibrary())) {
      return base::Fail(NotInLibrary(name, Gone("remove", name)));
    }
    return base::Fail(base::Errorf("wadmgr: {}", st.error()));
  }
  return {};
}

base::Result<std::string> Manager::LoadConfig(const std::string& name) {
  if (auto st = CheckName(name); !st) return base::Fail(st.error());
  auto path = wads::FindWADFile(*fs_, paths_, name);
  if (!path) return base::Fail(base::Errorf("wadmgr: load config {}: {}", name, path.error()));
  auto text = fs_->ReadFile(*path);
  if (!text && base::IsNotExist(text.error())) {
    return base::Fail(
        base::Error::Wrap(wads::NotInLibraryError(name),
                          fmt::format("wadmgr: load config {}: {}", name, text.error().Message())));
  }
  if (!text) return base::Fail(base::Errorf("wadmgr: load config {}: {}", name, text.error()));
  return text;
}

base::Status Manager::SaveConfig(const std::string& name, const std::string& text,
                                 const std::string& shown) {
  if (auto st = CheckName(name); !st) return st;
  if (auto st = CheckSetUp(*fs_, paths_); !st) return st;
  auto parsed = wads::Parse(text, paths_.WADFile(name));
  if (!parsed) {
    return base::Fail(base::Errorf("wadmgr: invalid TOML for {}: {}", name, parsed.error()));
  }
  // Held from the checks to the write, so that neither a field's change, a commit nor a
  // removal (here or in another copy of the program) comes between them. A commit of the WAD
  // cut short is finished or undone first: undone later, it would put the per-WAD file it
  // replaced back over the user's text; a removal cut short is finished, and the WAD is gone.
  auto locked = wads::LockToChange(*fs_, paths_, name);
  if (!locked) return base::Fail(Refused(locked.error(), "wadmgr: "));
  const std::string& wad = locked->spelling;
  // A WAD removed since the editor showed it: writing its file again would leave a per-WAD file
  // with no entry and no files, which the library neither lists nor can play.
  if (locked->wad_file.empty()) return base::Fail(NotInLibrary(name, Gone("save", name)));
  // The catalog, the WAD's folder, its sessions and this file meet under the catalog name: a
  // file that names another WAD would leave this one without a usable record.
  if (parsed->name != wad) {
    return base::Fail(base::Errorf(
        "wadmgr: the text names the WAD {}, but this is the file of {}: the name cannot be "
        "changed",
        base::Quote(parsed->name), base::Quote(wad)));
  }
  auto current = fs_->ReadFile(locked->wad_file);
  if (!current && base::IsNotExist(current.error())) {
    return base::Fail(NotInLibrary(name, Gone("save", name)));
  }
  if (!current) return base::Fail(base::Errorf("wadmgr: save config read: {}", current.error()));
  // Something else wrote the file after the editor loaded it (a field's change, another copy of
  // the program, another editor): replacing it would undo that change unseen.
  if (*current != shown) {
    return base::Fail(base::Errorf(
        "wadmgr: save {}: the file changed since it was shown; load it again to see the current "
        "text",
        base::Quote(name)));
  }
  // The user's own text, byte for byte; the atomic replace keeps the old file on any failure.
  if (auto st = fsutil::WriteFileAtomic(*fs_, locked->wad_file, text, 0644); !st) {
    return base::Fail(base::Errorf("wadmgr: save config write: {}", st.error()));
  }
  return {};
}

base::Result<std::vector<std::string>> Manager::TextFiles(const std::string& name) {
  auto dir = DataDir(name);
  if (!dir) return base::Fail(dir.error());
  std::vector<std::string> names;
  if (dir->empty()) return names;
  auto entries = fs_->ReadDir(*dir);
  if (!entries) {
    if (base::IsNotExist(entries.error())) return names;
    return base::Fail(base::Errorf("wadmgr: list text files: {}", entries.error()));
  }
  for (const auto& e : *entries) {
    if (!e.is_dir && base::EqualFold(base::Ext(e.name), ".txt")) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

base::Result<std::string> Manager::ReadTextFile(const std::string& name,
                                                const std::string& file_name) {
  auto dir = DataDir(name);
  if (!dir) return base::Fail(dir.error());
  if (dir->empty()) {
    return base::Fail(base::Errorf("wadmgr: WAD {} has no data dir", base::Quote(name)));
  }
  if (!base::IsSafePathElement(file_name)) {
    return base::Fail(
        base::Errorf("wadmgr: text filename must be a basename: {}", base::Quote(file_name)));
  }
  auto text = fs_->ReadFile(base::Join(*dir, file_name));
  if (!text) return base::Fail(base::Errorf("wadmgr: read text file: {}", text.error()));
  // Older WADs' text files were written on Windows in its Western code page.
  return base::TextFileAsUTF8(*text);
}

namespace {

// Sets one field of the per-WAD file in place, under the WAD's lock; `what` names the change
// in errors. Only that key's line changes: the user's comments and other keys stay.
base::Status ChangeField(base::FileSystem& fs, const platform::Paths& paths,
                         const std::string& name, const char* what, wads::Field field,
                         const std::string& value) {
  if (auto st = CheckName(name); !st) return st;
  if (auto st = CheckSetUp(fs, paths); !st) return st;
  auto st = wads::Edit(fs, paths, name, [&](const std::string& text) {
    return wads::SetField(text, paths.WADFile(name), field, value);
  });
  if (st) return {};
  if (st.error().Is(wads::ErrWADLock())) return base::Fail(st.error());
  // No file to change: removed, perhaps while the lock was awaited.
  if (base::IsNotExist(st.error())) return base::Fail(NotInLibrary(name, FieldGone(what, name)));
  return base::Fail(base::Errorf("wadmgr: {} {}: {}", what, name, st.error()));
}

}  // namespace

base::Status Manager::SetStatusBar(const std::string& name, const std::string& choice) {
  if (!statusbar::IsValidChoice(choice)) {
    return base::Fail(base::Errorf("wadmgr: set status bar {}: invalid status bar {}", name,
                                   base::Quote(choice)));
  }
  return ChangeField(*fs_, paths_, name, "set status bar", wads::Field::kStatusBar, choice);
}

base::Status Manager::SetWarp(const std::string& name, const std::string& warp) {
  return ChangeField(*fs_, paths_, name, "set warp", wads::Field::kWarp, warp);
}

}  // namespace wadwick::wadmgr
