// Exceptions must not unwind through Qt's event loop. Every slot and every function handed to
// the UI thread runs inside Guarded, which hands an escaped exception to the crash path: the
// start-up log gets "PANIC: <what>" and "STACK:" with the stack, a box names the log, and the
// process ends with exit code 2 without saving anything.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace wadwick::shell {

// Called with the text of an exception that escaped a guarded function. The program's handler
// does not return; tests install one that records the text.
using CrashHandler = std::function<void(const std::string& what)>;

// Replaces the process's crash handler and returns the previous one. An empty handler restores
// the program's own.
CrashHandler SetCrashHandler(CrashHandler handler);

// Hands the exception being handled (call inside a catch block) to the crash handler.
void ReportCurrentException();

// The program's own crash path, the default handler.
[[noreturn]] void CrashAndExit(const std::string& what);

// The calling thread's stack from its caller on, one frame a line.
std::string StackTrace();

// An owner-less box with the error icon and one OK button, shown until dismissed: the
// system's own on Windows, which also works when Qt cannot go on, elsewhere Qt's.
void SystemErrorBox(const std::string& title, const std::string& body);

// A start-up failure the program cannot run past: logs "FATAL: <body>", shows an owner-less
// error box and ends the process with exit code 1.
[[noreturn]] void FatalError(const std::string& title, const std::string& body);

// `fn` wrapped so that an exception escaping it goes to the crash handler instead of unwinding
// into the caller. For functions without a result (slots, posted work). As with a plain slot,
// arguments that `fn` does not take (a signal's checked flag, say) are dropped.
template <typename F>
auto Guarded(F fn) {
  return [fn = std::move(fn)](auto&&... args) mutable {
    try {
      if constexpr (std::is_invocable_v<F&, decltype(args)...>) {
        fn(std::forward<decltype(args)>(args)...);
      } else {
        fn();
      }
    } catch (...) {
      ReportCurrentException();
    }
  };
}

// The application object of the program and of the tests: an exception escaping any event
// handler (a widget's own virtual functions included) takes the crash path too.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace wadwick::shell
