#include "startup.h"

#include "update_flow.h"

#include <fmt/format.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "guard.h"
#include "placement.h"
#include "selfupdate/selfupdate.h"
#include "startup_log.h"
#include "wads/play/wiring/wiring.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#endif

namespace wadwick::shell {
namespace {

long ProcessID() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// A failure outside the UI thread's handlers (an exception escaping a background task, say)
// ends in std::terminate. It may be on any thread, so no box: the log gets the failure.
[[noreturn]] void OnTerminate() {
  std::string what = "terminate called";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
  }
  Dbg(fmt::format("PANIC: {}", what));
  Dbg(fmt::format("STACK:\n{}", StackTrace()));
  std::_Exit(2);
}

#ifndef _WIN32

// ---- Fatal signals: only async-signal-safe calls from here on ----

long utc_offset_seconds = 0;  // fixed when the handlers are installed

std::size_t PutNumber(char* out, unsigned long v, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 24);
  while (n < width) digits[n++] = '0';
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return static_cast<std::size_t>(n);
}

// "HH:MM:SS.mmm <message>\n" in one write, like every other line of the log.
void WriteLogLineSafely(int fd, const char* message, int number) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  long day = (static_cast<long>(now.tv_sec) + utc_offset_seconds) % 86400;
  if (day < 0) day += 86400;
  char line[128];
  std::size_t n = 0;
  n += PutNumber(line + n, static_cast<unsigned long>(day / 3600), 2);
  line[n++] = ':';
  n += PutNumber(line + n, static_cast<unsigned long>(day / 60 % 60), 2);
  line[n++] = ':';
  n += PutNumber(line + n, static_cast<unsigned long>(day % 60), 2);
  line[n++] = '.';
  n += PutNumber(line + n, static_cast<unsigned long>(now.tv_nsec / 1000000), 3);
  line[n++] = ' ';
  for (const char* c = message; *c != '\0' && n < sizeof(line) - 24; ++c) line[n++] = *c;
  if (number >= 0) n += PutNumber(line + n, static_cast<unsigned long>(number), 1);
  line[n++] = '\n';
  (void)!::write(fd, line, n);
}

void OnFatalSignal(int sig) {
  int fd = StartupLogFD();
  if (fd >= 0) {
    WriteLogLineSafely(fd, "PANIC: fatal signal ", sig);
    WriteLogLineSafely(fd, "STACK:", -1);
    void* frames[64];
    int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, fd);
    ::fsync(fd);
  }
  ::_exit(2);
}

void InstallFatalSignalHandlers() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) utc_offset_seconds = local.tm_gmtoff;
  // The first backtrace loads what it needs; doing that now keeps it out of the handler.
  void* warm[1];
  (void)::backtrace(warm, 1);
  // A stack overflow leaves no stack for the handler: it runs on one of its own.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof(alt_stack);
  (void)::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) (void)::sigaction(sig, &sa, nullptr);
}

// ---- Termination requests ----

int close_pipe[2] = {-1, -1};

void OnCloseRequestSignal(int) {
  const char byte = 1;
  (void)!::write(close_pipe[1], &byte, 1);
}

#endif  // !_WIN32

// Closes what the user would close first: the dialog or box in front, then the main window.
void RequestClose(std::shared_ptr<WindowHolder> holder) {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    // A box being closed returns to whoever asked; look again once that has run.
    if (modal->close()) {
      QTimer::singleShot(0, qApp, Guarded([holder] { RequestClose(holder); }));
    }
    return;
  }
  if (QWidget* window = holder->Get()) {
    window->close();
  } else {
    QApplication::quit();
  }
}

// Termination requests become close requests on the UI thread. The handlers are in place
// before anything is built, so a request that comes early waits for the message loop.
void InstallCloseRequests(std::shared_ptr<WindowHolder> holder) {
#ifndef _WIN32
  if (::pipe(close_pipe) != 0) return;
  for (int fd : close_pipe) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  auto* notifier = new QSocketNotifier(close_pipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, Guarded([holder] {
                     char buf[16];
                     while (::read(close_pipe[0], buf, sizeof(buf)) > 0) {
                     }
                     RequestClose(holder);
                   }));
  struct sigaction sa {};
  sa.sa_handler = OnCloseRequestSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT}) (void)::sigaction(sig, &sa, nullptr);
#else
  (void)holder;  // Windows asks the windows themselves to close.
#endif
}

// Without a display Qt would end the process with an abort; say what is missing instead.
bool NoDisplay() {
#if defined(_WIN32) || defined(__APPLE__)
  return false;
#else
  for (const char* var : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && value[0] != '\0') return false;
  }
  return true;
