// The program started for real, over temporary per-user roots and its own temporary folder,
// and asked to close as the desktop asks (a termination request closes what is in front).
#include "startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "base/path.h"
#include "guistate/guistate.h"
#include "startup_log.h"
#include "state/state.h"
#include "sys/exec.h"
#include "testsupport/env.h"
#include "testsupport/kill_at.h"
#include "testsupport/lock_holder.h"
#include "testsupport/tempdir.h"
#include "wads/play/wiring/wiring.h"
#include "wads/wads.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wadwick::shell {
namespace {

using namespace std::chrono_literals;

// Sanitizer builds, and wine, start slowly on a busy machine.
constexpr auto kPatience = 60s;

#ifdef _WIN32
// Windows asks a program to close by sending its windows WM_CLOSE (as taskkill without /F
// does). Only enabled windows are asked: a window behind a modal box is disabled, so, as on
// the desktop, what is in front closes first.
// The fatal and crash boxes have no owner, so the main window beside them stays enabled; a run
// that ends in a box asks the box alone (a message box is of the system's dialog class).
struct CloseSearch {
  DWORD pid;
  bool box_only = false;
  int asked = 0;
};

bool IsMessageBox(HWND window) {
  wchar_t name[16] = {};
  return ::GetClassNameW(window, name, 16) > 0 && std::wcscmp(name, L"#32770") == 0;
}

BOOL CALLBACK AskToClose(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<CloseSearch*>(param);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == search->pid && ::IsWindowVisible(window) && ::IsWindowEnabled(window) &&
      (!search->box_only || IsMessageBox(window))) {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    ++search->asked;
  }
  return TRUE;
}
#endif

// One run of a program over the roots of `dir`: data, config and cache below it, the start-up
// log in its "tmp" folder. The program is started through the process seam and inherits this
// process's environment, which the run changes for as long as it lasts.
class ProgramRun {
 public:
  // `changes` sets variables (or, given no value, removes them) after the run's own.
  ProgramRun(const std::string& program, const testsupport::TempDir& dir,
             const std::map<std::string, std::optional<std::string>>& changes = {})
      : dir_(dir) {
    std::map<std::string, std::optional<std::string>> env = {
#ifdef _WIN32
        // The windows platform: its windows are what a close request reaches. This test
        // program itself runs offscreen.
        {"QT_QPA_PLATFORM", std::nullopt},
        {"TMP", dir.Sub("tmp")},
        {"TEMP", dir.Sub("tmp")},
#else
        {"QT_QPA_PLATFORM", "offscreen"},
#endif
        {"TMPDIR", dir.Sub("tmp")},
        {"XDG_RUNTIME_DIR", dir.Sub("run")},
        {"XDG_DATA_HOME", dir.Sub("data")},
        {"XDG_CONFIG_HOME", dir.Sub("config")},
        {"XDG_CACHE_HOME", dir.Sub("cache")},
    };
    for (const auto& [k, v] : changes) env[k] = v;
    std::filesystem::create_directories(base::ToFsPath(dir.Sub("tmp")));
    std::filesystem::create_directories(base::ToFsPath(dir.Sub("run")));
    std::filesystem::permissions(base::ToFsPath(dir.Sub("run")), std::filesystem::perms::owner_all);
    for (const auto& [k, v] : env) env_.push_back(std::make_unique<testsupport::ScopedEnv>(k, v));

    auto [ctx, cancel] = base::WithCancel(base::Background());
    kill_ = cancel;
    auto started = sys::OSExec().Spawn(ctx, {program}, output_, output_);
    if (!started) {
      ADD_FAILURE() << "could not start " << program << ": " << started.error().Message();
      ended_ = true;
      return;
    }
    process_ = std::move(*started);
    waiter_ = std::thread([this] {
      status_ = process_->Wait();
      ended_ = true;
    });
  }
  ~ProgramRun() {
    if (kill_) kill_();
    if (waiter_.joinable()) waiter_.join();
  }

  std::string Log() const { return Read(dir_.Sub("tmp/wadwick-gui-startup.log")); }
  // What the program wrote to its standard output and error.
  std::string Output() const { return output_.Contents(); }

  // Waits until the log holds `text`; false when the program ended or time ran out first.
  bool WaitForLog(const std::string& text) {
    for (auto end = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
      if (Log().find(text) != std::string::npos) return true;
      if (ended_) return Log().find(text) != std::string::npos;
    }
    return false;
  }

