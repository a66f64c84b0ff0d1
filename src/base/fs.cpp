#include "base/fs.h"

namespace wadwick::base {

const Error& ErrNotExist() {
  static const Error e = Error::New("file does not exist");
  return e;
}

const Error& ErrExist() {
  static const Error e = Error::New("file already exists");
  return e;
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

}  // namespace wadwick::base
