// Installing through a staging folder beside the destination.
#include "archive/archive.h"
#include "base/lockfile.h"
#include "base/path.h"
#include "base/strfmt.h"

namespace wadwick::archive {
namespace {

// Between the destination's name and the digits of a staging folder's name.
constexpr std::string_view kStagingMarker = ".staging-";

// Names tried before giving up when every one is taken.
constexpr int kStagingAttempts = 1000;

base::Result<std::string> MakeStaging(base::FileSystem& fs, const std::string& dest) {
  const std::string parent = base::Dir(dest);
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    std::string staging = base::Join(
        parent, "." + base::Base(dest) + std::string(kStagingMarker) + base::OwnedRandomPart());
    auto taken = base::Exists(fs, staging);
    if (!taken) return base::Fail(taken.error());
    if (*taken) continue;
    if (auto st = fs.MkdirAll(staging, 0755); !st) return base::Fail(st.error());
    return staging;
  }
  return base::Fail(base::Errorf("no free staging folder name beside {}", dest));
}

// The first place where a staged entry and an entry of `to` are of different kinds.
base::Status CheckMerge(base::FileSystem& fs, const std::string& from, const std::string& to) {
  auto entries = fs.ReadDir(from);
  if (!entries) return base::Fail(entries.error());
  for (const auto& e : *entries) {
    const std::string target = base::Join(to, e.name);
    // Followed: a link to a folder (saves kept elsewhere) counts as that folder.
    auto info = fs.Stat(target);
    if (!info) {
      if (base::IsNotExist(info.error())) continue;
      return base::Fail(info.error());
    }
    if (e.is_dir != info->is_dir) {
      return base::Fail(base::Errorf("cannot install over {}: the release has a {} there",
                                     base::QuotePath(target), e.is_dir ? "folder" : "file"));
    }
    if (e.is_dir) {
      if (auto st = CheckMerge(fs, base::Join(from, e.name), target); !st) return st;
    }
  }
  return {};
}

base::Status Merge(base::FileSystem& fs, const std::string& from, const std::string& to) {
  auto entries = fs.ReadDir(from);
  if (!entries) return base::Fail(entries.error());
  for (const auto& e : *entries) {
    const std::string source = base::Join(from, e.name);
    const std::string target = base::Join(to, e.name);
    if (e.is_dir) {
      auto present = base::Exists(fs, target);
      if (!present) return base::Fail(present.error());
      if (*present) {
        if (auto st = Merge(fs, source, target); !st) return st;
        continue;
      }
    }
    if (auto st = fs.Rename(source, target); !st) return st;
  }
  return {};
}

}  // namespace

base::Status InstallStaged(const std::string& dest, const StageFiller& fill, base::FileSystem& fs) {
  if (auto st = fs.MkdirAll(base::Dir(dest), 0755); !st) return st;
  auto staging = MakeStaging(fs, dest);
  if (!staging) return base::Fail(staging.error());

  auto status = [&]() -> base::Status {
    if (auto st = fill(*staging); !st) return st;
    auto present = base::Exists(fs, dest);
    if (!present) return base::Fail(present.error());
    // Nothing there yet: the staging folder becomes the destination in one step.
    if (!*present) return fs.Rename(*staging, dest);
    if (auto st = CheckMerge(fs, *staging, dest); !st) return st;
    return Merge(fs, *staging, dest);
  }();
  // Gone already when it was renamed into place; a failed removal leaves only a hidden folder.
  (void)fs.RemoveAll(*staging);
  return status;
}

bool IsStagingName(std::string_view name) {
  std::size_t at = name.rfind(kStagingMarker);
  if (name.empty() || name[0] != '.' || at == std::string_view::npos || at < 2) return false;
  std::string_view digits = name.substr(at + kStagingMarker.size());
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace wadwick::archive
