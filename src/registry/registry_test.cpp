#include "registry/registry.h"

#include <gtest/gtest.h>

#include "testsupport/fake_engine.h"

namespace wadwick::registry {
namespace {

using testsupport::FakeEngine;

TEST(RegistryTest, IdsAreLowerCasedSortedAndReplaced) {
  Registry reg = New();
  EXPECT_TRUE(reg.IDs().empty());
  EXPECT_EQ(reg.Get("gzdoom"), nullptr);

  auto gz = std::make_shared<FakeEngine>("gzdoom", "GZDoom");
  auto dsda = std::make_shared<FakeEngine>("DSDA-Doom", "DSDA-Doom");
  reg.Register(gz);  // registered first, listed second
  reg.Register(dsda);
  EXPECT_EQ(reg.IDs(), (std::vector<std::string>{"dsda-doom", "gzdoom"}));
  ASSERT_EQ(reg.All().size(), 2u);
  EXPECT_EQ(reg.All()[0], dsda);
  EXPECT_EQ(reg.All()[1], gz);

  for (const char* id : {"dsda-doom", "DSDA-Doom", "DSDA-DOOM"}) EXPECT_EQ(reg.Get(id), dsda) << id;
  EXPECT_EQ(reg.Get("zdoom"), nullptr);

  auto replacement = std::make_shared<FakeEngine>("GZDoom", "GZDoom 2");
  reg.Register(replacement);
  EXPECT_EQ(reg.IDs().size(), 2u);
  EXPECT_EQ(reg.Get("gzdoom"), replacement);
  EXPECT_EQ(reg.AsLookup()("GZDOOM"), replacement);
}

}  // namespace
}  // namespace wadwick::registry
