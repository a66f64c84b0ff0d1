#include "doomwiki/client.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <functional>

#include "base/unicode.h"
#include "codec/json.h"
#include "sys/curl_client.h"

namespace wadwick::doomwiki {

namespace {

const RE2& WadOpenRe() {
  static const RE2 re(R"((?i)\{\{\s*wad\b)");
  return re;
}

const RE2& DwforumsRe() {
  static const RE2 re(R"((?i)\{\{\s*dwforums\s*\|\s*(\d+)\s*\}\})");
  return re;
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool KeptInSegment(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string TrimmedSite(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

Client::Client(std::shared_ptr<sys::HTTPClient> http, Options options)
    : http_(std::move(http)), options_(std::move(options)) {
  options_.site_url = TrimmedSite(options_.site_url);
  options_.forum_url = TrimmedSite(options_.forum_url);
  api_url_ = options_.site_url + "/w/api.php";
}

std::shared_ptr<Client> New(std::shared_ptr<sys::HTTPClient> http) {
  return std::make_shared<Client>(std::move(http));
}

std::string Client::UserAgent() const { return "wadwick (+" + options_.site_url + ")"; }

base::Result<std::optional<Suggestion>> Client::Lookup(const base::Context& ctx,
                                                       const std::string& query) const {
  auto title = Search(ctx, query);
  if (!title) return base::Fail(title.error());
  if (!*title) return std::optional<Suggestion>();
  auto text = Wikitext(ctx, **title);
  if (!text) return base::Fail(text.error());
  auto body = WadInfobox(*text);
  if (!body) return std::optional<Suggestion>();

  Suggestion s;
  s.query = query;
  s.page_title = **title;
  s.page_url = PageURL(**title);
  if (auto value = InfoboxParam(InfoboxParams(*body), "link")) {
    if (auto link = ResolveLink(*value)) {
      s.link_url = std::move(link->first);
      s.link_label = std::move(link->second);
    }
  }
  return std::optional<Suggestion>(std::move(s));
}

base::Result<std::optional<std::string>> Client::Search(const base::Context& ctx,
                                                        const std::string& query) const {
  auto body = Get(ctx, {{"action", "query"},
                        {"list", "search"},
                        {"srsearch", query},
                        {"srlimit", "10"},
                        {"format", "json"}});
  if (!body) return base::Fail(body.error());
  auto root = codec::JsonReader::Of(*body);
  if (!root) return base::Fail(root.error());
  std::vector<std::string> titles;
  if (const nlohmann::json* q = root->Find("query")) {
    auto qr = codec::JsonReader::Of(*q, "query");
    if (!qr) return base::Fail(qr.error());
    auto walked = qr->ForEachElement(
        "search", [&](const nlohmann::json& item, const std::string& path) -> base::Status {
          auto r = codec::JsonReader::Of(item, path);
          if (!r) return base::Fail(r.error());
          std::string title;
          if (auto st = r->Read("title", title); !st) return st;
          titles.push_back(std::move(title));
          return {};
        });
    if (!walked) return base::Fail(walked.error());
  }
  if (titles.empty()) return std::optional<std::string>();
  for (const auto& t : titles) {
    if (base::EqualFold(t, query)) return std::optional<std::string>(t);
  }
  return std::optional<std::string>(titles.front());
}

base::Result<std::string> Client::Wikitext(const base::Context& ctx,
                                           const std::string& title) const {
  auto body = Get(ctx, {{"action", "parse"},
                        {"page", title},
                        {"prop", "wikitext"},
                        {"section", "0"},
                        {"format", "json"}});
  if (!body) return base::Fail(body.error());
  auto root = codec::JsonReader::Of(*body);
  if (!root) return base::Fail(root.error());
  std::string text;
  if (const nlohmann::json* parse = root->Find("parse")) {
    auto pr = codec::JsonReader::Of(*parse, "parse");
    if (!pr) return base::Fail(pr.error());
    if (const nlohmann::json* wt = pr->Find("wikitext")) {
      auto wr = codec::JsonReader::Of(*wt, "parse.wikitext");
      if (!wr) return base::Fail(wr.error());
      if (auto st = wr->Read("*", text); !st) return base::Fail(st.error());
    }
  }
  return text;
}

base::Result<nlohmann::json> Client::Get(const base::Context& ctx,
                                         const std::map<std::string, std::string>& keys) const {
  sys::HTTPRequest req;
  req.url = api_url_ + "?" + sys::EncodeQuery(keys);
  req.SetHeader("User-Agent", UserAgent());
  std::function<void()> cancel = [] {};
  req.context = ctx;
  if (options_.timeout.count() > 0) {
    auto [limited, stop] = base::WithTimeout(ctx, options_.timeout);
    req.context = limited;
    cancel = stop;
  }
  auto resp = http_->Do(req);
  if (!resp) {
    cancel();
    return base::Fail(resp.error());
  }
  if (resp->status_code < 200 || resp->status_code > 299) {
    cancel();
    return base::Fail(base::Error::New(fmt::format("doomwiki: {}", resp->status)));
  }
  auto body = base::ReadAll(*resp->body);
  cancel();
  if (!body) return base::Fail(body.error());
  return codec::ParseJson(*body);
}

std::string Client::PageURL(std::string_view title) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = options_.site_url + "/wiki/";
  for (char ch : title) {
    auto c = static_cast<unsigned char>(ch == ' ' ? '_' : ch);
    if (KeptInSegment(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> Client::ResolveLink(
    std::string_view value) const {
  std::string v = base::TrimSpace(value);
  if (v.empty()) return std::nullopt;
  std::string number;
  if (RE2::PartialMatch(v, DwforumsRe(), &number)) {
    return std::make_pair(options_.forum_url + "/vb/thread/" + number,
                          std::string("Doomworld forums thread"));
  }
  if (!HasPrefix(v, "http://") && !HasPrefix(v, "https://")) return std::nullopt;
  std::string address = v.substr(0, v.find_first_of(" \t\r\n\f\v"));
  // Only an address the window will open is offered: the same rule decides both.
  if (!sys::IsWebAddress(address)) return std::nullopt;
  auto parts = sys::ParseURL(address);
  if (!parts) return std::nullopt;
  return std::make_pair(address, parts->host);
}

std::optional<std::string> WadInfobox(std::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  if (!WadOpenRe().Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1)) return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(match.data() - text.data());
  int depth = 0;
  for (std::size_t i = start; i + 1 < text.size();) {
    if (text[i] == '{' && text[i + 1] == '{') {
      ++depth;
      i += 2;
    } else if (text[i] == '}' && text[i + 1] == '}') {
      if (depth == 1) return std::string(text.substr(start + 2, i - start - 2));
      --depth;
      i += 2;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

std::vector<std::string> InfoboxParams(std::string_view body) {
  std::vector<std::string> pieces;
  std::string current;
  int level = 0;
  for (std::size_t i = 0; i < body.size();) {
    if (i + 1 < body.size()) {
      std::string_view two = body.substr(i, 2);
      if (two == "{{" || two == "[[") {
        ++level;
        current += two;
        i += 2;
        continue;
      }
      if (two == "}}" || two == "]]") {
        if (level > 0) --level;
        current += two;
        i += 2;
        continue;
      }
    }
    if (body[i] == '|' && level == 0) {
      pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(body[i]);
    }
    ++i;
  }
  pieces.push_back(std::move(current));
  pieces.erase(pieces.begin());
  return pieces;
}

std::optional<std::string> InfoboxParam(const std::vector<std::string>& params,
                                        std::string_view name) {
  for (const auto& p : params) {
    auto eq = p.find('=');
    if (eq == std::string::npos) continue;
    if (base::EqualFold(base::TrimSpace(std::string_view(p).substr(0, eq)), name)) {
      return base::TrimSpace(std::string_view(p).substr(eq + 1));
    }
  }
  return std::nullopt;
}

}  // namespace wadwick::doomwiki
