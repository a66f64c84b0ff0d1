#include "codec/json.h"

#include <gtest/gtest.h>

namespace wadwick::codec {
namespace {

TEST(JsonEncodeTest, Layout) {
  nlohmann::ordered_json j;
  j["zeta"] = 1;  // declaration order, not sorted
  j["alpha"] = nlohmann::ordered_json::object();
  j["list"] = nlohmann::ordered_json::array();
  j["none"] = nullptr;
  j["nested"]["a<b"] = "x";
  EXPECT_EQ(EncodeJson(j, 2),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": {},\n"
            "  \"list\": [],\n"
            "  \"none\": null,\n"
            "  \"nested\": {\n"
            "    \"a\\u003cb\": \"x\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(EncodeJson(j),
            R"({"zeta":1,"alpha":{},"list":[],"none":null,"nested":{"a\u003cb":"x"}})");
}

TEST(JsonEncodeTest, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a&b", R"("a\u0026b")"},
      {"<script>", R"("\u003cscript\u003e")"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"\xe2\x80\xa7\xe2\x86\x92", "\"\xe2\x80\xa7\xe2\x86\x92\""},  // neighbours stay as they are
      {"q\"\\\n\t\x01", R"("q\"\\\n\t\u0001")"},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeJson(nlohmann::ordered_json(c.in)), c.want) << c.in;
    auto back = ParseJson(EncodeJson(nlohmann::ordered_json(c.in)));
    ASSERT_TRUE(back);
    if (c.in != "bad\xff") {
      EXPECT_EQ(back->get<std::string>(), c.in);
    }
  }
}

TEST(JsonParseTest, InvalidUTF8IsReplacedAndSyntaxErrorsReported) {
  auto v = ParseJson("{\"name\": \"a\xff\"}");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ((*v)["name"], "a\xef\xbf\xbd");

  for (std::string bad : {"", "{", "{} x", "{\"a\": }"}) {
    auto r = ParseJson(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().Message().find("parse error"), std::string::npos) << r.error().Message();
    EXPECT_NE(r.error().Message().rfind("[json.exception", 0), 0u);
  }
}

TEST(JsonReaderTest, KeysNullsAndTypes) {
  auto doc = ParseJson(R"({
    "Name": "folded", "name": "exact",
    "VERSION": 3,
    "list": null, "map": null, "text": null,
    "strs": ["a", null, "b"],
    "recs": [{"v": 1}, {"V": 2}],
    "big": 4294967296,
    "neg": -1,
    "f": 1.5,
    "obj": {"k": "v"}
  })");
  ASSERT_TRUE(doc);
  auto r = JsonReader::Of(*doc);
  ASSERT_TRUE(r);

  std::string name, text = "kept";
  int version = 0;
  std::vector<std::string> list = {"kept"}, strs;
  std::map<std::string, std::string> map = {{"k", "kept"}}, obj;
  ASSERT_TRUE(r->Read("name", name));
  ASSERT_TRUE(r->Read("version", version));  // only a differently cased key exists
  ASSERT_TRUE(r->Read("list", list));
  ASSERT_TRUE(r->Read("map", map));
  ASSERT_TRUE(r->Read("text", text));
  ASSERT_TRUE(r->Read("strs", strs));
  ASSERT_TRUE(r->Read("obj", obj));
  EXPECT_EQ(name, "exact");  // the exact key wins over a folded one
  EXPECT_EQ(version, 3);
  EXPECT_EQ(list, std::vector<std::string>{"kept"});  // null leaves the field alone
  EXPECT_EQ(map.at("k"), "kept");
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(strs, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(obj.at("k"), "v");

  std::vector<int> recs;
  auto present = r->ForEachElement("recs", [&](const nlohmann::json& item, const std::string& p) {
    auto rec = JsonReader::Of(item, p);
    if (!rec) return base::Status(base::Fail(rec.error()));
    int v = 0;
    auto st = rec->Read("v", v);
    recs.push_back(v);
    return st;
  });
  ASSERT_TRUE(present);
  EXPECT_TRUE(*present);
  EXPECT_EQ(recs, (std::vector<int>{1, 2}));
  auto absent = r->ForEachElement(
      "list", [](const nlohmann::json&, const std::string&) { return base::Status(); });
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  struct Bad {
    std::function<base::Status()> read;
    std::string want;
  } bad[] = {
      {[&] { return r->Read("version", name); }, "version: expected string, got number"},
      {[&] { return r->Read("big", version); }, "big: integer 4294967296 out of range"},
      {[&] {
         std::int64_t i;
         return r->Read("f", i);
       },
       "f: expected integer, got number"},
      {[&] { return r->Read("name", strs); }, "name: expected array, got string"},
      {[&] { return r->Read("strs", obj); }, "strs: expected object, got array"},
      {[&] {
         return JsonReader::Of((*doc)["recs"], "recs").has_value()
                    ? base::Status()
                    : base::Fail(JsonReader::Of((*doc)["recs"], "recs").error());
       },
       "recs: expected object, got array"},
  };
  for (const auto& b : bad) {
    auto st = b.read();
    ASSERT_FALSE(st) << b.want;
    EXPECT_EQ(st.error().Message(), b.want);
  }
  std::int64_t neg = 0;
  ASSERT_TRUE(r->Read("neg", neg));
  EXPECT_EQ(neg, -1);
}

TEST(JsonReaderTest, NullDocumentReadsAsEmptyObject) {
  auto r = JsonReader::Of(nlohmann::json());
  ASSERT_TRUE(r);
  std::string s = "kept";
  ASSERT_TRUE(r->Read("anything", s));
  EXPECT_EQ(s, "kept");
}

}  // namespace
}  // namespace wadwick::codec
