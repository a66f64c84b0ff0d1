#include "base/lockfile.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/fs.h"
#include "base/path.h"
#include "testsupport/tempdir.h"

namespace wadwick::base {
namespace {

TEST(LockFileTest, OneHolderAtATimeAlsoWhenTheFileIsRemovedUnderAWaiter) {
  testsupport::TempDir tmp;
  const std::string path = Join(tmp.path(), "gd.lock");
  auto first = LockFile::Take(path, LockFile::Wait::kTry);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(*first);
  auto busy = LockFile::Take(path, LockFile::Wait::kTry);
  ASSERT_TRUE(busy) << busy.error().Message();
  EXPECT_FALSE(*busy);

  // A waiter gets the lock once the holder has removed the file and let go; it holds the file
  // that the path names then, not the removed one.
  std::promise<std::optional<LockFile>> got;
  std::thread waiter([&] {
    auto taken = LockFile::Take(path, LockFile::Wait::kBlock);
    got.set_value(taken ? std::move(*taken) : std::nullopt);
  });
  (*first)->RemoveAndRelease();
  std::optional<LockFile> second = got.get_future().get();
  waiter.join();
  ASSERT_TRUE(second);
  EXPECT_TRUE(*Exists(OSFileSystem(), path));
  auto third = LockFile::Take(path, LockFile::Wait::kTry);
  ASSERT_TRUE(third) << third.error().Message();
  EXPECT_FALSE(*third);

  second.reset();
  auto free = LockFile::Take(path, LockFile::Wait::kTry);
  ASSERT_TRUE(free) << free.error().Message();
  EXPECT_TRUE(*free);
}

TEST(LockFileTest, NamesTellTheirMaker) {
  const std::string mine = OwnedRandomPart();
  ASSERT_EQ(mine.size(), 16u);
  struct Case {
    std::string name;
    Maker want;
  } cases[] = {
      {"state.json.tmp-" + mine, Maker::kRunning},
      // The mark of a process that could not take its lock.
      {"state.json.tmp-00000000" + mine.substr(8), Maker::kRunning},
      // A mark no process holds a lock for.
      {"state.json.tmp-fffffffe" + mine.substr(8), Maker::kUnknown},
      {"state.json.tmp-" + mine.substr(4), Maker::kUnknown},
      {"state.json.tmp-FFFFFFFE" + mine.substr(8), Maker::kUnknown},
      {"state.json", Maker::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(MakerOf(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace wadwick::base
