#include "guard.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
// The shell has a MessageBox of its own; the system's is called by its wide name.
#undef MessageBox

#include <QGuiApplication>

#include "base/win.h"
#endif

#include "interaction.h"
#include "startup_log.h"
#include "sys/stacktrace.h"

namespace wadwick::shell {
namespace {

std::mutex handler_mu;
CrashHandler& InstalledHandler() {
  static CrashHandler handler;
  return handler;
}

}  // namespace

std::string StackTrace() { return sys::StackTrace(1); }

void SystemErrorBox(const std::string& title, const std::string& body) {
#ifdef _WIN32
  // The system's own box needs nothing of Qt, so it shows whatever state Qt is in; under
  // another platform plugin (the tests' offscreen one) Qt's box stands in for it.
  if (qApp == nullptr || QGuiApplication::platformName() == QLatin1String("windows")) {
    MessageBoxW(nullptr, base::Widen(body).c_str(), base::Widen(title).c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
    return;
  }
#endif
  DefaultInteraction().ShowMessage(
      {nullptr, MessageIcon::kError, QString::fromStdString(title), QString::fromStdString(body)});
}

CrashHandler SetCrashHandler(CrashHandler handler) {
  std::lock_guard lock(handler_mu);
  return std::exchange(InstalledHandler(), std::move(handler));
}

void ReportCurrentException() {
  std::string what = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  CrashHandler handler;
  {
    std::lock_guard lock(handler_mu);
    handler = InstalledHandler();
  }
  if (handler) {
    handler(what);
    return;
  }
  CrashAndExit(what);
}

void CrashAndExit(const std::string& what) {
  // The box keeps events flowing, so a second failure may come while it is up: that one only
  // ends the process.
  static std::atomic<bool> crashing{false};
  if (crashing.exchange(true)) std::_Exit(2);
  Dbg(fmt::format("PANIC: {}", what));
  Dbg(fmt::format("STACK:\n{}", StackTrace()));
  SyncStartupLog();
  SystemErrorBox("Wadwick (panic)", fmt::format("Wadwick crashed: {}\n\nSee {} for the full stack.",
                                                what, StartupLogPath()));
  std::_Exit(2);
}

void FatalError(const std::string& title, const std::string& body) {
  Dbg(fmt::format("FATAL: {}", body));
  SyncStartupLog();
  SystemErrorBox(title, body);
  std::_Exit(1);
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportCurrentException();
    return false;
  }
}

}  // namespace wadwick::shell
