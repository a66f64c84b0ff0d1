/*
 * Finds WADs in the idgames archive through its JSON API and downloads them from configured
 * mirrors. Resolve skips web addresses and existing local paths. Input starting with the reference
 * prefix goes to a single get request; any other input goes to two searches, by title and by
 * filename, merged without duplicate ids up to kMaxResults. Each entry becomes a Match whose id
 * joins directory and file name with "|". Fetch splits that id again, builds an escaped address
 * per mirror in order, and reuses the http source's Get, CacheFolder and SaveBody, stopping at the
 * first success or at a refusal.
 */
#include "wads/source/idgames/idgames.h"

#include <set>

#include "base/fs.h"
#include "base/io.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "codec/json.h"
#include "wads/source/http/http.h"

namespace wadwick::wads::source::idgames {

namespace {

using base::Errorf;
using base::Fail;

base::Result<Entry> DecodeEntry(const nlohmann::json& value, const std::string& path) {
  auto r = codec::JsonReader::Of(value, path);
  if (!r) return Fail(r.error());
  Entry e;
  // All six reads run before any status is checked, and the first failure in this order is
  // returned.
  for (auto st :
       {r->Read("id", e.id), r->Read("title", e.title), r->Read("dir", e.dir),
        r->Read("filename", e.filename), r->Read("author", e.author), r->Read("date", e.date)}) {
    if (!st) return Fail(st.error());
  }
  return e;
}

// The object under `key` of an answer's root object; nullptr when absent or null.
base::Result<const nlohmann::json*> Content(const nlohmann::json& root) {
  auto r = codec::JsonReader::Of(root);
  if (!r) return Fail(r.error());
  const nlohmann::json* content = r->Find("content");
  // Content that is present but not an object is a type error, while absent content simply means
  // no results.
  if (content != nullptr && !content->is_object()) {
    return Fail(codec::JsonTypeError("content", "object", *content));
  }
  return content;
}

std::string WithoutTrailingSlash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// Returns the first four characters only if all are ASCII digits, so "1994-12-01" gives "1994",
// while "94-12" or "abcd" give empty.
std::string FourDigitYear(std::string_view date) {
  if (date.size() < 4) return "";
  for (char c : date.substr(0, 4)) {
    if (c < '0' || c > '9') return "";
  }
  return std::string(date.substr(0, 4));
}

Match MatchFromEntry(const Entry& entry) {
  Match m;
  m.year = FourDigitYear(entry.date);
  m.display_name = entry.title;
  // For title "Foo", date "1995-03-01" and author "Bob", the display name is "Foo (1995) Bob";
  // with no valid year, the parentheses are left out.
  if (!m.year.empty()) m.display_name += " (" + m.year + ")";
  if (!entry.author.empty()) m.display_name += " " + entry.author;
  // With dir "levels/doom/" and filename "x.zip", the hint is "/levels/doom/x.zip" and the id
  // "levels/doom/|x.zip".
  m.hint = "/" + entry.dir + entry.filename;
  m.id = entry.dir + "|" + entry.filename;
  m.author = entry.author;
  return m;
}

base::Result<std::vector<Entry>> ParseSearchEntries(std::string_view body) {
  auto decode_error = [](const base::Error& err) {
    return Fail(Errorf("idgames search decode: {}", err));
  };
  auto root = codec::ParseJson(body);
  if (!root) return decode_error(root.error());
  auto content = Content(*root);
  if (!content) return decode_error(content.error());
  // Missing content, or content without a file member, means an empty result, not an error.
  if (*content == nullptr) return std::vector<Entry>{};
  auto reader = codec::JsonReader::Of(**content, "content");
  const nlohmann::json* file = reader->Find("file");
  if (file == nullptr) return std::vector<Entry>{};

  // The archive gives a list, or a bare entry when there is just one.
  if (file->is_array()) {
    std::vector<Entry> entries;
    bool whole = true;
    // Stops at the first entry that fails to decode, and that one bad element fails the whole list
    // instead of being skipped.
    for (std::size_t i = 0; i < file->size() && whole; ++i) {
      auto e = DecodeEntry((*file)[i], "content.file");
      if (e) {
        entries.push_back(std::move(*e));
      } else {
        whole = false;
      }
    }
    if (whole) return entries;
  } else if (file->is_object()) {
    // A single result arrives as a bare object rather than a one-element list.
    if (auto e = DecodeEntry(*file, "content.file")) return std::vector<Entry>{std::move(*e)};
  }
  // Reached by a bad list element, a bad lone object, or a file member of any other JSON type.
  return Fail(base::Error::New("idgames search: content.file in unrecognised shape"));
}

base::Result<std::string> Source::FetchJSON(const base::Context& ctx, const std::string& address) {
  auto response = http::Get(ctx, *client_, address);
  if (!response) return Fail(response.error());
  // A response without a body yields an empty string, and the JSON parser then decides how to
  // treat it.
  if (!response->body) return std::string();
  return base::ReadAll(*response->body);
}

base::Result<std::vector<Entry>> Source::SearchByType(const base::Context& ctx,
                                                      const std::string& text,
                                                      const std::string& type) {
  std::string address =
      WithoutTrailingSlash(settings_.api) + std::string(kAPIPath) + "?" +
      sys::EncodeQuery({{"action", "search"}, {"out", "json"}, {"query", text}, {"type", type}});
  auto body = FetchJSON(ctx, address);
  if (!body) return Fail(body.error());
  return ParseSearchEntries(*body);
}

base::Result<std::vector<Match>> Source::Search(const base::Context& ctx, const std::string& text) {
  // Both searches run one after the other, and either failing fails the whole search, with the
  // search type named in the message.
  auto by_title = SearchByType(ctx, text, "title");
  if (!by_title) {
    return Fail(Errorf("idgames search {} (title): {}", base::Quote(text), by_title.error()));
  }
  auto by_name = SearchByType(ctx, text, "filename");
  if (!by_name) {
    return Fail(Errorf("idgames search {} (filename): {}", base::Quote(text), by_name.error()));
  }
  std::vector<Match> out;
  std::set<std::int64_t> seen;
  // Title matches come first, so they keep their place in the merged list.
  for (const auto* list : {&*by_title, &*by_name}) {
    for (const Entry& e : *list) {
      // The cap applies across both lists, cutting the results off even in the middle of one.
      if (out.size() >= kMaxResults) return out;
      // An id already taken from the title search is skipped in the filename search.
      if (seen.insert(e.id).second) out.push_back(MatchFromEntry(e));
    }
  }
  return out;
}

base::Result<std::vector<Match>> Source::GetByPath(const base::Context& ctx,
                                                   const std::string& path) {
  std::string address = WithoutTrailingSlash(settings_.api) + std::string(kAPIPath) + "?" +
                        sys::EncodeQuery({{"action", "get"}, {"file", path}, {"out", "json"}});
  auto body = FetchJSON(ctx, address);
  if (!body) return Fail(Errorf("idgames get {}: {}", path, body.error()));
  auto decode_error = [](const base::Error& err) {
    return Fail(Errorf("idgames get decode: {}", err));
  };
  auto root = codec::ParseJson(*body);
  if (!root) return decode_error(root.error());
  auto content = Content(*root);
  if (!content) return decode_error(content.error());
  if (*content == nullptr) return std::vector<Match>{};
  auto entry = DecodeEntry(**content, "content");
  if (!entry) return decode_error(entry.error());
  // An entry with an empty filename counts as not found.
  if (entry->filename.empty()) return std::vector<Match>{};
  return std::vector<Match>{MatchFromEntry(*entry)};
}

base::Result<std::vector<Match>> Source::Resolve(const base::Context& ctx,
                                                 const std::string& input) {
  if (http::IsWebAddress(input)) return std::vector<Match>{};
  // Any path that exists on disk is left alone, even one that starts with the reference prefix.
  if (base::OSFileSystem().Stat(input)) return std::vector<Match>{};
  if (input.starts_with(kReferencePrefix)) {
    return GetByPath(ctx, input.substr(kReferencePrefix.size()));
  }
  return Search(ctx, input);
}

base::Result<std::string> Source::DownloadURL(std::size_t mirror, std::string_view dir,
                                              std::string_view filename) const {
  const std::string whole = std::string(dir) + std::string(filename);
  auto unsafe = [&] { return Fail(Errorf("unsafe path {}", base::Quote(whole))); };
  // An out-of-range mirror index and an unsafe file name are both reported as an unsafe path.
  if (mirror >= settings_.mirrors.size() || !base::IsSafePathElement(filename)) return unsafe();
  std::string address =
      WithoutTrailingSlash(settings_.mirrors[mirror]) + std::string(kMirrorPrefixes[mirror]);
  // The folder keeps its own slashes, trailing one included; every element between them is
  // escaped.
  while (!dir.empty()) {
    // For "levels/doom/" the loop appends "levels/", then "doom/", and ends with dir empty; for
    // "a" it appends "a" and breaks, leaving no slash before the file name.
    std::size_t slash = dir.find('/');
    std::string_view element = dir.substr(0, slash);
    if (!base::IsSafePathElement(element)) return unsafe();
    address += sys::PathEscape(element);
    if (slash == std::string_view::npos) break;
    address += '/';
    dir.remove_prefix(slash + 1);
  }
  return address + sys::PathEscape(filename);
}

base::Result<FetchResult> Source::TryDownload(const base::Context& ctx, const std::string& address,
                                              const std::string& filename) {
  // The confirmer is asked again for each mirror tried, since each mirror has its own address.
  if (auto ok = confirm_->Confirm(ctx, address, filename, 0); !ok) return Fail(ok.error());
  auto response = http::Get(ctx, *client_, address);
  if (!response) return Fail(response.error());
  // The cache folder hashes the mirror's address, so the same file from two mirrors is stored in
  // two folders.
  auto path = http::SaveBody(*response, http::CacheFolder(cache_dir_, address),
                             http::SanitizeName(filename));
  if (!path) return Fail(path.error());
  return FetchResult{*path, address, "idgames"};
}

base::Result<FetchResult> Source::Fetch(const base::Context& ctx, const Match& match) {
  // The split is at the first bar, so the directory part never contains one.
  std::size_t bar = match.id.find('|');
  if (bar == std::string::npos) {
    return Fail(Errorf("idgames.Fetch: malformed match ID {}", base::Quote(match.id)));
  }
  std::string dir = match.id.substr(0, bar);
  std::string filename = match.id.substr(bar + 1);
  // If there are no mirrors, the loop never runs and the final error carries a default-constructed
  // error.
  base::Error last;
  for (std::size_t i = 0; i < settings_.mirrors.size(); ++i) {
    auto address = DownloadURL(i, dir, filename);
    // An unsafe path fails at once rather than trying another mirror, because every mirror would
    // receive the same dir and filename.
    if (!address) return Fail(Errorf("idgames.Fetch: {}", address.error()));
    auto got = TryDownload(ctx, *address, filename);
    if (got) return got;
    // The user said no: asking again for another mirror would only repeat the question.
    if (got.error().Is(download::ErrDeclined())) return got;
    // Only the latest mirror's error is kept for the final message.
    last = got.error();
  }
  return Fail(Errorf("idgames.Fetch: all mirrors failed: {}", last));
}

}  // namespace wadwick::wads::source::idgames
