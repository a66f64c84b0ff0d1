#include "sys/exec.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
// The header's CopyFile macro would rename base::CopyFile.
#undef CopyFile
#else
#include <sys/prctl.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/fs.h"
#include "base/path.h"
#include "sys/exec_internal.h"
#include "sys/sys.h"
#include "testsupport/oserror.h"
#include "testsupport/tempdir.h"

namespace wadwick::sys {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Child(std::vector<std::string> commands) {
  commands.insert(commands.begin(), testsupport::ToolPath("child"));
  return commands;
}

// Fails every write after the first `ok` ones, counting what it was offered.
class FailingWriter : public base::Writer {
 public:
  explicit FailingWriter(int ok) : ok_(ok) {}
  base::Status Write(std::string_view data) override {
    offered += data.size();
    if (ok_-- > 0) return {};
    return base::Fail(base::Error::New("pane closed"));
  }
  std::size_t offered = 0;

 private:
  int ok_;
};

TEST(ExecTest, RunCopiesEachStreamInOrder) {
  OSExec exec;
  base::StringWriter out, err;
  auto st = exec.Run(base::Background(),
                     Child({"out=one\n", "err=e1\n", "bulk=1000000", "out=\ntwo\n", "err=e2\n"}),
                     out, err);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(out.Contents(), "one\n" + std::string(1000000, 'x') + "\ntwo\n");
  EXPECT_EQ(err.Contents(), "e1\ne2\n");
}

TEST(ExecTest, OneWriterForBothStreamsKeepsTheirInterleaving) {
  OSExec exec;
  base::StringWriter both;
  auto st = exec.Run(base::Background(), Child({"out=1", "err=2", "out=3", "err=4", "out=5"}), both,
                     both);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(both.Contents(), "12345");
}

TEST(ExecTest, ExitStatusAndStartFailures) {
  struct Case {
    std::vector<std::string> argv;
    std::string want;  // empty: success
    int want_code = 0;
    bool not_found = false, not_exist = false;
  } cases[] = {
      {Child({"exit=0"}), ""},
      {Child({"out=x", "exit=3"}), "exit status 3", 3},
      {Child({"exit=255"}), "exit status 255", 255},
      {{"wadwick-no-such-program"},
       "exec: \"wadwick-no-such-program\": " + ErrNotFound().Message(),
       0,
       true},
      {{}, ErrNotFound().Message(), 0, true},
#ifdef _WIN32
      {{"C:\\nonexistent\\wadwick.exe"},
       "start C:\\nonexistent\\wadwick.exe: " + testsupport::NoSuchPathText(),
       0,
       false,
       true},
#else
      {{"/nonexistent/wadwick"},
       "start /nonexistent/wadwick: no such file or directory",
       0,
       false,
       true},
#endif
  };
  OSExec exec;
  for (const auto& c : cases) {
    base::StringWriter out, err;
    auto st = exec.Run(base::Background(), c.argv, out, err);
    std::string name = c.argv.empty() ? "(empty)" : c.argv.back();
    if (c.want.empty()) {
      EXPECT_TRUE(st) << name << ": " << st.error().Message();
      continue;
    }
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(st.error().Is(ErrNotFound()), c.not_found) << name;
    EXPECT_EQ(base::IsNotExist(st.error()), c.not_exist) << name;
    if (c.want_code != 0) {
      ASSERT_NE(st.error().As<ExitError>(), nullptr);
      EXPECT_EQ(st.error().As<ExitError>()->exit_code, c.want_code);
    }
  }
}

TEST(ExecTest, SpawnWithEmptyArgvStartsNothing) {
  OSExec exec;
  auto p = exec.Spawn(base::Background(), {}, base::Discard(), base::Discard());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "sys.Spawn: empty argv");
}

TEST(ExecTest, ContextEndKillsTheChild) {
  struct Case {
    bool cancel;  // else a deadline
    const base::Error& want;
  } cases[] = {{true, base::ErrCanceled()}, {false, base::ErrDeadlineExceeded()}};
  OSExec exec;
  for (const auto& c : cases) {
    auto [ctx, cancel] = c.cancel ? base::WithCancel(base::Background())
                                  : base::WithTimeout(base::Background(), 100ms);
    base::StringWriter out;
    auto start = std::chrono::steady_clock::now();
    auto p = exec.Spawn(ctx, Child({"out=started", "sleep=30000"}), out, out);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_GT((*p)->PID(), 0);
    if (c.cancel) {
      std::this_thread::sleep_for(50ms);
      cancel();
    }
    auto st = (*p)->Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "signal: killed");
    EXPECT_TRUE(st.error().Is(c.want));
    ASSERT_NE(st.error().As<ExitError>(), nullptr);
#ifndef _WIN32
    EXPECT_EQ(st.error().As<ExitError>()->signal, SIGKILL);
#endif
    // A second Wait gives the same answer at once.
    EXPECT_EQ((*p)->Wait().error().Message(), "signal: killed");
    cancel();
  }
}

