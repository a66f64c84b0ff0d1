// The base folders and environment of POSIX systems.
#ifndef _WIN32

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "base/path.h"
#include "platform/platform.h"

namespace wadwick::platform {

namespace {

// HOME, else the password database: a desktop session always has one of them.
std::string HomeFolder(const EnvLookup& env) {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

}  // namespace

std::string Getenv(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  return v == nullptr ? std::string() : std::string(v);
}

BaseFolders HostBaseFolders(const EnvLookup& env) {
  std::string home = HomeFolder(env);
  BaseFolders b;
  b.data = base::Join(home, ".local", "share");
  b.config = base::Join(home, ".config");
  b.cache = base::Join(home, ".cache");
  b.profile = home;
  return b;
}

}  // namespace wadwick::platform

#endif  // !_WIN32
