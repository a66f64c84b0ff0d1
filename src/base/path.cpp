#include "base/path.h"

#include <fmt/format.h>

#include <vector>

#include "base/strfmt.h"
#include "base/unicode.h"

namespace wadwick::base {

bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

namespace {

// Length of the leading volume name ("C:" or "\\host\share"); always 0 off Windows.
std::size_t VolumeNameLen(std::string_view p) {
#ifdef _WIN32
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  if (p.size() >= 5 && IsPathSeparator(p[0]) && IsPathSeparator(p[1]) && !IsPathSeparator(p[2]) &&
      p[2] != '.') {
    // \\host\share
    std::size_t n = 3;
    while (n < p.size() && !IsPathSeparator(p[n])) ++n;
    if (n + 1 < p.size() && IsPathSeparator(p[n])) {
      ++n;
      if (IsPathSeparator(p[n])) return 0;
      while (n < p.size() && !IsPathSeparator(p[n])) ++n;
      return n;
    }
  }
  return 0;
#else
  (void)p;
  return 0;
#endif
}

std::string FromSlash(std::string s) {
#ifdef _WIN32
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
#endif
  return s;
}

}  // namespace

std::string Clean(std::string_view original) {
  std::size_t vol_len = VolumeNameLen(original);
  std::string_view path = original.substr(vol_len);
  if (path.empty()) {
    if (vol_len > 1 && IsPathSeparator(original[0]) && IsPathSeparator(original[1])) {
      return FromSlash(std::string(original));
    }
    return std::string(original) + ".";
  }
  bool rooted = IsPathSeparator(path[0]);
  std::size_t n = path.size();
  std::string out;
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out += kPathSeparator;
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsPathSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsPathSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' &&
               (r + 2 == n || IsPathSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && !IsPathSeparator(out.back())) out.pop_back();
        // Drop the separator that preceded the removed element.
        if (out.size() > dotdot && IsPathSeparator(out.back())) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out += kPathSeparator;
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += kPathSeparator;
      for (; r < n && !IsPathSeparator(path[r]); ++r) out += path[r];
    }
  }
  if (out.empty()) out = ".";
  return FromSlash(std::string(original.substr(0, vol_len)) + out);
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (any) joined += kPathSeparator;
    joined += p;
    any = true;
  }
  if (!any) return "";
  return Clean(joined);
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsPathSeparator(path.back())) path.remove_suffix(1);
  path = path.substr(VolumeNameLen(path));
  std::size_t i = path.size();
  while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
  path = path.substr(i);
  if (path.empty()) return std::string(1, kPathSeparator);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  std::size_t vol_len = VolumeNameLen(path);
  std::size_t i = path.size();
  while (i > vol_len && !IsPathSeparator(path[i - 1])) --i;
  std::string dir = Clean(path.substr(vol_len, i - vol_len));
  if (dir == "." && vol_len > 2) return std::string(path.substr(0, vol_len));
  return std::string(path.substr(0, vol_len)) + dir;
}

std::string Ext(std::string_view path) {
  for (std::size_t i = path.size(); i > 0 && !IsPathSeparator(path[i - 1]); --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view path) {
#ifdef _WIN32
  std::size_t l = VolumeNameLen(path);
  if (l == 0) return false;
  if (l > 2) return true;  // UNC
  path = path.substr(l);
  return !path.empty() && IsPathSeparator(path[0]);
#else
  return !path.empty() && path[0] == '/';
#endif
}

bool IsSafePathElement(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) return false;
  }
#ifdef _WIN32
  // Windows drops trailing dots and blanks from a name, so ". ." or "..." would name this
  // folder or the one above.
  if (name.find_first_not_of(". ") == std::string_view::npos) return false;
#endif
  return true;
}

bool IsSafeRelativePath(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    if (!IsSafePathElement(path.substr(start, end - start))) return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

Result<std::string> JoinInside(std::string_view dir, std::string_view relative) {
  if (!IsSafeRelativePath(relative)) {
    return Fail(Error::New(
        fmt::format("refusing {}: not a relative path inside {}", Quote(relative), dir)));
  }
  return Join(dir, relative);
}

std::string FitName(std::string_view head, std::string_view tail) {
  if (head.size() + tail.size() > kMaxNameBytes) {
    std::size_t cut = tail.size() < kMaxNameBytes ? kMaxNameBytes - tail.size() : 0;
    // Back to the first byte of a UTF-8 sequence, so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80) --cut;
    head = head.substr(0, cut);
  }
  std::string out(head);
  out += tail;
  return out;
}

std::string FileNameKey(std::string_view name) {
#ifdef _WIN32
  return FoldCase(name);
#else
  return std::string(name);
#endif
}

bool IsStrictlyBelow(std::string_view parent, std::string_view path) {
  std::string p = Clean(parent);
  std::string c = Clean(path);
  return c.size() > p.size() + 1 && c.compare(0, p.size(), p) == 0 && IsPathSeparator(c[p.size()]);
}

std::filesystem::path ToFsPath(std::string_view path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string FromFsPath(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace wadwick::base
