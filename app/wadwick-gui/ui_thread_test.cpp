/*
 * Checks that exceptions escaping Guarded slots, posted functions and event handlers reach the
 * crash handler, and that RunOnUIAndWait delivers either the result or the exception. It also
 * checks that the thread task runner starts every task at once, and that the start-up log appends
 * timestamped lines only while it is open.
 */
#include "ui_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cctype>
#include <future>
#include <latch>
#include <stdexcept>

#include "base/fs.h"
#include "guard.h"
#include "gui/deps.h"
#include "startup_log.h"
#include "testing.h"
#include "testsupport/tempdir.h"

namespace wadwick::shell {
namespace {

// Records what reaches the crash path instead of ending the process.
class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder captures this fixture, so TearDown must remove it before the fixture is
    // destroyed.
    SetCrashHandler([this](const std::string& what) { crashes_.push_back(what); });
  }
  void TearDown() override { SetCrashHandler(nullptr); }

  std::vector<std::string> crashes_;
};

struct NotAnException {};

TEST_F(CrashTest, EscapedExceptionsReachTheCrashPath) {
  QPushButton button;
  QObject::connect(&button, &QPushButton::clicked,
                   Guarded([] { throw std::runtime_error("slot failed"); }));
  // An exception that is not derived from std::exception is expected to arrive as "unknown
  // exception".
  QObject::connect(&button, &QPushButton::clicked, Guarded([](bool) { throw NotAnException{}; }));
  button.click();
  EXPECT_EQ(crashes_, (std::vector<std::string>{"slot failed", "unknown exception"}));

  crashes_.clear();
  PostToUI([] { throw std::logic_error("posted failed"); });
  // RunPosted returns only after a marker posted later has run, so the throwing function has
  // already run by the time the check below executes.
  testing::RunPosted();
  EXPECT_EQ(crashes_, std::vector<std::string>{"posted failed"});
}

// An object whose own event handler throws, as a widget's virtual function might.
class Throwing : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
    return QObject::event(e);
  }
};

TEST_F(CrashTest, ExceptionFromAnEventHandlerReachesTheCrashPath) {
  Throwing target;
  QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
  // Delivers the event right here, without a running event loop.
  QCoreApplication::sendPostedEvents(&target, QEvent::User);
  EXPECT_EQ(crashes_, std::vector<std::string>{"handler failed"});
}

TEST(UIThreadDeathTest, WaitingOnTheUIThreadIsAProgrammingError) {
  // The death test runs in a fresh process, the style gtest offers for programs that already run
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Debug builds stop at the assertion; release builds run the function inline.
  EXPECT_DEBUG_DEATH((void)RunOnUIAndWait([] { return 1; }), "called on the UI thread");
}

TEST_F(CrashTest, WaitingTaskGetsItsAnswerOrTheFailure) {
  auto on_ui =
      std::async(std::launch::async, [] { return RunOnUIAndWait([] { return OnUIThread(); }); });
  // The task blocks until the UI thread runs its function, so Await must pump events; a plain
  // get() here would deadlock.
  EXPECT_TRUE(testing::Await(on_ui));
  EXPECT_TRUE(OnUIThread());

  // The task is not left waiting when the function throws; the crash path hears of it too.
  auto failed = std::async(std::launch::async, [] {
    try {
      // The throw reaches the task through the promise and is also rethrown on the UI thread into
      // the crash path.
      RunOnUIAndWait([]() -> int { throw std::runtime_error("dialog failed"); });
      return std::string("returned");
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
  });
  EXPECT_EQ(testing::Await(failed), "dialog failed");
  // The crash path hears of the failure exactly once.
  EXPECT_EQ(crashes_, std::vector<std::string>{"dialog failed"});
}

TEST_F(CrashTest, TaskRunnerIsNotCappedAndCanBeWaitedOn) {
  // Every task blocks until all have started: a capped runner would never get there.
  constexpr int kTasks = 24;
  auto runner = gui::NewThreadTaskRunner();
  std::latch all_started(kTasks);
  std::atomic<int> done{0};
  for (int i = 0; i < kTasks; ++i) {
    runner->Run([&] {
      all_started.arrive_and_wait();
      ++done;
    });
  }
  // Join returns only after all 24 tasks have passed the latch and counted themselves.
  runner->Join();
  EXPECT_EQ(done.load(), kTasks);
}

TEST(StartupLogTest, AppendsTimedLines) {
  testsupport::TempDir dir;
  const std::string path = dir.Write("wadwick-gui-startup.log", "earlier run\n");
  // Written before the log is opened, so it must not appear in the file.
  Dbg("dropped: the log is closed");
  ASSERT_TRUE(OpenStartupLog(path));
  Dbg("=== wadwick-gui startup ===");
  Dbg("applyAppIcon: decode PNG: bad");
  CloseStartupLog();
  Dbg("dropped again");

  const std::string text = dir.Read("wadwick-gui-startup.log");
  const std::vector<std::string> messages = {"=== wadwick-gui startup ===",
                                             "applyAppIcon: decode PNG: bad"};
  // The earlier content stays at the front: the log is appended to, not truncated.
  ASSERT_EQ(text.rfind("earlier run\n", 0), 0u) << text;
  std::size_t at = std::string("earlier run\n").size();
  for (const auto& message : messages) {
    // "HH:MM:SS.mmm " and the message.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    ASSERT_EQ(line.size(), 13 + message.size()) << line;
    for (std::size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 11}) EXPECT_TRUE(std::isdigit(line[i])) << line;
    EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1) + line.substr(8, 1) + line.substr(12, 1),
              "::. ");
    EXPECT_EQ(line.substr(13), message);
    at += line.size() + 1;
  }
  // Nothing follows the two messages, so the line written after CloseStartupLog was dropped.
  EXPECT_EQ(at, text.size()) << text;

  // Opening fails when the folder does not exist, so the folder is not created.
  EXPECT_FALSE(OpenStartupLog(dir.path() + "/missing/folder/log"));
}

}  // namespace
}  // namespace wadwick::shell