  // Asks the program to close, as the desktop does at log-out.
  // `box`: the run ends in a fatal or crash box, which is the window to close.
  void RequestClose(bool box = false) const {
    if (ended_) return;
#ifdef _WIN32
    // The window may be on its way to the screen still: ask until one was asked.
    CloseSearch search{static_cast<DWORD>(process_->PID()), box};
    for (auto end = std::chrono::steady_clock::now() + kPatience;
         !ended_ && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
      ::EnumWindows(AskToClose, reinterpret_cast<LPARAM>(&search));
      if (search.asked > 0) return;
    }
#else
    (void)box;  // the request reaches what is in front
    ::kill(process_->PID(), SIGTERM);
#endif
  }

  // The exit code; -1 when the program did not end by itself in time (it is then killed) or
  // ended by a signal.
  int ExitCode() {
    for (auto end = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < end && !ended_; std::this_thread::sleep_for(20ms)) {
    }
    if (!ended_) {
      kill_();
      waiter_.join();
      return -1;
    }
    if (waiter_.joinable()) waiter_.join();
    if (!process_) return -1;
    if (status_) return 0;
    const sys::ExitError* exit = status_.error().As<sys::ExitError>();
    return exit != nullptr ? exit->exit_code : -1;
  }

 private:
  static std::string Read(const std::string& path) {
    auto text = base::OSFileSystem().ReadFile(path);
    return text ? *text : "";
  }

  const testsupport::TempDir& dir_;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
  base::StringWriter output_;
  std::function<void()> kill_;
  std::unique_ptr<sys::Process> process_;
  std::thread waiter_;
  base::Status status_;
  std::atomic<bool> ended_ = false;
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

// A set-up library whose WAD w stands at version one ("a one" in a.wad), and a commit of its
// version two (`files`, each "<name> two") killed once it had placed a file: its journal waits
// for the next start's clean-up.
void CutCommitAtStart(testsupport::TempDir& dir, const platform::Paths& paths,
                      const std::vector<std::string>& files) {
  dir.Write("config/wadwick/config.toml", "schema_version = 1\n");
  wads::Metadata one;
  one.name = "w";
  one.source = {"local", "/x/w.zip", "one"};
  one.files = {"a.wad"};
  dir.Write("staged-one/a.wad", "a one");
  ASSERT_TRUE(wads::play::wiring::Catalog(base::OSFileSystemPtr(), paths)
                  .Commit(dir.Sub("staged-one"), "w", one));
  std::vector<std::string> argv = {testsupport::ToolPath("commit_child"),
                                   paths.data,
                                   paths.config,
                                   paths.cache,
                                   dir.Sub("staged-two"),
                                   "w",
                                   "two",
                                   "3"};
  for (const std::string& file : files) {
    dir.Write("staged-two/" + file, file.substr(0, file.find('.')) + " two");
    argv.push_back(file);
  }
  ASSERT_EQ(testsupport::KillAtStep(argv), "stopped placed");
}

// A commit cut short by a kill leaves its journal; the next start mends it with the window
// already showing. Closed meanwhile, the program says that it finishes the clean-up and ends
// only after it, the WAD whole at its earlier version: nothing is left for the next start.
TEST(StartupTest, ACloseDuringTheStartUpCleanUpWaitsForItAndLeavesTheWADWhole) {
  testsupport::TempDir dir;
  const platform::Paths paths{dir.Sub("data/wadwick"), dir.Sub("config/wadwick"),
                              dir.Sub("cache/wadwick")};
  ASSERT_NO_FATAL_FAILURE(CutCommitAtStart(dir, paths, {"a.wad", "c.wad"}));

  ProgramRun run(WADWICK_GUI_HELD_CLEANUP, dir, {{"WADWICK_PROBE_RELEASE", dir.Sub("go")}});
  ASSERT_TRUE(run.WaitForLog("step: message loop\n")) << run.Log() << run.Output();
  run.RequestClose();
  ASSERT_TRUE(run.WaitForLog("step: the close waits for Finishing the start-up clean-up"))
      << run.Log();
  dir.Write("go", "");
  EXPECT_EQ(run.ExitCode(), 0) << run.Log() << run.Output();
  const std::vector<std::string> lines = Messages(run.Log());
  const auto cleaned = std::find(lines.begin(), lines.end(), "step: CleanUpAtStart done");
  EXPECT_NE(std::find(cleaned, lines.end(), "step: message loop ended (0)"), lines.end())
      << run.Log();

  auto md = wads::Load(base::OSFileSystem(), paths.WADFile("w"));
  ASSERT_TRUE(md) << md.error().Message();
  EXPECT_EQ(md->source.sha256, "one");
  auto st = state::Load(base::OSFileSystem(), paths.StateFile());
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_EQ(st->wads.size(), 1u);
  EXPECT_EQ(st->wads[0].sha256_archive, "one");
  EXPECT_EQ(testsupport::Names(paths.WADsDataDir()), std::vector<std::string>{"w"});
  EXPECT_EQ(testsupport::Names(paths.WADDataDir("w")), std::vector<std::string>{"a.wad"});
  EXPECT_EQ(dir.Read("data/wadwick/wads/w/a.wad"), "a one");
}

// Another copy holds state.json's lock while the start-up clean-up needs it. A close says what
// the clean-up waits for and that closing again offers to close without it; closed again, the
// program asks. The other copy lets go while the question is open: the question, whose cause has
// gone, closes by itself, the clean-up is done and the program ends.
TEST(StartupTest, ACloseWhileTheCleanUpWaitsForAnotherCopyAsksAndTheQuestionGoesWithItsCause) {
  testsupport::TempDir dir;
  const platform::Paths paths{dir.Sub("data/wadwick"), dir.Sub("config/wadwick"),
                              dir.Sub("cache/wadwick")};
  dir.Write("config/wadwick/config.toml", "schema_version = 1\n");
  ASSERT_TRUE(base::OSFileSystem().MkdirAll(paths.data, 0755));
  testsupport::LockHolder other("lock=" + paths.StateFile());
  ASSERT_TRUE(other.holding());

  ProgramRun run(WADWICK_GUI_HELD_CLEANUP, dir, {{"WADWICK_PROBE_LOCK", paths.StateFile()}});
  ASSERT_TRUE(run.WaitForLog("step: message loop\n")) << run.Log() << run.Output();
  run.RequestClose();
  ASSERT_TRUE(run.WaitForLog(
      "step: the close says Finishing the start-up clean-up: waiting for another Wadwick window "
      "that is using state.json. Close again to close without the rest of the "
      "start-up clean-up.\n"))
      << run.Log();
  run.RequestClose();
  ASSERT_TRUE(run.WaitForLog(
      "step: the close asks: Another Wadwick window is using state.json. Close "
      "without the rest of the start-up clean-up? What it has not done is done at the next "
      "start.\n"))
      << run.Log();
  other.LetGo();
  EXPECT_EQ(run.ExitCode(), 0) << run.Log() << run.Output();
  const std::vector<std::string> lines = Messages(run.Log());
  const auto closed = std::find(lines.begin(), lines.end(),
                                "step: the close's box closed by itself: its cause has gone");
  EXPECT_NE(closed, lines.end()) << run.Log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "step: CleanUpAtStart done"), lines.end())
      << run.Log();
  EXPECT_NE(std::find(closed, lines.end(), "step: message loop ended (0)"), lines.end())
      << run.Log();
}

