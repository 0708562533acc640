#pragma once

// The main thread: the thread that runs the player main. The runtime start
// records it; the memory system uses it to pick a group's unlocked heap.
void RecordCurrentThreadAsMainThread();
// False on every thread until a main thread has been recorded. Inline: the
// memory system asks on every allocation.
bool CurrentThreadIsMainThread();

#include <atomic>

namespace main_thread_detail
{
// Counts the recordings (0: none yet). A thread is the main thread when its
// own copy matches: one thread-local read, no call into the thread library.
extern std::atomic<unsigned> gMainThreadGeneration;
// __thread: constant-initialised, so other files read it without a wrapper call.
// It starts at a value no recording takes, so that it never matches 0.
extern __thread unsigned tMainThreadGeneration;
constexpr unsigned kNeverRecorded = ~0u;
} // namespace main_thread_detail

inline bool CurrentThreadIsMainThread()
{
    unsigned generation = main_thread_detail::gMainThreadGeneration.load(std::memory_order_acquire);
    return main_thread_detail::tMainThreadGeneration == generation;
}
