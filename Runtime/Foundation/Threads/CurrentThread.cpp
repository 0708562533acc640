#include "Runtime/Foundation/Threads/CurrentThread.h"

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
