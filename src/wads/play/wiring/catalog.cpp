#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "state/state.h"
#include "wads/commit.h"
#include "wads/library.h"
#include "wads/play/wiring/wiring.h"

namespace wadwick::wads::play::wiring {
namespace {

using base::Fail;

// What a start or a commit says when it finished the removal of a WAD that was cut short: the
// WAD the user asked to remove is gone now.
std::string FinishedRemoval(const std::string& name) {
  return fmt::format("WAD {}: its removal, begun earlier and cut short, was finished", name);
}

}  // namespace

// One commit of one WAD at a time, also across processes: the WAD's lock is held for the whole
// commit, from the read of the record it keeps to the last write, and what an interrupted
// commit or removal left is finished or undone first.
class Catalog::Committer {
 public:
  Committer(Catalog& c, std::string name) : c_(c), fs_(*c.fs_), name_(std::move(name)) {}

  base::Result<wads::Metadata> Commit(const std::string& staged, const RecordBuilder& build) {
    if (auto st = fs_.MkdirAll(c_.paths_.WADsDataDir(), 0755); !st) return Fail(st.error());
    auto lock = wads::LockWAD(fs_, c_.paths_, name_);
    if (!lock) return Fail(lock.error());
    return CommitLocked(staged, build);
  }

 private:
  base::Result<wads::Metadata> CommitLocked(const std::string& staged, const RecordBuilder& build) {
    // A re-add finds nothing cut short and the WAD's file and entry under the name the library
    // knows it by, which is then its spelling: no other WAD's names are looked at, and one read
    // of state.json serves the record kept and the entry the commit replaces.
    const bool mend =
        wads::MayBeCutShort(fs_, c_.paths_, name_) || !wads::WADFileSpeltAs(fs_, c_.paths_, name_);
    if (mend) {
      if (auto st = Mend(); !st) return Fail(st.error());
    }
    auto loaded = state::Load(fs_, c_.paths_.StateFile());
    if (!loaded) return Fail(loaded.error());
    if (auto entry = loaded->FindWad(name_); !mend && entry && entry->name != name_) {
      // An entry spelt otherwise than the file: the library's spelling is the mending's to find.
      if (auto st = Mend(); !st) return Fail(st.error());
      loaded = state::Load(fs_, c_.paths_.StateFile());
      if (!loaded) return Fail(loaded.error());
    }
    const wads::ReadEntry read{loaded->FindWad(name_)};
    auto kept = c_.Kept(name_, &*loaded);
    if (!kept) return Fail(kept.error());
    auto built = build(*kept);
    if (!built) return Fail(built.error());
    built->name = name_;
    if (auto st = wads::CommitFiles(fs_, c_.paths_, name_, staged, *built, c_.seam_, &read); !st) {
      return Fail(st.error());
    }
    return built;
  }

  // A removal of this name cut short goes first: its marks would take the new version too. A
  // damaged journal stands in the way of nothing once it is set aside: it is told of, and the
  // commit goes on. From then on the WAD is spelt as the library knows it, and so is its
  // record's name, by which the WAD's files are found.
  base::Status Mend() {
    auto mended = wads::MendWAD(fs_, c_.paths_, name_);
    if (!mended) return Fail(mended.error());
    if (mended->removed) c_.Notice(FinishedRemoval(name_));
    for (const std::string& report : mended->damaged) {
      c_.Notice(fmt::format("WAD {}: {}", name_, report));
    }
    name_ = mended->spelling;
    return {};
  }

