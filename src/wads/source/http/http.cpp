/*
 * Turns pasted text into one download match for http and https addresses and then fetches it.
 * Resolve cleans the text, checks the scheme and parses it, keeping the cleaned address as the
 * match id. Fetch derives a sanitized file name from that id and asks the confirmer before any
 * network traffic. It then calls Get, which sends the request and rejects statuses outside 2xx,
 * and SaveBody, which writes the body through a pending file into a folder keyed by a hash of the
 * address. The name helpers, Get and SaveBody are free functions, so the idgames source reuses the
 * same steps.
 */
#include "wads/source/http/http.h"

#include "base/fs.h"
#include "base/io.h"
#include "base/path.h"
#include "engines/common/digest.h"
#include "fsutil/fsutil.h"
#include "sys/curl_client.h"
#include "sys/http.h"

namespace wadwick::wads::source::http {

namespace {

// The last element of an address's path: trailing slashes ignored, "." for an empty path and
// "/" for one of slashes only.
std::string LastElement(std::string_view path) {
  // An empty path gives "." rather than an empty name; FileName checks for an empty path itself
  // and uses the fallback name instead.
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  // With no slash left, the whole path is the element; otherwise it is the text after the last
  // slash, so "/wads/dir" gives "dir".
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Used whenever an address yields no usable name, so a file is never stored under an empty name.
constexpr char kFallbackName[] = "download.bin";

}  // namespace

bool IsWebAddress(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

std::string CleanURL(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  // Keeps the text from the first to the last non-blank character; find_last_not_of cannot fail
  // here, because find_first_not_of already found one.
  std::string out(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
  if (IsWebAddress(out)) std::erase(out, '\\');
  return out;
}

std::string SanitizeName(std::string_view name) {
  std::string out;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes below 32, such as tab, newline and NUL, are dropped; the unsigned cast keeps UTF-8
    // bytes (128 and up) from reading as negative and being dropped too.
    if (c < 32) continue;
    // Separators and the characters Windows forbids are dropped, so "../../etc/passwd" first
    // becomes "....etcpasswd".
    if (std::string_view("\\/:*?\"<>|").find(ch) != std::string_view::npos) continue;
    out += ch;
  }
  // Trimming blanks and dots at both ends also removes "." and ".." names; "....etcpasswd" ends as
  // "etcpasswd", and " . .. " leaves nothing, so it gets the fallback.
  std::size_t first = out.find_first_not_of(" .");
  if (first == std::string::npos) return kFallbackName;
  return out.substr(first, out.find_last_not_of(" .") - first + 1);
}

std::string FileName(const std::string& address) {
  auto parts = sys::ParseURL(address);
  if (!parts || parts->path.empty()) return kFallbackName;
  // The tests show the parsed path is decoded and excludes the query, so "/a%2F..%2F..%2Fb.wad"
  // ends in "b.wad" and "?x=1" never reaches the name.
  return SanitizeName(LastElement(parts->path));
}

std::string CacheFolder(const std::string& cache_dir, const std::string& address) {
  // The hash covers the whole address, query included, so "mod.zip?mirror=2" lands in a different
  // folder from "mod.zip".
  return base::Join(cache_dir, engines::common::SHA256Hex(address).substr(0, 16));
}

base::Result<sys::HTTPResponse> Get(const base::Context& ctx, sys::HTTPClient& client,
                                    const std::string& address) {
  sys::HTTPRequest request;
  request.url = address;
  request.context = ctx;
  auto response = client.Do(request);
  if (!response) return base::Fail(response.error());
  if (response->status_code < 200 || response->status_code > 299) {
    return base::Fail(base::Errorf("HTTP {}", response->status_code));
  }
  return response;
}

base::Result<std::string> SaveBody(sys::HTTPResponse& response, const std::string& folder,
                                   const std::string& file_name) {
  base::FileSystem& fs = base::OSFileSystem();
  if (auto st = fs.MkdirAll(folder, 0755); !st) return base::Fail(st.error());
  std::string path = base::Join(folder, file_name);
  // Writes go to a pending file that takes the name only on Commit; any early return before Commit
  // leaves an earlier complete file at path untouched.
  auto pending = fsutil::PendingFile::Create(fs, path, 0666);
  if (!pending) return base::Fail(pending.error());
  // A response without a body still commits, producing an empty file.
  if (response.body) {
    if (auto copied = base::Copy(pending->file(), *response.body); !copied) {
      return base::Fail(copied.error());
    }
    response.body.reset();
  }
  if (auto st = pending->Commit(); !st) return base::Fail(st.error());
  return path;
}

base::Result<std::vector<Match>> Source::Resolve(const base::Context&, const std::string& input) {
  std::string address = CleanURL(input);
  if (!IsWebAddress(address)) return std::vector<Match>{};
  auto parts = sys::ParseURL(address);
  if (!parts) return std::vector<Match>{};
  Match m;
  m.display_name = LastElement(parts->path);
  // The catalog name comes from the hint: decoded, it names the WAD as the file it saves
  // ("web%20map.zip" is web-map, as the local "web map.zip" is), while a query keeps the
  // downloads of one script ("get.php?id=1", "get.php?id=2") apart.
  m.hint = sys::PercentDecoded(address);
  // The id is the cleaned address, still percent-encoded, and Fetch downloads exactly this.
  m.id = address;
  return std::vector<Match>{m};
}

base::Result<FetchResult> Source::Fetch(const base::Context& ctx, const Match& match) {
  const std::string& address = match.id;
  std::string name = FileName(address);
  // The confirmer is asked before any request, with size 0. A refusal's error is returned
  // unwrapped, so callers can still test it against ErrDeclined.
  if (auto ok = confirm_->Confirm(ctx, address, name, 0); !ok) return base::Fail(ok.error());
  auto response = Get(ctx, *client_, address);
  if (!response) return base::Fail(base::Errorf("http.Fetch: {}", response.error()));
  auto path = SaveBody(*response, CacheFolder(cache_dir_, address), name);
  if (!path) return base::Fail(path.error());
  return FetchResult{*path, address, "http"};
}

}  // namespace wadwick::wads::source::http
