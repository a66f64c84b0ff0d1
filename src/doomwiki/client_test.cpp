#include "doomwiki/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "base/context.h"
#include "sys/curl_client.h"
#include "testsupport/httpserver.h"

namespace wadwick::doomwiki {
namespace {

// A stand-in wiki: search results and the first section of each page.
struct FakeWiki {
  std::vector<std::string> results;
  std::map<std::string, std::string> pages;  // title -> wikitext
  int status = 200;
  std::string raw_body;  // answers every request when not empty
  std::chrono::milliseconds delay{0};

  std::mutex mu;
  std::vector<std::map<std::string, std::string>> requests;
  std::vector<std::string> agents;

  void Serve(testsupport::LoopbackServer& srv) {
    srv.server().Get("/w/api.php", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu);
        std::map<std::string, std::string> q(req.params.begin(), req.params.end());
        requests.push_back(q);
        agents.push_back(req.get_header_value("User-Agent"));
      }
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      res.status = status;
      if (!raw_body.empty()) {
        res.set_content(raw_body, "text/html");
        return;
      }
      nlohmann::json out;
      if (req.get_param_value("action") == "query") {
        out["query"]["search"] = nlohmann::json::array();
        for (const auto& t : results) out["query"]["search"].push_back({{"title", t}, {"ns", 0}});
      } else {
        auto it = pages.find(req.get_param_value("page"));
        if (it == pages.end()) {
          out["error"] = {{"code", "missingtitle"}};
        } else {
          out["parse"] = {{"title", it->first}, {"wikitext", {{"*", it->second}}}};
        }
      }
      res.set_content(out.dump(), "application/json");
    });
    srv.Start();
  }
};

const char kSunlustPage[] =
    "{{Wad infobox\n"
    "| title = Sunlust {{nowrap|(2015)}}\n"
    "| image = [[File:Sunlust.png|200px|Sunlust title]]\n"
    "| author = [[Ribbiks]] and [[dannebubinga|Danne]]\n"
    "| LINK = {{dwforums|12345}}\n"
    "}}\n"
    "'''Sunlust''' is a megawad. {{wad|other}}";

class ClientTest : public ::testing::Test {
 protected:
  Client MakeClient(std::chrono::milliseconds timeout = std::chrono::milliseconds(8000)) {
    Options o;
    o.site_url = srv_.URL("");
    o.forum_url = "https://forum.example";
    o.timeout = timeout;
    return Client(sys::NewCurlClient(), o);
  }
  testsupport::LoopbackServer srv_;
  FakeWiki wiki_;
};

TEST_F(ClientTest, SearchHitWithInfoboxLink) {
  wiki_.results = {"Sunder", "Sunlust"};
  wiki_.pages["Sunlust"] = kSunlustPage;
  wiki_.Serve(srv_);
  Client client = MakeClient();
  auto got = client.Lookup(base::Background(), "sunlust");
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got,
            (Suggestion{"sunlust", "Sunlust", srv_.URL("/wiki/Sunlust"),
                        "https://forum.example/vb/thread/12345", "Doomworld forums thread"}));

  ASSERT_EQ(wiki_.requests.size(), 2u);
  EXPECT_EQ(wiki_.requests[0], (std::map<std::string, std::string>{{"action", "query"},
                                                                   {"format", "json"},
                                                                   {"list", "search"},
                                                                   {"srlimit", "10"},
                                                                   {"srsearch", "sunlust"}}));
  EXPECT_EQ(wiki_.requests[1], (std::map<std::string, std::string>{{"action", "parse"},
                                                                   {"format", "json"},
                                                                   {"page", "Sunlust"},
                                                                   {"prop", "wikitext"},
                                                                   {"section", "0"}}));
  EXPECT_EQ(wiki_.agents[0], "wadwick (+" + srv_.URL("") + ")");
  EXPECT_EQ(wiki_.agents[1], wiki_.agents[0]);
}

