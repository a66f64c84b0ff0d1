// The program started for real, over temporary per-user roots and its own temporary folder,
// and asked to close as the desktop asks (a termination request closes what is in front).
#include "startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "guistate/guistate.h"
#include "startup_log.h"
#include "testsupport/env.h"
#include "testsupport/tempdir.h"

extern char** environ;

namespace wadwick::shell {
namespace {

using namespace std::chrono_literals;

// Sanitizer builds start slowly on a busy machine.
constexpr auto kPatience = 60s;

// One run of a program over the roots of `dir`: data, config and cache below it, the start-up
// log in its "tmp" folder.
class ProgramRun {
 public:
  // `changes` sets variables (or, given no value, removes them) after the run's own.
  ProgramRun(const std::string& program, const testsupport::TempDir& dir,
             const std::map<std::string, std::optional<std::string>>& changes = {})
      : dir_(dir) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["TMPDIR"] = dir.Sub("tmp");
    env["XDG_RUNTIME_DIR"] = dir.Sub("run");
    env["XDG_DATA_HOME"] = dir.Sub("data");
    env["XDG_CONFIG_HOME"] = dir.Sub("config");
    env["XDG_CACHE_HOME"] = dir.Sub("cache");
    for (const auto& [k, v] : changes) {
      if (v) {
        env[k] = *v;
      } else {
        env.erase(k);
      }
    }
    std::filesystem::create_directories(dir.Sub("tmp"));
    std::filesystem::create_directories(dir.Sub("run"));
    ::chmod(dir.Sub("run").c_str(), 0700);
    std::vector<std::string> pairs;
    for (const auto& [k, v] : env) pairs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& p : pairs) envp.push_back(p.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = dir.Sub("output.txt");
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    int err = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
      ADD_FAILURE() << "could not start " << program;
      pid_ = -1;
    }
  }
  ~ProgramRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string Log() const { return Read(dir_.Sub("tmp/wadwick-gui-startup.log")); }
  std::string Output() const { return Read(dir_.Sub("output.txt")); }

  // Waits until the log holds `text`; false when the program ended or time ran out first.
  bool WaitForLog(const std::string& text) {
    for (auto end = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
      if (Log().find(text) != std::string::npos) return true;
      if (Ended()) return Log().find(text) != std::string::npos;
    }
    return false;
  }

  // Asks the program to close, as the desktop does at log-out.
  void RequestClose() const { ::kill(pid_, SIGTERM); }

  // The exit code; -1 when the program did not end by itself in time (it is then killed) or
  // ended by a signal.
  int ExitCode() {
    for (auto end = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < end && !Ended(); std::this_thread::sleep_for(20ms)) {
    }
    if (!Ended()) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  static std::string Read(const std::string& path) {
    auto text = base::OSFileSystem().ReadFile(path);
    return text ? *text : "";
  }
  bool Ended() {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = 0;
    return pid_ == 0;
  }

  const testsupport::TempDir& dir_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// The log's messages without their time of day, in order.
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    if (line.size() > 13 && line[2] == ':' && line[8] == '.') out.push_back(line.substr(13));
    at = end + 1;
  }
  return out;
}

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

struct CleanStart {
  const char* name;
  bool initialised;  // config.toml exists, the default profile does not yet
  const char* init_line;
};

class CleanStartTest : public ::testing::TestWithParam<CleanStart> {};

TEST_P(CleanStartTest, ClosingTheWindowSavesItsPlacementAndEndsWithZero) {
  testsupport::TempDir dir;
  if (GetParam().initialised) dir.Write("config/wadwick/config.toml", "schema_version = 1\n");
  ProgramRun run(WADWICK_GUI_PROGRAM, dir);
  ASSERT_TRUE(run.WaitForLog("step: message loop\n")) << run.Log() << run.Output();
  run.RequestClose();
  EXPECT_EQ(run.ExitCode(), 0) << run.Log() << run.Output();

  auto lines = Messages(run.Log());
  const std::vector<std::string> in_order = {"=== wadwick-gui startup ===",
                                             "log path: " + dir.Sub("tmp/wadwick-gui-startup.log"),
                                             "step: buildDeps",
                                             "step: buildDeps OK",
                                             "step: gui.New",
                                             GetParam().init_line,
                                             "step: p.Subscribe",
                                             "step: message loop",
                                             "step: message loop ended (0)"};
  auto at = lines.begin();
  for (const auto& want : in_order) {
    at = std::find(at, lines.end(), want);
    ASSERT_NE(at, lines.end()) << "missing or out of order: " << want << "\n" << run.Log();
  }
  EXPECT_TRUE(HasPrefix(lines, "Version=" WADWICK_VERSION " PID=")) << run.Log();

  auto saved = guistate::Load(base::OSFileSystem(), dir.Sub("config/wadwick/gui_state.json"));
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_FALSE(saved->window.IsZero());
  EXPECT_EQ(std::filesystem::exists(dir.Sub("config/wadwick/profiles/default.toml")),
            GetParam().initialised);
}

