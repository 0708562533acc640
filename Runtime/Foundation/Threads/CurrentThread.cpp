#include "Runtime/Foundation/Threads/CurrentThread.h"

#include <atomic>

#include <sys/syscall.h>
#include <unistd.h>

ThreadId CurrentThreadId()
{
    // The kernel id never changes for a thread, so it is read once per thread.
    static thread_local ThreadId cachedId = 0;
    if (cachedId == 0)
        cachedId = static_cast<ThreadId>(::syscall(SYS_gettid));
    return cachedId;
}

namespace
{
std::atomic<ThreadId> g_MainThreadId{CurrentThreadId()};
}

ThreadId GetMainThreadId()
{
    return g_MainThreadId.load(std::memory_order_relaxed);
}

void SetMainThreadId(ThreadId id)
{
    g_MainThreadId.store(id, std::memory_order_relaxed);
}

bool CurrentThreadIsMainThread()
{
    return CurrentThreadId() == GetMainThreadId();
}
