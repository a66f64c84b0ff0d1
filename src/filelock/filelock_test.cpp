#include "filelock/filelock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "testsupport/lock_holder.h"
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

// ---- Waits for other processes, and work given up ----

using namespace std::chrono_literals;

// Waits until `done` holds; false when that takes far longer than anything here should.
template <typename F>
bool Eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Work on a thread of its own as a window's change runs: it takes a lock and, holding it,
// writes the file `out`. Gives how the lock ended (written, or its error), or none when the work
// did not run.
std::future<std::optional<base::Status>> TakeAndWrite(Work work,
                                                      std::function<base::Result<Guard>()> lock,
                                                      std::string out) {
  return std::async(std::launch::async, [=] {
    std::optional<base::Status> outcome;
    work.Run([&] {
      auto guard = lock();
      if (!guard) {
        outcome = base::Fail(guard.error());
        return;
      }
      outcome = base::OSFileSystem().WriteFile(out, "written", 0644);
    });
    return outcome;
  });
}

std::function<base::Result<Guard>()> KeyLock(const std::string& file, const std::string& key) {
  return [file, key] { return LockKey(file, key); };
}

bool Exists(const std::string& path) {
  return base::Exists(base::OSFileSystem(), path).value_or(true);
}

class WorkTest : public ::testing::Test {
 protected:
  std::string Holding(const std::string& key) const { return "lockkey=" + key + "@" + file_; }

  testsupport::TempDir tmp_;
  const std::string file_ = tmp_.Sub("wads.lock");
  const std::string out_ = tmp_.Sub("out");
};