#endif
}

std::string WindowHandle(QWidget* w) {
  return std::to_string(static_cast<unsigned long long>(w->winId()));
}

}  // namespace

std::string OwnExecutablePath() {
  auto self = LocateSelf();
  return self ? *self : std::string();
}

void RunProgram(int argc, char** argv, const ProgramParts& parts) {
  const std::string log_path = StartupLogPath();
  OpenStartupLog(log_path);
  Dbg("=== wadwick-gui startup ===");
  Dbg(fmt::format("log path: {}", log_path));
  Dbg(fmt::format("Version={} PID={}", WADWICK_VERSION, ProcessID()));

  // The crash handler: the application object hands every exception escaping an event handler
  // to the crash path; terminate and the fatal signals end in the log too.
  std::set_terminate(OnTerminate);
#ifndef _WIN32
  InstallFatalSignalHandlers();
#endif
  if (NoDisplay()) {
    const std::string message =
        "Wadwick needs a graphical desktop: no display was found (neither DISPLAY nor "
        "WAYLAND_DISPLAY is set).";
    Dbg("FATAL: " + message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::_Exit(1);
  }
  auto* app = new Application(argc, argv);  // lives until the process ends
  (void)app;
  auto holder = std::make_shared<WindowHolder>();
  InstallCloseRequests(holder);

  if (std::string exe = OwnExecutablePath(); !exe.empty()) {
    selfupdate::CleanOldSiblings(exe);
    Dbg(fmt::format("step: CleanOldSiblings({})", exe));
  }

  Dbg("step: buildDeps");
  auto composed = BuildDeps(holder, parts.compose);
  if (!composed) FatalError("Wadwick", "Failed to initialise: " + composed.error().Message());
  Dbg("step: buildDeps OK");
  const platform::Paths paths = composed->deps.paths;
  // Before anything reads the library: what a run that was cut short left is mended.
  Dbg("step: CleanUpAtStart");
  for (const std::string& problem : wads::play::wiring::CleanUpAtStart(paths)) {
    Dbg("clean-up: " + problem);
  }

  Dbg("step: gui.New");
  auto made = gui::Presenter::New(std::move(composed->deps));
  if (!made) FatalError("Wadwick", "Failed to start: " + made.error().Message());
  // The presenter is never destroyed: its destructor would wait for every engine still
  // running, and those outlive the window.
  gui::Presenter* presenter = made->release();
  Dbg(fmt::format("step: gui.New OK init={}", static_cast<int>(presenter->Snapshot().init)));

  Dbg("step: creating the main window");
  Interaction* interaction =
      parts.compose.interaction ? parts.compose.interaction : &DefaultInteraction();
  // Never joined: the process ends with _Exit below, abandoning what still runs.
  std::shared_ptr<gui::TaskRunner> tasks = gui::NewThreadTaskRunner();
  auto window = parts.make_window(
      WindowInputs{presenter, holder, composed->walk_prompt, paths, interaction, tasks});
  if (!window) {
    Dbg(fmt::format("step: main window creation failed: {}", window.error().Message()));
    FatalError("Wadwick", "Failed to create window: " + window.error().Message());
  }
  QWidget* widget = window->widget.get();
  Dbg(fmt::format("step: main window created at {}", static_cast<const void*>(widget)));
  if (widget == nullptr) {
    FatalError("Wadwick", "Failed to create window: no error was reported, but there is no window");
  }
  Dbg(fmt::format("step: main window handle {}", WindowHandle(widget)));
  holder->Set(widget);

  ApplyAppIcon(widget, AppIconPNG(), Dbg);
  ApplyAndPersistGUIState(widget, paths);
  if (!widget->isVisible()) widget->show();

  Dbg("step: p.Subscribe");
  std::function<void()> unsubscribe;
  if (window->on_snapshot) unsubscribe = presenter->Subscribe(window->on_snapshot);
  Dbg(fmt::format("step: subscribed window {}", WindowHandle(widget)));
  tasks->Run([presenter, holder, paths] { RunStartupUpdateCheck(*presenter, holder, paths); });

  Dbg("step: message loop");
  int code = QApplication::exec();
  Dbg(fmt::format("step: message loop ended ({})", code));
  if (unsubscribe) unsubscribe();
  CloseStartupLog();
  // Engines, their exit watchers and other background work are abandoned, not waited for;
  // ending here keeps them from running into objects torn down on the way out.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace wadwick::shell
