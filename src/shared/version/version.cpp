#include "shared/version/version.h"

#include <charconv>
#include <cstdint>

namespace wadwick::shared::version {
namespace {

// A decimal integer: an optional sign, then one or more digits, within 64 bits.
bool ParseInt(std::string_view s, std::int64_t& out) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars takes a leading "-" but not "+".
  std::string_view text = (s[0] == '+') ? digits : s;
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

int Sign(std::int64_t a, std::int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
int Sign(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareCore(std::string_view a, std::string_view b) {
  auto pa = SplitDots(a), pb = SplitDots(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view x = i < pa.size() ? pa[i] : std::string_view();
    std::string_view y = i < pb.size() ? pb[i] : std::string_view();
    std::int64_t nx = 0, ny = 0;
    int c = (ParseInt(x, nx) && ParseInt(y, ny)) ? Sign(nx, ny) : Sign(x, y);
    if (c != 0) return c;
  }
  return 0;
}

int ComparePre(std::string_view a, std::string_view b) {
  auto pa = SplitDots(a), pb = SplitDots(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= pa.size()) return -1;
    if (i >= pb.size()) return 1;
    std::int64_t nx = 0, ny = 0;
    bool x_num = ParseInt(pa[i], nx), y_num = ParseInt(pb[i], ny);
    int c;
    if (x_num && y_num) {
      c = Sign(nx, ny);
    } else if (x_num != y_num) {
      c = x_num ? -1 : 1;
    } else {
      c = Sign(pa[i], pb[i]);
    }
    if (c != 0) return c;
  }
  return 0;
}

// The numbers of a release version, or false when `v` is not of that form.
bool ReleaseNumbers(std::string_view v, std::int64_t (&out)[3]) {
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
  out[0] = out[1] = out[2] = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t n = 0;
    while (n < v.size() && v[n] >= '0' && v[n] <= '9') ++n;
    if (n == 0) return false;
    auto res = std::from_chars(v.data(), v.data() + n, out[i]);
    if (res.ec != std::errc() || res.ptr != v.data() + n) return false;
    v.remove_prefix(n);
    if (v.empty() || v[0] == '-' || v[0] == '+') return true;
    if (v[0] != '.' || i == 2) return false;
    v.remove_prefix(1);
  }
  return false;
}

// One part of a version's core under the release order. Every part has one place: the empty
// part first, then numbers by value, then any other text in byte order. (Compare weighs a
// number against a text by their bytes, which is what makes it intransitive.)
struct CorePart {
  enum Kind { kEmpty, kNumber, kText } kind = kEmpty;
  std::int64_t number = 0;
  std::string_view text;
};

int ComparePart(const CorePart& a, const CorePart& b) {
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  if (a.kind == CorePart::kNumber) return Sign(a.number, b.number);
  return Sign(a.text, b.text);
}

// What the release order compares of a version: its core parts, and its pre-release when it has
// one. A release version is its three numbers with no pre-release (its build suffix is
// metadata); any other text is split as Compare splits it.
struct ReleaseKey {
  std::vector<CorePart> core;
  std::string_view pre;  // empty: none
};

ReleaseKey KeyOf(std::string_view v) {
  ReleaseKey key;
  if (std::int64_t numbers[3]; ReleaseNumbers(v, numbers)) {
    for (std::int64_t n : numbers) key.core.push_back({CorePart::kNumber, n, {}});
    return key;
  }
  std::string_view core = v;
  if (std::size_t dash = v.find('-'); dash != std::string_view::npos) {
    core = v.substr(0, dash);
    key.pre = v.substr(dash + 1);
  }
  for (std::string_view part : SplitDots(core)) {
    CorePart p;
    if (part.empty()) {
      p.kind = CorePart::kEmpty;
    } else if (ParseInt(part, p.number)) {
      p.kind = CorePart::kNumber;
    } else {
      p.kind = CorePart::kText;
      p.text = part;
    }
    key.core.push_back(p);
  }
  return key;
}

}  // namespace

int CompareRelease(std::string_view a, std::string_view b) {
  const ReleaseKey ka = KeyOf(a), kb = KeyOf(b);
  // A missing part is the empty one, which comes before every other part.
  const std::size_t n = std::max(ka.core.size(), kb.core.size());
  for (std::size_t i = 0; i < n; ++i) {
    const CorePart x = i < ka.core.size() ? ka.core[i] : CorePart{};
    const CorePart y = i < kb.core.size() ? kb.core[i] : CorePart{};
    if (int c = ComparePart(x, y); c != 0) return c;
  }
  if (ka.pre.empty() && kb.pre.empty()) return 0;
  if (ka.pre.empty()) return 1;
  if (kb.pre.empty()) return -1;
  return ComparePre(ka.pre, kb.pre);
}

int Compare(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v) {
    std::size_t dash = v.find('-');
    if (dash == std::string_view::npos) return std::pair(v, std::string_view());
    return std::pair(v.substr(0, dash), v.substr(dash + 1));
  };
  auto [core_a, pre_a] = split(a);
  auto [core_b, pre_b] = split(b);
  if (int c = CompareCore(core_a, core_b); c != 0) return c;
  if (pre_a.empty() && pre_b.empty()) return 0;
  if (pre_a.empty()) return 1;
  if (pre_b.empty()) return -1;
  return ComparePre(pre_a, pre_b);
}

void SortAscending(std::vector<std::string>& versions) {
  Sort(versions, [](const std::string& x, const std::string& y) { return Compare(x, y) < 0; });
}

void SortDescending(std::vector<std::string>& versions) {
  Sort(versions, [](const std::string& x, const std::string& y) { return Compare(x, y) > 0; });
}

}  // namespace wadwick::shared::version
