#include "writes_under_way.h"

#include <gtest/gtest.h>

#include "filelock/filelock.h"
#include "testing.h"
#include "testsupport/tempdir.h"

namespace wadwick::shell {
namespace {

using Outstanding = WritesUnderWay::Outstanding;

TEST(WritesUnderWayTest, CountsEachWriteUntilItsLastTokenGoes) {
  WritesUnderWay writes;
  EXPECT_TRUE(writes.Done());
  WritesUnderWay::Token b = writes.BeginWADChange("beta");
  WritesUnderWay::Token a = writes.BeginWADChange("alpha");
  WritesUnderWay::Token b_again = writes.BeginWADChange("beta");
  WritesUnderWay::Token clean_up = writes.BeginCleanUp();
  EXPECT_EQ(writes.Now(), (Outstanding{true, {"beta", "alpha"}, false}));

  WritesUnderWay::Token copy = b;
  b.reset();
  b_again.reset();
  clean_up.reset();
  EXPECT_EQ(writes.Now(), (Outstanding{false, {"beta", "alpha"}, false}));
  copy.reset();
  a.reset();
  EXPECT_TRUE(writes.Done());

  // A lock in use is a write too, one that nothing here named.
  testsupport::TempDir dir;
  {
    auto held = filelock::Lock(dir.Sub("state.json"));
    ASSERT_TRUE(held) << held.error().Message();
    EXPECT_EQ(writes.Now(), (Outstanding{false, {}, true}));
    WritesUnderWay::Token named = writes.BeginWADChange("alpha");
    EXPECT_EQ(writes.Now(), (Outstanding{false, {"alpha"}, false}));
  }
  EXPECT_TRUE(writes.Done());
}

TEST(WritesUnderWayTest, FinishingTextSaysWhatIsUnderWay) {
  const struct {
    Outstanding outstanding;
    QString text;
  } cases[] = {
      {{}, ""},
      {{true, {}, false}, "Finishing the start-up clean-up\u2026"},
      {{false, {"w0006"}, false}, "Finishing the changes to w0006\u2026"},
      {{true, {"alpha", "mywad"}, false},
       "Finishing the start-up clean-up and the changes to alpha and mywad\u2026"},
      {{false, {}, true}, "Finishing the files being written\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(FinishingText(c.outstanding), c.text);
}

}  // namespace
}  // namespace wadwick::shell
