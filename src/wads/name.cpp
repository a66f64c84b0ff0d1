#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

#include "base/strfmt.h"
#include "base/unicode.h"
#include "wads/wads.h"

namespace wadwick::wads {

namespace {

// The last element of a "/"-separated path, whatever the platform: names come from addresses
// and from paths of any system alike.
std::string LastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

constexpr std::array<std::string_view, 8> kKnownExtensions = {".zip", ".7z",  ".rar", ".wad",
                                                              ".pk3", ".pk7", ".deh", ".bex"};

}  // namespace

std::string CanonicalName(std::string_view input) {
  std::string s = base::TrimSpace(input);
  if (s.empty()) return "";

  // An address loses its scheme.
  if (std::size_t i = s.find("://"); i != std::string::npos && i > 0) s.erase(0, i + 3);

  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  s = LastElement(s);

  // At most one extension goes, and only a known one: foo.wad.zip keeps its ".wad".
  if (std::size_t dot = s.rfind('.'); dot != std::string::npos) {
    std::string_view ext = std::string_view(s).substr(dot);
    for (std::string_view known : kKnownExtensions) {
      if (base::EqualFold(ext, known)) {
        s.erase(dot);
        break;
      }
    }
  }

  // "Going Down - Final" is the WAD Going Down.
  if (std::size_t i = s.find(" - "); i != std::string::npos && i > 0) s.erase(i);

  std::string out;
  for (char32_t cp : base::DecodeUTF8(base::ToLower(s))) {
    bool keep = (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9');
    char c = keep ? static_cast<char>(cp) : '-';
    if (c == '-' && (out.empty() || out.back() == '-')) continue;  // runs collapse, none leads
    out.push_back(c);
  }
  // Every character is ASCII by now, so the cut splits none.
  if (out.size() > kMaxNameLength) out.resize(kMaxNameLength);
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

const base::Error& ErrEmptyName() {
  static const base::Error e = base::Error::New("empty WAD name");
  return e;
}

base::Result<std::string> RequireName(std::string_view input) {
  std::string name = CanonicalName(input);
  if (name.empty()) {
    return base::Fail(base::Error::Wrap(
        ErrEmptyName(),
        fmt::format("{} gives an empty WAD name: a name needs at least one letter a-z or digit",
                    base::Quote(input))));
  }
  return name;
}

}  // namespace wadwick::wads
