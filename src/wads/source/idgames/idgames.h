// The WAD source for the idgames archive: search by title and by file name, a file named by an
// "idgames://" reference, and downloads from the archive's mirrors in a fixed order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "download/download.h"
#include "sys/http.h"
#include "wads/source/source.h"

namespace wadwick::wads::source::idgames {

// The most matches one search returns.
inline constexpr std::size_t kMaxResults = 100;

// The reference form of one file of the archive: the prefix, then its folder and file name.
inline constexpr std::string_view kReferencePrefix = "idgames://";

// Where the archive lives. Each address is a scheme and a host (and a port), without a path:
// the interface's path and the mirrors' path prefixes are fixed. Tests point them at loopback
// servers.
struct Settings {
  std::string api = "https://www.doomworld.com";
  // Tried in this order.
  std::array<std::string, 3> mirrors = {
      "https://www.quaddicted.com",
      "https://youfailit.net",
      "https://www.gamers.org",
  };
};

// The interface's path, and each mirror's path prefix, in the mirrors' order.
inline constexpr std::string_view kAPIPath = "/idgames/api/api.php";
inline constexpr std::array<std::string_view, 3> kMirrorPrefixes = {
    "/files/idgames/",
    "/pub/idgames/",
    "/pub/idgames/",
};

// One file as the archive lists it.
struct Entry {
  std::int64_t id = 0;
  std::string title, dir, filename, author, date;
};

class Source : public source::Source {
 public:
  // `cache_dir` is the downloads folder.
  Source(std::shared_ptr<sys::HTTPClient> client, std::shared_ptr<download::Confirmer> confirm,
         std::string cache_dir, Settings settings = {})
      : client_(std::move(client)),
        confirm_(std::move(confirm)),
        cache_dir_(std::move(cache_dir)),
        settings_(std::move(settings)) {}

  // Tries the mirrors in order, asking the confirmer before each; a refusal ("download
  // declined") stops at once, any other failure moves on to the next mirror, and when all fail:
  // "idgames.Fetch: all mirrors failed: <last failure>".
  base::Result<FetchResult> Fetch(const base::Context& ctx, const Match& match) override;
  // Nothing for an http or https address or an existing path; the file of an "idgames://"
  // reference; else a search.
  base::Result<std::vector<Match>> Resolve(const base::Context& ctx,
                                           const std::string& input) override;

  // Title matches first, then file-name matches, each file once, at most kMaxResults.
  base::Result<std::vector<Match>> Search(const base::Context& ctx, const std::string& text);
  // The one file at `path` (folder and file name); none when the archive has no such file.
  base::Result<std::vector<Match>> GetByPath(const base::Context& ctx, const std::string& path);

  // The address of one file on one mirror (0, 1 or 2). Each folder element and the file name
  // must be a plain name (base::IsSafePathElement: not empty, "." or "..", no "/", "\" or
  // ":"), else "unsafe path" fails before any request: a mirror that decodes an escaped "/"
  // before resolving ".." would serve a file above its prefix. They are then escaped as address
  // path elements, so nothing from the archive can reach into the host or the query.
  base::Result<std::string> DownloadURL(std::size_t mirror, std::string_view dir,
                                        std::string_view filename) const;

 private:
  base::Result<std::vector<Entry>> SearchByType(const base::Context& ctx, const std::string& text,
                                                const std::string& type);
  base::Result<std::string> FetchJSON(const base::Context& ctx, const std::string& address);
  base::Result<FetchResult> TryDownload(const base::Context& ctx, const std::string& address,
                                        const std::string& filename);

  std::shared_ptr<sys::HTTPClient> client_;
  std::shared_ptr<download::Confirmer> confirm_;
  std::string cache_dir_;
  Settings settings_;
};

// The entries of a search answer: `content.file` as a list of entries, a single entry, null or
// absent; any other shape is an error.
base::Result<std::vector<Entry>> ParseSearchEntries(std::string_view body);

// "Title (year) author" as far as they are known; hint "/" + dir + filename; id dir + "|" +
// filename.
Match MatchFromEntry(const Entry& entry);

// The first four characters of `date` when they are all digits, else empty.
std::string FourDigitYear(std::string_view date);

}  // namespace wadwick::wads::source::idgames
