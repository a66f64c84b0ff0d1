#include "fsutil/fsutil.h"

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "base/lockfile.h"
#include "base/path.h"

namespace wadwick::fsutil {

namespace {

// Between the target's name and the random digits; IsTempName looks for it.
constexpr std::string_view kTempMarker = ".tmp-";

// Names tried before giving up when every one is taken.
constexpr int kTempAttempts = 10000;

// A filesystem that has no flush for folders (some network and FUSE ones answer fsync on a
// folder so) cannot make the rename any more durable; the save has still happened.
bool FolderFlushUnsupported(const base::Error& err) {
  const auto* no = err.As<base::SysErrno>();
  return no != nullptr && (no->code == EINVAL || no->code == ENOTSUP || no->code == EOPNOTSUPP);
}

}  // namespace

base::Result<PendingFile> PendingFile::Create(base::FileSystem& fs, const std::string& dest,
                                              base::FileMode mode) {
  const std::string dir = base::Dir(dest), name = base::Base(dest);
  for (int attempt = 0;; ++attempt) {
    // A name of 255 bytes is a legal one: the temporary name beside it is cut to fit instead.
    std::string temp =
        base::Join(dir, base::FitName(name, std::string(kTempMarker) + base::OwnedRandomPart()));
    auto created = fs.CreateExclusive(temp, mode);
    if (created) return PendingFile(fs, dest, std::move(temp), std::move(*created));
    if (!base::IsExist(created.error()) || attempt + 1 >= kTempAttempts) {
      return base::Fail(created.error());
    }
  }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fs_(other.fs_),
      dest_(std::move(other.dest_)),
      temp_(std::exchange(other.temp_, std::string())),
      file_(std::move(other.file_)) {}

PendingFile::~PendingFile() {
  if (file_) (void)file_->Close();
  if (!temp_.empty()) (void)fs_->Remove(temp_);
}

base::Status PendingFile::Discard(const base::Error& err) {
  if (file_) (void)file_->Close();
  file_.reset();
  if (!temp_.empty()) (void)fs_->Remove(temp_);
  temp_.clear();
  return base::Fail(err);
}

base::Status PendingFile::Close() {
  if (!file_) return {};
  auto st = file_->Close();
  file_.reset();
  if (!st) return Discard(st.error());
  return {};
}

base::Status PendingFile::Commit() {
  if (auto st = Close(); !st) return st;
  if (temp_.empty()) return base::Fail(base::Error::New("commit of a discarded file"));
  if (auto st = fs_->Rename(temp_, dest_); !st) return Discard(st.error());
  temp_.clear();
  return {};
}

bool IsTempName(std::string_view name) {
  std::size_t at = name.rfind(kTempMarker);
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view digits = name.substr(at + kTempMarker.size());
  if (digits.size() != 16) return false;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

base::Status WriteFileAtomic(base::FileSystem& fs, const std::string& path, std::string_view data,
                             base::FileMode mode) {
  // Private until complete; the requested mode is set explicitly below.
  auto pending = PendingFile::Create(fs, path, 0600);
  if (!pending) return base::Fail(pending.error());
  if (auto st = pending->file().Write(data); !st) return st;
  // Without this flush a power loss soon after the rename can leave the target empty.
  if (auto st = pending->file().Sync(); !st) return st;
  if (auto st = pending->Close(); !st) return st;
  if (auto st = fs.Chmod(pending->temp_path(), mode); !st) return st;
  if (auto st = pending->Commit(); !st) return st;
  // The rename itself is durable only once the folder's entries are flushed. Its failure is
  // reported: the new contents are in place but may not survive a power loss.
  if (auto st = fs.SyncDir(base::Dir(path)); !st && !FolderFlushUnsupported(st.error())) return st;
  return {};
}

bool IsLeftover(base::FileSystem& fs, const std::string& path, std::string_view name,
                std::chrono::system_clock::time_point now) {
  switch (base::MakerOf(name)) {
    case base::Maker::kEnded:
      return true;
    case base::Maker::kUnknown: {
      auto info = fs.Lstat(path);
      return info && info->mod_time + kUnmarkedLeftoverAge < now;
    }
    case base::Maker::kRunning:
      break;
  }
  return false;
}

namespace {

void SweepInto(base::FileSystem& fs, const std::string& dir, bool recursive,
               const std::function<bool(std::string_view)>& is_temp,
               std::chrono::system_clock::time_point now,
               const std::function<bool(const std::string&)>& keep_out,
               std::vector<std::string>& problems) {
  auto entries = fs.ReadDir(dir);
  if (!entries) {
    if (!base::IsNotExist(entries.error())) problems.push_back(entries.error().Message());
    return;
  }
  for (const base::DirEntry& e : *entries) {
    const std::string path = base::Join(dir, e.name);
    if (is_temp(e.name)) {
      if (IsLeftover(fs, path, e.name, now)) {
        if (auto st = fs.RemoveAll(path); !st) problems.push_back(st.error().Message());
        continue;
      }
    }
    if (recursive && e.is_dir && !e.is_symlink && !(keep_out && keep_out(path))) {
      SweepInto(fs, path, recursive, is_temp, now, keep_out, problems);
    }
  }
}

}  // namespace

std::vector<std::string> RemoveLeftovers(
    base::FileSystem& fs, const std::string& dir, bool recursive,
    const std::function<bool(std::string_view)>& is_temp, std::chrono::system_clock::time_point now,
    const std::function<bool(const std::string& folder)>& keep_out) {
  std::vector<std::string> problems;
  SweepInto(fs, dir, recursive, is_temp, now, keep_out, problems);
  return problems;
}

}  // namespace wadwick::fsutil
