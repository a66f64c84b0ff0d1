// Handing work to the UI thread, which owns every widget. Background tasks post a function and
// may wait for its answer; posted functions run one at a time, in the order they were posted,
// inside Guarded.
#pragma once

#include <cassert>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace wadwick::shell {

// True on the thread that runs the application's event loop.
bool OnUIThread();

// Queues `fn` to run on the UI thread and returns at once. Also fine on the UI thread, where
// `fn` runs after the current function has returned.
void PostToUI(std::function<void()> fn);

// How many functions handed to PostToUI have not run yet: work that has come to rest has none.
int PendingOnUI();

// Runs `fn` on the UI thread and waits for its result. Only for background tasks: the UI thread
// would wait for itself. Called there anyway it is a programming error (asserted); in a release
// build `fn` then runs inline, which a modal dialog survives.
template <typename F>
auto RunOnUIAndWait(F fn) -> std::invoke_result_t<F&> {
  using T = std::invoke_result_t<F&>;
  if (OnUIThread()) {
    assert(!"RunOnUIAndWait called on the UI thread");
    return fn();
  }
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  PostToUI([promise, fn = std::move(fn)]() mutable {
    // The answer is given on every way out, so the waiting task never hangs on a throw; the
    // exception itself goes on to the crash path.
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
      throw;
    }
  });
  return answer.get();
}

}  // namespace wadwick::shell
