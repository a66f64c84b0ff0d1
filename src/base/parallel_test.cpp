#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace wadwick::base {
namespace {

TEST(ParallelFor, CallsEveryIndexOnce) {
  for (std::size_t count : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    std::vector<int> calls(count, 0);
    ParallelFor(count, [&](std::size_t i) { ++calls[i]; });
    EXPECT_EQ(calls, std::vector<int>(count, 1)) << count << " items";
  }
}

TEST(ParallelFor, SpreadsLargeCountsOverTheCores) {
  const std::size_t cores = Cores();
  EXPECT_GE(cores, 1u);
  EXPECT_EQ(Workers(0), 1u);
  EXPECT_EQ(Workers(16), 1u);  // one batch is not worth a second thread
  EXPECT_EQ(Workers(100000), cores);
}

TEST(ParallelFor, ThrowsAFailureAfterTheOthersAreDone) {
  std::atomic<int> running{0}, after{0};
  EXPECT_THROW(ParallelFor(1000,
                           [&](std::size_t i) {
                             ++running;
                             if (i == 500) {
                               --running;
                               throw std::runtime_error("bad item");
                             }
                             --running;
                             ++after;
                           }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);  // every thread was joined before the throw
  EXPECT_LT(after.load(), 1000);
}

}  // namespace
}  // namespace wadwick::base
