#include "sys/curl_client.h"

#include <cstring>
#include <string_view>

#include "base/strfmt.h"
#include "sys/curl_api.h"

namespace wadwick::sys {

namespace {

using base::Error;
using base::Errorf;
using base::Fail;
using base::Result;

// How long one wait for the network may last before the request context is looked at again;
// it bounds how late a cancellation is noticed while the peer is silent.
constexpr long kPollMillis = 25;
// How much received body may wait for the reader before the transfer is paused: the memory a
// download holds, whatever its size.
constexpr std::size_t kBufferLimit = 1 << 20;
// libcurl's receive buffer; larger than its default so big downloads need fewer calls.
constexpr long kReceiveBuffer = 128 * 1024;
constexpr long kMaxRedirects = 10;

// The table, once ParseURL, through which every request first goes, found it loaded.
const CurlAPI& C() { return **Curl(); }

bool EqualASCIIFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The redirects that libcurl follows.
bool IsFollowed(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// `ref` (a Location header, perhaps relative) resolved against the address `base`; `ref` itself
// when either cannot be read.
std::string ResolveAgainst(const char* base, const std::string& ref) {
  CURLU* u = C().url();
  if (u == nullptr) return ref;
  std::string out = ref;
  if (C().url_set(u, CURLUPART_URL, base, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      C().url_set(u, CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* full = nullptr;
    if (C().url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr) out = full;
    C().free(full);
  }
  C().url_cleanup(u);
  return out;
}

// One request in flight: the easy handle in a multi handle of its own, driven by whoever waits
// for it (Do while the headers come, then the body's reader), so no thread is needed and
// dropping the body ends the transfer at once.
class Transfer {
 public:
  explicit Transfer(base::Context ctx) : ctx_(std::move(ctx)) {
    errbuf_[0] = '\0';
    easy_ = C().easy_init();
    multi_ = C().multi_init();
  }
  ~Transfer() {
    if (multi_ != nullptr && easy_ != nullptr && added_) C().multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) C().easy_cleanup(easy_);
    if (multi_ != nullptr) C().multi_cleanup(multi_);
    if (header_list_ != nullptr) C().slist_free_all(header_list_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() { return easy_; }
  bool ok() const { return easy_ != nullptr && multi_ != nullptr; }
  char* errbuf() { return errbuf_; }

  void AddHeader(const std::string& line) {
    header_list_ = C().slist_append(header_list_, line.c_str());
  }
  curl_slist* header_list() { return header_list_; }
  // The request body must outlive the transfer, which may resend it after a redirect.
  std::string& body() { return body_; }
  // A streamed request body, read as libcurl sends it.
  void SetStream(std::shared_ptr<base::Reader> stream) { stream_ = std::move(stream); }

  Error Start() {
    if (C().multi_add_handle(multi_, easy_) != CURLM_OK) return Error::New("curl: add handle");
    added_ = true;
    return Error();
  }

  bool headers_final() const { return headers_final_; }
  bool done() const { return done_; }
  const Error& error() const { return error_; }
  int status_code() const { return status_code_; }
  const std::string& reason() const { return reason_; }
  std::vector<std::pair<std::string, std::string>>& headers() { return headers_; }

  std::size_t Pending() const { return buf_.size() - off_; }
  std::size_t Take(char* out, std::size_t n) {
    std::size_t k = std::min(n, Pending());
    std::memcpy(out, buf_.data() + off_, k);
    off_ += k;
    if (off_ == buf_.size()) {
      buf_.clear();
      off_ = 0;
    }
    return k;
  }

  // Lets the transfer move on: resumes it when paused, runs libcurl, and waits a short while
  // for the network when nothing came. Ends the transfer when the context is done.
  void Pump() {
    if (done_) return;
    if (ctx_.Done()) return Finish(ctx_.Err());
    if (paused_) {
      paused_ = false;
      CURLcode rc = C().easy_pause(easy_, CURLPAUSE_CONT);
      if (rc != CURLE_OK) return Finish(CurlError(rc));
    }
    int running = 0;
    CURLMcode mc = C().multi_perform(multi_, &running);
    if (mc != CURLM_OK) return Finish(Error::New(C().multi_strerror(mc)));
    ReadDone();
    if (done_ || Pending() > 0 || headers_final_) return;
    mc = C().multi_poll(multi_, nullptr, 0, kPollMillis, nullptr);
    if (mc != CURLM_OK) return Finish(Error::New(C().multi_strerror(mc)));
    if (ctx_.Done()) return Finish(ctx_.Err());
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    // Any other count than the one given stops the transfer.
    if (!static_cast<Transfer*>(self)->Header(std::string_view(data, size * count))) return 0;
    return size * count;
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->Pending() >= kBufferLimit) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->headers_final_ = true;
    t->buf_.append(data, size * count);
    return size * count;
  }

  static size_t OnRead(char* buf, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    auto n = t->stream_->Read(buf, size * count);
    if (!n) {
      t->read_error_ = n.error();
      return CURL_READFUNC_ABORT;
    }
    return *n;
  }

  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->ctx_.Done() ? 1 : 0;
  }

 private:
  // Takes one header line; false stops the transfer (error_ says why).
  bool Header(std::string_view line) {
    std::string_view text = TrimBlanks(line);
    if (line.substr(0, 5) == "HTTP/") {
      // A new response begins (after a redirect or an interim 1xx): forget the earlier one.
      headers_.clear();
      status_code_ = 0;
      reason_.clear();
      std::size_t sp = text.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view rest = text.substr(sp + 1);
        int code = 0;
        std::size_t i = 0;
        for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
          code = code * 10 + (rest[i] - '0');
        }
        status_code_ = code;
        reason_ = std::string(TrimBlanks(rest.substr(i)));
      }
      return true;
    }
    if (text.empty()) {
      // The end of one response's headers. Interim answers and redirects are followed by
      // another response; a redirect that is not followed shows itself by its body or its end.
      int klass = status_code_ / 100;
      if (status_code_ != 0 && klass != 1 && klass != 3) headers_final_ = true;
      if (IsFollowed(status_code_)) return CheckRedirect();
      return true;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
      headers_.back().second += " ";
      headers_.back().second += text;
      return true;
    }
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return true;
    headers_.emplace_back(std::string(TrimBlanks(text.substr(0, colon))),
                          std::string(TrimBlanks(text.substr(colon + 1))));
    return true;
  }

  // Refuses a redirect from https to http before libcurl follows it: what comes over plain http
  // can be replaced by anyone on the way (an engine archive is a program that will be run, and
  // many releases publish no digest to check it by).
  bool CheckRedirect() {
    std::string location;
    for (const auto& [name, value] : headers_) {
      if (EqualASCIIFold(name, "Location")) location = value;
    }
    if (location.empty()) return true;
    char* current = nullptr;
    if (C().easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK ||
        current == nullptr) {
      return true;
    }
    auto from = ParseURL(current);
    if (!from || from->scheme != "https") return true;
    std::string target = ResolveAgainst(current, location);
    auto to = ParseURL(target);
    if (!to || to->scheme != "http") return true;
    refused_ = true;
    Finish(Error::New("redirect from https to http refused: " + target));
    return false;
  }

  Error CurlError(CURLcode rc) {
    if (rc == CURLE_ABORTED_BY_CALLBACK && ctx_.Done()) return ctx_.Err();
    if (read_error_) return base::Wrap("read request body", read_error_);
    std::string text = errbuf_[0] != '\0' ? std::string(errbuf_) : C().easy_strerror(rc);
    return Error::New(std::string(TrimBlanks(text)));
  }

  void ReadDone() {
    int left = 0;
    while (CURLMsg* msg = C().multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE || msg->easy_handle != easy_) continue;
      CURLcode rc = msg->data.result;
      // A refused redirect has said why already.
      if (refused_) return;
      Finish(rc == CURLE_OK ? Error() : CurlError(rc));
    }
  }

