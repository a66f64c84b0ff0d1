// The base folders and environment of Windows.
#ifdef _WIN32

// windows.h must come first.
#include <windows.h>
// Then the shell's headers.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "base/path.h"
#include "platform/platform.h"

namespace wadwick::platform {

namespace {

std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const wchar_t* w, std::size_t len) {
  if (len == 0) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
  return s;
}

// The shell's known folder, or empty when the lookup fails.
std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)) && path != nullptr) {
    out = Narrow(path, wcslen(path));
  }
  ::CoTaskMemFree(path);
  return out;
}

}  // namespace

std::string Getenv(const std::string& name) {
  std::wstring wname = Widen(name);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::wstring value(n, L'\0');
  DWORD got = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  if (got == 0 || got >= n) return std::string();
  return Narrow(value.data(), got);
}

BaseFolders HostBaseFolders(const EnvLookup& env) {
  return WindowsBaseFolders(env, KnownFolder(FOLDERID_LocalAppData), KnownFolder(FOLDERID_Profile));
}

}  // namespace wadwick::platform

#endif  // _WIN32
