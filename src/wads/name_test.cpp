#include <gtest/gtest.h>

#include "wads/wads.h"

namespace wadwick::wads {
namespace {

TEST(CanonicalNameTest, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://example.org/wads/Eviternity.zip", "eviternity"},
      {"C:\\Games\\Doom\\SUNLUST.WAD", "sunlust"},
      {"/home/me/wads/Sunlust.Wad", "sunlust"},
      {"Going Down - Final.zip", "going-down"},
      {"foo.wad.zip", "foo-wad"},
      {"foo.txt", "foo-txt"},
      {"My_Map  v1.2", "my-map-v1-2"},
      {"  Scythe 2.pk3  ", "scythe-2"},
      {"dehacked.BEX", "dehacked"},
      {"ancient.7Z", "ancient"},
      {"wads/", "wads"},  // trailing slashes dropped first
      {"https://example.org/a/b/", "b"},
      {"- Final.wad", "final"},              // " - " at the very start is no cut
      {" - x", "x"},                         // trimmed first, so no leading blank is left
      {"a://b://c.wad", "c"},                // only the first scheme goes, then the last element
      {"://x.wad", "x"},                     // "://" at the start is no scheme
      {"Caf\xc3\xa9 Doom.wad", "caf-doom"},  // é is not a-z
      {"\xc3\x89\xc3\xa9\xc3\xa8.wad", ""},  // accented letters only
      {"\xd0\x94\xd1\x83\xd0\xbc.wad", ""},  // Cyrillic only
      {"\xe6\x97\xa5\xe6\x9c\xac 2", "2"},   // CJK then a digit
      {"\xe2\x84\xaa"
       "ELVIN",
       "kelvin"},  // KELVIN SIGN lower-cases to k
      {"A\xff"
       "B",
       "a-b"},  // an invalid byte counts as one character
      {"https://", ""},
      {"http://example.org/", "example-org"},
      {"", ""},
      {"   ", ""},
      {"///", ""},
      {".wad", ""},
      {"--x--", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalName(c.in), c.want) << c.in;

  // The longest file name gives a name short enough for the files named after it; a cut that
  // ends on a "-" drops it.
  const std::string at_limit(kMaxNameLength, 'a');
  EXPECT_EQ(CanonicalName(std::string(251, 'A') + ".wad"), at_limit);
  EXPECT_EQ(CanonicalName(at_limit + ".wad"), at_limit);
  EXPECT_EQ(CanonicalName(std::string(kMaxNameLength - 1, 'a') + "_b.wad"),
            std::string(kMaxNameLength - 1, 'a'));
}

TEST(CanonicalNameTest, RequireNameRefusesEmpty) {
  auto ok = RequireName("Eviternity.zip");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "eviternity");

  for (std::string in : {"https://", "\xc3\x89\xc3\xa9.wad", ""}) {
    auto r = RequireName(in);
    ASSERT_FALSE(r) << in;
    EXPECT_TRUE(r.error().Is(ErrEmptyName()));
  }
  EXPECT_EQ(RequireName("https://").error().Message(),
            "\"https://\" gives an empty WAD name: a name needs at least one letter a-z or digit");
}

}  // namespace
}  // namespace wadwick::wads
