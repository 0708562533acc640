#include "Runtime/Foundation/Runtime/MainThread.h"

namespace main_thread_detail
{
pthread_t gMainThread;
std::atomic<bool> gMainThreadRecorded{false};
} // namespace main_thread_detail

void RecordCurrentThreadAsMainThread()
{
    main_thread_detail::gMainThread = pthread_self();
    main_thread_detail::gMainThreadRecorded.store(true, std::memory_order_release);
}
