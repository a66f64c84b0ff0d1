#include "shared/version/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace wadwick::shared::version {
namespace {

TEST(CompareTest, Table) {
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"1.2", "1.2.0", -1},  // a missing part is the empty text, before "0"
      {"1.10", "1.9", 1},
      {"0.28.1", "0.28.1", 0},
      {"v1.2", "1.3", 1},  // "v1" is no number and sorts after "1"
      {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0-", "1.0", 0},  // a bare "-" is no pre-release
      {"1.0.0-rc1", "1.0.0", -1},
      {"1.0.0", "1.0.0-rc1", 1},
      {"01.2", "1.2", 0},  // equal as numbers
      {"+1", "1", 0},
      {"-1", "0", -1},
      {"1.+-2", "1.0", -1},  // "+-2" is no number: byte order
      {"9223372036854775807", "9223372036854775806", 1},
      {"9223372036854775808", "9223372036854775807", 1},  // beyond 64 bits: byte order
      {"10000000000000000000", "9", -1},
      {"1.0.0-beta.11", "1.0.0-beta.2", 1},
      {"1.0.0-rc.1", "1.0.0-rc.1.x", -1},
      {"1.0.0-a-b", "1.0.0-a", 1},  // split at the first "-" only
      {"4.12.2", "4.11.3", 1},
      {"", "0", -1},
      {"", "", 0},
      {"2", "10", -1},
      {"10", "1a", -1},
      {"1a", "2", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(Compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(SortTest, OrdersVersionsStably) {
  std::vector<std::string> v = {"1.10", "1.2", "1.0.0-rc.1", "1.0.0", "v2", "1.9", "0.9"};
  SortAscending(v);
  EXPECT_EQ(v,
            (std::vector<std::string>{"0.9", "1.0.0-rc.1", "1.0.0", "1.2", "1.9", "1.10", "v2"}));
  SortDescending(v);
  EXPECT_EQ(v.front(), "v2");
  EXPECT_EQ(v.back(), "0.9");

  // Equal versions keep their order.
  std::vector<std::pair<std::string, int>> tagged = {
      {"1.0", 0}, {"01.0", 1}, {"0.5", 2}, {"1.00", 3}};
  Sort(tagged, [](const auto& x, const auto& y) { return Compare(x.first, y.first) < 0; });
  EXPECT_EQ(tagged[0].second, 2);
  EXPECT_EQ(tagged[1].second, 0);
  EXPECT_EQ(tagged[2].second, 1);
  EXPECT_EQ(tagged[3].second, 3);
}

// The intransitive triple and comparators that answer at random must still give back exactly
// the same items (the sanitizers catch any access outside the vector).
TEST(SortTest, SafeForAnyComparator) {
  std::vector<std::string> triple = {"1a", "10", "2", "1a", "2", "10"};
  auto sorted = triple;
  SortAscending(sorted);
  auto a = sorted, b = triple;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);

  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 3, 17, 100}) {
    std::vector<int> items(n);
    for (int i = 0; i < n; ++i) items[i] = i;
    Sort(items, [&](int, int) { return rng() % 2 == 0; });
    std::sort(items.begin(), items.end());
    for (int i = 0; i < n; ++i) EXPECT_EQ(items[i], i);
  }
}

TEST(CompareReleaseTest, NumbersOnly) {
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"v1.5.0-20240601-abc", "1.5.0", 0},  // a build of a release is that release
      {"v0.1.0-dev", "0.1.0", 0},
      {"1.5.0+build.7", "v1.5.0", 0},
      {"V2.0.0", "2.0.0", 0},
      {"1.5", "1.5.0", 0},  // a missing number is 0
      {"1.4.9-zzz", "1.5.0", -1},
      {"1.10.0", "1.9.0", 1},
      {"v1.5.0-20240601-abc", "1.5.1", -1},
      {"2.0.0", "v1.99.99-x", 1},
      // Not of that form: the general order.
      {"1.5.0.1", "1.5.0", 1},
      {"nightly", "1.0.0", 1},
      {"", "0.0.1", -1},
      {"99999999999999999999.0.0", "1.0.0", 1},
      // A text not of that form meets a release through the same keys: "+1.5.0-rc2" is a
      // pre-release of 1.5.0, so it comes before 1.5.0 and before everything equal to it.
      {"+1.5.0-rc2", "1.5.0", -1},
      {"+1.5.0-rc2", "1.5.0-rc1", -1},
      {"+1.5.0-rc2", "1.4.9", 1},
      {"1.5.x", "1.5.0", 1},  // text after a number
      {"1a", "2", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareRelease(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareRelease(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

// Sorting and the update check rely on a total order over whatever texts they meet: every text
// equals itself, two texts order the same both ways, order carries over, and texts that compare
// equal compare the same against every third one.
TEST(CompareReleaseTest, TotalOrderOverMixedForms) {
  const std::string forms[] = {
      "",           "nightly",    "1.5.0",  "v1.5.0",  "1.5.0-rc1", "+1.5.0-rc2",
      "1.5.0+b1",   "1.5",        "+1.5.0", "1.5.0.1", "1.4.9",     "v1.10.0-rc.1",
      "2",          "10",         "1a",     "-1",      "1.5.x",     "99999999999999999999",
      "1.0.0-rc.2", "1.0.0-rc.10"};
  for (const auto& a : forms) {
    EXPECT_EQ(CompareRelease(a, a), 0) << a;
    for (const auto& b : forms) {
      const int ab = CompareRelease(a, b);
      ASSERT_TRUE(ab == -1 || ab == 0 || ab == 1) << a << " vs " << b;
      EXPECT_EQ(CompareRelease(b, a), -ab) << a << " vs " << b;
      for (const auto& c : forms) {
        const int bc = CompareRelease(b, c), ac = CompareRelease(a, c);
        if (ab == 0) {
          EXPECT_EQ(ac, bc) << a << " = " << b << ", against " << c;
        }
        if (ab <= 0 && bc <= 0 && (ab < 0 || bc < 0)) {
          EXPECT_LT(ac, 0) << a << ", " << b << ", " << c << " in order";
        }
      }
    }
  }
}

}  // namespace
}  // namespace wadwick::shared::version