// Waits until what the window probe wrote to `path` satisfies `holds`; false when time ran out
// first.
bool WaitForProbe(const std::string& path, const std::function<bool(const std::string&)>& holds) {
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
    auto text = base::OSFileSystem().ReadFile(path);
    if (text && holds(*text)) return true;
  }
  return false;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A window started while another copy holds state.json, with a start-up clean-up to do (a
// commit cut short left its journal): the window shows the library as it reads meanwhile, and
// its status line says what the clean-up waits for. Once the other copy lets go the clean-up is
// done, the library read again and the line says what is so.
TEST(StartupTest, WhileTheCleanUpWaitsForAnotherCopyTheLibraryShowsAsItReads) {
  testsupport::TempDir dir;
  const platform::Paths paths{dir.Sub("data/wadwick"), dir.Sub("config/wadwick"),
                              dir.Sub("cache/wadwick")};
  ASSERT_NO_FATAL_FAILURE(CutCommitAtStart(dir, paths, {"a.wad"}));
  testsupport::LockHolder other("lock=" + paths.StateFile());
  ASSERT_TRUE(other.holding());

  const std::string probe = dir.Sub("probe.txt");
  const std::string row = "\trow\tWADs/w\t";
  const std::string waiting =
      "\tStart-up clean-up: waiting for another Wadwick window that is changing state.json\u2026\n";
  ProgramRun run(WADWICK_GUI_HELD_CLEANUP, dir,
                 {{"WADWICK_PROBE_LIBRARY_TAB", "1"}, {"WADWICK_UI_PROBE", probe}});
  ASSERT_TRUE(run.WaitForLog("step: message loop\n")) << run.Log() << run.Output();
  EXPECT_TRUE(WaitForProbe(
      probe, [&](const std::string& shown) { return Has(shown, row) && Has(shown, waiting); }))
      << base::OSFileSystem().ReadFile(probe).value_or("") << run.Log();
  EXPECT_FALSE(Has(run.Log(), "step: CleanUpAtStart done")) << run.Log();

  other.LetGo();
  ASSERT_TRUE(run.WaitForLog("step: first refresh OK\n")) << run.Log();
  EXPECT_TRUE(WaitForProbe(probe, [&](const std::string& shown) {
    return Has(shown, row) && Has(shown, "\tReady\n") && !Has(shown, waiting);
  })) << base::OSFileSystem().ReadFile(probe).value_or("");
  const std::vector<std::string> lines = Messages(run.Log());
  const auto meanwhile = std::find(
      lines.begin(), lines.end(),
      "step: the start-up clean-up waits for another copy; the library as it reads meanwhile");
  const auto cleaned = std::find(meanwhile, lines.end(), "step: CleanUpAtStart done");
  EXPECT_NE(std::find(cleaned, lines.end(), "step: first refresh OK"), lines.end()) << run.Log();
  run.RequestClose();
  EXPECT_EQ(run.ExitCode(), 0) << run.Log() << run.Output();
}

TEST(StartupTest, MalformedConfigIsFatalWithExitCodeOne) {
  testsupport::TempDir dir;
  dir.Write("config/wadwick/config.toml", "schema_version = = 1\n");
  ProgramRun run(WADWICK_GUI_PROGRAM, dir);
  // The box waits for the user; the close request dismisses it.
  ASSERT_TRUE(run.WaitForLog("FATAL: ")) << run.Log() << run.Output();
  run.RequestClose(/*box=*/true);
  EXPECT_EQ(run.ExitCode(), 1) << run.Log() << run.Output();

  auto lines = Messages(run.Log());
  EXPECT_TRUE(HasPrefix(lines, "FATAL: Failed to initialise: config.Load ")) << run.Log();
  EXPECT_FALSE(HasPrefix(lines, "step: gui.New")) << run.Log();
  EXPECT_FALSE(std::filesystem::exists(dir.Sub("config/wadwick/gui_state.json")));
}

// The window shows before the library is read; a library that cannot be read still ends the
// program with the start-up failure.
TEST(StartupTest, UnreadableLibraryIsFatalWithExitCodeOne) {
  testsupport::TempDir dir;
  dir.Write("config/wadwick/config.toml", "schema_version = 1\n");
  dir.Write("data/wadwick/state.json", "{ broken");
  ProgramRun run(WADWICK_GUI_PROGRAM, dir);
  ASSERT_TRUE(run.WaitForLog("FATAL: ")) << run.Log() << run.Output();
  run.RequestClose(/*box=*/true);
  EXPECT_EQ(run.ExitCode(), 1) << run.Log() << run.Output();
  EXPECT_TRUE(HasPrefix(Messages(run.Log()), "FATAL: Failed to start: state.Load ")) << run.Log();
}

// An owners folder that cannot be used is said once in the log, naming the folder and that no
// WAD can be changed until it is a folder again; the program goes on.
TEST(StartupTest, AnOwnersFolderThatCannotBeUsedIsSaidOnce) {
  struct Case {
    const char* name;
    bool link;  // a link that leads nowhere, else a file
    const char* why;
  };
  const Case cases[] = {
      {"a file", false, " is not a folder"},
#ifndef _WIN32
      {"a dangling link", true, " is a link"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    dir.Write("config/wadwick/config.toml", "schema_version = 1\n");
    const std::string owners = base::Join(dir.Sub("data"), "wadwick", "owners");
    if (c.link) {
      std::filesystem::create_directories(dir.Sub("data/wadwick"));
      std::filesystem::create_directory_symlink(dir.Sub("nowhere"), owners);
    } else {
      dir.Write("data/wadwick/owners", "a file");
    }
    ProgramRun run(WADWICK_GUI_PROGRAM, dir);
    ASSERT_TRUE(run.WaitForLog("step: first refresh OK\n")) << run.Log() << run.Output();
    run.RequestClose();
    EXPECT_EQ(run.ExitCode(), 0) << run.Log() << run.Output();
    const auto lines = Messages(run.Log());
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "WARNING: Leftovers of interrupted writes are kept: the owners folder " +
                             owners + c.why + "; no WAD can be changed until " + owners +
                             " is a folder again"),
              1)
        << run.Log();
  }
}