// The waits WaitsNow lists, as a sorted list of what they wait for.
std::vector<std::string> WaitedNow() {
  std::vector<std::string> out;
  for (const OtherWait& w : WaitsNow()) {
    EXPECT_LE(w.since, std::chrono::steady_clock::now());
    out.push_back(w.waited.key + "@" + w.waited.lock_file);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A lock that another process holds is waited for, and the wait is known as one for that
// process, naming the lock file and the key (none for a whole file's lock); it counts as a lock
// in use. Every such wait of the process is listed, work's or not (config.toml here), and known
// for which it is. Once the other process lets go the work gets the lock and writes. A wait for
// a holder in this process is never taken for one on another process.
TEST_F(WorkTest, AWaitForAnotherProcessIsKnownAsOne) {
  const std::string state = tmp_.Sub("state.json");
  const std::string config = tmp_.Sub("config.toml");
  testsupport::LockHolder key_holder(Holding("tw"));
  testsupport::LockHolder file_holder("lock=" + state);
  testsupport::LockHolder config_holder("lock=" + config);
  ASSERT_TRUE(key_holder.holding() && file_holder.holding() && config_holder.holding());
  Work key_work, file_work, here_work;
  EXPECT_EQ(key_work.WaitingFor(), std::nullopt);
  auto key_written = TakeAndWrite(key_work, KeyLock(file_, "tw"), out_);
  auto file_written = TakeAndWrite(
      file_work, [state] { return Lock(state); }, tmp_.Sub("out-state"));
  auto config_locked =
      std::async(std::launch::async, [config] { return Lock(config).has_value(); });
  auto held_here = LockKey(file_, "mine");
  ASSERT_TRUE(held_here) << held_here.error().Message();
  auto here_written = TakeAndWrite(here_work, KeyLock(file_, "mine"), tmp_.Sub("out-mine"));

  ASSERT_TRUE(Eventually([&] {
    return key_work.WaitingFor() == Waited{file_, "tw"} &&
           file_work.WaitingFor() == Waited{LockFileOf(state), ""} && LocksInUse() == 5;
  })) << LocksInUse();
  EXPECT_EQ(here_work.WaitingFor(), std::nullopt);
  for (const Work* w : {&key_work, &file_work, &here_work}) EXPECT_FALSE(w->Writing());
  ASSERT_TRUE(Eventually([&] { return WaitsNow().size() == 3; }));
  EXPECT_EQ(WaitedNow(), (std::vector<std::string>{"@" + LockFileOf(config),
                                                   "@" + LockFileOf(state), "tw@" + file_}));
  // The work's waits are known as theirs; config.toml's is nobody's work.
  for (const OtherWait& w : WaitsNow()) {
    EXPECT_EQ(w.work, w.waited.lock_file != LockFileOf(config)) << w.waited.lock_file;
  }
  { Guard gone = std::move(*held_here); }
  EXPECT_TRUE(here_written.get().value_or(base::Status()));
  EXPECT_EQ(key_work.WaitingFor(), (Waited{file_, "tw"}));

  key_holder.LetGo();
  file_holder.LetGo();
  config_holder.LetGo();
  for (auto* written : {&key_written, &file_written}) {
    ASSERT_EQ(written->wait_for(30s), std::future_status::ready);
    const std::optional<base::Status> got = written->get();
    ASSERT_TRUE(got && *got) << (got ? got->error().Message() : "did not run");
  }
  EXPECT_TRUE(config_locked.get());
  EXPECT_TRUE(Exists(out_));
  EXPECT_EQ(key_work.WaitingFor(), std::nullopt);
  EXPECT_EQ(WaitsNow().size(), 0u);
  EXPECT_EQ(LocksInUse(), 0);
}

// Work holding a lock is writing and is never given up; it goes on to take the other locks its
// change needs, and once it holds none it can be given up.
TEST_F(WorkTest, WorkThatHoldsALockIsNotGivenUp) {
  Work work;
  std::promise<void> go_on;
  std::atomic<bool> holding = false;
  auto done = std::async(std::launch::async, [&, work] {
    work.Run([&] {
      auto guard = LockKey(file_, "tw");
      ASSERT_TRUE(guard) << guard.error().Message();
      holding = true;
      go_on.get_future().wait();
      auto nested = Lock(tmp_.Sub("state.json"));
      EXPECT_TRUE(nested) << nested.error().Message();
    });
  });
  ASSERT_TRUE(Eventually([&] { return holding.load(); }));
  EXPECT_TRUE(work.Writing());
  EXPECT_FALSE(work.GiveUp());
  EXPECT_FALSE(work.GivenUp());
  EXPECT_EQ(work.WaitingFor(), std::nullopt);
  go_on.set_value();
  done.get();
  EXPECT_FALSE(work.Writing());
  EXPECT_TRUE(work.GiveUp());
  EXPECT_TRUE(work.GivenUp());
}

// Work given up writes nothing, however far it had come without a lock: not begun, waiting for
// another process (which lets go only afterwards), waiting for a holder in this process, or
// running between its locks. It no longer counts as a lock in use, and whatever it got is free
// at once for the others.
TEST_F(WorkTest, WorkGivenUpWritesNothing) {
  enum class When { kBeforeItRuns, kWaitingForAnotherProcess, kWaitingInThisProcess, kBetween };
  const struct {
    const char* name;
    When when;
  } cases[] = {
      {"before it runs", When::kBeforeItRuns},
      {"waiting for another process", When::kWaitingForAnotherProcess},
      {"waiting in this process", When::kWaitingInThisProcess},
      {"between its locks", When::kBetween},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)std::remove(out_.c_str());
    Work work;
    std::optional<testsupport::LockHolder> other;
    std::optional<Guard> held_here;
    std::future<std::optional<base::Status>> outcome;
    std::promise<void> go_on;
    std::atomic<bool> running = false;
    switch (c.when) {
      case When::kBeforeItRuns:
        EXPECT_TRUE(work.GiveUp());
        outcome = TakeAndWrite(work, KeyLock(file_, "tw"), out_);
        break;
      case When::kWaitingForAnotherProcess:
        other.emplace(Holding("tw"));
        ASSERT_TRUE(other->holding());
        outcome = TakeAndWrite(work, KeyLock(file_, "tw"), out_);
        ASSERT_TRUE(Eventually([&] { return work.WaitingFor().has_value(); }));
        ASSERT_EQ(LocksInUse(), 1);
        EXPECT_TRUE(work.GiveUp());
        break;
      case When::kWaitingInThisProcess: {
        auto held = LockKey(file_, "tw");
        ASSERT_TRUE(held) << held.error().Message();
        held_here = std::move(*held);
        outcome = TakeAndWrite(work, KeyLock(file_, "tw"), out_);
        ASSERT_TRUE(Eventually([] { return LocksInUse() == 2; }));
        EXPECT_TRUE(work.GiveUp());
        break;
      }
      case When::kBetween:
        outcome = std::async(std::launch::async, [&, work] {
          std::optional<base::Status> got;
          work.Run([&] {
            running = true;
            go_on.get_future().wait();
            auto guard = LockKey(file_, "tw");
            got = guard ? base::OSFileSystem().WriteFile(out_, "written", 0644)
                        : base::Status(base::Fail(guard.error()));
          });
          return got;
        });
        ASSERT_TRUE(Eventually([&] { return running.load(); }));
        EXPECT_TRUE(work.GiveUp());
        go_on.set_value();
        break;
    }
    EXPECT_TRUE(work.GivenUp());
    EXPECT_EQ(LocksInUse(), held_here ? 1 : 0);
    // The other holders let go only now.
    held_here.reset();
    if (other) other->LetGo();
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    const std::optional<base::Status> got = outcome.get();
    if (c.when == When::kBeforeItRuns) {
      EXPECT_FALSE(got) << "it ran";
    } else {
      ASSERT_TRUE(got) << "it did not run";
      ASSERT_FALSE(*got);
      EXPECT_TRUE(got->error().Is(ErrGivenUp())) << got->error().Message();
      EXPECT_EQ(got->error().Message(), "tw in " + file_ + ": given up before it began to write");
    }
    EXPECT_FALSE(Exists(out_));
    EXPECT_EQ(LocksInUse(), 0);
    auto free = TryLockKey(file_, "tw");
    ASSERT_TRUE(free) << free.error().Message();
    EXPECT_TRUE(*free);
  }
}

// The last moment of a process does not wait for work given up that still waits for another
// process, which nothing can cut short: the process ends at once.
TEST(WorkDeathTest, EndingDoesNotWaitForWorkGivenUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::optional<testsupport::TempDir> tmp(std::in_place);
        const std::string file = tmp->Sub("wads.lock");
        std::optional<testsupport::LockHolder> other(std::in_place, "lockkey=tw@" + file);
        Work work;
        auto outcome = TakeAndWrite(work, KeyLock(file, "tw"), tmp->Sub("out"));
        if (!Eventually([&] { return work.WaitingFor().has_value(); }) || !work.GiveUp()) {
          std::_Exit(2);
        }
        auto ended = std::async(std::launch::async, [] { EndLocking(); });
        const bool at_once = ended.wait_for(30s) == std::future_status::ready;
        const bool written = Exists(tmp->Sub("out"));
        // Ending skips every destructor: what the test made goes first.
        other.reset();
        tmp.reset();
        std::_Exit(!at_once ? 1 : written ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace wadwick::filelock
