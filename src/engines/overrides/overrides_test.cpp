#include "engines/overrides/overrides.h"

#include <gtest/gtest.h>

#include "registry/registry.h"
#include "testsupport/fake_engine.h"

namespace wadwick::engines::overrides {
namespace {

using testsupport::FakeEngine;

TEST(ValidateTest, Messages) {
  auto dsda = std::make_shared<FakeEngine>("dsda-doom", "DSDA-Doom");
  auto gz = std::make_shared<FakeEngine>("gzdoom", "GZDoom");
  dsda->validate = [](const std::string& raw) -> base::Status {
    if (raw.find("bad") != std::string::npos) return base::Fail(base::Error::New("line 2: nope"));
    return {};
  };
  gz->validate = [](const std::string&) -> base::Status {
    return base::Fail(base::Error::New("line 1: gz refuses"));
  };
  registry::Registry reg;
  reg.Register(gz);
  reg.Register(dsda);

  struct Case {
    std::string name;
    std::map<std::string, std::string> overrides;
    std::string want;  // empty: success
  } cases[] = {
      {"none", {}, ""},
      {"accepted", {{"dsda-doom", "a 1"}}, ""},
      {"unknown engine",
       {{"zdoom", "x"}},
       "engine_overrides: unknown engine \"zdoom\" (registered: dsda-doom, gzdoom)"},
      {"refused", {{"dsda-doom", "bad"}}, "engine_overrides.dsda-doom: line 2: nope"},
      // Keys are checked in byte order, so the DSDA-Doom refusal is found before GZDoom's.
      {"first in order wins",
       {{"gzdoom", "x"}, {"dsda-doom", "bad"}},
       "engine_overrides.dsda-doom: line 2: nope"},
      {"unknown key quoted",
       {{"a\"b", "x"}, {"gzdoom", "x"}},
       "engine_overrides: unknown engine \"a\\\"b\" (registered: dsda-doom, gzdoom)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    profiles::Profile p;
    for (const auto& [k, v] : c.overrides) p.engine_overrides[k].raw = v;
    auto st = Validate(p, reg.AsLookup(), reg.IDs());
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.want);
    }
  }

  // Checking stops at the first failure: GZDoom's override is never looked at.
  gz->validated.clear();
  profiles::Profile p;
  p.engine_overrides["dsda-doom"].raw = "bad";
  p.engine_overrides["gzdoom"].raw = "x";
  ASSERT_FALSE(Validate(p, reg.AsLookup(), reg.IDs()));
  EXPECT_TRUE(gz->validated.empty());
}

}  // namespace
}  // namespace wadwick::engines::overrides
