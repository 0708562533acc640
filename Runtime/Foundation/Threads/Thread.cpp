#include "Runtime/Foundation/Threads/Thread.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/resource.h>

namespace
{
// The temporary stack every engine thread but the main thread gets.
const std::size_t kWorkerTemporaryStackSize = 64 * 1024;
// The kernel keeps 15 characters of a thread name and the terminating zero.
const std::size_t kKernelThreadNameLength = 15;

thread_local const char* t_CurrentThreadName = "";

// Nice value offsets from the process's own for each engine priority. Raising a thread above the
// process (priority 4) needs the privilege to do so; without it the thread keeps its priority.
bool NiceOffsetForPriority(int priority, int& offset)
{
    switch (priority)
    {
    case kThreadPriorityLowest:
        offset = 10;
        return true;
    case kThreadPriorityBelowNormal:
        offset = 5;
        return true;
    case kThreadPriorityNormal:
        offset = 0;
        return true;
    case kThreadPriorityHighest:
        offset = -5;
        return true;
    default:
        return false;
    }
}

int ProcessNiceValue()
{
    static const int processNice = [] {
        errno = 0;
        const int value = ::getpriority(PRIO_PROCESS, 0);
        return errno == 0 ? value : 0;
    }();
    return processNice;
}
} // namespace

Thread::~Thread()
{
    if (m_HasHandle)
        Join(true);
}

void Thread::SetName(const char* name)
{
    m_Name = name != nullptr ? name : "";
}

void Thread::ApplyPriority(ThreadId id, int priority)
{
    int offset = 0;
    if (!NiceOffsetForPriority(priority, offset))
        return;
    // On Linux a thread's nice value is set through its kernel id.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(id), ProcessNiceValue() + offset);
}

namespace
{
std::atomic<Thread::StartHook> g_ThreadStartHook{nullptr};
}

void Thread::SetStartHook(StartHook hook)
{
    g_ThreadStartHook.store(hook, std::memory_order_release);
}

void* Thread::Trampoline(void* argument)
{
    if (const StartHook hook = g_ThreadStartHook.load(std::memory_order_acquire))
        hook();
    Thread& thread = *static_cast<Thread*>(argument);
    thread.m_ThreadId.store(CurrentThreadId(), std::memory_order_seq_cst);
    AttachThreadToMemorySystem(kWorkerTemporaryStackSize);
    const int priority = thread.m_Priority.load(std::memory_order_seq_cst);
    if (priority != kThreadPriorityNormal)
        ApplyPriority(CurrentThreadId(), priority);
    if (!thread.m_Name.empty())
    {
        char kernelName[kKernelThreadNameLength + 1] = {};
        const std::size_t length = std::min<std::size_t>(thread.m_Name.size(), kKernelThreadNameLength);
        std::memcpy(kernelName, thread.m_Name.CStr(), length);
        ::pthread_setname_np(::pthread_self(), kernelName);
        t_CurrentThreadName = thread.m_Name.CStr();
    }

    thread.m_ExitCode = thread.m_Entry(thread.m_UserData);

    t_CurrentThreadName = "";
    // A full-order store: whoever sees the running flag cleared also sees the entry's effects.
    thread.m_Running.store(false, std::memory_order_seq_cst);
    DetachThreadFromMemorySystem();
    return nullptr;
}

bool Thread::Start(EntryFunction entry, void* userData, std::size_t stackSize, int processor)
{
    m_Entry = entry;
    m_UserData = userData;
    m_QuitRequested.store(false, std::memory_order_release);
    m_Running.store(true, std::memory_order_release);
    m_ThreadId.store(0, std::memory_order_release);

    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    if (stackSize != 0)
        ::pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN));
    const int result = ::pthread_create(&m_Handle, &attributes, Trampoline, this);
    ::pthread_attr_destroy(&attributes);
    if (result != 0)
    {
        m_Running.store(false, std::memory_order_release);
        ErrorString(FormatString("Could not start thread '%s': %s", m_Name.CStr(), std::strerror(result)));
        return false;
    }
    m_HasHandle = true;
    return true;
}

void Thread::Join(bool signalQuit)
{
    // Compared by kernel id: the trampoline stores it before the entry runs, so a body that joins
    // its own thread always finds it.
    if (IsRunning() && GetThreadId() == CurrentThreadId())
    {
        ErrorString(FormatString("***Thread '%s' tried to join itself!***", m_Name.CStr()));
        return;
    }
    if (IsRunning() && signalQuit)
        m_QuitRequested.store(true, std::memory_order_release);
    if (m_HasHandle)
    {
        ::pthread_join(m_Handle, nullptr);
        m_HasHandle = false;
    }
    m_Running.store(false, std::memory_order_release);
}

void Thread::ChangePriority(int priority)
{
    if (!IsRunning() || priority == m_Priority.load(std::memory_order_relaxed))
        return;
    // Stored before the id is read: either this call or the starting trampoline applies it.
    m_Priority.store(priority, std::memory_order_seq_cst);
    const ThreadId id = m_ThreadId.load(std::memory_order_seq_cst);
    if (id != 0)
        ApplyPriority(id, priority);
}

void Thread::SleepSeconds(double seconds)
{
    const long milliseconds = static_cast<long>(seconds * 1000.0);
    if (milliseconds <= 0)
        return;
    timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&remaining, &remaining) == -1 && errno == EINTR)
    {
    }
}

const char* Thread::CurrentThreadName()
{
    return t_CurrentThreadName;
}
