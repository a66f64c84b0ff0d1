#include "guard.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#ifndef _WIN32
#include <execinfo.h>
#endif

#include "interaction.h"
#include "startup_log.h"

namespace wadwick::shell {
namespace {

std::mutex handler_mu;
CrashHandler& InstalledHandler() {
  static CrashHandler handler;
  return handler;
}

}  // namespace

std::string StackTrace() {
#ifdef _WIN32
  return "(no stack trace on this platform)";
#else
  void* frames[64];
  int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  if (symbols == nullptr) return "(no stack trace)";
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += symbols[i];
    out += '\n';
  }
  std::free(symbols);
  return out;
#endif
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
  Dbg(fmt::format("PANIC: {}", what));
  Dbg(fmt::format("STACK:\n{}", StackTrace()));
  DefaultInteraction().ShowMessage(
      {nullptr, MessageIcon::kError, "Wadwick (panic)",
       QString::fromStdString(fmt::format("Wadwick crashed: {}\n\nSee {} for the full stack.", what,
                                          StartupLogPath()))});
  std::_Exit(2);
}

void FatalError(const std::string& title, const std::string& body) {
  Dbg(fmt::format("FATAL: {}", body));
  DefaultInteraction().ShowMessage(
      {nullptr, MessageIcon::kError, QString::fromStdString(title), QString::fromStdString(body)});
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
