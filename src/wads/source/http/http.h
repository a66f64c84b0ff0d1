// The WAD source for plain http and https addresses, and the download steps it shares with the
// idgames source: a GET whose body lands in a folder of the address below the downloads folder,
// under the file's own name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "download/download.h"
#include "sys/http.h"
#include "wads/source/source.h"

namespace wadwick::wads::source::http {

class Source : public source::Source {
 public:
  // `cache_dir` is the downloads folder.
  Source(std::shared_ptr<sys::HTTPClient> client, std::shared_ptr<download::Confirmer> confirm,
         std::string cache_dir)
      : client_(std::move(client)),
        confirm_(std::move(confirm)),
        cache_dir_(std::move(cache_dir)) {}

  // Asks the confirmer about the file (labelled with FileName), then downloads the address
  // again into CacheFolder under FileName (a file of the same name is never reused):
  // "http.Fetch: <transport error>", "http.Fetch: HTTP <status>" for a status outside 200 to
  // 299. Nothing is left in the downloads folder unless the whole body arrived.
  base::Result<FetchResult> Fetch(const base::Context& ctx, const Match& match) override;
  // One match for an http or https address that parses; none for anything else. Its display
  // name is the last element of the decoded path, its hint the address with its escapes decoded
  // and its id the address itself.
  base::Result<std::vector<Match>> Resolve(const base::Context& ctx,
                                           const std::string& input) override;

 private:
  std::shared_ptr<sys::HTTPClient> client_;
  std::shared_ptr<download::Confirmer> confirm_;
  std::string cache_dir_;
};

// Whether `text` begins with "http://" or "https://".
bool IsWebAddress(std::string_view text);

// `text` without surrounding white space and, when it is an http or https address, without any
// backslash (pasted Windows-style paths).
std::string CleanURL(std::string_view text);

// The name of the file at `address`: the last element of its decoded path through SanitizeName
// ("download.bin" when the address has no path or cannot be parsed). The file is stored, and
// later gathered into the WAD's folder, under this name, so that the same file fetched from
// another address is the same file of the WAD.
std::string FileName(const std::string& address);

// The folder below the downloads folder `cache_dir` where the file of `address` is stored under
// its own name: the first 16 hexadecimal digits of the address's SHA-256, which keep files of
// one name from different addresses apart.
std::string CacheFolder(const std::string& cache_dir, const std::string& address);

// `name` made safe as one file name: control characters and \ / : * ? " < > | dropped, blanks
// and dots trimmed from both ends, "download.bin" when nothing is left.
std::string SanitizeName(std::string_view name);

// Sends a GET for `address`. A transport failure comes back unchanged; a status outside 200 to
// 299 fails with "HTTP <status>".
base::Result<sys::HTTPResponse> Get(const base::Context& ctx, sys::HTTPClient& client,
                                    const std::string& address);

// Writes the body of `response` into `folder`/`file_name` (the folder is created with its
// parents) and returns that path; errors are the filesystem's and the body's own. The body goes to
// a temporary file of its own that takes the name only once the whole body arrived, so a failed
// download leaves nothing and two downloads of one address never write into one file.
base::Result<std::string> SaveBody(sys::HTTPResponse& response, const std::string& folder,
                                   const std::string& file_name);

}  // namespace wadwick::wads::source::http
