#include "base/lockfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "base/path.h"
#include "base/tempdir.h"
#include "sys/exec.h"
#include "testsupport/env.h"
#include "testsupport/lines.h"
#include "testsupport/marks.h"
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
  testsupport::TempDir tmp;
  testsupport::PrivateMarks marks(tmp.Sub("data-home"));
  const std::string mine = OwnedRandomPart();
  ASSERT_EQ(mine.size(), 16u);
  const std::string owners = OwnersDir();
  ASSERT_FALSE(owners.empty());
  // A process that ended left its lock file; one that runs holds its own.
  ASSERT_TRUE(OSFileSystem().WriteFile(Join(owners, "fffffffd.lock"), "", 0600));
  auto held = LockFile::Take(Join(owners, "fffffffc.lock"), LockFile::Wait::kTry);
  ASSERT_TRUE(held && *held);
  struct Case {
    std::string name;
    Maker want;
  } cases[] = {
      {"state.json.tmp-" + mine, Maker::kRunning},
      {"state.json.tmp-fffffffc" + mine.substr(8), Maker::kRunning},
      {"state.json.tmp-fffffffd" + mine.substr(8), Maker::kEnded},
      // The mark of a process that could not take its lock.
      {"state.json.tmp-00000000" + mine.substr(8), Maker::kRunning},
      // A mark no process holds a lock for.
      {"state.json.tmp-fffffffe" + mine.substr(8), Maker::kUnknown},
      {"state.json.tmp-" + mine.substr(4), Maker::kUnknown},
      {"state.json.tmp-FFFFFFFE" + mine.substr(8), Maker::kUnknown},
      {"state.json", Maker::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(MakerOf(c.name), c.want) << c.name;

  // Forgetting drops the lock of a process that had ended when the marks were looked at, so its
  // names read as unknown from then on; the running one's stays, and so does the lock of one
  // that ended after the look, whose names a clean-up may have taken for a running one's.
  const std::vector<std::uint32_t> ended = EndedProcesses();
  EXPECT_NE(std::find(ended.begin(), ended.end(), 0xfffffffdu), ended.end());
  EXPECT_EQ(std::find(ended.begin(), ended.end(), 0xfffffffcu), ended.end());
  ASSERT_TRUE(OSFileSystem().WriteFile(Join(owners, "fffffffb.lock"), "", 0600));
  ForgetEndedProcesses(ended);
  EXPECT_EQ(MakerOf("state.json.tmp-fffffffd" + mine.substr(8)), Maker::kUnknown);
  EXPECT_EQ(MakerOf("state.json.tmp-fffffffc" + mine.substr(8)), Maker::kRunning);
  EXPECT_EQ(MakerOf("state.json.tmp-fffffffb" + mine.substr(8)), Maker::kEnded);
}

// Many keys share one lock file: a key keeps out the other holders of that key, in this process
// too, and no one else; letting go of one key leaves the others held.
TEST(LockFileTest, AKeyKeepsOutOnlyTheHoldersOfThatKey) {
  testsupport::TempDir tmp;
  const std::string path = Join(tmp.path(), "wads.lock");
  auto take = [&](std::string_view key) {
    auto taken = LockFile::TakeKey(path, key, LockFile::Wait::kTry);
    EXPECT_TRUE(taken) << taken.error().Message();
    return taken ? std::move(*taken) : std::nullopt;
  };
  std::optional<LockFile> doom = take("doom");
  ASSERT_TRUE(doom);
  EXPECT_FALSE(take("doom"));
  std::optional<LockFile> other = take("doom2");
  EXPECT_TRUE(other);
  // Closing another opening of the file in this process leaves the key held.
  other.reset();
  EXPECT_FALSE(take("doom"));

  std::promise<std::optional<LockFile>> got;
  std::thread waiter([&] {
    auto taken = LockFile::TakeKey(path, "doom", LockFile::Wait::kBlock);
    got.set_value(taken ? std::move(*taken) : std::nullopt);
  });
#ifdef _WIN32
  // Nobody removes the file while a key of it is held.
  EXPECT_FALSE(OSFileSystem().Remove(path));
#endif
  doom.reset();
  std::optional<LockFile> next = got.get_future().get();
  waiter.join();
  ASSERT_TRUE(next);
  EXPECT_FALSE(take("doom"));
  EXPECT_EQ(testsupport::Names(tmp.path()), std::vector<std::string>{"wads.lock"});
}

using testsupport::Lines;

TEST(LockFileTest, MarksAreSharedByCopiesGivenOtherTemporaryFolders) {
  testsupport::TempDir tmp;
  testsupport::PrivateMarks marks(tmp.Sub("data-home"));
  const std::string owners = OwnersDir();
  ASSERT_FALSE(owners.empty());
  // The marks folder does not move with the temporary folder.
  {
    testsupport::ScopedEnv elsewhere(testsupport::kTempDirEnv, tmp.Sub("other-tmp"));
    EXPECT_EQ(OwnersDir(), owners);
  }

  // A copy started with a temporary folder of its own: its names read as running while it runs
  // and as ended once it has ended.
  auto [ctx, kill] = WithCancel(Background());
  Lines out;
  StringWriter err;
  sys::OSExec exec;
  std::unique_ptr<sys::Process> child;
  {
    testsupport::ScopedEnv elsewhere(testsupport::kTempDirEnv, tmp.Sub("child-tmp"));
    auto spawned =
        exec.Spawn(ctx, {testsupport::ToolPath("child"), "mark", "sleep=600000"}, out, err);
    ASSERT_TRUE(spawned) << spawned.error().Message();
    child = std::move(*spawned);
  }
  const std::string name = out.First(std::chrono::seconds(30));
  ASSERT_EQ(name.size(), std::string("x.tmp-").size() + 16) << name << err.Contents();
  EXPECT_EQ(MakerOf(name), Maker::kRunning) << name;
  kill();
  (void)child->Wait();
  EXPECT_EQ(MakerOf(name), Maker::kEnded) << name;
}

// An owners folder that cannot be used is refused, naming the folder and why, and nothing is
// made through a link in its place.
TEST(LockFileTest, AnOwnersFolderThatCannotBeUsedIsRefusedByName) {
  testsupport::TempDir tmp;
  struct Case {
    std::string name;
    std::function<bool(const std::string& dir)> make;  // false: cannot be made here
    std::string why;
  };
  const std::string elsewhere = tmp.Sub("elsewhere");
  ASSERT_TRUE(OSFileSystem().MkdirAll(elsewhere, 0700));
  const std::vector<Case> cases = {
      {"link",
       [&](const std::string& dir) {
         std::error_code err;
         std::filesystem::create_directory_symlink(ToFsPath(elsewhere), ToFsPath(dir), err);
         return !err;
       },
       "is a link"},
      {"file", [](const std::string& dir) { return bool(OSFileSystem().WriteFile(dir, "", 0600)); },
       "is not a folder"},
#ifndef _WIN32
      // Only the superuser can give a folder away.
      {"another user's",
       [](const std::string& dir) {
         return ::getuid() == 0 && ::mkdir(dir.c_str(), 0700) == 0 &&
                ::chown(dir.c_str(), 4242, 4242) == 0;
       },
       "belongs to another user"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Join(tmp.Sub(c.name), "owners");
    ASSERT_TRUE(OSFileSystem().MkdirAll(Dir(dir), 0755));
    if (!c.make(dir)) continue;
    auto st = UseOwnersDir(dir);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "the owners folder " + dir + " " + c.why);
    EXPECT_NE(OwnersDir(), dir);
  }
  EXPECT_EQ(testsupport::Names(elsewhere), std::vector<std::string>{});
}

}  // namespace
}  // namespace wadwick::base