  void Finish(Error err) {
    done_ = true;
    error_ = std::move(err);
  }

  base::Context ctx_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  bool added_ = false;
  curl_slist* header_list_ = nullptr;
  std::string body_;
  std::shared_ptr<base::Reader> stream_;
  Error read_error_;
  char errbuf_[CURL_ERROR_SIZE];

  int status_code_ = 0;
  std::string reason_;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool headers_final_ = false;
  bool refused_ = false;

  std::string buf_;
  std::size_t off_ = 0;
  bool paused_ = false;
  bool done_ = false;
  Error error_;
};

class CurlBody : public base::Reader {
 public:
  explicit CurlBody(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (n == 0) return 0;
    for (;;) {
      if (t_->Pending() > 0) return t_->Take(buf, n);
      if (t_->done()) {
        if (t_->error()) return Fail(t_->error());
        return 0;
      }
      t_->Pump();
    }
  }

 private:
  std::unique_ptr<Transfer> t_;
};

std::string LowerASCII(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string GetPart(CURLU* u, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  std::string out;
  if (C().url_get(u, part, &text, flags) == CURLUE_OK && text != nullptr) out = text;
  C().free(text);
  return out;
}

// `url` without user name and password. libcurl writes the Basic credentials of a request into
// the address it reports after a redirect; that address ends up in messages and must not carry
// them.
std::string WithoutUserInfo(const std::string& url) {
  CURLU* u = C().url();
  if (u == nullptr) return url;
  std::string out = url;
  if (C().url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    C().url_set(u, CURLUPART_USER, nullptr, 0);
    C().url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    char* clean = nullptr;
    if (C().url_get(u, CURLUPART_URL, &clean, 0) == CURLUE_OK && clean != nullptr) out = clean;
    C().free(clean);
  }
  C().url_cleanup(u);
  return out;
}

template <typename T>
void Set(CURL* easy, CURLoption option, T value) {
  // Options set here are all supported by the libcurl the program builds against; a failure
  // would only mean an older library, and then the request fails or goes without the nicety.
  (void)C().easy_setopt(easy, option, value);
}

}  // namespace

Result<const CurlAPI*> Curl() {
  static const Result<const CurlAPI*> api = []() -> Result<const CurlAPI*> {
    auto api = CurlAPI::Get();
    if (api) (*api)->global_init(CURL_GLOBAL_DEFAULT);
    return api;
  }();
  return api;
}

Result<URLParts> ParseURL(const std::string& url) {
  if (auto api = Curl(); !api) return Fail(api.error());
  CURLU* u = C().url();
  if (u == nullptr) return Fail(Error::New("out of memory"));
  URLParts parts;
  CURLUcode rc = C().url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_NO_HOST) {
    // "http:///x" and the like: the scheme is still of interest to the caller.
    C().url_cleanup(u);
    std::size_t colon = url.find(':');
    parts.scheme = LowerASCII(url.substr(0, colon));
    return parts;
  }
  if (rc != CURLUE_OK) {
    C().url_cleanup(u);
    return Fail(Error::New(C().url_strerror(rc)));
  }
  parts.scheme = LowerASCII(GetPart(u, CURLUPART_SCHEME));
  parts.host = GetPart(u, CURLUPART_HOST);
  parts.port = GetPart(u, CURLUPART_PORT);
  parts.path = GetPart(u, CURLUPART_PATH, CURLU_URLDECODE);
  C().url_cleanup(u);
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  return parts;
}

