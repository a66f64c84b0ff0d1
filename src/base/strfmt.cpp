#include "base/strfmt.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/unicode.h"

namespace wadwick::base {

namespace {

// The quoting of Quote and QuotePath; `as_written` leaves backslashes and double quotes as they
// stand.
std::string Quoted(std::string_view text, bool as_written) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = DecodeRune(text, i, cp);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += as_written ? "\\" : "\\\\"; break;
      case '"': out += as_written ? "\"" : "\\\""; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if (cp < 0x80 || IsPrint(cp)) {
          out.append(text.substr(i, len));
        } else if (cp < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace

std::string Quote(std::string_view text) { return Quoted(text, /*as_written=*/false); }

std::string QuotePath(std::string_view path) { return Quoted(path, /*as_written=*/true); }

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci is [-]d[.ddd]e[+-]XX: split into sign, digits and decimal exponent.
  std::string sign;
  std::size_t p = 0;
  if (sci[0] == '-') sign = "-", p = 1;
  std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = p; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exp = std::atoi(sci.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (exp < -4 || exp >= 6) {  // the %g rule with shortest precision
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = std::abs(exp);
    if (a < 10) out += "0";
    out += std::to_string(a);
    return out;
  }
  std::string out = sign;
  if (exp < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exp) + 1) + "." +
           digits.substr(static_cast<std::size_t>(exp) + 1);
  }
  return out;
}

std::string PadRight(std::string_view text, int width) {
  std::string out(text);
  auto n = static_cast<int>(CodePointCount(text));
  if (n < width) out.append(static_cast<std::size_t>(width - n), ' ');
  return out;
}

}  // namespace wadwick::base
