#include "wads/play/classify.h"

#include "base/fs.h"
#include "base/unicode.h"
#include "wads/play/unpack.h"

namespace wadwick::wads::play {

namespace {

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

Kind Classify(std::string_view input, const std::set<std::string>* catalog) {
  if (input.empty()) return KindBareName;
  if (catalog != nullptr && catalog->count(std::string(input)) != 0) return KindCatalog;
  if (HasPrefix(input, "http://") || HasPrefix(input, "https://")) return KindHTTP;
  if (HasPrefix(input, "idgames://")) return KindIdgames;
  if (base::OSFileSystem().Stat(std::string(input))) return KindLocal;
  return KindBareName;
}

bool LooksLikePath(std::string_view text) {
  // Blanks around it are no part of the decision: a quoted path keeps those inside its quotes,
  // and it is the same path to the user as one typed without them.
  const std::string trimmed = base::TrimSpace(text);
  std::string_view input = trimmed;
  if (input.empty()) return false;
  if (input.find_first_of("/\\") != std::string_view::npos) return true;
  if (input.front() == '~' || input.front() == '.') return true;
  char c = input.front();
  bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (letter && input.size() >= 2 && input[1] == ':') return true;
  return IsGatherable(input);
}

std::pair<std::string, std::string> ParseEngineRef(std::string_view text) {
  std::string trimmed = base::TrimSpace(text);
  auto at = trimmed.find('@');
  if (at == std::string::npos) return {trimmed, ""};
  return {base::TrimSpace(std::string_view(trimmed).substr(0, at)),
          base::TrimSpace(std::string_view(trimmed).substr(at + 1))};
}

std::string LowerExt(std::string_view name) {
  auto sep = name.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  return base::ToLower(last.substr(dot));
}

}  // namespace wadwick::wads::play