TEST(ExecTest, ContextEndingAfterTheChildChangesNothing) {
  OSExec exec;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto p = exec.Spawn(ctx, Child({"exit=0"}), base::Discard(), base::Discard());
  ASSERT_TRUE(p);
  ASSERT_TRUE((*p)->Wait());
  cancel();
  EXPECT_TRUE((*p)->Wait());

  // Already ended: nothing is started.
  auto again = exec.Spawn(ctx, Child({"exit=0"}), base::Discard(), base::Discard());
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(base::ErrCanceled()));
}

TEST(ExecTest, FailingWriterDoesNotStopTheDraining) {
  OSExec exec;
  FailingWriter out(1);
  base::StringWriter err;
  // Far more than a pipe holds: without draining the child would block until the deadline.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 20s);
  auto st =
      exec.Run(ctx, Child({"out=first", "bulk=4000000", "err=still here", "exit=0"}), out, err);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "copy stdout: pane closed");
  EXPECT_EQ(err.Contents(), "still here");

  // A non-zero exit status wins over the copy failure.
  FailingWriter out2(0);
  st = exec.Run(base::Background(), Child({"out=x", "exit=4"}), out2, err);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "exit status 4");
}

TEST(ExecTest, ChildInheritsEnvironmentAndFolderButNoPipesOfOtherChildren) {
  OSExec exec;
  base::StringWriter out;
  ASSERT_TRUE(exec.Run(base::Background(), Child({"env=PATH", "cwd"}), out, out));
  EXPECT_EQ(out.Contents(),
            std::string(::getenv("PATH")) + "\n" + std::filesystem::current_path().string() + "\n");

  auto open_fds = [&] {
    base::StringWriter fds;
    EXPECT_TRUE(exec.Run(base::Background(), Child({"fds"}), fds, base::Discard()));
    return fds.Contents();
  };
  std::string alone = open_fds();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::StringWriter o1, e1;
  auto other = exec.Spawn(ctx, Child({"sleep=30000"}), o1, e1);
  ASSERT_TRUE(other);
  EXPECT_EQ(open_fds(), alone);
  cancel();
  EXPECT_FALSE((*other)->Wait());
}

TEST(ExecTest, ConcurrentSpawnsAllFinish) {
  OSExec exec;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::StringWriter long_out;
  auto long_running = exec.Spawn(ctx, Child({"sleep=30000"}), long_out, long_out);
  ASSERT_TRUE(long_running);

  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<std::string> got(kThreads);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 2; ++round) {
        base::StringWriter out, err;
        auto st = exec.Run(base::Background(),
                           Child({"out=" + std::to_string(i), "err=e", "sleep=10"}), out, err);
        if (st) got[i] += out.Contents();
      }
    });
  }
  for (auto& t : threads) t.join();
  // None of them waited for the long-running child, which would hold a leaked pipe end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], std::string(2, char('0' + i)));
  cancel();
  EXPECT_FALSE((*long_running)->Wait());
}

TEST(ExecTest, DroppedProcessNoLongerWritesToItsWriters) {
  OSExec exec;
  {
    auto out = std::make_unique<base::StringWriter>();
    auto p =
        exec.Spawn(base::Background(), Child({"sleep=50", "bulk=100000", "out=late"}), *out, *out);
    ASSERT_TRUE(p);
    p->reset();
    out.reset();
  }
  // The child writes after both are gone; the sanitizers catch any use of the freed writer.
  std::this_thread::sleep_for(300ms);
}

// A game started by the program keeps running when the program ends, however it ends: its
// output pipes close then, and its next console line must not end it.
TEST(ExecTest, ChildOutlivesTheProgramThatStartedIt) {
#ifndef _WIN32
  // Orphans come back to this test rather than to init, so their exit status can be read.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Unset {
    ~Unset() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } unset;
#endif
  OSExec exec;
  for (const char* how : {"exit", "abort"}) {
    SCOPED_TRACE(how);
    testsupport::TempDir dir;
    std::string engine = dir.Sub(base::Base(testsupport::ToolPath("standin_engine")));
    std::filesystem::copy_file(base::ToFsPath(testsupport::ToolPath("standin_engine")),
                               base::ToFsPath(engine));
    std::string go = dir.Sub("go"), done = dir.Sub("done");
    dir.Write("standin.conf", "wait_file=" + go + "\nstdout=late line one\nstdout=late line two\n" +
                                  "stderr=late warning\nrecord=" + done + "\nexit=0\n");

    base::StringWriter out, err;
    auto st =
        exec.Run(base::Background(), {testsupport::ToolPath("spawner"), how, engine}, out, err);
    // The spawner has ended (and was reaped) once Run returns; only the engine is left.
    if (std::string(how) == "exit") {
      ASSERT_TRUE(st) << st.error().Message() << err.Contents();
    }
    int pid = std::atoi(out.Contents().c_str());
    ASSERT_GT(pid, 0) << out.Contents() << err.Contents();
#ifdef _WIN32
    HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                             static_cast<DWORD>(pid));
    ASSERT_NE(h, nullptr) << "the engine ended with the program";
#endif
    dir.Write("go", "");
