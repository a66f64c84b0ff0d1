#include "filelock/filelock.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace wadwick::filelock
