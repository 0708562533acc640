/*
 * Marks the calling thread as the main one by storing the same fresh number in its thread-local
 * copy and in the global. Recording another thread changes the global, so the earlier one no
 * longer matches.
 */
#include "Runtime/Foundation/Runtime/MainThread.h"

namespace main_thread_detail
{
std::atomic<unsigned> gMainThreadGeneration{0};
__thread unsigned tMainThreadGeneration = kNeverRecorded;
} // namespace main_thread_detail

void RecordCurrentThreadAsMainThread()
{
    static std::atomic<unsigned> recordings{0};
    unsigned generation = recordings.fetch_add(1, std::memory_order_relaxed) + 1;
    if (generation == main_thread_detail::kNeverRecorded) // after four billion recordings
        generation = recordings.fetch_add(1, std::memory_order_relaxed) + 1;
    main_thread_detail::tMainThreadGeneration = generation;
    main_thread_detail::gMainThreadGeneration.store(generation, std::memory_order_release);
}
