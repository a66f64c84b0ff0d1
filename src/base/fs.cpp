#include "base/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wadwick::base {

const Error& ErrNotExist() {
  static const Error e = Error::New("file does not exist");
  return e;
}

const Error& ErrExist() {
  static const Error e = Error::New("file already exists");
  return e;
}

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error PathError(std::string_view op, const std::string& path, int err) {
  std::string text = std::string(op) + " " + path + ": " + ErrnoText(err);
  Error cause;
  if (err == ENOENT || err == ENOTDIR) cause = ErrNotExist();
  if (err == EEXIST || err == ENOTEMPTY) cause = ErrExist();
  return Error::Typed(SysErrno{err}, std::move(text), std::move(cause));
}

Status CopyFile(FileSystem& fs, const std::string& from, const std::string& to, FileMode mode) {
  auto in = fs.Open(from);
  if (!in) return Fail(in.error());
  auto out = fs.Create(to, mode);
  if (!out) return Fail(out.error());
  auto copied = Copy(**out, **in);
  auto closed = (*out)->Close();
  if (!copied) return Fail(copied.error());
  return closed;
}

Result<bool> Exists(FileSystem& fs, const std::string& path) {
  auto st = fs.Lstat(path);
  if (st) return true;
  if (IsNotExist(st.error())) return false;
  return Fail(st.error());
}

Result<std::vector<DirEntry>> SortedByName(Result<std::vector<DirEntry>> listed) {
  if (listed) {
    std::sort(listed->begin(), listed->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  }
  return listed;
}

}  // namespace wadwick::base
