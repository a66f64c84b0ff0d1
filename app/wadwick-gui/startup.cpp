#include "startup.h"

#include <fmt/format.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/lockfile.h"
#include "filelock/filelock.h"
#include "guard.h"
#include "placement.h"
#include "selfupdate/selfupdate.h"
#include "startup_log.h"
#include "sys/stacktrace.h"
#include "ui_probe.h"
#include "ui_thread.h"
#include "update_flow.h"
#include "wads/library.h"
#include "wads/play/wiring/wiring.h"
#include "widgets.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "base/win.h"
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
  SyncStartupLog();
  std::_Exit(2);
}

// ---- Fatal signals and faults: no heap, no locks from here on ----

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

#ifdef _WIN32
std::size_t PutTimeOfDay(char* out) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::size_t n = PutNumber(out, t.wHour, 2);
  out[n++] = ':';
  n += PutNumber(out + n, t.wMinute, 2);
  out[n++] = ':';
  n += PutNumber(out + n, t.wSecond, 2);
  out[n++] = '.';
  n += PutNumber(out + n, t.wMilliseconds, 3);
  return n;
}
#else
long utc_offset_seconds = 0;  // fixed when the handlers are installed

std::size_t PutTimeOfDay(char* out) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  long day = (static_cast<long>(now.tv_sec) + utc_offset_seconds) % 86400;
  if (day < 0) day += 86400;
  std::size_t n = PutNumber(out, static_cast<unsigned long>(day / 3600), 2);
  out[n++] = ':';
  n += PutNumber(out + n, static_cast<unsigned long>(day / 60 % 60), 2);
  out[n++] = ':';
  n += PutNumber(out + n, static_cast<unsigned long>(day % 60), 2);
  out[n++] = '.';
  n += PutNumber(out + n, static_cast<unsigned long>(now.tv_nsec / 1000000), 3);
  return n;
}
#endif

// "HH:MM:SS.mmm <message>\n" in one write, like every other line of the log; a number of zero
// or more follows the message.
void WriteLogLineSafely(const char* message, int number) {
  char line[160];
  std::size_t n = PutTimeOfDay(line);
  line[n++] = ' ';
  for (const char* c = message; *c != '\0' && n < sizeof(line) - 24; ++c) line[n++] = *c;
  if (number >= 0) n += PutNumber(line + n, static_cast<unsigned long>(number), 1);
  line[n++] = '\n';
  AppendToStartupLog(line, n);
}

#ifdef _WIN32

std::size_t PutHex(char* out, unsigned long long v, int width) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v & 0xf];
    v >>= 4;
  } while (v != 0 && n < 16);
  while (n < width) digits[n++] = '0';
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return static_cast<std::size_t>(n);
}

DWORD ui_thread_id = 0;
// Whether the crash box may be the system's own (the program's windows are); fixed once Qt
// has chosen its platform.
std::atomic<bool> system_crash_box{false};
// The box's text after the failure, the log's path in it; made while memory could still be had.
wchar_t crash_box_tail[1024];

const char* FaultName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
      return "integer overflow";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "array bounds exceeded";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "misaligned data";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
      return "non-continuable exception";
    default:
      return "unhandled exception";
  }
}

