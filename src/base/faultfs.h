// A filesystem wrapper that injects failures, so failure paths can be tested without root
// tricks: fail the Nth call of an operation, or make the Nth write a short one.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/fs.h"

namespace wadwick::base {

class FaultFS : public FileSystem {
 public:
  enum class Op {
    kReadFile,
    kWriteFile,
    kCreate,
    kOpen,
    kStat,
    kMkdir,
    kReadDir,
    kRename,
    kRemove,
    kRemoveAll,
    kChmod,
    kWrite,
    kSync,
    kClose,
    kSyncDir,
  };

  explicit FaultFS(FileSystem& inner) : inner_(inner) {}

  // The `nth` call (1-based, counted from now) of `op` fails with `err` (default "injected
  // fault"). kWrite counts Write calls on files this wrapper opened; kCreate covers Create and
  // CreateExclusive; kStat covers Stat, Lstat and NameInFolder.
  void FailOn(Op op, int nth = 1, Error err = Error());
  // Every call of `op` on exactly `path` fails with `err` (default "injected fault"), so one
  // file can fail while the others work.
  void FailPath(Op op, const std::string& path, Error err = Error());
  // From now on every call fails with `err` (default "injected fault"), as when the program is
  // stopped there: what was done stays, and nothing more is.
  void FailEverything(Error err = Error());
  // From now on flushes to stable storage succeed without flushing anything, for tests that
  // write much and care only for what a running system sees.
  void SkipSyncs();
  bool SkipsSyncs() const { return skip_syncs_; }
  // The `nth` Write writes only half its bytes and then fails with "short write".
  void ShortWriteOn(int nth = 1);
  // How often `op` was called.
  int Calls(Op op) const;

  Result<std::string> ReadFile(const std::string& path) override;
  Status WriteFile(const std::string& path, std::string_view data, FileMode mode) override;
  Result<std::unique_ptr<WritableFile>> CreateExclusive(const std::string& path,
                                                        FileMode mode) override;
  Result<std::unique_ptr<WritableFile>> Create(const std::string& path, FileMode mode) override;
  Result<std::unique_ptr<ReadableFile>> Open(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;
  Result<FileInfo> Lstat(const std::string& path) override;
  Result<std::string> NameInFolder(const std::string& path) override;
  Status MkdirAll(const std::string& path, FileMode mode) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  // Counted and failed as ReadDir.
  Result<std::vector<DirEntry>> ListDir(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Remove(const std::string& path) override;
  Status RemoveAll(const std::string& path) override;
  Status Chmod(const std::string& path, FileMode mode) override;
  Status SyncDir(const std::string& path) override;

  // Returns the injected error for this call of `op`, or an empty Error. Public for the file
  // wrappers.
  Error Check(Op op, const std::string& path);
  bool TakeShortWrite();

 private:
  FileSystem& inner_;
  mutable std::mutex mu_;
  std::map<Op, int> calls_;
  std::map<Op, std::pair<int, Error>> faults_;  // op -> (call number that fails, error)
  std::map<std::pair<Op, std::string>, Error> path_faults_;
  Error everything_;  // set: every call fails
  std::atomic<bool> skip_syncs_ = false;
  int writes_ = 0;
  int short_write_at_ = 0;
};

}  // namespace wadwick::base