// A WAD whose per-WAD file cannot be read is left out and said once in the log, with its file
// and why, and so is a registered IWAD whose file is gone, with where it belongs; the program
// goes on.
TEST(StartupTest, AWADThatCannotBeReadAndAnIWADWithoutItsFileAreSaidOnce) {
  testsupport::TempDir dir;
  dir.Write("config/wadwick/config.toml", "schema_version = 1\n");
  std::string wad_dir = base::Join(dir.Sub("data"), "wadwick", "wads", "gamma");
  std::replace(wad_dir.begin(), wad_dir.end(), '\\', '/');  // a JSON text as it stands
  dir.Write("data/wadwick/wads/gamma/gamma.wad", "PWAD");
  dir.Write("data/wadwick/iwads/tnt.wad", "IWAD");
  dir.Write("data/wadwick/state.json",
            R"({"schema_version": 2, "wads": [{"name": "gamma", "dir": ")" + wad_dir +
                R"("}], "iwads": [{"name": "TNT", "filename": "tnt.wad", "sha256": ""},)"
                R"( {"name": "DOOM2", "filename": "doom2.wad", "sha256": ""}]})");
  dir.Write("config/wadwick/wads/gamma.toml", "schema_version = 1\nname = 'gamma'\nbad line\n");
  const std::string file = base::Join(dir.Sub("config"), "wadwick", "wads", "gamma.toml");
  ProgramRun run(WADWICK_GUI_PROGRAM, dir);
  ASSERT_TRUE(run.WaitForLog("step: first refresh OK\n")) << run.Log() << run.Output();
  run.RequestClose();
  EXPECT_EQ(run.ExitCode(), 0) << run.Log() << run.Output();
  const auto lines = Messages(run.Log());
  const std::string said = "WARNING: WAD gamma could not be read: " + file + ": line 3, column ";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.rfind(said, 0) == 0; }),
            1)
      << run.Log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "WARNING: IWAD DOOM2's file is missing: " +
                           base::Join(dir.Sub("data"), "wadwick", "iwads", "doom2.wad")),
            1)
      << run.Log();
  EXPECT_FALSE(HasPrefix(lines, "WARNING: IWAD TNT")) << run.Log();
}

