// The destination guard: lexical, so it can be checked before anything touches the disk, and
// written for both path styles so the Windows rules are tested on every build machine.
#include <fmt/format.h>

#include "archive/archive.h"

namespace wadwick::archive {

const base::Error& ErrOutsideDestination() {
  static const base::Error e = base::Error::New("refusing path outside destination");
  return e;
}

namespace {

bool IsSep(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

char SepOf(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a leading volume name: "C:" or "\\host\share" in the Windows style, none otherwise.
std::size_t VolumeLen(std::string_view p, PathStyle style) {
  if (style != PathStyle::kWindows) return 0;
  if (p.size() >= 2 && p[1] == ':' && IsDriveLetter(p[0])) return 2;
  if (p.size() >= 5 && IsSep(p[0], style) && IsSep(p[1], style) && !IsSep(p[2], style) &&
      p[2] != '.') {
    std::size_t n = 3;
    while (n < p.size() && !IsSep(p[n], style)) ++n;
    if (n + 1 < p.size()) {
      ++n;
      if (IsSep(p[n], style)) return 0;
      while (n < p.size() && !IsSep(p[n], style)) ++n;
      return n;
    }
  }
  return 0;
}

std::string ToNativeSeps(std::string s, PathStyle style) {
  if (style == PathStyle::kWindows) {
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
  }
  return s;
}

// Lexical clean: one separator between elements, "." dropped, "x/.." dropped, ".." at the root
// dropped, "." for an empty result; a volume name is kept.
std::string CleanStyled(std::string_view original, PathStyle style) {
  const char sep = SepOf(style);
  std::size_t vol_len = VolumeLen(original, style);
  std::string_view path = original.substr(vol_len);
  if (path.empty()) {
    if (vol_len > 1 && IsSep(original[0], style) && IsSep(original[1], style)) {
      return ToNativeSeps(std::string(original), style);
    }
    return std::string(original) + ".";
  }
  const bool rooted = IsSep(path[0], style);
  const std::size_t n = path.size();
  std::string out;
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out += sep;
    r = dotdot = 1;
  }
  auto is_end = [&](std::size_t i) { return i == n || IsSep(path[i], style); };
  while (r < n) {
    if (IsSep(path[r], style)) {
      ++r;
    } else if (path[r] == '.' && is_end(r + 1)) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && is_end(r + 2)) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != sep) out.pop_back();
        if (out.size() > dotdot && out.back() == sep) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out += sep;
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sep;
      for (; r < n && !IsSep(path[r], style); ++r) out += path[r];
    }
  }
  if (out.empty()) out.push_back('.');
  std::string cleaned = ToNativeSeps(std::string(original.substr(0, vol_len)), style);
  cleaned.append(out);
  return cleaned;
}

}  // namespace

std::optional<std::string> TargetInside(std::string_view dest, std::string_view entry_name,
                                        PathStyle style) {
  const char sep = SepOf(style);
  std::string clean_dest = CleanStyled(dest, style);
  std::string joined(dest);
  if (!entry_name.empty()) {
    if (!joined.empty()) joined += sep;
    joined += entry_name;
  }
  std::string target = CleanStyled(joined, style);
  if (target == clean_dest) return target;
  if (clean_dest == ".") {
    // A relative destination: anything that stays relative and does not climb out.
    bool climbs = target == ".." ||
                  (target.size() > 2 && target[0] == '.' && target[1] == '.' && target[2] == sep);
    if (climbs || IsSep(target[0], style) || VolumeLen(target, style) > 0) return std::nullopt;
    return target;
  }
  // A root ("/", "C:\") already ends in its separator.
  std::string prefix = clean_dest;
  if (prefix.back() != sep) prefix += sep;
  if (target.size() > prefix.size() && target.compare(0, prefix.size(), prefix) == 0) {
    return target;
  }
  return std::nullopt;
}

std::optional<std::string> WindowsReservedElement(std::string_view entry_name) {
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  // "¹", "²" and "³" in UTF-8, which Windows counts as digits of a port's name.
  static constexpr std::string_view kSuperscripts[] = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  auto reserved = [&](std::string_view element) {
    // The name ends at its extension, and also at a colon: "nul:x.wad" is stream x.wad of the
    // device NUL.
    std::string_view stem = element.substr(0, element.find_first_of(".:"));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper;
    for (char c : stem) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    for (std::string_view d : kDevices) {
      if (upper == d) return true;
    }
    std::string_view rest(upper);
    if (!rest.starts_with("COM") && !rest.starts_with("LPT")) return false;
    rest.remove_prefix(3);
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
    for (std::string_view s : kSuperscripts) {
      if (rest == s) return true;
    }
    return false;
  };
  std::size_t start = 0;
  while (start <= entry_name.size()) {
    std::size_t end = entry_name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = entry_name.size();
    std::string_view element = entry_name.substr(start, end - start);
    if (!element.empty() && reserved(element)) return std::string(element);
    start = end + 1;
  }
  return std::nullopt;
}

base::Result<std::string> GuardEntryPath(std::string_view dest, std::string_view entry_name,
                                         std::string_view who) {
  if (auto target = TargetInside(dest, entry_name)) return *std::move(target);
  return base::Fail(
      base::Error::Wrap(ErrOutsideDestination(),
                        fmt::format("{}: refusing path outside destination: {}", who, entry_name)));
}

}  // namespace wadwick::archive
