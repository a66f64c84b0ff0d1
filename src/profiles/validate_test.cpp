#include "profiles/validate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wadwick::profiles {
namespace {

std::string Message(const base::Status& st) { return st ? "" : st.error().Message(); }

TEST(ValidateKeysTest, Conflicts) {
  struct Case {
    std::string label;
    std::map<std::string, std::string> keys;
    std::string want;  // empty: passes
  } cases[] = {
      {"none", {}, ""},
      {"distinct keys", {{"fire", "mouse1"}, {"use", "space"}}, ""},
      {"trimmed and lower-cased",
       {{"fire", "Mouse1"}, {"use", " mouse1"}},
       "profile key conflicts: \"mouse1\" bound to fire, use"},
      {"Unicode lower case",
       {{"a", "\xc3\x84"}, {"b", "\xc3\xa4"}},
       "profile key conflicts: \"\xc3\xa4\" bound to a, b"},
      {"two conflicts sorted by their texts, three actions on one key",
       {{"use", "f"}, {"jump", "c"}, {"fire", "f"}, {"crouch", "c"}, {"alt_fire", "F"}},
       "profile key conflicts: \"c\" bound to crouch, jump; \"f\" bound to alt_fire, fire, use"},
      {"empty and blank keys never conflict", {{"a", ""}, {"b", ""}, {"c", "  \t"}}, ""},
      {"special characters are escaped",
       {{"a", "\""}, {"b", "\""}},
       "profile key conflicts: \"\\\"\" bound to a, b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Message(ValidateKeys(c.keys)), c.want) << c.label;
  }
}

TEST(ValidateTest, Enumerations) {
  const std::string kDeath =
      "profile gameplay.death_use_action: invalid value {} (want \"default\", \"nothing\", "
      "\"reload\")";
  const std::string kStat =
      "profile hud.stat_totals: invalid value {} (want \"smart\", \"always\", \"off\")";
  struct Case {
    std::string death, stat, want;
  } cases[] = {
      {"", "", ""},
      {"default", "smart", ""},
      {"nothing", "always", ""},
      {"reload", "off", ""},
      {"Reload", "", fmt::format(fmt::runtime(kDeath), "\"Reload\"")},
      {"reload ", "", fmt::format(fmt::runtime(kDeath), "\"reload \"")},
      {"", "Off", fmt::format(fmt::runtime(kStat), "\"Off\"")},
      {"", "never\n", fmt::format(fmt::runtime(kStat), "\"never\\n\"")},
  };
  for (const auto& c : cases) {
    Profile p;
    p.gameplay.death_use_action = c.death;
    p.hud.stat_totals = c.stat;
    EXPECT_EQ(Message(Validate(p)), c.want) << c.death << "|" << c.stat;
  }
}

TEST(ValidateTest, Ranges) {
  const std::string kRewind = "profile rewind.interval_seconds: {} out of range (want 1\u2013600)";
  const std::string kPlasma = "profile audio.quiet_plasma: {} out of range (want 0.0\u20131.0)";
  struct RewindCase {
    std::optional<std::int64_t> v;
    std::string want;
  } rewinds[] = {
      {std::nullopt, ""},
      {1, ""},
      {600, ""},
      {0, fmt::format(fmt::runtime(kRewind), "0")},
      {601, fmt::format(fmt::runtime(kRewind), "601")},
      {-5, fmt::format(fmt::runtime(kRewind), "-5")},
      {std::int64_t{1} << 32 | 1, fmt::format(fmt::runtime(kRewind), "4294967297")},
  };
  for (const auto& c : rewinds) {
    EXPECT_EQ(Message(ValidateRewind(c.v)), c.want) << c.want;
  }

  struct PlasmaCase {
    std::optional<double> v;
    std::string want;
  } plasmas[] = {
      {std::nullopt, ""},
      {0.0, ""},
      {1.0, ""},
      {0.5, ""},
      {1.5, fmt::format(fmt::runtime(kPlasma), "1.5")},
      {-0.1, fmt::format(fmt::runtime(kPlasma), "-0.1")},
      {std::nan(""), fmt::format(fmt::runtime(kPlasma), "NaN")},
      {std::numeric_limits<double>::infinity(), fmt::format(fmt::runtime(kPlasma), "+Inf")},
  };
  for (const auto& c : plasmas) {
    Audio a;
    a.quiet_plasma = c.v;
    EXPECT_EQ(Message(ValidateAudio(a)), c.want) << c.want;
  }
}

TEST(ValidateTest, FirstFailureInOrder) {
  Profile p;
  p.audio.quiet_plasma = 2;
  p.rewind.interval_seconds = 0;
  p.hud.stat_totals = "x";
  p.gameplay.death_use_action = "x";
  p.keys = {{"fire", "a"}, {"use", "a"}};
  std::vector<std::string> prefixes;
  // Mend each failure in turn; the next check in the order must report.
  for (int i = 0; i < 5; ++i) {
    auto st = Validate(p);
    ASSERT_FALSE(st);
    prefixes.push_back(st.error().Message().substr(0, st.error().Message().find(':')));
    switch (i) {
      case 0:
        p.keys.clear();
        break;
      case 1:
        p.gameplay.death_use_action.clear();
        break;
      case 2:
        p.hud.stat_totals.clear();
        break;
      case 3:
        p.rewind.interval_seconds.reset();
        break;
      case 4:
        p.audio.quiet_plasma = 1;
        break;
    }
  }
  EXPECT_TRUE(Validate(p));
  EXPECT_EQ(prefixes,
            (std::vector<std::string>{"profile key conflicts", "profile gameplay.death_use_action",
                                      "profile hud.stat_totals", "profile rewind.interval_seconds",
                                      "profile audio.quiet_plasma"}));
}

}  // namespace
}  // namespace wadwick::profiles
