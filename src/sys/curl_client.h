// The production HTTP client, over libcurl. Every request the program sends to the outside world
// goes through it, so the rules that must hold for all of them are set here once: only http and
// https (for every redirect too, and never a redirect from https down to http: "redirect from
// https to http refused: <address>"), TLS verification always on, at most 10 redirects, no
// credentials carried to another host, gzip decoded, and a body that is streamed rather than
// held in memory.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "sys/http.h"

namespace wadwick::sys {

struct CurlOptions {
  // A PEM file of trusted authorities that replaces the system's trust store; empty means the
  // system's store. Tests pass the authority of their loopback HTTPS server here.
  std::string ca_file;
  // Replaces the default User-Agent; a request's own User-Agent header wins over both.
  std::string user_agent;
  // Limit for each whole request whose own timeout is zero; zero means none.
  std::chrono::milliseconds timeout{0};
};

// An address taken apart the way the client reads it, so that what is checked about an address
// (its scheme, its host) is what the request will use.
struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // as written, without the brackets of an IPv6 address; may be empty
  std::string port;    // empty when none is written
  // The path with its escapes decoded: "/" at least when there is a host; empty when it cannot
  // be decoded (an escaped NUL).
  std::string path;
};
// Fails on an address that cannot be parsed ("Malformed input to a URL function"); an address
// without a host is not an error here.
base::Result<URLParts> ParseURL(const std::string& url);

// Whether `address` may be offered as a link and handed to the browser: http or https (any
// letter case), "://" and then a host, which the client's parser finds too. The parser forgives
// forms such as "https:///host/x" that a browser or another parser reads differently; those are
// refused, so whatever offers a link and whatever opens it agree.
bool IsWebAddress(const std::string& address);

// "Wadwick/" and the program's version.
std::string DefaultUserAgent();

class CurlClient : public HTTPClient {
 public:
  explicit CurlClient(CurlOptions options = {});
  base::Result<HTTPResponse> Do(const HTTPRequest& request) override;

 private:
  CurlOptions options_;
};

std::shared_ptr<HTTPClient> NewCurlClient(CurlOptions options = {});

// The process's one plain client with default options: no time-out of its own, so only a
// request's context or timeout stops it. It keeps no state between requests, so any thread may
// use it at once.
std::shared_ptr<HTTPClient> DefaultHTTPClient();

}  // namespace wadwick::sys