// Writes "PANIC: <what>", then "STACK:" with the frames walked from `context`, then shows the
// crash box when the failure is the UI thread's and it has stack enough left for a box, and
// ends the process with exit code 2. Only one thread gets here; another one that fails
// meanwhile ends the process at once.
[[noreturn]] void ReportFault(const char* what, const CONTEXT& context, bool may_show_box) {
  static volatile LONG entered = 0;
  if (InterlockedExchange(&entered, 1) != 0) TerminateProcess(GetCurrentProcess(), 2);
  // Static, not on the stack: after a stack overflow little of it is left.
  static char text[16384];
  static char panic[256];
  std::size_t n = 0;
  for (const char* c = "PANIC: "; *c != '\0'; ++c) panic[n++] = *c;
  for (const char* c = what; *c != '\0' && n < sizeof(panic) - 1; ++c) panic[n++] = *c;
  panic[n] = '\0';
  WriteLogLineSafely(panic, -1);

  n = PutTimeOfDay(text);
  for (const char* c = " STACK:\n"; *c != '\0'; ++c) text[n++] = *c;
  n += sys::FormatFaultStack(&context, text + n, sizeof(text) - n);
  AppendToStartupLog(text, n);

  if (may_show_box && system_crash_box.load() && GetCurrentThreadId() == ui_thread_id) {
    static wchar_t body[1400];
    std::size_t w = 0;
    for (const char* c = "Wadwick crashed: "; *c != '\0'; ++c) body[w++] = static_cast<wchar_t>(*c);
    for (const char* c = what; *c != '\0' && w < 300; ++c) body[w++] = static_cast<wchar_t>(*c);
    for (const wchar_t* c = crash_box_tail; *c != L'\0' && w < 1399; ++c) body[w++] = *c;
    body[w] = L'\0';
    MessageBoxW(nullptr, body, L"Wadwick (panic)",
                MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
  }
  TerminateProcess(GetCurrentProcess(), 2);
  std::_Exit(2);
}

LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  char what[96];
  std::size_t n = 0;
  for (const char* c = "exception 0x"; *c != '\0'; ++c) what[n++] = *c;
  n += PutHex(what + n, code, 8);
  what[n++] = ' ';
  what[n++] = '(';
  for (const char* c = FaultName(code); *c != '\0'; ++c) what[n++] = *c;
  what[n++] = ')';
  what[n] = '\0';
  ReportFault(what, *info->ContextRecord, code != EXCEPTION_STACK_OVERFLOW);
}

// abort(), from the C and C++ runtimes (a failed assertion, say), on the thread that called it.
void OnAbort(int) {
  CONTEXT context;
  RtlCaptureContext(&context);
  ReportFault("abort", context, true);
}

void InstallFaultHandlers() {
  ui_thread_id = GetCurrentThreadId();
  const std::wstring tail =
      base::Widen("\n\nSee " + StartupLogPath() + " for the full stack.").substr(0, 1000);
  std::copy(tail.begin(), tail.end(), crash_box_tail);
  crash_box_tail[tail.size()] = L'\0';
  // The first walk loads what it needs; doing that now keeps it out of the handler.
  (void)sys::StackTrace();
  // Room for the handler after a stack overflow.
  ULONG guarantee = 64 * 1024;
  (void)SetThreadStackGuarantee(&guarantee);
  // 64-bit Windows may swallow a fault inside a window procedure called back from the
  // system, leaving the program running in a broken state; that filter goes where it can.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  using GetPolicyFn = BOOL(WINAPI*)(LPDWORD);
  using SetPolicyFn = BOOL(WINAPI*)(DWORD);
  auto get_policy = reinterpret_cast<GetPolicyFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "GetProcessUserModeExceptionPolicy")));
  auto set_policy = reinterpret_cast<SetPolicyFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessUserModeExceptionPolicy")));
  constexpr DWORD kCallbackFilterEnabled = 0x1;
  DWORD policy = 0;
  if (get_policy != nullptr && set_policy != nullptr && get_policy(&policy)) {
    (void)set_policy(policy & ~kCallbackFilterEnabled);
  }
  // No system box of its own for a fault: the program shows its own. The runtime's abort
  // raises SIGABRT before anything else, and the handler does not return to it.
  SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::signal(SIGABRT, OnAbort);
  SetUnhandledExceptionFilter(OnUnhandledFault);
}

#else

