#ifdef _WIN32

#include "base/win.h"

#include <windows.h>

#include "base/fs.h"
#include "base/path.h"

namespace wadwick::base {

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

namespace {

// Paths of this length or more need the "\\?\" form, which lifts the old MAX_PATH limit; engine
// folders deep below the data root get there easily.
constexpr std::size_t kLongPath = 248;

}  // namespace

std::wstring WidePath(const std::string& path) {
  if (path.size() < kLongPath || !IsAbs(path)) return Widen(path);
  std::string clean = Clean(path);  // backslashes only, no "." or ".." left: as "\\?\" wants
  if (clean.rfind("\\\\?\\", 0) == 0) return Widen(clean);
  if (clean.size() >= 2 && clean[0] == '\\' && clean[1] == '\\') {
    return L"\\\\?\\UNC\\" + Widen(std::string_view(clean).substr(2));
  }
  return L"\\\\?\\" + Widen(clean);
}

std::string WinErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0) {
    n = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  // One line, as every message of the program is: a line break of the table becomes one blank
  // and the break that ends every entry goes. The closing full stop stays, as Windows writes it.
  std::wstring text;
  for (DWORD i = 0; buf != nullptr && i < n; ++i) {
    const bool brk = buf[i] == L'\r' || buf[i] == L'\n';
    if (!brk) {
      text += buf[i];
    } else if (!text.empty() && text.back() != L' ') {
      text += L' ';
    }
  }
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && text.back() == L' ') text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(code);
  return Narrow(text);
}

Error WinPathError(std::string_view op, const std::string& path, unsigned long code) {
  std::string text = std::string(op) + " " + path + ": " + WinErrorText(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
      return Error::Wrap(ErrNotExist(), text);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
      return Error::Wrap(ErrExist(), text);
    default:
      return Error::New(text);
  }
}

}  // namespace wadwick::base

#endif  // _WIN32
