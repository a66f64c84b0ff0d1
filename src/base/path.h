// Lexical path helpers over UTF-8 text. Paths are std::string in every interface of the program
// and become std::filesystem::path only at the operating-system boundary. On Windows "\" is a
// separator too, and the native separator is "\".
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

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
// separator ("/" or "\"), no ':' and no control character. On Windows also not a name of dots
// and blanks only, which the system would shorten to "." or "..".
bool IsSafePathElement(std::string_view name);

// True for a relative path read from a file or the network that is to be joined below a folder
// (a WAD's `files` entry such as "maps/a.wad"): one or more elements separated by "/" (on
// Windows "\" too), each of them IsSafePathElement. So nothing absolute, no drive or share, no
// "..", and no empty element.
bool IsSafeRelativePath(std::string_view path);
// `dir` joined with `relative` once IsSafeRelativePath(relative) holds; otherwise an error
// naming both, before anything is opened.
Result<std::string> JoinInside(std::string_view dir, std::string_view relative);

// The longest file or folder name the file systems take: 255 bytes (ext4 and most others), 255
// UTF-16 units on Windows, which a UTF-8 text of 255 bytes never exceeds.
inline constexpr std::size_t kMaxNameBytes = 255;
// `head` followed by `tail`, with `head` cut at a character boundary as far as needed for the
// whole to fit in kMaxNameBytes: the name of a temporary file or folder made after the name of
// the file it stands in for (`tail` holding its marker and random part), whatever that name's
// length. The real file keeps its whole name; only the stand-in is shortened.
std::string FitName(std::string_view head, std::string_view tail);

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
