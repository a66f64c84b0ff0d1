#include "filelock/filelock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
#include "testsupport/tempdir.h"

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

// A key of a shared lock file is a lock of its own: holders of one key take turns, other keys
// and other files are free, and taking a key again in its thread fails, naming it.
TEST(FileLockTest, KeysOfOneFileAreLocksOfTheirOwn) {
  testsupport::TempDir tmp;
  const std::string file = tmp.Sub("wads.lock");
  int counter = 0;  // unguarded but for the key: the sanitizers see any overlap
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        auto guard = LockKey(file, "doom");
        ASSERT_TRUE(guard) << guard.error().Message();
        int seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 400);

  auto held = LockKey(file, "doom");
  ASSERT_TRUE(held) << held.error().Message();
  auto again = LockKey(file, "doom");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "doom in " + file + ": already locked by this thread");
  auto tried = TryLockKey(file, "doom");
  ASSERT_TRUE(tried);
  EXPECT_FALSE(*tried);
  for (const char* other : {"doom2", "DOOM"}) {
    auto free = TryLockKey(file, other);
    ASSERT_TRUE(free) << free.error().Message();
    EXPECT_TRUE(*free) << other;
  }
  auto elsewhere = TryLockKey(tmp.Sub("other.lock"), "doom");
  ASSERT_TRUE(elsewhere) << elsewhere.error().Message();
  EXPECT_TRUE(*elsewhere);

  // Only a missing folder leaves the in-process lock alone; a file in its place fails the lock.
  EXPECT_TRUE(LockKey(base::Join(tmp.path(), "missing", "wads.lock"), "doom"));
  const std::string blocked_file = base::Join(tmp.Write("file", ""), "wads.lock");
  auto blocked = LockKey(blocked_file, "doom");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Message().starts_with("doom in " + blocked_file + ": lock: "))
      << blocked.error().Message();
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
