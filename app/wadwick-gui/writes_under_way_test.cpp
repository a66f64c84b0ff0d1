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
#include "wads/library.h"

namespace wadwick::shell {
namespace {

using Outstanding = WritesUnderWay::Outstanding;
using Held = WritesUnderWay::Held;
using Kind = WritesUnderWay::Held::Kind;

Held WAD(std::string name) { return {Kind::kWAD, std::move(name)}; }
const Held kStateFile{Kind::kStateFile, ""};

TEST(WritesUnderWayTest, CountsEachWriteUntilItsLastTokenGoes) {
  WritesUnderWay writes;
  EXPECT_TRUE(writes.Done());
  WritesUnderWay::Token b = writes.BeginWADChange("beta");
  WritesUnderWay::Token a = writes.BeginWADChange("alpha");
  WritesUnderWay::Token b_again = writes.BeginWADChange("beta");
  WritesUnderWay::Token clean_up = writes.BeginCleanUp();
  // Queued, none has begun to write.
  EXPECT_EQ(writes.Now(), (Outstanding{.clean_up = true,
                                       .wads = {"beta", "alpha"},
                                       .not_begun = {"beta", "alpha"},
                                       .clean_up_not_begun = true}));

  WritesUnderWay::Token copy = b;
  b.reset();
  b_again.reset();
  clean_up.reset();
  EXPECT_EQ(writes.Now(), (Outstanding{.wads = {"beta", "alpha"}, .not_begun = {"beta", "alpha"}}));
  copy.reset();
  a.reset();
  EXPECT_TRUE(writes.Done());

  // A lock in use is a write too, one that nothing here named.
  testsupport::TempDir dir;
  {
    auto held = filelock::Lock(dir.Sub("state.json"));
    ASSERT_TRUE(held) << held.error().Message();
    EXPECT_EQ(writes.Now(), (Outstanding{.other = true}));
    WritesUnderWay::Token named = writes.BeginWADChange("alpha");
    EXPECT_EQ(writes.Now(), (Outstanding{.wads = {"alpha"}, .not_begun = {"alpha"}}));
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
  const Outstanding waiting{
      .wads = {"alpha", "tw"}, .waiting = {"tw"}, .not_begun = {"tw"}, .held = {WAD("tw")}};
  EXPECT_EQ(writes.Now(), waiting);

  writes.GiveUpNotBegun();
  EXPECT_EQ(writes.Now(), (Outstanding{.wads = {"alpha"}}));
  EXPECT_FALSE(tw_queued->Run([] { ADD_FAILURE() << "a change given up ran"; }));
  // A change made afterwards is not given up, and waits behind the one that was.
  std::shared_ptr<WritesUnderWay::WADChange> tw_later = writes.BeginWADChange("tw");
  EXPECT_EQ(writes.Now(), waiting);
  tw_later.reset();

  alpha_goes_on.set_value();
  EXPECT_EQ(alpha.get(), true);
  EXPECT_TRUE(writes.Done());
  other.LetGo();
  EXPECT_EQ(tw.get(), false);
  EXPECT_EQ(testsupport::Names(dir.path()), (std::vector<std::string>{"alpha", "wads.lock"}));
}

// The library's lock files are named by what they guard: a wait for state.json's lock is told
// of as one for state.json, whoever waits (the start-up clean-up, a WAD's change holding its
// own lock). The clean-up holding no lock can be given up; it then fails the lock it waited for
// once the other copy lets go, and writes nothing. A change holding its WAD's lock is left to
// finish.
TEST(WritesUnderWayTest, WaitsForTheStateFileAreNamedAndTheCleanUpCanBeGivenUp) {
  testsupport::TempDir dir;
  const platform::Paths paths{dir.Sub("data"), dir.Sub("config"), dir.Sub("cache")};
  ASSERT_TRUE(base::OSFileSystem().MkdirAll(paths.data, 0755));
  testsupport::LockHolder other("lock=" + paths.StateFile());
  ASSERT_TRUE(other.holding());
  WritesUnderWay writes;
  writes.KnowLibrary(paths);
  // Runs `write` on a thread of its own: it takes `first` (none: nothing) and then state.json's
  // lock. Gives whether it got state.json's lock.
  auto run = [&](std::shared_ptr<WritesUnderWay::Write> write, std::string first) {
    return std::async(std::launch::async, [=, &paths]() -> bool {
      bool got = false;
      write->Run([&] {
        std::optional<filelock::Guard> wad;
        if (!first.empty()) {
          auto taken = wads::LockWAD(base::OSFileSystem(), paths, first);
          ASSERT_TRUE(taken) << taken.error().Message();
          wad = std::move(*taken);
        }
        auto state = filelock::Lock(paths.StateFile());
        if (!state) {
          EXPECT_TRUE(state.error().Is(filelock::ErrGivenUp())) << state.error().Message();
        }
        got = bool(state);
      });
      return got;
    });
  };
  auto tw = run(writes.BeginWADChange("tw"), "tw");
  ASSERT_TRUE(testing::WaitUntil([&] { return !writes.Now().waiting.empty(); }));
  const Outstanding begun{.wads = {"tw"}, .waiting = {"tw"}, .held = {kStateFile}};
  EXPECT_EQ(writes.Now(), begun);
  writes.GiveUpNotBegun();
  EXPECT_EQ(writes.Now(), begun);
  other.LetGo();
  EXPECT_TRUE(tw.get());
  EXPECT_TRUE(writes.Done());

  testsupport::LockHolder again("lock=" + paths.StateFile());
  ASSERT_TRUE(again.holding());
  auto clean_up = run(writes.BeginCleanUp(), "");
  ASSERT_TRUE(testing::WaitUntil([&] { return writes.Now().clean_up_waiting; }));
  EXPECT_EQ(writes.Now(), (Outstanding{.clean_up = true,
                                       .clean_up_waiting = true,
                                       .clean_up_not_begun = true,
                                       .held = {kStateFile}}));
  writes.GiveUpNotBegun();
  EXPECT_TRUE(writes.Done());
  again.LetGo();
  EXPECT_FALSE(clean_up.get());
}

// The writes nobody here queued (an add's commit waiting for state.json, another add waiting
// for its new WAD) are no work a close can give up, but what they wait for is known all the
// same, beside the changes queued here; giving up what has not begun leaves them waiting, and
// once the other copy lets go they are through.
TEST(WritesUnderWayTest, WaitsOfWritesNobodyQueuedAreKnownAndNotGivenUp) {
  testsupport::TempDir dir;
  const platform::Paths paths{dir.Sub("data"), dir.Sub("config"), dir.Sub("cache")};
  ASSERT_TRUE(base::OSFileSystem().MkdirAll(paths.data, 0755));
  testsupport::LockHolder state_holder("lock=" + paths.StateFile());
  testsupport::LockHolder wad_holder("lockwad=tw@" + paths.data);
  ASSERT_TRUE(state_holder.holding() && wad_holder.holding());
  WritesUnderWay writes;
  writes.KnowLibrary(paths);
  auto commit =
      std::async(std::launch::async, [&] { return filelock::Lock(paths.StateFile()).has_value(); });
  // Not ASSERT: the writes wait for the holders, which must let go before the test ends.
  EXPECT_TRUE(testing::WaitUntil([&] { return writes.Now().other_waiting; }));
  auto add = std::async(std::launch::async, [&] {
    return wads::LockWAD(base::OSFileSystem(), paths, "tw").has_value();
  });
  EXPECT_TRUE(testing::WaitUntil([&] { return writes.Now().held.size() == 2; }));
  EXPECT_EQ(writes.Now(),
            (Outstanding{.other = true, .other_waiting = true, .held = {kStateFile, WAD("tw")}}));

  WritesUnderWay::Token alpha = writes.BeginWADChange("alpha");
  const Outstanding beside{.wads = {"alpha"},
                           .other = true,
                           .not_begun = {"alpha"},
                           .other_waiting = true,
                           .held = {kStateFile, WAD("tw")}};
  EXPECT_EQ(writes.Now(), beside);
  writes.GiveUpNotBegun();
  EXPECT_EQ(writes.Now(),
            (Outstanding{.other = true, .other_waiting = true, .held = {kStateFile, WAD("tw")}}));

  state_holder.LetGo();
  wad_holder.LetGo();
  EXPECT_TRUE(commit.get());
  EXPECT_TRUE(add.get());
  EXPECT_TRUE(writes.Done());
}

// What the close says while it waits: the whole text, the status line's (what another copy
// holds first, and what closing again does), and the boxes a close asked for again shows.
TEST(WritesUnderWayTest, TheCloseSaysWhatItWaitsForAndWhatClosingAgainDoes) {
  const std::vector<std::string> none;
  const struct {
    Outstanding o;
    std::vector<std::string> unsaved;
    QString whole, line, question, waits;
  } cases[] = {
      {{}, none, "", "", "", ""},
      {{.clean_up = true},
       none,
       "Finishing the start-up clean-up\u2026",
       "Finishing the start-up clean-up\u2026",
       "",
       ""},
      {{.wads = {"w0006"}, .not_begun = {"w0006"}},
       {"w0006"},
       "Finishing the changes to w0006\u2026",
       "Finishing the changes to w0006\u2026",
       "",
       ""},
      {{.clean_up = true, .wads = {"alpha", "mywad"}},
       none,
       "Finishing the start-up clean-up and the changes to alpha and mywad\u2026",
       "Finishing the start-up clean-up and the changes to alpha and mywad\u2026",
       "",
       ""},
      {{.other = true},
       none,
       "Finishing the files being written\u2026",
       "Finishing the files being written\u2026",
       "",
       ""},
      // A WAD another copy changes.
      {{.wads = {"tw"}, .waiting = {"tw"}, .not_begun = {"tw"}, .held = {WAD("tw")}},
       none,
       "Finishing the changes to tw: waiting for another Wadwick window that is changing it. "
       "Close again to close without the changes to tw that are not made yet.",
       "Another Wadwick window is changing tw; close again to stop waiting\u2026",
       "Another Wadwick window is changing tw. Close without the changes to tw that are not made "
       "yet? They will be lost.",
       ""},
      {{.wads = {"alpha", "tw"},
        .waiting = {"alpha", "tw"},
        .not_begun = {"alpha", "tw"},
        .held = {WAD("alpha"), WAD("tw")}},
       none,
       "Finishing the changes to alpha and tw: waiting for another Wadwick window that is "
       "changing them. Close again to close without the changes to alpha and tw that are not "
       "made yet.",
       "Another Wadwick window is changing alpha and tw; close again to stop waiting\u2026",
       "Another Wadwick window is changing alpha and tw. Close without the changes to alpha and "
       "tw that are not made yet? They will be lost.",
       ""},
      // Typed text not saved is named in the question, beside its WAD's changes too.
      {{.clean_up = true,
        .wads = {"alpha", "beta", "tw"},
        .waiting = {"tw"},
        .not_begun = {"alpha", "tw"},
        .held = {WAD("tw")}},
       {"beta", "tw"},
       "Finishing the start-up clean-up and the changes to alpha, beta and tw: waiting for "
       "another Wadwick window that is changing tw. Close again to close without the changes to "
       "alpha and tw that are not made yet.",
       "Another Wadwick window is changing tw; close again to stop waiting\u2026",
       "Another Wadwick window is changing tw. Close without the changes to alpha and tw that "
       "are not made yet and your unsaved changes to the config of beta and tw? They will be lost.",
       ""},
      // The library's state file, for the clean-up and for a change.
      {{.clean_up = true,
        .clean_up_waiting = true,
        .clean_up_not_begun = true,
        .held = {kStateFile}},
       none,
       "Finishing the start-up clean-up: waiting for another Wadwick window that is using "
       "state.json. Close again to close without the rest of the start-up clean-up.",
       "Another Wadwick window is using state.json; close again to stop waiting\u2026",
       "Another Wadwick window is using state.json. Close without the rest of the "
       "start-up clean-up? What it has not done is done at the next start.",
       ""},
      {{.clean_up = true,
        .wads = {"tw"},
        .waiting = {"tw"},
        .not_begun = {"tw"},
        .clean_up_not_begun = true,
        .held = {WAD("tw"), kStateFile}},
       none,
       "Finishing the start-up clean-up and the changes to tw: waiting for another Wadwick "
       "window that is changing tw and using state.json. Close again to close "
       "without the changes to tw that are not made yet and the rest of the start-up clean-up.",
       "Another Wadwick window is changing tw and using state.json; close again to stop "
       "waiting\u2026",
       "Another Wadwick window is changing tw and using state.json. Close without "
       "the changes to tw that are not made yet and the rest of the start-up clean-up? The "
       "changes will be lost; the clean-up is done again at the next start.",
       ""},
      // All that waits has begun: nothing can be given up, and the box says why.
      {{.wads = {"tw"}, .waiting = {"tw"}, .held = {kStateFile}},
       {"tw"},
       "Finishing the changes to tw: waiting for another Wadwick window that is using "
       "state.json; Wadwick closes once it lets go.",
       "Another Wadwick window is using state.json; closing once it lets go\u2026",
       "",
       "Another Wadwick window is using state.json. Wadwick closes once it lets go: what waits "
       "for it (the changes to tw) has begun and must not be left half done."},
      {{.wads = {"tw"},
        .waiting = {"tw"},
        .held = {{Kind::kFile, "/home/u/.config/wadwick/config.toml"}}},
       none,
       "Finishing the changes to tw: waiting for another Wadwick window that is using "
       "config.toml; Wadwick closes once it lets go.",
       "Another Wadwick window is using config.toml; closing once it lets go\u2026",
       "",
       "Another Wadwick window is using config.toml. Wadwick closes once it lets go: what waits "
       "for it (the changes to tw) has begun and must not be left half done."},
      // A write nobody here queued (an add's commit) waits: it cannot be given up, whatever
      // else can.
      {{.other = true, .other_waiting = true, .held = {kStateFile}},
       none,
       "Finishing the files being written: waiting for another Wadwick window that is using "
       "state.json; Wadwick closes once it lets go.",
       "Another Wadwick window is using state.json; closing once it lets go\u2026",
       "",
       "Another Wadwick window is using state.json. Wadwick closes once it lets go: what waits "
       "for it (the files being written) has begun and must not be left half done."},
      {{.other = true, .other_waiting = true, .held = {WAD("tw")}},
       {"tw"},
       "Finishing the files being written: waiting for another Wadwick window that is changing "
       "tw; Wadwick closes once it lets go.",
       "Another Wadwick window is changing tw; closing once it lets go\u2026",
       "",
       "Another Wadwick window is changing tw. Wadwick closes once it lets go: what waits for it "
       "(the files being written) has begun and must not be left half done."},
      {{.wads = {"tw"},
        .other = true,
        .waiting = {"tw"},
        .not_begun = {"tw"},
        .other_waiting = true,
        .held = {WAD("tw"), kStateFile}},
       none,
       "Finishing the changes to tw and the files being written: waiting for another Wadwick "
       "window that is changing tw and using state.json. Close again to close without the "
       "changes to tw that are not made yet.",
       "Another Wadwick window is changing tw and using state.json; close again to stop "
       "waiting\u2026",
       "Another Wadwick window is changing tw and using state.json. Close without the changes to "
       "tw that are not made yet? They will be lost.",
       ""},
      {{.wads = {"tw"},
        .other = true,
        .waiting = {"tw"},
        .other_waiting = true,
        .held = {WAD("tw"), kStateFile}},
       none,
       "Finishing the changes to tw and the files being written: waiting for another Wadwick "
       "window that is changing tw and using state.json; Wadwick closes once it lets go.",
       "Another Wadwick window is changing tw and using state.json; closing once it lets "
       "go\u2026",
       "",
       "Another Wadwick window is changing tw and using state.json. Wadwick closes once it lets "
       "go: what waits for it (the changes to tw and the files being written) has begun and "
       "must not be left half done."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.whole.toStdString());
    EXPECT_EQ(FinishingText(c.o), c.whole);
    EXPECT_EQ(FinishingLine(c.o), c.line);
    EXPECT_EQ(CloseWithoutQuestion(c.o, c.unsaved), c.question);
    EXPECT_EQ(CloseWaitsText(c.o), c.waits);
  }
}

}  // namespace
}  // namespace wadwick::shell
