#include "writes_under_way.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

#include "base/fs.h"
#include "filelock/filelock.h"
#include "testing.h"
#include "testsupport/lock_holder.h"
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
  // Queued, none has begun to write.
  EXPECT_EQ(writes.Now(), (Outstanding{true, {"beta", "alpha"}, false, {}, {"beta", "alpha"}}));

  WritesUnderWay::Token copy = b;
  b.reset();
  b_again.reset();
  clean_up.reset();
  EXPECT_EQ(writes.Now(), (Outstanding{false, {"beta", "alpha"}, false, {}, {"beta", "alpha"}}));
  copy.reset();
  a.reset();
  EXPECT_TRUE(writes.Done());

  // A lock in use is a write too, one that nothing here named.
  testsupport::TempDir dir;
  {
    auto held = filelock::Lock(dir.Sub("state.json"));
    ASSERT_TRUE(held) << held.error().Message();
    EXPECT_EQ(writes.Now(), (Outstanding{false, {}, true, {}, {}}));
    WritesUnderWay::Token named = writes.BeginWADChange("alpha");
    EXPECT_EQ(writes.Now(), (Outstanding{false, {"alpha"}, false, {}, {"alpha"}}));
  }
  EXPECT_TRUE(writes.Done());
}

// A change that waits for a lock another copy of the program holds is waiting, and so is one
// of the same WAD queued behind it, even behind one given up; one holding its lock is writing.
// Giving up the changes not begun leaves that one alone: the others count no more and write
// nothing, however long the other copy holds on.
TEST(WritesUnderWayTest, ChangesWaitingForAnotherCopyAreKnownAndCanBeGivenUp) {
  testsupport::TempDir dir;
  const std::string lock_file = dir.Sub("wads.lock");
  testsupport::LockHolder other("lockkey=tw@" + lock_file);
  ASSERT_TRUE(other.holding());
  WritesUnderWay writes;
  // Runs `change` on a thread of its own: it locks `wad` and writes the file of that name once
  // `go_on` is ready. Gives whether it ran, and how the lock ended.
  auto run = [&](std::shared_ptr<WritesUnderWay::WADChange> change, const std::string& wad,
                 std::shared_future<void> go_on, std::atomic<bool>* holding = nullptr) {
    return std::async(std::launch::async, [=, &lock_file, &dir]() -> std::optional<bool> {
      std::optional<bool> written;
      change->Run([&] {
        auto guard = filelock::LockKey(lock_file, wad);
        if (!guard) {
          EXPECT_TRUE(guard.error().Is(filelock::ErrGivenUp())) << guard.error().Message();
          written = false;
          return;
        }
        if (holding) *holding = true;
        go_on.wait();
        written = bool(base::OSFileSystem().WriteFile(dir.Sub(wad), "", 0644));
      });
      return written;
    });
  };
  std::promise<void> alpha_goes_on;
  std::promise<void> now;
  now.set_value();
  std::atomic<bool> alpha_holding = false;
  auto alpha = run(writes.BeginWADChange("alpha"), "alpha", alpha_goes_on.get_future().share(),
                   &alpha_holding);
  auto tw = run(writes.BeginWADChange("tw"), "tw", now.get_future().share());
  std::shared_ptr<WritesUnderWay::WADChange> tw_queued = writes.BeginWADChange("tw");
  ASSERT_TRUE(testing::WaitUntil([&] { return alpha_holding && !writes.Now().waiting.empty(); }));
  EXPECT_EQ(writes.Now(), (Outstanding{false, {"alpha", "tw"}, false, {"tw"}, {"tw"}}));

  writes.GiveUpNotBegun();
  EXPECT_EQ(writes.Now(), (Outstanding{false, {"alpha"}, false, {}, {}}));
  EXPECT_FALSE(tw_queued->Run([] { ADD_FAILURE() << "a change given up ran"; }));
  // A change made afterwards is not given up, and waits behind the one that was.
  std::shared_ptr<WritesUnderWay::WADChange> tw_later = writes.BeginWADChange("tw");
  EXPECT_EQ(writes.Now(), (Outstanding{false, {"alpha", "tw"}, false, {"tw"}, {"tw"}}));
  tw_later.reset();

  alpha_goes_on.set_value();
  EXPECT_EQ(alpha.get(), true);
  EXPECT_TRUE(writes.Done());
  other.LetGo();
  EXPECT_EQ(tw.get(), false);
  EXPECT_EQ(testsupport::Names(dir.path()), (std::vector<std::string>{"alpha", "wads.lock"}));
}

TEST(WritesUnderWayTest, FinishingTextSaysWhatIsUnderWayAndWhatWaits) {
  const struct {
    Outstanding outstanding;
    QString text;
  } cases[] = {
      {{}, ""},
      {{true, {}, false, {}, {}}, "Finishing the start-up clean-up\u2026"},
      {{false, {"w0006"}, false, {}, {}}, "Finishing the changes to w0006\u2026"},
      {{true, {"alpha", "mywad"}, false, {}, {}},
       "Finishing the start-up clean-up and the changes to alpha and mywad\u2026"},
      {{false, {}, true, {}, {}}, "Finishing the files being written\u2026"},
      {{false, {"tw"}, false, {"tw"}, {"tw"}},
       "Finishing the changes to tw: waiting for another Wadwick window that is changing "
       "it\u2026"},
      {{false, {"alpha", "tw"}, false, {"alpha", "tw"}, {"alpha", "tw"}},
       "Finishing the changes to alpha and tw: waiting for another Wadwick window that is "
       "changing them\u2026"},
      {{false, {"alpha", "mywad", "tw"}, false, {"mywad", "tw"}, {"alpha", "mywad", "tw"}},
       "Finishing the changes to alpha, mywad and tw: waiting for another Wadwick window that "
       "is changing mywad and tw\u2026"},
      {{true, {"tw"}, false, {"tw"}, {"tw"}},
       "Finishing the start-up clean-up and the changes to tw: waiting for another Wadwick "
       "window that is changing tw\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(FinishingText(c.outstanding), c.text);
}

// Asked only while a change waits for another copy and something has not begun to write.
TEST(WritesUnderWayTest, CloseWithoutQuestionNamesTheChangesNotBegun) {
  const struct {
    Outstanding outstanding;
    QString question;
  } cases[] = {
      {{false, {"tw"}, false, {}, {"tw"}}, ""},
      {{false, {"tw"}, false, {"tw"}, {}}, ""},
      {{false, {"tw"}, false, {"tw"}, {"tw"}},
       "Another Wadwick window is changing tw. Close without the changes to tw that are not made "
       "yet? They will be lost."},
      {{true, {"alpha", "beta", "tw"}, false, {"tw"}, {"alpha", "tw"}},
       "Another Wadwick window is changing tw. Close without the changes to alpha and tw that "
       "are not made yet? They will be lost."},
  };
  for (const auto& c : cases) EXPECT_EQ(CloseWithoutQuestion(c.outstanding), c.question);
}

}  // namespace
}  // namespace wadwick::shell