// Windows always has a desktop to show windows on.
#ifndef _WIN32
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
#endif

TEST(StartupTest, FailingHandlerLogsPanicAndStackAndEndsWithExitCodeTwo) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string panic;
  };
  const Case cases[] = {
      {"exception", {}, "PANIC: probe handler failed"},
      // A fault the C++ runtime never sees: the system's own handler reports it.
      {"fault",
       {{"WADWICK_PROBE_FAULT", "1"}},
#ifdef _WIN32
       "PANIC: exception 0xc0000005 (access violation)"},
#else
       "PANIC: fatal signal 11"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    ProgramRun run(WADWICK_GUI_CRASH_PROBE, dir, c.env);
    ASSERT_TRUE(run.WaitForLog("STACK:\n")) << run.Log() << run.Output();
    run.RequestClose(/*box=*/true);
    EXPECT_EQ(run.ExitCode(), 2) << run.Log() << run.Output();

    auto lines = Messages(run.Log());
    EXPECT_TRUE(HasPrefix(lines, c.panic)) << run.Log();
    // The stack names the program's own frames.
    const std::string stack = run.Log().substr(run.Log().find("STACK:\n"));
    EXPECT_NE(stack.find(base::Base(WADWICK_GUI_CRASH_PROBE)), std::string::npos) << run.Log();
    // The crash ends the program without the window's own close.
    EXPECT_FALSE(HasPrefix(lines, "step: message loop ended")) << run.Log();
    EXPECT_FALSE(std::filesystem::exists(dir.Sub("config/wadwick/gui_state.json")));
  }
}

// ---- Where the log goes and how it is opened ----

#ifdef _WIN32
TEST(StartupLogPathTest, UsersOwnTemporaryFolder) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv tmp("TMP", dir.Sub("t"));
  EXPECT_EQ(std::filesystem::path(StartupLogPath()).lexically_normal(),
            base::ToFsPath(dir.Sub("t/wadwick-gui-startup.log")).lexically_normal());
}
#else
// The POSIX rules: the variables a Unix desktop sets, and a file that a link or a pipe in a
// shared folder must not redirect.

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

#endif

}  // namespace
}  // namespace wadwick::shell
