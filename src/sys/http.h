// The seam for sending one HTTP request. The libcurl client implements it; so does the
// authenticating client, which adds credentials for the program's own service.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace wadwick::sys {

struct BasicAuth {
  std::string username;
  std::string password;
};

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  // Header names keep their spelling; a later entry of the same name replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as the body; a request keeps it so it can be sent again (after a sign-in, say).
  std::optional<std::string> body;
  // A body read from a stream instead of `body` (set at most one of them). A stream is used up
  // by one sending, so a request that may have to be sent again needs `make_body` as well,
  // which makes a fresh stream of the same bytes for each further sending.
  std::shared_ptr<base::Reader> body_stream;
  std::function<base::Result<std::unique_ptr<base::Reader>>()> make_body;
  // Limit for the whole request, body included; zero means none.
  std::chrono::milliseconds timeout{0};
  std::optional<BasicAuth> basic_auth;
  // Cancellation and deadline; the background context by default.
  base::Context context;

  void SetHeader(std::string name, std::string value);
  // The value of a header, name compared without regard to ASCII case; empty when absent.
  std::string Header(std::string_view name) const;
};

struct HTTPResponse {
  int status_code = 0;
  // "200 OK": the code, a blank and the reason phrase (the standard phrase where the server
  // sent none, as over HTTP/2).
  std::string status;
  std::vector<std::pair<std::string, std::string>> headers;
  // The address the body came from, after redirects.
  std::string url;
  // The body, streamed: read it to its end or drop it; dropping it ends the transfer.
  std::unique_ptr<base::Reader> body;

  std::string Header(std::string_view name) const;
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // Sends one request. An error means no response was had (refused connection, TLS failure,
  // cancelled context); any HTTP status, 404 included, is a response.
  virtual base::Result<HTTPResponse> Do(const HTTPRequest& request) = 0;
};

// `text` escaped as a value of a form-encoded query: ASCII letters, digits and "-._~" stay, a
// blank becomes "+", every other byte becomes "%" and two upper-case hexadecimal digits.
std::string QueryEscape(std::string_view text);
// "key=value" pairs of a form-encoded query joined by "&", keys in byte order, both escaped by
// QueryEscape.
std::string EncodeQuery(const std::map<std::string, std::string>& values);
// `text` escaped as one element of an address's path: like QueryEscape, but a blank becomes
// "%20"; "/", "?", "#", "@" and "%" are escaped too, so the element can neither end the path
// nor reach into another part of the address.
std::string PathEscape(std::string_view text);
// `text` with its percent escapes decoded ("%20" is a blank, "+" stays "+"); a "%" without two
// hexadecimal digits after it stays as it is.
std::string PercentDecoded(std::string_view text);

// The standard reason phrase of an HTTP status code ("Not Found"); empty when unknown.
std::string_view StatusText(int code);

// True for the hosts that name this machine itself: "localhost" (in any case), "127.0.0.1"
// and "::1" (without brackets).
bool IsLoopbackHost(std::string_view host);

}  // namespace wadwick::sys
