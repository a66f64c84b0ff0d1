#include "sys/http.h"

#include <gtest/gtest.h>

namespace wadwick::sys {
namespace {

TEST(EscapeTest, QueryAndPathForms) {
  struct Case {
    std::string in, query, path;
  } cases[] = {
      {"plain-Text_1.2~", "plain-Text_1.2~", "plain-Text_1.2~"},
      {"doom 2", "doom+2", "doom%202"},
      {"a&b=c+d", "a%26b%3Dc%2Bd", "a%26b%3Dc%2Bd"},
      {"levels/doom2/x.zip", "levels%2Fdoom2%2Fx.zip", "levels%2Fdoom2%2Fx.zip"},
      {"?#@:%\\", "%3F%23%40%3A%25%5C", "%3F%23%40%3A%25%5C"},
      {"é", "%C3%A9", "%C3%A9"},
      {std::string("nul\0", 4), "nul%00", "nul%00"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(PercentDecoded(c.path), c.in) << c.path;
  }
  // An escape without two hexadecimal digits stays as it stands.
  const std::pair<std::string, std::string> decoded[] = {
      {"%41%4a%4B", "AJK"}, {"a+b", "a+b"},     {"100%", "100%"},
      {"%4", "%4"},         {"%zz%2", "%zz%2"}, {"%%41", "%A"},
  };
  for (const auto& [in, want] : decoded) EXPECT_EQ(PercentDecoded(in), want) << in;
}

TEST(EscapeTest, EncodeQuerySortsKeys) {
  EXPECT_EQ(
      EncodeQuery({{"type", "title"}, {"query", "a b&c"}, {"out", "json"}, {"action", "search"}}),
      "action=search&out=json&query=a+b%26c&type=title");
  EXPECT_EQ(EncodeQuery({{"k y", ""}}), "k+y=");
  EXPECT_EQ(EncodeQuery({}), "");
}

}  // namespace
}  // namespace wadwick::sys