TEST_F(ClientTest, PageChoiceAndLinks) {
  wiki_.results = {"Sunder", "Scythe"};
  wiki_.pages["Sunder"] = "{{wad infobox|link = https://example.com/sunder.zip the download}}";
  wiki_.pages["Bracketed"] = "{{Wad|link=[https://example.com a page]}}";
  wiki_.pages["Scheme"] = "{{Wad|link=https://}}";
  wiki_.pages["Plain"] = "Just prose, {{Infobox person|name=x}} and no WAD box.";
  wiki_.Serve(srv_);
  Client client = MakeClient();

  auto sunder = client.Lookup(base::Background(), "sunlust");  // no title equals: the first
  ASSERT_TRUE(sunder && *sunder);
  EXPECT_EQ((*sunder)->page_title, "Sunder");
  EXPECT_EQ((*sunder)->link_url, "https://example.com/sunder.zip");
  EXPECT_EQ((*sunder)->link_label, "example.com");

  for (std::string title : {"Bracketed", "Scheme"}) {
    wiki_.results = {title};
    auto got = client.Lookup(base::Background(), title);
    ASSERT_TRUE(got && *got) << title;
    EXPECT_EQ((*got)->page_title, title);
    EXPECT_EQ((*got)->link_url, "") << title;
    EXPECT_EQ((*got)->link_label, "") << title;
  }

  wiki_.results = {"Plain"};
  auto plain = client.Lookup(base::Background(), "plain");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);

  wiki_.results = {};
  const std::size_t before = wiki_.requests.size();
  auto none = client.Lookup(base::Background(), "nothing at all");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(wiki_.requests.size(), before + 1);  // no page is read
}

TEST_F(ClientTest, Failures) {
  wiki_.status = 503;
  wiki_.raw_body = "down for maintenance";
  wiki_.Serve(srv_);
  Client client = MakeClient();
  auto down = client.Lookup(base::Background(), "sunlust");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Message(), "doomwiki: 503 Service Unavailable");

  wiki_.status = 200;
  auto garbage = client.Lookup(base::Background(), "sunlust");
  ASSERT_FALSE(garbage);
  EXPECT_NE(garbage.error().Message().find("parse"), std::string::npos)
      << garbage.error().Message();

  wiki_.raw_body.clear();
  wiki_.delay = std::chrono::milliseconds(800);
  auto slow = MakeClient(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  auto late = slow.Lookup(base::Background(), "sunlust");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(base::ErrDeadlineExceeded())) << late.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
}

TEST(WikitextTest, InfoboxScanner) {
  struct Row {
    std::string text;
    std::optional<std::string> body;
  } rows[] = {
      {"intro {{ Wad infobox|a={{x|{{y}}}}|b=[[L|l]]}} tail}}",
       " Wad infobox|a={{x|{{y}}}}|b=[[L|l]]"},
      {"{{WAD|x}}", "WAD|x"},
      {"{{wadinfo|x}}", std::nullopt},  // "wad" must end at a word boundary
      {"{{Wad infobox|never closed {{x}}", std::nullopt},
      {"{{other}} no box", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(WadInfobox(r.text), r.body) << r.text;

  auto params = InfoboxParams("Wad infobox|a = {{x|y}} |b=[[L|l]]||link= v ");
  EXPECT_EQ(params, (std::vector<std::string>{"a = {{x|y}} ", "b=[[L|l]]", "", "link= v "}));
  EXPECT_EQ(InfoboxParam(params, "LINK"), "v");
  EXPECT_EQ(InfoboxParam(params, "a"), "{{x|y}}");
  EXPECT_EQ(InfoboxParam(params, "c"), std::nullopt);
  EXPECT_EQ(InfoboxParams("name only"), std::vector<std::string>{});
  // Closers never take the level below zero, so a stray one does not hide the next "|".
  EXPECT_EQ(InfoboxParams("t]]|a|b"), (std::vector<std::string>{"a", "b"}));
}

TEST(WikitextTest, PageURLsAndLinks) {
  Options o;
  o.site_url = "https://wiki.example/";
  o.forum_url = "https://forum.example";
  Client c(nullptr, o);
  EXPECT_EQ(c.api_url(), "https://wiki.example/w/api.php");
  EXPECT_EQ(c.PageURL("Ancient Aliens"), "https://wiki.example/wiki/Ancient_Aliens");
  EXPECT_EQ(c.PageURL("What? A/B"), "https://wiki.example/wiki/What%3F_A%2FB");
  EXPECT_EQ(c.PageURL("$&+:=@~-._#%ü"), "https://wiki.example/wiki/$&+:=@~-._%23%25%C3%BC");

  using Link = std::optional<std::pair<std::string, std::string>>;
  struct Row {
    std::string value;
    Link want;
  } rows[] = {
      {" {{ DWForums | 777 }} ",
       Link({"https://forum.example/vb/thread/777", "Doomworld forums thread"})},
      {"http://host.example:8080/x y", Link({"http://host.example:8080/x", "host.example"})},
      {"", std::nullopt},
      {"[[Sunlust]]", std::nullopt},
      {"see the forum", std::nullopt},
      {"ftp://host.example/x", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"HTTPS://host.example", std::nullopt},
      {"https:///host.example/x", std::nullopt},  // no link the window would refuse to open
  };
  for (const auto& r : rows) EXPECT_EQ(c.ResolveLink(r.value), r.want) << r.value;
}

}  // namespace
}  // namespace wadwick::doomwiki