#ifdef _WIN32
    ASSERT_EQ(::WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    ASSERT_TRUE(::GetExitCodeProcess(h, &code));
    ::CloseHandle(h);
    EXPECT_EQ(code, 0u);
#else
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << (WIFSIGNALED(status) ? " (a signal)" : "");
#endif
    EXPECT_TRUE(std::filesystem::exists(base::ToFsPath(done)));
  }
}

#ifdef _WIN32
TEST(LookPathTest, SearchesThePathWithProgramExtensions) {
  testsupport::TempDir tmp;
  std::string child = testsupport::ToolPath("child");
  tmp.Write("a/prog.bat", "@echo off\n");  // batch files are not taken
  ASSERT_TRUE(base::OSFileSystem().MkdirAll(tmp.Sub("b/prog.exe"), 0755));  // a folder
  std::string exe = tmp.Sub("c/prog.exe");
  ASSERT_TRUE(base::CopyFile(base::OSFileSystem(), child, exe, 0755));

  std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
  std::string path = ";rel;" + tmp.Sub("a") + ";\"" + tmp.Sub("b") + "\";" + tmp.Sub("c");
  ASSERT_EQ(::_putenv_s("PATH", path.c_str()), 0);
  auto found = LookPath("prog");
  auto missing = LookPath("wadwick-nothing");
  OSExec exec;
  base::StringWriter out;
  auto ran = exec.Run(base::Background(), {"prog", "out=by name"}, out, out);
  ::_putenv_s("PATH", saved.c_str());

  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, exe);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotFound()));
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(out.Contents(), "by name");
  // A folder part is taken as given, with a program extension added when it names no file.
  auto with_dir = LookPath(base::Join(tmp.Sub("c"), "prog"));
  ASSERT_TRUE(with_dir);
  EXPECT_EQ(*with_dir, exe);
}
#else
TEST(LookPathTest, SearchesAbsoluteFoldersOfThePath) {
  testsupport::TempDir tmp;
  tmp.Write("a/prog", "#!/bin/sh\n");  // not executable
  std::string exe = tmp.Write("b/prog", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
  ASSERT_TRUE(base::OSFileSystem().MkdirAll(tmp.Sub("c/prog"), 0755));  // a folder

  const char* old = ::getenv("PATH");
  std::string saved = old ? old : "";
  std::string path = "::rel:" + tmp.Sub("c") + ":" + tmp.Sub("a") + ":" + tmp.Sub("b");
  ::setenv("PATH", path.c_str(), 1);
  auto found = LookPath("prog");
  auto missing = LookPath("wadwick-nothing");
  ::setenv("PATH", saved.c_str(), 1);

  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, exe);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotFound()));
  auto as_is = LookPath("./relative/prog");
  ASSERT_TRUE(as_is);
  EXPECT_EQ(*as_is, "./relative/prog");
}
#endif

// The arguments reach the child exactly as given; on Windows they travel as one command line
// that the child's runtime splits again.
TEST(ExecTest, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {
      "plain", "", "with space", "say \"hi\"", "\"", "trailing\\", "C:\\dir with space\\",
      "a\\\"b", "\\\\server\\share\\x y", "tab\there", "-warp", "", "end"};
  std::vector<std::string> argv = Child({"--"});
  argv.insert(argv.end(), args.begin(), args.end());
  OSExec exec;
  base::StringWriter out, err;
  auto st = exec.Run(base::Background(), argv, out, err);
  ASSERT_TRUE(st) << st.error().Message();
  std::string want;
  for (const auto& a : args) want += a + "\n";
  EXPECT_EQ(out.Contents(), want);
}

TEST(WindowsCommandLineTest, QuotesByTheSplittingRules) {
  struct Case {
    std::vector<std::string> argv;
    std::string want;
  } cases[] = {
      {{"C:\\Games\\dsda-doom.exe", "-iwad", "doom2.wad"},
       "C:\\Games\\dsda-doom.exe -iwad doom2.wad"},
      {{"C:\\Program Files\\gz\\gzdoom.exe"}, "\"C:\\Program Files\\gz\\gzdoom.exe\""},
      {{"p", ""}, "p \"\""},
      {{"p", "a b", "tab\there"}, "p \"a b\" \"tab\there\""},
      {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
      {{"p", "back\\slash"}, "p back\\slash"},
      {{"p", "C:\\dir with space\\"}, "p \"C:\\dir with space\\\\\""},
      {{"p", "a\\\"b"}, "p \"a\\\\\\\"b\""},
      {{"p", "\\\\server\\share\\x y"}, "p \"\\\\server\\share\\x y\""},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::WindowsCommandLine(c.argv), c.want);
}

TEST(SysTest, DefaultBundle) {
  Sys s = Default();
  ASSERT_NE(s.fs, nullptr);
  ASSERT_NE(s.clock, nullptr);
  ASSERT_NE(s.env, nullptr);
  ASSERT_NE(s.exec, nullptr);
  EXPECT_EQ(s.env->Get("PATH"), ::getenv("PATH"));
  EXPECT_EQ(s.env->Get("WADWICK_SURELY_UNSET_VARIABLE"), "");
  auto now = std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(s.clock->Now() - now), 5s);
}

}  // namespace
}  // namespace wadwick::sys
