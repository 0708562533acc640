#pragma once

// The main thread: the thread that runs the player main. The runtime start
// records it; the memory system uses it to pick a group's unlocked heap.
void RecordCurrentThreadAsMainThread();
// False on every thread until a main thread has been recorded. Inline: the
// memory system asks on every allocation.
bool CurrentThreadIsMainThread();

#include <atomic>
#include <pthread.h>

namespace main_thread_detail
{
extern pthread_t gMainThread;
extern std::atomic<bool> gMainThreadRecorded;
} // namespace main_thread_detail

inline bool CurrentThreadIsMainThread()
{
    return main_thread_detail::gMainThreadRecorded.load(std::memory_order_acquire) &&
           pthread_equal(pthread_self(), main_thread_detail::gMainThread);
}
