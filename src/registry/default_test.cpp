#include <gtest/gtest.h>

#include "registry/registry.h"

namespace wadwick::registry {
namespace {

TEST(DefaultTest, HoldsTheTwoEngines) {
  Registry reg = Default();
  EXPECT_EQ(reg.IDs(), (std::vector<std::string>{"dsda-doom", "gzdoom"}));
  ASSERT_NE(reg.Get("DSDA-Doom"), nullptr);
  EXPECT_EQ(reg.Get("DSDA-Doom")->DisplayName(), "DSDA-Doom");
  EXPECT_EQ(reg.Get("gzdoom")->DisplayName(), "GZDoom");
  // Only DSDA-Doom keeps its saves in folders that follow the loaded WADs.
  EXPECT_NE(dynamic_cast<const engines::SaveMigrator*>(reg.Get("dsda-doom").get()), nullptr);
  EXPECT_EQ(dynamic_cast<const engines::SaveMigrator*>(reg.Get("gzdoom").get()), nullptr);
}

}  // namespace
}  // namespace wadwick::registry
