#include "base/unicode.h"

#if defined(_WIN32) && !defined(WADWICK_HAVE_ICU)
#include "base/unicode_win.inc"
#else
#include <unicode/uchar.h>
#endif

namespace wadwick::base {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Calls `f` with each code point of `text`, a byte that starts no valid sequence read as U+FFFD.
template <typename F>
void ForEachCodePoint(std::string_view text, F f) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = DecodeRune(text, i, cp);
    if (len == 0) {
      cp = kReplacement;
      len = 1;
    }
    f(cp);
    i += len;
  }
}

template <typename F>
std::string MapCodePoints(std::string_view text, F f) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t cp) { AppendUTF8(out, f(cp)); });
  return out;
}

#if !defined(_WIN32) || defined(WADWICK_HAVE_ICU)
char32_t FoldOne(char32_t cp) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT)); }
char32_t LowerOne(char32_t cp) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))); }
char32_t UpperOne(char32_t cp) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp))); }
bool SpaceOne(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }
bool LetterOne(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)); }
bool DigitOne(char32_t cp) { return u_isdigit(static_cast<UChar32>(cp)); }
bool PrintOne(char32_t cp) {
  if (cp == ' ') return true;
  auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}
#endif

}  // namespace

std::size_t DecodeRune(std::string_view s, std::size_t pos, char32_t& cp) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(pos + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(pos + i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void AppendUTF8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::vector<char32_t> DecodeUTF8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

std::string EncodeUTF8(const std::vector<char32_t>& cps) {
  std::string out;
  for (char32_t cp : cps) AppendUTF8(out, cp);
  return out;
}

bool ValidUTF8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = DecodeRune(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string TextFileAsUTF8(std::string_view bytes) {
  if (ValidUTF8(bytes)) return std::string(bytes);
  // Bytes 0x80 to 0x9F; the rest of the code page is Latin-1, one byte for one code point.
  static constexpr char32_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    AppendUTF8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<char32_t>(b));
  }
  return out;
}

std::size_t CodePointCount(std::string_view text) {
  std::size_t n = 0;
  ForEachCodePoint(text, [&](char32_t) { ++n; });
  return n;
}

std::string FoldCase(std::string_view text) { return MapCodePoints(text, FoldOne); }
bool EqualFold(std::string_view a, std::string_view b) { return FoldCase(a) == FoldCase(b); }
std::string ToLower(std::string_view text) { return MapCodePoints(text, LowerOne); }
std::string ToUpper(std::string_view text) { return MapCodePoints(text, UpperOne); }
bool IsSpace(char32_t cp) { return SpaceOne(cp); }
bool IsLetter(char32_t cp) { return LetterOne(cp); }
bool IsDigit(char32_t cp) { return DigitOne(cp); }
bool IsPrint(char32_t cp) { return PrintOne(cp); }

std::string TrimSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t cp = 0;
    std::size_t len = DecodeRune(text, start, cp);
    if (len == 0 || !SpaceOne(cp)) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80 && end - b < 4) --b;
    char32_t cp = 0;
    std::size_t len = DecodeRune(text, b, cp);
    if (len == 0 || b + len != end || !SpaceOne(cp)) break;
    end = b;
  }
  return std::string(text.substr(start, end - start));
}

}  // namespace wadwick::base
