#include "configdiff/configdiff.h"

#include <gtest/gtest.h>

namespace wadwick::configdiff {
namespace {

using Map = std::map<std::string, std::string>;

TEST(DiffTest, Table) {
  struct Case {
    std::string name;
    Map before, after;
    std::vector<Entry> want;
  } cases[] = {
      {"identical", {{"a", "1"}}, {{"a", "1"}}, {}},
      {"both empty", {}, {}, {}},
      {"empty to text is a change", {{"a", ""}}, {{"a", "x"}}, {{"a", "", "x", Kind::kChanged}}},
      {"mixed, sorted by key",
       {{"z", "1"}, {"b", "old"}, {"gone", "g"}},
       {{"z", "1"}, {"b", "new"}, {"Anew", "n"}},
       {{"Anew", "", "n", Kind::kAdded},
        {"b", "old", "new", Kind::kChanged},
        {"gone", "g", "", Kind::kRemoved}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Diff(c.before, c.after), c.want) << c.name;
}

TEST(FormatTest, Lines) {
  base::StringWriter out;
  ASSERT_TRUE(Format(out, {{"abc", "1", "2", Kind::kChanged},
                           {"longer_key", "", "on", Kind::kAdded},
                           {"del", "x", "", Kind::kRemoved},
                           {"odd", "a", "b", static_cast<Kind>(7)}}));
  EXPECT_EQ(out.Contents(),
            "  abc         1 \xe2\x86\x92 2\n"
            "  + longer_key  on\n"
            "  - del         x\n");

  // The width counts bytes and the padding characters: the widest key is the two-byte "é",
  // so both one-character keys are padded to two characters.
  base::StringWriter wide;
  ASSERT_TRUE(Format(wide, {{"\xc3\xa9", "", "1", Kind::kAdded}, {"a", "", "2", Kind::kAdded}}));
  EXPECT_EQ(wide.Contents(), "  + \xc3\xa9   1\n  + a   2\n");

  base::StringWriter none;
  ASSERT_TRUE(Format(none, {}));
  EXPECT_EQ(none.Contents(), "");
}

class FailingWriter : public base::Writer {
 public:
  base::Status Write(std::string_view data) override {
    if (++calls == 2) return base::Fail(base::Error::New("disk full"));
    text += data;
    return {};
  }
  int calls = 0;
  std::string text;
};

TEST(FormatTest, StopsAtWriteFailure) {
  FailingWriter w;
  auto st = Format(
      w,
      {{"a", "", "1", Kind::kAdded}, {"b", "", "2", Kind::kAdded}, {"c", "", "3", Kind::kAdded}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "disk full");
  EXPECT_EQ(w.calls, 2);
  EXPECT_EQ(w.text, "  + a  1\n");
}

TEST(KindTest, Text) {
  EXPECT_EQ(String(Kind::kChanged), "changed");
  EXPECT_EQ(String(Kind::kAdded), "added");
  EXPECT_EQ(String(Kind::kRemoved), "removed");
  EXPECT_EQ(String(static_cast<Kind>(3)), "?");
}

}  // namespace
}  // namespace wadwick::configdiff
