#include "Runtime/Foundation/Runtime/MainThread.h"

#include <atomic>
#include <pthread.h>

static pthread_t gMainThread;
static std::atomic<bool> gMainThreadRecorded{false};

void RecordCurrentThreadAsMainThread()
{
    gMainThread = pthread_self();
    gMainThreadRecorded.store(true, std::memory_order_release);
}

bool CurrentThreadIsMainThread()
{
    return gMainThreadRecorded.load(std::memory_order_acquire) && pthread_equal(pthread_self(), gMainThread);
}
