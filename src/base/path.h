// Lexical path helpers over UTF-8 text. Paths are std::string in every interface of the program
// and become std::filesystem::path only at the operating-system boundary. On Windows "\" is a
// separator too, and the native separator is "\".
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace wadwick::base {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

bool IsPathSeparator(char c);

// Joins the non-empty elements with the native separator and cleans the result.
std::string JoinPath(std::initializer_list<std::string_view> parts);
template <typename... Parts>
std::string Join(const Parts&... parts) {
  return JoinPath({std::string_view(parts)...});
}

// Lexical clean: one separator between elements, "." removed, "x/.." removed, ".." at the root
// dropped; the empty path is ".". On Windows a volume name ("C:", "\\host\share") is kept.
std::string Clean(std::string_view path);
// The last element, trailing separators ignored; "." for empty, the separator for the root.
std::string Base(std::string_view path);
// All but the last element, cleaned.
std::string Dir(std::string_view path);
// The extension from the last "." of the last element, dot included; empty when none.
std::string Ext(std::string_view path);
bool IsAbs(std::string_view path);

// True for a text that may become one file or folder name: not empty, not "." or "..", no
// separator ("/" or "\"), no ':' and no control character.
bool IsSafePathElement(std::string_view name);

// The form under which the file system tells file names apart: the name itself, or on Windows,
// whose names are case-blind, its case folding. Two names with one key are one file.
std::string FileNameKey(std::string_view name);

// True when `path` lies strictly below `parent`, both taken lexically after cleaning: the
// guard for deleting a folder whose path was read from a file.
bool IsStrictlyBelow(std::string_view parent, std::string_view path);

// Conversions at the operating-system boundary (UTF-8 both ways, also on Windows).
std::filesystem::path ToFsPath(std::string_view path);
std::string FromFsPath(const std::filesystem::path& path);

}  // namespace wadwick::base
