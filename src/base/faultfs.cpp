#include "base/faultfs.h"

namespace wadwick::base {

namespace {

class FaultWritable : public WritableFile {
 public:
  FaultWritable(FaultFS& fs, std::unique_ptr<WritableFile> inner, std::string path)
      : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {}
  Status Write(std::string_view data) override {
    if (auto e = fs_.Check(FaultFS::Op::kWrite, path_)) return Fail(e);
    if (fs_.TakeShortWrite()) {
      if (auto s = inner_->Write(data.substr(0, data.size() / 2)); !s) return s;
      return Fail(Error::New("write " + path_ + ": short write"));
    }
    return inner_->Write(data);
  }
  Status Sync() override {
    if (auto e = fs_.Check(FaultFS::Op::kSync, path_)) return Fail(e);
    if (fs_.SkipsSyncs()) return {};
    return inner_->Sync();
  }
  Status Close() override {
    auto st = inner_->Close();
    if (auto e = fs_.Check(FaultFS::Op::kClose, path_)) return Fail(e);
    return st;
  }

 private:
  FaultFS& fs_;
  std::unique_ptr<WritableFile> inner_;
  std::string path_;
};

}  // namespace

void FaultFS::FailOn(Op op, int nth, Error err) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!err) err = Error::New("injected fault");
  faults_[op] = {calls_[op] + nth, std::move(err)};
}

void FaultFS::FailPath(Op op, const std::string& path, Error err) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!err) err = Error::New("injected fault");
  path_faults_[{op, path}] = std::move(err);
}

void FaultFS::FailEverything(Error err) {
  std::lock_guard<std::mutex> lock(mu_);
  everything_ = err ? std::move(err) : Error::New("injected fault");
}

void FaultFS::SkipSyncs() { skip_syncs_ = true; }

void FaultFS::ShortWriteOn(int nth) {
  std::lock_guard<std::mutex> lock(mu_);
  short_write_at_ = writes_ + nth;
}

int FaultFS::Calls(Op op) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

Error FaultFS::Check(Op op, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  int n = ++calls_[op];
  if (everything_) return Error::Wrap(everything_, path + ": " + everything_.Message());
  if (auto p = path_faults_.find({op, path}); p != path_faults_.end()) {
    return Error::Wrap(p->second, path + ": " + p->second.Message());
  }
  auto it = faults_.find(op);
  if (it != faults_.end() && it->second.first == n) {
    Error e = it->second.second;
    return Error::Wrap(e, path + ": " + e.Message());
  }
  return Error();
}

bool FaultFS::TakeShortWrite() {
  std::lock_guard<std::mutex> lock(mu_);
  ++writes_;
  return short_write_at_ != 0 && writes_ == short_write_at_;
}

#define WADWICK_FAULT(op, path) \
  if (auto e = Check(op, path)) return Fail(e)

Result<std::string> FaultFS::ReadFile(const std::string& path) {
  WADWICK_FAULT(Op::kReadFile, path);
  return inner_.ReadFile(path);
}

Status FaultFS::WriteFile(const std::string& path, std::string_view data, FileMode mode) {
  WADWICK_FAULT(Op::kWriteFile, path);
  auto f = Create(path, mode);
  if (!f) return Fail(f.error());
  auto w = (*f)->Write(data);
  auto c = (*f)->Close();
  if (!w) return w;
  return c;
}

Result<std::unique_ptr<WritableFile>> FaultFS::CreateExclusive(const std::string& path,
                                                               FileMode mode) {
  WADWICK_FAULT(Op::kCreate, path);
  auto f = inner_.CreateExclusive(path, mode);
  if (!f) return f;
  return std::unique_ptr<WritableFile>(new FaultWritable(*this, std::move(*f), path));
}

Result<std::unique_ptr<WritableFile>> FaultFS::Create(const std::string& path, FileMode mode) {
  WADWICK_FAULT(Op::kCreate, path);
  auto f = inner_.Create(path, mode);
  if (!f) return f;
  return std::unique_ptr<WritableFile>(new FaultWritable(*this, std::move(*f), path));
}

Result<std::unique_ptr<ReadableFile>> FaultFS::Open(const std::string& path) {
  WADWICK_FAULT(Op::kOpen, path);
  return inner_.Open(path);
}

Result<FileInfo> FaultFS::Stat(const std::string& path) {
  WADWICK_FAULT(Op::kStat, path);
  return inner_.Stat(path);
}

Result<FileInfo> FaultFS::Lstat(const std::string& path) {
  WADWICK_FAULT(Op::kStat, path);
  return inner_.Lstat(path);
}

Result<std::string> FaultFS::NameInFolder(const std::string& path) {
  WADWICK_FAULT(Op::kStat, path);
  return inner_.NameInFolder(path);
}

Status FaultFS::MkdirAll(const std::string& path, FileMode mode) {
  WADWICK_FAULT(Op::kMkdir, path);
  return inner_.MkdirAll(path, mode);
}

Result<std::vector<DirEntry>> FaultFS::ReadDir(const std::string& path) {
  WADWICK_FAULT(Op::kReadDir, path);
  return inner_.ReadDir(path);
}

Result<std::vector<DirEntry>> FaultFS::ListDir(const std::string& path) {
  WADWICK_FAULT(Op::kReadDir, path);
  return inner_.ListDir(path);
}

Status FaultFS::Rename(const std::string& from, const std::string& to) {
  WADWICK_FAULT(Op::kRename, from);
  return inner_.Rename(from, to);
}

Status FaultFS::Remove(const std::string& path) {
  WADWICK_FAULT(Op::kRemove, path);
  return inner_.Remove(path);
}

Status FaultFS::RemoveAll(const std::string& path) {
  WADWICK_FAULT(Op::kRemoveAll, path);
  return inner_.RemoveAll(path);
}

Status FaultFS::Chmod(const std::string& path, FileMode mode) {
  WADWICK_FAULT(Op::kChmod, path);
  return inner_.Chmod(path, mode);
}

Status FaultFS::SyncDir(const std::string& path) {
  WADWICK_FAULT(Op::kSyncDir, path);
  if (SkipsSyncs()) return {};
  return inner_.SyncDir(path);
}

#undef WADWICK_FAULT

}  // namespace wadwick::base
