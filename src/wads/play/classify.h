// What kind of input a play or add request was given, and the engine references of
// `default_engines` ("gzdoom@4.12.2").
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace wadwick::wads::play {

enum Kind : int {
  KindCatalog = 0,   // a name found in the given set of catalog names
  KindLocal = 1,     // an existing path
  KindHTTP = 2,      // an address beginning with "http://" or "https://"
  KindIdgames = 3,   // a reference beginning with "idgames://"
  KindBareName = 4,  // anything else, the empty input included: search text
};

// The first rule that holds: empty -> KindBareName; in `catalog` (when given) exactly ->
// KindCatalog; "http://" or "https://" as written (letter case counts, so "HTTP://x" is not an
// address) -> KindHTTP; "idgames://" -> KindIdgames; a path the file system has a status for
// (relative to the working folder) -> KindLocal; else KindBareName.
Kind Classify(std::string_view input, const std::set<std::string>* catalog = nullptr);

// Whether search text is rather a path that was meant to be a file: once white space around it
// is set aside, it holds a "/" or "\", starts with "~", "." or a drive letter and ":", or ends
// in an extension the pipeline loads (".wad", ".zip", ...). Such an input that does not exist is
// refused as a missing file instead of being searched for, so a typo never fetches a stranger's
// WAD, whatever blanks a quoted path held.
bool LooksLikePath(std::string_view input);

// "engine@version", white space trimmed around the whole and each part: the engine is the text
// before the first "@", the version the text after it; without "@" the version is empty.
std::pair<std::string, std::string> ParseEngineRef(std::string_view text);

// The file-name extension of the last path element ("/" and "\" both separate), lower-cased,
// dot included; empty when the element has no ".".
std::string LowerExt(std::string_view name);

}  // namespace wadwick::wads::play
