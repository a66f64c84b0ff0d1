#include "filelock/filelock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace wadwick::filelock {
namespace {

TEST(FileLockTest, SerialisesHoldersOfOnePath) {
  int counter = 0;  // unguarded but for the file lock: the sanitizers see any overlap
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Two spellings of one path share the lock.
        auto guard = Lock(t % 2 ? "/tmp/x/../x/state.json" : "/tmp/x/state.json");
        ASSERT_TRUE(guard);
        int seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 800);
}

TEST(FileLockTest, NestedLockFailsInsteadOfHanging) {
  auto outer = Lock("/tmp/nested.toml");
  ASSERT_TRUE(outer);
  auto inner = Lock("/tmp/nested.toml");
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().Message(), "/tmp/nested.toml: already locked by this thread");
  EXPECT_TRUE(Lock("/tmp/other.toml"));  // other paths are independent
  { Guard moved = std::move(*outer); }   // released by the moved-to guard
  EXPECT_TRUE(Lock("/tmp/nested.toml"));
}

// A lock counts as a change under way from the moment it is asked for until it is let go: a
// taker waiting for another holder too, a try that gets nothing not at all.
TEST(FileLockTest, LocksInUseCountsHoldersAndWaiters) {
  EXPECT_EQ(LocksInUse(), 0);
  auto held = Lock("/tmp/in-use.toml");
  ASSERT_TRUE(held);
  auto other = Lock("/tmp/in-use-other.toml");
  ASSERT_TRUE(other);
  EXPECT_EQ(LocksInUse(), 2);
  std::atomic<bool> tried = false, taken = false;
  std::thread waiter([&] {
    auto mine = TryLock("/tmp/in-use.toml");
    EXPECT_TRUE(mine && !*mine);  // held: none, and not counted
    tried = true;
    auto waited = Lock("/tmp/in-use.toml");
    EXPECT_TRUE(waited);
    taken = true;
  });
  while (!tried || LocksInUse() != 3) std::this_thread::yield();
  EXPECT_FALSE(taken);
  { Guard gone = std::move(*held); }
  waiter.join();
  EXPECT_TRUE(taken);
  { Guard gone = std::move(*other); }
  EXPECT_EQ(LocksInUse(), 0);
}

}  // namespace
}  // namespace wadwick::filelock
