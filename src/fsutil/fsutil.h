// Replacing a file so that readers see either the old or the new contents, never a part.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace wadwick::fsutil {

// A file that takes the place of `dest` only once it is complete. It is written under a new
// temporary name beside `dest` ("<name>.tmp-<random>", created exclusively, so two writers of
// one destination never share a file; <name> is cut short where the whole would exceed the
// longest file name) and renamed over `dest` by Commit. Until then `dest` is
// untouched; dropped without a successful Commit, the temporary file is removed.
class PendingFile {
 public:
  // The folder of `dest` must exist; `mode` applies as the file is created (umask included).
  // Errors are the filesystem's own.
  static base::Result<PendingFile> Create(base::FileSystem& fs, const std::string& dest,
                                          base::FileMode mode);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // The open temporary file; valid until Close or Commit.
  base::WritableFile& file() { return *file_; }
  const std::string& temp_path() const { return temp_; }
  const std::string& dest() const { return dest_; }

  // Closes the temporary file; a failure removes it.
  base::Status Close();
  // Closes the file when still open and renames it over `dest`; a failure removes it and
  // leaves `dest` as it was.
  base::Status Commit();

 private:
  PendingFile(base::FileSystem& fs, std::string dest, std::string temp,
              std::unique_ptr<base::WritableFile> file)
      : fs_(&fs), dest_(std::move(dest)), temp_(std::move(temp)), file_(std::move(file)) {}
  base::Status Discard(const base::Error& err);

  base::FileSystem* fs_;
  std::string dest_;
  std::string temp_;  // empty once committed or removed
  std::unique_ptr<base::WritableFile> file_;
};

// True for a file name that PendingFile makes ("<name>.tmp-<hex digits>"): a write that was not
// finished, which a crash can leave behind and which listings of a folder leave out.
bool IsTempName(std::string_view name);

// Writes `data` to a new temporary file beside `path` (a PendingFile), flushes it to stable
// storage, gives it `mode` exactly (whatever the umask) and renames it over `path`, then flushes
// the folder so the rename survives a power loss (on a filesystem that cannot flush folders the
// save succeeds without it). The folder must exist. On failure before the rename `path` is left
// as it was and the temporary file is removed; a failed folder flush after it is reported with
// the new contents in place. Errors are the filesystem's own.
base::Status WriteFileAtomic(base::FileSystem& fs, const std::string& path, std::string_view data,
                             base::FileMode mode);

// How old a temporary name without a known maker must be before a clean-up takes it for a
// leftover: such a name may come from a copy of the program made before names carried their
// maker's mark, and that copy may still be running.
inline constexpr std::chrono::hours kUnmarkedLeftoverAge{24};

// True when the entry at `path`, whose name ends in a maker's mark (base::OwnedRandomPart), is
// a leftover of a process that has ended: its maker has ended, or is unknown while the entry was
// last changed more than kUnmarkedLeftoverAge before `now`. A maker that runs, or cannot be told,
// leaves it in use.
bool IsLeftover(base::FileSystem& fs, const std::string& path, std::string_view name,
                std::chrono::system_clock::time_point now);

// Removes the temporary files and folders that ended processes left in `dir` and, with
// `recursive`, in its folders at any depth (links are not followed) but those `keep_out`
// accepts (by path): each entry whose name `is_temp` accepts and that IsLeftover takes for a
// leftover. Entries of running processes stay. A missing `dir` is nothing to do. Returns a text
// for each failure.
std::vector<std::string> RemoveLeftovers(
    base::FileSystem& fs, const std::string& dir, bool recursive,
    const std::function<bool(std::string_view)>& is_temp, std::chrono::system_clock::time_point now,
    const std::function<bool(const std::string& folder)>& keep_out = {});

}  // namespace wadwick::fsutil