bool IsWebAddress(const std::string& address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string::npos || address.compare(colon, 3, "://") != 0) return false;
  const std::size_t host = colon + 3;
  if (host >= address.size() || address[host] == '/' || address[host] == '\\') return false;
  auto parts = ParseURL(address);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

std::string DefaultUserAgent() {
  std::string_view version = WADWICK_VERSION;
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  return "Wadwick/" + std::string(version);
}

CurlClient::CurlClient(CurlOptions options) : options_(std::move(options)) {}

std::shared_ptr<HTTPClient> NewCurlClient(CurlOptions options) {
  return std::make_shared<CurlClient>(std::move(options));
}

std::shared_ptr<HTTPClient> DefaultHTTPClient() {
  static const std::shared_ptr<HTTPClient> client = NewCurlClient();
  return client;
}

Result<HTTPResponse> CurlClient::Do(const HTTPRequest& request) {
  const std::string method = request.method.empty() ? "GET" : request.method;
  auto fail = [&](const Error& cause) {
    return Fail(Errorf("{} {}: {}", method, base::Quote(request.url), cause));
  };

  auto parts = ParseURL(request.url);
  if (!parts) return fail(parts.error());
  // Only the web: an address typed by the user or sent by a server must never read a local file
  // or reach another protocol.
  if (parts->scheme != "http" && parts->scheme != "https") {
    return fail(Error::New("unsupported protocol scheme " + base::Quote(parts->scheme)));
  }
  if (request.context.Done()) return fail(request.context.Err());

  auto t = std::make_unique<Transfer>(request.context);
  if (!t->ok()) return fail(Error::New("curl: cannot create a transfer"));
  CURL* easy = t->easy();

  Set(easy, CURLOPT_ERRORBUFFER, t->errbuf());
  Set(easy, CURLOPT_NOSIGNAL, 1L);
  Set(easy, CURLOPT_URL, request.url.c_str());
  Set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  Set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Set(easy, CURLOPT_FOLLOWLOCATION, 1L);
  Set(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Credentials go only to the host they were given for; libcurl drops Basic credentials and a
  // caller's Authorization header when a redirect leaves that host, as long as this stays off.
  Set(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  Set(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  Set(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) {
    Set(easy, CURLOPT_CAINFO, options_.ca_file.c_str());
  } else {
#ifdef _WIN32
    // The Windows certificate store is the system's trust store there.
    Set(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }
  Set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  Set(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  Set(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  std::string user_agent = options_.user_agent.empty() ? DefaultUserAgent() : options_.user_agent;
  Set(easy, CURLOPT_USERAGENT, user_agent.c_str());

  // gzip is asked for and decoded unless the caller negotiates encodings itself, in which case
  // the body comes as the server sent it.
  const bool caller_encoding = !request.Header("Accept-Encoding").empty();
  if (!caller_encoding) Set(easy, CURLOPT_ACCEPT_ENCODING, "gzip");

  for (std::size_t i = 0; i < request.headers.size(); ++i) {
    const auto& [name, value] = request.headers[i];
    // A later entry of the same name replaces this one.
    bool replaced = false;
    for (std::size_t j = i + 1; j < request.headers.size() && !replaced; ++j) {
      replaced = EqualASCIIFold(request.headers[j].first, name);
    }
    if (replaced) continue;
    // "Name;" is libcurl's way of sending a header with an empty value.
    t->AddHeader(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise hold a large body back for a "100 Continue" and label every body
  // as a form; neither is asked for.
  t->AddHeader("Expect:");
  const bool has_body = request.body || request.body_stream;
  if (has_body && request.Header("Content-Type").empty()) t->AddHeader("Content-Type:");
  Set(easy, CURLOPT_HTTPHEADER, t->header_list());

  if (request.body) {
    t->body() = *request.body;
    if (method == "POST") {
      Set(easy, CURLOPT_POST, 1L);
    } else {
      Set(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    Set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body().size()));
    Set(easy, CURLOPT_POSTFIELDS, t->body().data());
  } else if (request.body_stream) {
    // Of unknown length, so sent in chunks.
    t->SetStream(request.body_stream);
    Set(easy, CURLOPT_READFUNCTION, &Transfer::OnRead);
    Set(easy, CURLOPT_READDATA, t.get());
    if (method == "POST") {
      Set(easy, CURLOPT_POST, 1L);
      Set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    } else {
      Set(easy, CURLOPT_UPLOAD, 1L);
      Set(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  } else if (method == "GET") {
    Set(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    Set(easy, CURLOPT_NOBODY, 1L);
  } else {
    Set(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (request.basic_auth) {
    Set(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    Set(easy, CURLOPT_USERNAME, request.basic_auth->username.c_str());
    Set(easy, CURLOPT_PASSWORD, request.basic_auth->password.c_str());
  }

  auto timeout = request.timeout.count() > 0 ? request.timeout : options_.timeout;
  if (timeout.count() > 0) Set(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));

  Set(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  Set(easy, CURLOPT_HEADERDATA, t.get());
  Set(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
  Set(easy, CURLOPT_WRITEDATA, t.get());
  Set(easy, CURLOPT_NOPROGRESS, 0L);
  Set(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  Set(easy, CURLOPT_XFERINFODATA, t.get());

  if (Error err = t->Start()) return fail(err);
  while (!t->headers_final() && !t->done()) t->Pump();
  if (!t->headers_final() && t->error()) return fail(t->error());
  if (t->status_code() == 0) {
    return fail(t->error() ? t->error() : Error::New("no response from the server"));
  }

  HTTPResponse response;
  response.status_code = t->status_code();
  std::string reason = t->reason();
  if (reason.empty()) reason = std::string(StatusText(response.status_code));
  response.status = std::to_string(response.status_code);
  if (!reason.empty()) response.status += " " + reason;
  response.headers = std::move(t->headers());
  if (!caller_encoding) {
    // The body is decoded already, so its encoding and encoded length no longer describe it.
    std::string encoding = response.Header("Content-Encoding");
    if (!encoding.empty() && !EqualASCIIFold(encoding, "identity")) {
      std::erase_if(response.headers, [](const auto& h) {
        return EqualASCIIFold(h.first, "Content-Encoding") ||
               EqualASCIIFold(h.first, "Content-Length");
      });
    }
  }
  char* effective = nullptr;
  if (C().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr) {
    response.url = effective;
    if (request.basic_auth && response.url != request.url) {
      response.url = WithoutUserInfo(response.url);
    }
  } else {
    response.url = request.url;
  }
  response.body = std::make_unique<CurlBody>(std::move(t));
  return response;
}

}  // namespace wadwick::sys
