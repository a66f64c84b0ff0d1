// Independent work over many items (files to read and parse, say) spread over the machine's
// cores, for the callers that would otherwise keep one core busy while the others wait.
#pragma once

#include <cstddef>
#include <functional>

namespace wadwick::base {

// Calls body(i) once for every i in [0, count), on the calling thread and on up to
// Workers(count) - 1 threads of its own, each taking the next indices as it comes free; returns
// once every call has returned and every thread has been joined, so that whatever the calls
// wrote is the caller's to read. Calls for different indices run at the same time: each must
// touch only what is its own (its slot of a result list, say). An exception thrown by a call
// is thrown again here, after the join; the indices not yet taken then are skipped.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

// The cores this process may run on (on Linux its affinity set), at least one.
std::size_t Cores();

// The number of threads ParallelFor uses for `count` items: one per core, no more than there
// are batches of items worth a thread, and at least one.
std::size_t Workers(std::size_t count);

// Gives the heap memory that is free back to the system, where the allocator would keep it:
// glibc's keeps a heap for each thread that ever allocated, so the threads of ParallelFor leave
// theirs behind. For after a burst of such work; a no-op elsewhere.
void ReturnFreeMemory();

}  // namespace wadwick::base
