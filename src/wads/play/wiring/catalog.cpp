#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Puts a folder of new entries into the WAD's data folder and can take them out again. An entry
// that replaces one of the same name moves the old one aside first, so nothing of the earlier
// version is lost until Finish.
class Placement {
 public:
  Placement(base::FileSystem& fs, std::string wad_dir, std::string incoming)
      : fs_(fs), wad_dir_(std::move(wad_dir)), incoming_(std::move(incoming)) {}
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;
  ~Placement() { (void)backup_.Remove(); }

  base::Status Place(const std::vector<base::DirEntry>& entries, const std::string& parent,
                     const std::string& name) {
    auto existing = base::Exists(fs_, wad_dir_);
    if (!existing) return Fail(existing.error());
    if (!*existing) {
      if (auto st = fs_.Rename(incoming_, wad_dir_); !st) return st;
      whole_ = true;
      // A temporary folder is made for its owner alone; the WAD's folder is an ordinary one.
      return fs_.Chmod(wad_dir_, 0755);
    }
    auto backup = base::MakeTempDirIn(parent, "." + name + ".previous-");
    if (!backup) return Fail(backup.error());
    backup_ = base::ScopedDir(*backup);
    for (const base::DirEntry& e : entries) {
      const std::string target = base::Join(wad_dir_, e.name);
      auto there = base::Exists(fs_, target);
      if (!there) return Fail(there.error());
      if (*there) {
        if (auto st = fs_.Rename(target, base::Join(backup_.path(), e.name)); !st) return st;
        set_aside_.push_back(e.name);
      }
      if (auto st = fs_.Rename(base::Join(incoming_, e.name), target); !st) return st;
      placed_.push_back(e.name);
    }
    return {};
  }

  // Takes the new entries out and puts the earlier ones back.
  base::Status Undo() {
    base::Status result;
    auto keep = [&result](base::Status st) {
      if (!st && result) result = std::move(st);
    };
    if (whole_) {
      keep(fs_.Rename(wad_dir_, incoming_));
      return result;
    }
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
      keep(fs_.Rename(base::Join(wad_dir_, *it), base::Join(incoming_, *it)));
    }
    for (auto it = set_aside_.rbegin(); it != set_aside_.rend(); ++it) {
      keep(fs_.Rename(base::Join(backup_.path(), *it), base::Join(wad_dir_, *it)));
    }
    // Whatever could not be put back stays where it was set aside rather than being lost.
    if (!result) backup_.Release();
    return result;
  }

 private:
  base::FileSystem& fs_;
  std::string wad_dir_;
  std::string incoming_;
  bool whole_ = false;  // the WAD's folder is the incoming one, renamed
  base::ScopedDir backup_;
  std::vector<std::string> set_aside_, placed_;
};

// `err`, and what undoing the commit failed at, if it did.
base::Error WithUndo(base::Error err, const base::Status& undo) {
  if (undo) return err;
  return base::Error::Wrap(err, fmt::format("{} (restoring the WAD's earlier files failed too: {})",
                                            err.Message(), undo.error().Message()));
}

}  // namespace

base::Status Catalog::Commit(const std::string& staged, const std::string& name,
                             const wads::Metadata& metadata) {
  // The name becomes a folder and a file name.
  if (!base::IsSafePathElement(name)) {
    return Fail(base::Errorf("catalog: unsafe WAD name {}", base::Quote(name)));
  }
  base::FileSystem& fs = *fs_;
  const std::string parent = paths_.WADsDataDir();
  const std::string wad_dir = paths_.WADDataDir(name);
  const std::string wad_file = paths_.WADFile(name);
  // The record is written, and put back on failure, as one step for every other writer of it,
  // also in another copy of the program. The folder first: the lock file lives in it.
  if (auto st = fs.MkdirAll(base::Dir(wad_file), 0755); !st) return st;
  auto guard = filelock::Lock(wad_file);
  if (!guard) return Fail(guard.error());

  // What the per-WAD file said before, to put it back when state.json cannot take the entry.
  std::optional<std::string> prior;
  if (auto old = fs.ReadFile(wad_file)) {
    prior = std::move(*old);
  } else if (!base::IsNotExist(old.error())) {
    return Fail(old.error());
  }

  if (auto st = fs.MkdirAll(parent, 0755); !st) return st;
  auto entries = fs.ReadDir(staged);
  if (!entries) return Fail(entries.error());

  // The new files are gathered beside the WAD's folder first, on its volume, so that putting
  // them in place is a rename that either happens or not.
  auto made = base::MakeTempDirIn(parent, "." + name + ".incoming-");
  if (!made) return Fail(made.error());
  base::ScopedDir incoming(*made);
  for (const base::DirEntry& e : *entries) {
    if (auto st = MoveEntry(fs, base::Join(staged, e.name), base::Join(incoming.path(), e.name));
        !st) {
      return st;
    }
  }

  Placement placement(fs, wad_dir, incoming.path());
  if (auto st = placement.Place(*entries, parent, name); !st) {
    return Fail(WithUndo(st.error(), placement.Undo()));
  }
  if (auto st = wads::Save(fs, wad_file, metadata); !st) {
    return Fail(WithUndo(st.error(), placement.Undo()));
  }
  auto saved = state::Update(fs, paths_.StateFile(), [&](state::State& s) {
    s.AddWad({name, wad_dir, metadata.source.sha256});
    return base::Status{};
  });
  if (!saved) {
    base::Status restored =
        prior ? fsutil::WriteFileAtomic(fs, wad_file, *prior, 0644) : fs.Remove(wad_file);
    base::Status undone = placement.Undo();
    return Fail(WithUndo(saved.error(), restored ? undone : restored));
  }
  return {};
}

base::Result<std::optional<wads::Metadata>> Catalog::Exists(const std::string& name) {
  auto path = namedfile::Resolve(*fs_, paths_.WADsDir(), name, ".toml");
  if (!path) {
    if (base::IsNotExist(path.error())) return std::optional<wads::Metadata>();
    return Fail(path.error());
  }
  auto md = wads::Load(*fs_, *path);
  if (!md) return Fail(md.error());
  return std::optional<wads::Metadata>(std::move(*md));
}

base::Result<wads::Metadata> Catalog::Read(const std::string& name) {
  auto path = namedfile::Resolve(*fs_, paths_.WADsDir(), name, ".toml");
  if (!path) return Fail(path.error());
  return wads::Load(*fs_, *path);
}

}  // namespace wadwick::wads::play::wiring
