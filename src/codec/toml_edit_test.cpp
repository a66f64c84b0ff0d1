#include <gtest/gtest.h>

#include "codec/toml.h"

namespace wadwick::codec {
namespace {

const std::vector<std::string> kTop;
const std::vector<std::string> kLaunch = {"launch"};

TEST(SetTomlKeyTest, ChangesOnlyTheKeysLine) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> table;
    std::optional<std::string> value;  // none: remove
    std::string want;
  } cases[] = {
      {"replaced in place, comment kept", "a = 1\nwarp = '3'   # note\n[t]\nx = 1\n", kTop, "7",
       "a = 1\nwarp = '7'   # note\n[t]\nx = 1\n"},
      {"added after the last top-level line, before comments and tables",
       "# top\nname = 'd'\nfiles = [\n  'a.wad',\n]\n\n# my notes\n[launch]\nengine = 'e'\n", kTop,
       "1",
       "# top\nname = 'd'\nfiles = [\n  'a.wad',\n]\nwarp = '1'\n\n# my notes\n[launch]\nengine = "
       "'e'\n"},
      {"added to its table, not the next one",
       "[launch]\nengine = 'e'\n\n[gameplay]\njump = true\n", kLaunch, "b.wad",
       "[launch]\nengine = 'e'\nstatusbar = 'b.wad'\n\n[gameplay]\njump = true\n"},
      {"added under a header with no lines", "[launch]\n# c\n[x]\n", kLaunch, "b",
       "[launch]\nstatusbar = 'b'\n# c\n[x]\n"},
      {"missing table added at the end", "a = 1", kLaunch, "b",
       "a = 1\n\n[launch]\nstatusbar = 'b'\n"},
      {"last line without line feed", "a = 1", kTop, "1", "a = 1\nwarp = '1'\n"},
      {"removed with its line", "a = 1\nwarp = '3'\nb = 2\n", kTop, std::nullopt, "a = 1\nb = 2\n"},
      {"removed, comment kept", "a = 1\n  warp = '3' # keep\n", kTop, std::nullopt,
       "a = 1\n# keep\n"},
      {"removing a missing key", "a = 1 # x\n", kTop, std::nullopt, "a = 1 # x\n"},
      {"CR LF lines", "a = 1\r\n[launch]\r\nengine = 'e'\r\n", kLaunch, "b",
       "a = 1\r\n[launch]\r\nengine = 'e'\r\nstatusbar = 'b'\r\n"},
      {"inline table, columns past multi-byte text",
       "launch = { engine = 'd\xc3\xa9\xe2\x82\xac', statusbar = 'x' }\n", kLaunch, "y",
       "launch = { engine = 'd\xc3\xa9\xe2\x82\xac', statusbar = 'y' }\n"},
      {"dotted key", "launch.statusbar = 'x'\n", kLaunch, "it's", "launch.statusbar = \"it's\"\n"},
      {"byte order mark", bom + "warp = '1'\n", kTop, "2", bom + "warp = '2'\n"},
  };
  for (const auto& c : cases) {
    std::optional<TomlValue> value;
    if (c.value) value = TomlValue::String(*c.value);
    auto got = SetTomlKey(c.text, c.table, c.table.empty() ? "warp" : "statusbar", value);
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(SetTomlKeyTest, RefusesWhatCannotChangeAlone) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> value;
    std::string want;  // part of the error
  } cases[] = {
      {"does not parse", "a = \n", "x", "line 1"},
      {"remove from an inline table", "launch = { engine = 'e', statusbar = 'x' }\n", std::nullopt,
       "toml: cannot remove statusbar of table [launch] in place: it shares its line"},
      {"add to an inline table", "launch = { engine = 'e' }\n", "x", "it is an inline table"},
      {"key holds tables", "[launch.statusbar]\nx = 1\n", "x", "it holds tables"},
      {"table is a value", "launch = 3\n", "x", "launch is not a table"},
      // The table exists only through dotted keys: an added line would land in the top level.
      {"misjudged layout", "launch.engine = 'e'\n", "x", "laid out unusually"},
  };
  for (const auto& c : cases) {
    std::optional<TomlValue> value;
    if (c.value) value = TomlValue::String(*c.value);
    auto got = SetTomlKey(c.text, kLaunch, "statusbar", value);
    ASSERT_FALSE(got) << c.what << " gave " << *got;
    EXPECT_NE(got.error().Message().find(c.want), std::string::npos)
        << c.what << ": " << got.error().Message();
  }
}

}  // namespace
}  // namespace wadwick::codec