INSTANTIATE_TEST_SUITE_P(Runs, CleanStartTest,
                         ::testing::Values(CleanStart{"FirstRun", false, "step: gui.New OK init=0"},
                                           CleanStart{"ProfileMissing", true,
                                                      "step: gui.New OK init=1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartupTest, MalformedConfigIsFatalWithExitCodeOne) {
  testsupport::TempDir dir;
  dir.Write("config/wadwick/config.toml", "schema_version = = 1\n");
  ProgramRun run(WADWICK_GUI_PROGRAM, dir);
  // The box waits for the user; the close request dismisses it.
  ASSERT_TRUE(run.WaitForLog("FATAL: ")) << run.Log() << run.Output();
  run.RequestClose();
  EXPECT_EQ(run.ExitCode(), 1) << run.Log() << run.Output();

  auto lines = Messages(run.Log());
  EXPECT_TRUE(HasPrefix(lines, "FATAL: Failed to initialise: config.Load ")) << run.Log();
  EXPECT_FALSE(HasPrefix(lines, "step: gui.New")) << run.Log();
  EXPECT_FALSE(std::filesystem::exists(dir.Sub("config/wadwick/gui_state.json")));
}

TEST(StartupTest, NoDisplayEndsWithAMessageAndExitCodeOne) {
  testsupport::TempDir dir;
  ProgramRun run(WADWICK_GUI_PROGRAM, dir,
                 {{"QT_QPA_PLATFORM", std::nullopt},
                  {"DISPLAY", std::nullopt},
                  {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(run.ExitCode(), 1) << run.Log() << run.Output();
  EXPECT_NE(run.Output().find("Wadwick needs a graphical desktop"), std::string::npos)
      << run.Output();
  EXPECT_TRUE(HasPrefix(Messages(run.Log()), "FATAL: Wadwick needs a graphical desktop"))
      << run.Log();
}

TEST(StartupTest, FailingHandlerLogsPanicAndStackAndEndsWithExitCodeTwo) {
  testsupport::TempDir dir;
  ProgramRun run(WADWICK_GUI_CRASH_PROBE, dir);
  ASSERT_TRUE(run.WaitForLog("STACK:\n")) << run.Log() << run.Output();
  run.RequestClose();
  EXPECT_EQ(run.ExitCode(), 2) << run.Log() << run.Output();

  auto lines = Messages(run.Log());
  EXPECT_TRUE(HasPrefix(lines, "PANIC: probe handler failed")) << run.Log();
  // The crash ends the program without the window's own close.
  EXPECT_FALSE(HasPrefix(lines, "step: message loop ended")) << run.Log();
  EXPECT_FALSE(std::filesystem::exists(dir.Sub("config/wadwick/gui_state.json")));
}

// ---- Where the log goes and how it is opened ----

struct LogFolder {
  const char* name;
  std::optional<std::string> tmpdir, runtime;
  std::string want_dir;
};

TEST(StartupLogPathTest, UsersOwnTemporaryFolderFirst) {
  for (const LogFolder& c : std::vector<LogFolder>{
           {"TMPDIR first", "/home/u/tmp", "/run/user/1", "/home/u/tmp"},
           {"then the runtime folder", std::nullopt, "/run/user/1", "/run/user/1"},
           {"an empty TMPDIR is unset", "", "/run/user/1", "/run/user/1"},
           {"a relative folder is not used", "tmp", "run", "/tmp"},
           {"else the system's", std::nullopt, std::nullopt, "/tmp"},
       }) {
    testsupport::ScopedEnv tmp("TMPDIR", c.tmpdir);
    testsupport::ScopedEnv run("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(StartupLogPath(), c.want_dir + "/wadwick-gui-startup.log") << c.name;
  }
}

TEST(StartupLogOpenTest, RefusesLinksAndPipesAndKeepsTheFilePrivate) {
  testsupport::TempDir dir;
  // Someone else's file that a planted link points at stays untouched.
  const std::string target = dir.Write("target", "not yours\n");
  std::filesystem::create_symlink(target, dir.Sub("linked.log"));
  EXPECT_FALSE(OpenStartupLog(dir.Sub("linked.log")));
  Dbg("must go nowhere");
  EXPECT_EQ(dir.Read("target"), "not yours\n");

  // A pipe with no reader must not hang the start.
  ASSERT_EQ(::mkfifo(dir.Sub("pipe.log").c_str(), 0666), 0);
  EXPECT_FALSE(OpenStartupLog(dir.Sub("pipe.log")));

  struct stat st;
  ASSERT_TRUE(OpenStartupLog(dir.Sub("new.log")));
  CloseStartupLog();
  ASSERT_EQ(::stat(dir.Sub("new.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A log an earlier build left readable by everyone is made private, its lines kept.
  const std::string old = dir.Write("old.log", "earlier\n");
  ::chmod(old.c_str(), 0644);
  ASSERT_TRUE(OpenStartupLog(old));
  Dbg("appended");
  CloseStartupLog();
  ASSERT_EQ(::stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.Read("old.log").rfind("earlier\n", 0), 0u);
  EXPECT_NE(dir.Read("old.log").find(" appended\n"), std::string::npos);
}

}  // namespace
}  // namespace wadwick::shell