  Catalog& c_;
  base::FileSystem& fs_;
  std::string name_;
};

base::Result<wads::Metadata> Catalog::Commit(const std::string& staged, const std::string& name,
                                             const RecordBuilder& build) {
  if (commit_check_) {
    if (auto st = commit_check_(); !st) return Fail(st.error());
  }
  // The name becomes a folder and a file name.
  if (!base::IsSafePathElement(name)) {
    return Fail(base::Errorf("catalog: unsafe WAD name {}", base::Quote(name)));
  }
  return Committer(*this, name).Commit(staged, build);
}

base::Status Catalog::Commit(const std::string& staged, const std::string& name,
                             const wads::Metadata& metadata) {
  auto done = Commit(staged, name, [&](const std::optional<wads::Metadata>&) {
    return base::Result<wads::Metadata>(metadata);
  });
  if (!done) return Fail(done.error());
  return {};
}

std::vector<std::string> Catalog::RecoverInterrupted() {
  std::vector<std::string> problems;
  const std::string parent = paths_.WADsDataDir();
  auto entries = fs_->ReadDir(parent);
  if (!entries) {
    if (!base::IsNotExist(entries.error())) problems.push_back(entries.error().Message());
    return problems;
  }
  // One name per WAD, whatever the spellings of the names beside its folder: each WAD is
  // mended once, through its own folder.
  std::vector<std::string> names;
  for (const base::DirEntry& e : *entries) {
    wads::BesideName b = wads::ParseBeside(e.name);
    if (b.kind == wads::Beside::kNone) continue;
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return base::EqualFold(n, b.wad); })) {
      names.push_back(b.wad);
    }
  }
  for (const std::string& name : names) {
    auto lock = wads::TryLockWAD(*fs_, paths_, name);
    if (!lock) {
      problems.push_back(lock.error().Message());
      continue;
    }
    // Another running copy is changing this WAD; a commit of its own tidies up after itself.
    if (!*lock) continue;
    // Told of by the name the library knows it by.
    const std::string wad = wads::KnownSpelling(*fs_, paths_, name).value_or(name);
    auto mended = wads::MendWAD(*fs_, paths_, name);
    if (!mended) {
      problems.push_back(fmt::format("WAD {}: {}", wad, mended.error().Message()));
      continue;
    }
    if (mended->removed) Notice(FinishedRemoval(wad));
    for (const std::string& report : mended->damaged) {
      problems.push_back(fmt::format("WAD {}: {}", wad, report));
    }
  }
  // At every start, until the user removes or adds them again.
  auto unmended = wads::UnmendedWADs(*fs_, paths_);
  if (!unmended) {
    problems.push_back(unmended.error().Message());
  } else {
    for (const wads::UnmendedWAD& u : *unmended) problems.push_back(wads::UnmendedText(u));
  }
  return problems;
}

void Catalog::Notice(const std::string& text) {
  if (notices_) notices_(text);
}

base::Result<std::optional<wads::Metadata>> Catalog::Exists(const std::string& name) {
  return Kept(name, nullptr);
}

base::Result<std::optional<wads::Metadata>> Catalog::Kept(const std::string& name,
                                                          const state::State* read) {
  auto path = wads::FindWADFile(*fs_, paths_, name);
  if (!path) return Fail(path.error());
  auto md = wads::Load(*fs_, *path);
  if (!md) {
    if (base::IsNotExist(md.error())) return std::optional<wads::Metadata>();
    return Fail(md.error());
  }
  // A per-WAD file alone is no WAD: an editor's save after a removal, or a removal cut short,
  // can leave one with no state.json entry and no files. Launching it would start the engine
  // without its files, and taking it for cataloged would keep an add from adding the WAD.
  std::optional<state::State> loaded;
  if (read == nullptr) {
    auto st = state::Load(*fs_, paths_.StateFile());
    if (!st) return Fail(st.error());
    read = &loaded.emplace(std::move(*st));
  }
  auto entry = read->FindWad(name);
  if (!entry || entry->dir.empty()) return std::optional<wads::Metadata>();
  auto folder = fs_->Stat(entry->dir);
  if (!folder) {
    if (base::IsNotExist(folder.error())) return std::optional<wads::Metadata>();
    return Fail(folder.error());
  }
  if (!folder->is_dir) return std::optional<wads::Metadata>();
  return std::optional<wads::Metadata>(std::move(*md));
}

base::Status Catalog::RequireMended(const std::string& name) {
  return wads::RequireMended(*fs_, paths_, name);
}

base::Result<wads::Metadata> Catalog::Read(const std::string& name) {
  auto path = wads::FindWADFile(*fs_, paths_, name);
  if (!path) return Fail(path.error());
  return wads::Load(*fs_, *path);
}

}  // namespace wadwick::wads::play::wiring
