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

// Threads of their own that all calls together may still start: one core is the callers'.
// Calls running at once (the library's files and the sessions' files, say) share the cores
// instead of crowding them, and each thread that ever allocated keeps a heap of its own in
// some allocators, so fewer threads also keep less memory.
std::atomic<std::size_t>& Spare() {
  static std::atomic<std::size_t> spare{Cores() - 1};
  return spare;
}

// Takes up to `want` of the spare threads; returns how many were taken.
std::size_t TakeSpare(std::size_t want) {
  std::atomic<std::size_t>& spare = Spare();
  std::size_t have = spare.load();
  std::size_t take;
  do {
    take = std::min(want, have);
  } while (take > 0 && !spare.compare_exchange_weak(have, have - take));
  return take;
}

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
  const std::size_t taken = TakeSpare(Workers(count) - 1);
  std::vector<std::thread> threads;
  threads.reserve(taken);
  for (std::size_t t = 0; t < taken; ++t) {
    // A thread the system refuses leaves its share to the others.
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  Spare() += taken;
  if (failure) std::rethrow_exception(failure);
}

void ReturnFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace wadwick::base
