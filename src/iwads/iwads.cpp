#include "iwads/iwads.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>

#include "base/lockfile.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "engines/common/digest.h"
#include "fsutil/fsutil.h"

namespace wadwick::iwads {

namespace {

using base::Errorf;
using base::Fail;

// True when `source` is the very file at `target` (a re-import of a file the folder already
// holds, however its path is spelled or linked). Any failure to tell means no: the import then
// copies, which is safe either way since the target is only ever replaced by a rename.
bool SameFile(base::FileSystem& fs, const std::string& source, const std::string& target) {
  auto a = fs.Stat(source);
  if (!a) return false;
  auto b = fs.Stat(target);
  return b && base::SameFile(*a, *b);
}

// Copies `src` into a new temporary file beside `target`, flushed to disk and closed; returns it
// with the digest of what was copied. On failure the temporary file is removed.
// The source is closed on return (Windows cannot replace a file that is open).
base::Result<std::pair<fsutil::PendingFile, std::string>> CopyBeside(
    base::FileSystem& fs, std::unique_ptr<base::ReadableFile> src, const std::string& target) {
  auto pending = fsutil::PendingFile::Create(fs, target, 0644);
  if (!pending) return Fail(pending.error());
  auto digest = engines::common::CopySHA256(pending->file(), *src);
  if (!digest) return Fail(digest.error());
  // An IWAD replaced over an earlier one must not turn out empty after a power loss.
  if (auto st = pending->file().Sync(); !st) return Fail(st.error());
  if (auto st = pending->Close(); !st) return Fail(st.error());
  return std::make_pair(std::move(*pending), std::move(*digest));
}

// An import under way leaves a note beside its file while the file may differ from its
// registration: ".<file name>.import-<mark of this process>", holding the new file's digest.
constexpr std::string_view kImportMarker = ".import-";

std::string ImportNotePath(const std::string& dir, const std::string& filename) {
  return base::Join(dir, "." + filename + std::string(kImportMarker) + base::OwnedRandomPart());
}

bool IsLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The file name a complete import note is about: the name is "." and the file name, then
// ".import-" and a mark, and nothing after it. The atomic write of a note first writes
// "<note>.tmp-<mark>", a note still being written, which is none. Empty for any other name.
std::string NotedFile(std::string_view note) {
  constexpr std::size_t kMarkDigits = 16;
  if (note.size() < 2 + kImportMarker.size() + kMarkDigits || note[0] != '.') return "";
  if (!IsLowerHex(note.substr(note.size() - kMarkDigits))) return "";
  std::string_view rest = note.substr(1, note.size() - 1 - kMarkDigits);
  if (!rest.ends_with(kImportMarker)) return "";
  return std::string(rest.substr(0, rest.size() - kImportMarker.size()));
}

bool IsDigest(std::string_view text) { return text.size() == 64 && IsLowerHex(text); }

base::Result<std::string> HashFile(base::FileSystem& fs, const std::string& path) {
  auto file = fs.Open(path);
  if (!file) return Fail(file.error());
  base::DiscardWriter none;
  return engines::common::CopySHA256(none, **file);
}

base::Error UnsafeName(std::string_view filename) {
  return Errorf("iwads: {} is not a plain file name", base::Quote(filename));
}

}  // namespace

std::string CanonicalName(std::string_view filename) {
  std::size_t dot = filename.rfind('.');
  if (dot != std::string_view::npos && dot != 0) filename = filename.substr(0, dot);
  return base::ToUpper(filename);
}

std::vector<MissingFile> MissingFiles(base::FileSystem& fs, const std::string& iwads_dir,
                                      const std::vector<IWADEntry>& entries) {
  std::vector<MissingFile> missing;
  for (const IWADEntry& entry : entries) {
    if (!base::IsSafePathElement(entry.filename)) continue;
    std::string path = base::Join(iwads_dir, entry.filename);
    auto there = base::Exists(fs, path);
    if (there && !*there) missing.push_back({entry.name, std::move(path)});
  }
  return missing;
}

Manager::Manager(std::shared_ptr<base::FileSystem> fs, std::string iwads_dir,
                 std::string state_file)
    : fs_(std::move(fs)), iwads_dir_(std::move(iwads_dir)), state_file_(std::move(state_file)) {}

Manager New(std::shared_ptr<base::FileSystem> fs, std::string iwads_dir, std::string state_file) {
  return Manager(std::move(fs), std::move(iwads_dir), std::move(state_file));
}

base::Result<IWADEntry> Manager::Import(const std::string& source_path) const {
  base::FileSystem& fs = *fs_;
  const std::string filename = base::Base(source_path);
  if (!base::IsSafePathElement(filename)) return Fail(UnsafeName(filename));
  if (auto st = fs.MkdirAll(iwads_dir_, 0755); !st) return Fail(st.error());
  auto src = fs.Open(source_path);
  if (!src) return Fail(src.error());

  const std::string target = base::Join(iwads_dir_, filename);
  IWADEntry entry{CanonicalName(filename), filename, ""};
  std::string note;
  std::optional<fsutil::PendingFile> pending;
  if (SameFile(fs, source_path, target)) {
    // Copying a file onto itself would truncate it: it is registered as it lies.
    base::DiscardWriter none;
    auto digest = engines::common::CopySHA256(none, **src);
    if (!digest) return Fail(digest.error());
    entry.sha256 = std::move(*digest);
  } else {
    auto copied = CopyBeside(fs, std::move(*src), target);
    if (!copied) return Fail(copied.error());
    entry.sha256 = std::move(copied->second);
    pending.emplace(std::move(copied->first));
    // From the rename on, the file and state.json disagree until the registration is saved;
    // the note lets a later start-up finish the registration when the program dies between.
    note = ImportNotePath(iwads_dir_, filename);
    if (auto st = fsutil::WriteFileAtomic(fs, note, entry.sha256, 0644); !st) {
      return Fail(st.error());
    }
  }

  // The file is replaced under state.json's lock, so that of two imports of one file (in this
  // copy of the program or another, or a recovery's) the last to replace it is the last to
  // register it.
  bool replaced = false;
  auto saved = state::Update(fs, state_file_, [&](state::State& s) -> base::Status {
    if (pending) {
      if (auto st = pending->Commit(); !st) return st;
      replaced = true;
    }
    s.AddIWAD(entry);
    return {};
  });
  // A note left by a failed save is handled like one of a killed import.
  if (!saved) {
    if (!replaced && !note.empty()) (void)fs.Remove(note);
    return Fail(saved.error());
  }
  if (!note.empty()) (void)fs.Remove(note);
  return entry;
}

std::vector<std::string> Manager::RecoverInterrupted() const {
  base::FileSystem& fs = *fs_;
  std::vector<std::string> problems;
  auto entries = fs.ReadDir(iwads_dir_);
  if (!entries) {
    if (!base::IsNotExist(entries.error())) problems.push_back(entries.error().Message());
    return problems;
  }
  const auto now = std::chrono::system_clock::now();
  for (const base::DirEntry& e : *entries) {
    const std::string filename = NotedFile(e.name);
    if (filename.empty() || e.is_dir || !base::IsSafePathElement(filename)) continue;
    const std::string note = base::Join(iwads_dir_, e.name);
    // An import still running in another copy of the program finishes on its own; so may one
    // whose maker cannot be told, until its note is old enough to be a leftover.
    if (!fsutil::IsLeftover(fs, note, e.name, now)) continue;
    auto want = fs.ReadFile(note);
    if (!want) {
      if (!base::IsNotExist(want.error())) problems.push_back(want.error().Message());
      continue;
    }
    const std::string file = base::Join(iwads_dir_, filename);
    if (!IsDigest(*want)) {
      problems.push_back(fmt::format("IWAD {}: the import note {} holds no digest; it was removed",
                                     filename, base::QuotePath(note)));
    } else if (auto got = HashFile(fs, file); got && *got == *want) {
      // The rename happened: the file holds what the note says, and the registration is made
      // (again). It is looked at once more under state.json's lock, which every import holds
      // while it replaces the file, so no later import can come between the look and the
      // registration. Otherwise the earlier file and its registration still agree.
      auto saved = state::Update(fs, state_file_, [&](state::State& s) -> base::Status {
        auto now_there = HashFile(fs, file);
        if (now_there && *now_there == *want) s.AddIWAD({CanonicalName(filename), filename, *want});
        return {};
      });
      if (!saved) {
        problems.push_back(fmt::format("IWAD {}: {}", filename, saved.error().Message()));
        continue;
      }
    }
    if (auto st = fs.Remove(note); !st && !base::IsNotExist(st.error())) {
      problems.push_back(st.error().Message());
    }
  }
  // Registrations whose file is gone cannot be mended here; the user is told.
  if (auto s = state::Load(fs, state_file_); s && s->iwads) {
    for (const MissingFile& missing : MissingFiles(fs, iwads_dir_, *s->iwads)) {
      problems.push_back(fmt::format("IWAD {}: its file {} is missing", missing.name,
                                     base::QuotePath(missing.path)));
    }
  }
  return problems;
}

base::Result<std::vector<IWADEntry>> Manager::List() const {
  auto s = state::Load(*fs_, state_file_);
  if (!s) return Fail(s.error());
  if (!s->iwads) return std::vector<IWADEntry>{};
  return *s->iwads;
}

base::Status Manager::Remove(const std::string& name) const {
  base::FileSystem& fs = *fs_;
  // The file is deleted under state.json's lock, so a concurrent import of the same name cannot
  // slip in between the deletion and the unregistering.
  auto saved = state::Update(fs, state_file_, [&](state::State& s) -> base::Status {
    auto entry = s.FindIWAD(name);
    if (!entry) return Fail(Errorf("iwads.Remove: {} not registered", name));
    // A file name that cannot lie in the IWAD folder (a hand-edited state.json) names no file
    // of ours: only the registration goes.
    if (base::IsSafePathElement(entry->filename)) {
      auto st = fs.Remove(base::Join(iwads_dir_, entry->filename));
      // A file that is already gone leaves only its registration to remove.
      if (!st && !base::IsNotExist(st.error())) return st;
    }
    s.RemoveIWAD(name);
    return {};
  });
  if (!saved) return Fail(saved.error());
  return {};
}

base::Result<Found> Manager::FindPath(const std::string& name) const {
  auto s = state::Load(*fs_, state_file_);
  if (!s) return Fail(s.error());
  auto entry = s->FindIWAD(name);
  if (!entry) return Found{};
  if (!base::IsSafePathElement(entry->filename)) return Fail(UnsafeName(entry->filename));
  return Found{base::Join(iwads_dir_, entry->filename), true};
}

}  // namespace wadwick::iwads
