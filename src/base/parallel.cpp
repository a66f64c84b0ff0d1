#include "base/parallel.h"

#ifdef __linux__
#include <sched.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace wadwick::base {

namespace {

// Indices are handed out in runs of this many: few enough runs that taking one costs nothing
// beside reading a file, enough that the threads finish close together.
constexpr std::size_t kBatch = 16;

}  // namespace

std::size_t Cores() {
#ifdef __linux__
  // The cores this process may run on: a smaller set (taskset, a container's) is not crowded.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t Workers(std::size_t count) {
  const std::size_t batches = (count + kBatch - 1) / kBatch;
  return std::clamp<std::size_t>(batches, 1, Cores());
}

void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::exception_ptr failure;
  auto work = [&] {
    for (;;) {
      const std::size_t from = next.fetch_add(kBatch);
      if (from >= count) return;
      const std::size_t to = std::min(count, from + kBatch);
      try {
        for (std::size_t i = from; i < to; ++i) body(i);
      } catch (...) {
        std::lock_guard lock(mu);
        if (!failure) failure = std::current_exception();
        next.store(count);
        return;
      }
    }
  };
  // Calls running at once (the library's files and the sessions' files) each start their own
  // threads: the system shares the cores between them, and whichever ends first leaves the
  // other all of them.
  const std::size_t helpers = Workers(count) - 1;
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    // A thread the system refuses leaves its share to the others.
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

void ReturnFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace wadwick::base
