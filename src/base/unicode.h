// Unicode text helpers: names that compare without regard to case use simple case folding,
// lower-casing is Unicode lower case, and trimming removes Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wadwick::base {

// Decodes the code point at byte `pos` into `cp`; returns its length in bytes, or 0 when the
// bytes there are not valid UTF-8.
std::size_t DecodeRune(std::string_view text, std::size_t pos, char32_t& cp);
// Decodes UTF-8 into code points; each byte of invalid UTF-8 becomes U+FFFD.
std::vector<char32_t> DecodeUTF8(std::string_view text);
void AppendUTF8(std::string& out, char32_t cp);
std::string EncodeUTF8(const std::vector<char32_t>& cps);
// True when `text` is valid UTF-8.
bool ValidUTF8(std::string_view text);
// A text file's bytes as UTF-8: unchanged when they are valid UTF-8; otherwise each byte read as
// a character of Windows-1252, the Western code page of older Windows programs (its five
// unassigned bytes stand for the control characters of their values).
std::string TextFileAsUTF8(std::string_view bytes);
// Number of code points (invalid bytes count one each).
std::size_t CodePointCount(std::string_view text);

// Simple case folding of every code point.
std::string FoldCase(std::string_view text);
// True when the two texts are equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);
// Unicode simple lower and upper case of every code point.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
// Removes leading and trailing Unicode white space.
std::string TrimSpace(std::string_view text);
bool IsSpace(char32_t cp);
bool IsLetter(char32_t cp);
bool IsDigit(char32_t cp);
bool IsPrint(char32_t cp);

}  // namespace wadwick::base