void OnFatalSignal(int sig) {
  int fd = StartupLogFD();
  if (fd >= 0) {
    WriteLogLineSafely("PANIC: fatal signal ", sig);
    WriteLogLineSafely("STACK:", -1);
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

#endif

#ifndef _WIN32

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

// Mends what a run that was cut short left, on a thread of its own beside the toolkit's start;
// the library is read once it is done (and meanwhile too while it waits for another copy, see
// LoadLibrary). A second copy of the program may use the same files
// at any time, so what the window does meanwhile is safe too. The program ends only after it: a
// mending cut short would leave its own mending to be mended. It runs as a write the close knows
// the waits of: while it holds no lock (waiting for another copy's, say) the user may close
// without it, and what it has not done is done by the next start. The future gives whether it
// was done (false: given up, the window is closing).
std::shared_future<bool> StartCleanUp(const platform::Paths& paths, const CleanUp& clean_up,
                                      WritesUnderWay& writes) {
  std::packaged_task<bool()> clean([paths, clean_up, running = writes.BeginCleanUp()]() mutable {
    Dbg("step: CleanUpAtStart");
    auto log = [](const std::string& line) { Dbg("clean-up: " + line); };
    std::vector<std::string> problems;
    const bool ran = running->Run([&] {
      problems = clean_up ? clean_up(paths, log) : wads::play::wiring::CleanUpAtStart(paths, log);
    });
    for (const std::string& problem : problems) log(problem);
    const bool finished = ran && !running->GivenUp();
    Dbg(finished ? "step: CleanUpAtStart done"
                 : "step: CleanUpAtStart given up; the next start does the rest");
    running.reset();  // the task itself lives on in its future
    return finished;
  });
  std::shared_future<bool> done = clean.get_future().share();
  std::thread(std::move(clean)).detach();
  return done;
}

// Hands the processes' marks folder of the library's data root to this process, before anything
// makes a temporary name. What keeps it from being used is returned as the warning to show: the
// clean-ups can then not tell what killed writes left from what other copies still use.
std::string UseOwnersFolder(const platform::Paths& paths) {
  auto st = base::UseOwnersDir(paths.OwnersDir());
  if (st) return "";
  std::string warning = "Leftovers of interrupted writes are kept: " + st.error().Message();
  // The WADs' lock file lives there too.
  if (!wads::OwnersFolderFault(paths).empty()) {
    warning += fmt::format("; no WAD can be changed until {} is a folder again", paths.OwnersDir());
  }
  Dbg("WARNING: " + warning);
  return warning;
}

// How long the start-up clean-up may wait for another copy of the program before the library
// is shown as it reads meanwhile (two copies taking turns wait a moment only, and the library
// is then read once), and how often the first refresh looks.
constexpr std::chrono::milliseconds kCleanUpWaitMoment{500};
constexpr std::chrono::milliseconds kCleanUpLook{20};

// Fills the window's snapshot: the presenter was made without reading the library, so that the
// window shows at once. A start-up warning then takes the status bar.
void LoadLibrary(gui::Presenter& presenter, const std::shared_future<bool>& cleaned,
                 const WritesUnderWay& writes, const std::string& warning) {
  // The library is read once the clean-up has mended what it can. While the clean-up waits for
  // another copy of the program, though, which may be for long, the window shows the library
  // as it reads now (a read takes no lock), and the status line says what the clean-up waits
  // for (MainWindow::WatchWaits); it is read again once the clean-up is through.
  std::optional<std::chrono::steady_clock::time_point> waiting_since;
  bool shown = false;
  while (cleaned.wait_for(kCleanUpLook) != std::future_status::ready) {
    if (shown) continue;
    if (!writes.Now().clean_up_waiting) {
      waiting_since.reset();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!waiting_since) waiting_since = now;
    if (now - *waiting_since < kCleanUpWaitMoment) continue;
    Dbg("step: the start-up clean-up waits for another copy; the library as it reads meanwhile");
    // A failure is left to the read after the clean-up, which may mend what it met.
    if (auto st = presenter.Refresh(base::Background()); !st) {
      Dbg("step: the library could not be read meanwhile: " + st.error().Message());
    }
    shown = true;
  }
  // Given up, the clean-up leaves a library that may still need it, and the window is closing:
  // a read would only wait for the copy the close stopped waiting for.
  if (!cleaned.get()) return;
  Dbg("step: first refresh");
  if (auto st = presenter.Refresh(base::Background()); !st) {
    const std::string message = st.error().Message();
    PostToUI([message] { FatalError("Wadwick", "Failed to start: " + message); });
    return;
  }
  // WADs left out of the library, those that could not be mended and IWADs whose file is gone
  // are said once, in the log with their files and in the status line, so that the user can
  // mend or remove them.
  const std::string problems = LogLibraryProblems(presenter.Snapshot());
  Dbg("step: first refresh OK");
  std::string status = warning;
  if (!problems.empty()) status += (status.empty() ? "" : "; ") + problems;
  if (!status.empty()) presenter.SetStatus(std::move(status));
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
#ifdef _WIN32
  InstallFaultHandlers();
#else
  InstallFatalSignalHandlers();
#endif
  if (NoDisplay()) {
    const std::string message =
        "Wadwick needs a graphical desktop: no display was found (neither DISPLAY nor "
        "WAYLAND_DISPLAY is set).";
    Dbg("FATAL: " + message);
    SyncStartupLog();
    std::fprintf(stderr, "%s\n", message.c_str());
    std::_Exit(1);
  }
  // The roots are the composition's; the marks folder and the clean-up of what an earlier run
  // left come first.
  platform::Paths roots;
  if (parts.compose.paths) {
    roots = *parts.compose.paths;
  } else if (auto found = platform::NewPaths()) {
    roots = *found;
  }
  const std::string warning = UseOwnersFolder(roots);
  auto writes = std::make_shared<WritesUnderWay>();
  writes->KnowLibrary(roots);
  const std::shared_future<bool> cleaned = StartCleanUp(roots, parts.clean_up, *writes);
  auto* app = new Application(argc, argv);  // lives until the process ends
  (void)app;
#ifdef _WIN32
  system_crash_box = QGuiApplication::platformName() == QLatin1String("windows");
#endif
  auto holder = std::make_shared<WindowHolder>();
  InstallCloseRequests(holder);

  if (std::string exe = OwnExecutablePath(); !exe.empty()) {
    const bool all_gone = selfupdate::CleanOldSiblings(exe);
    Dbg(fmt::format("step: CleanOldSiblings({})", exe));
#ifdef _WIN32
    // The build this one replaced starts it and then closes, so it may still be on its way out,
    // and a running program cannot be removed: try again for a while, off the UI thread.
    if (!all_gone) {
      std::thread([exe] {
        for (int attempt = 0; attempt < 50 && !selfupdate::CleanOldSiblings(exe); ++attempt) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      }).detach();
    }
#else
    (void)all_gone;
#endif
  }

  Dbg("step: buildDeps");
  auto composed = BuildDeps(holder, parts.compose);
  if (!composed) FatalError("Wadwick", "Failed to initialise: " + composed.error().Message());
  Dbg("step: buildDeps OK");
  const platform::Paths paths = composed->deps.paths;

  // The window shows before the library is read; the first rebuild fills it (below).
  Dbg("step: gui.New");
  auto made = gui::Presenter::NewLoading(std::move(composed->deps));
  if (!made) FatalError("Wadwick", "Failed to start: " + made.error().Message());
  // The presenter is never destroyed: its destructor would wait for every engine still
  // running, and those outlive the window.
  gui::Presenter* presenter = made->release();
  Dbg(fmt::format("step: gui.New OK init={}", static_cast<int>(presenter->Snapshot().init)));

  Dbg("step: creating the main window");
  Interaction* interaction =
      parts.compose.interaction ? parts.compose.interaction : &DefaultInteraction();
  // Never joined: the process ends with _Exit below, abandoning what still runs once the writes
  // are through.
  std::shared_ptr<gui::TaskRunner> tasks = gui::NewThreadTaskRunner();
  auto window = parts.make_window(
      WindowInputs{presenter, holder, composed->walk_prompt, paths, interaction, tasks, writes});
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
  // Reading the library takes every core for a while, and the update check loads the network's
  // libraries: the window paints first.
  AfterFirstPaint(widget, [tasks, presenter, cleaned, writes, holder, paths, warning] {
    tasks->Run([presenter, cleaned, writes, warning] {
      LoadLibrary(*presenter, cleaned, *writes, warning);
    });
    tasks->Run([presenter, holder, paths] { RunStartupUpdateCheck(*presenter, holder, paths); });
  });

  ApplyAppIcon(widget, AppIconPNG(), Dbg);
  ApplyAndPersistGUIState(widget, paths);
  if (!widget->isVisible()) widget->show();
  if (const QString probe = qEnvironmentVariable(kUiProbeVariable); !probe.isEmpty()) {
    StartUiProbe(probe, widget);
  }

  Dbg("step: p.Subscribe");
  std::function<void()> unsubscribe;
  if (window->on_snapshot) unsubscribe = presenter->Subscribe(window->on_snapshot);
  Dbg(fmt::format("step: subscribed window {}", WindowHandle(widget)));

  Dbg("step: message loop");
  int code = QApplication::exec();
  Dbg(fmt::format("step: message loop ended ({})", code));
  // The main window closes only once the writes are through; a window of another kind, or one
  // that went another way, leaves them to finish here. What they hand the UI thread still runs.
  if (!writes->Done()) {
    Dbg("step: waiting for " + FromQ(FinishingText(writes->Now())));
    writes->WaitUntilDone([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
  }
  // No change begins from here on, and one that began a moment ago ends first.
  filelock::EndLocking();
  Dbg("step: writes done");
  if (unsubscribe) unsubscribe();
  CloseStartupLog();
  // Engines, their exit watchers, downloads, questions and other background work are abandoned,
  // not waited for; ending here keeps them from running into objects torn down on the way out.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace wadwick::shell
