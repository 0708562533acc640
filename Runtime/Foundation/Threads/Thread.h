#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Foundation/Threads/CurrentThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <pthread.h>

// Engine thread priorities: 0 lowest, 1 below normal, 2 normal, 4 highest. Other values are stored
// but leave the operating system's priority as it is.
enum ThreadPriority
{
    kThreadPriorityLowest = 0,
    kThreadPriorityBelowNormal = 1,
    kThreadPriorityNormal = 2,
    kThreadPriorityHighest = 4,
};

// A named engine thread. The thread attaches itself to the memory system (with the 64 KB temporary
// stack of other threads) before its entry runs and detaches after it returns. Thread bodies poll
// IsQuitRequested and return; Join waits for that.
class Thread
{
public:
    typedef std::uint32_t (*EntryFunction)(void* userData);

    Thread() = default;
    // A thread still running is joined (with the quit request set) before the object goes away.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The full name is kept for the log; the kernel shows at most its first 15 characters.
    void SetName(const char* name);
    const char* GetName() const { return m_Name.empty() ? nullptr : m_Name.CStr(); }

    // The processor argument is not applied. Returns false when the system refuses the thread.
    bool Start(EntryFunction entry, void* userData, std::size_t stackSize = 0, int processor = -1);
    // Sets the quit request first when signalQuit is given and the thread runs, then waits for it
    // to end. A thread that joins itself reports it and returns without waiting.
    void Join(bool signalQuit);

    bool IsRunning() const { return m_Running.load(std::memory_order_acquire); }
    bool IsQuitRequested() const { return m_QuitRequested.load(std::memory_order_acquire); }
    // Only a running thread whose priority differs changes (stored value and system priority).
    void ChangePriority(int priority);
    int GetPriority() const { return m_Priority.load(std::memory_order_relaxed); }
    // The kernel id of the thread while it runs (0 before it has started).
    ThreadId GetThreadId() const { return m_ThreadId.load(std::memory_order_acquire); }
    std::uint32_t GetExitCode() const { return m_ExitCode; }

    static void SleepSeconds(double seconds);
    // Called first on every thread that Thread starts, before its entry function. The crash
    // handler uses it to give each engine thread its own signal stack. nullptr clears it.
    using StartHook = void (*)();
    static void SetStartHook(StartHook hook);
    // The full name of the calling engine thread, "" for threads not started through Thread
    // ("Main" is not implied).
    static const char* CurrentThreadName();

private:
    static void* Trampoline(void* thread);
    static void ApplyPriority(ThreadId id, int priority);

    pthread_t m_Handle{};
    bool m_HasHandle = false;
    std::atomic<ThreadId> m_ThreadId{0};
    void* m_UserData = nullptr;
    EntryFunction m_Entry = nullptr;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_QuitRequested{false};
    std::atomic<int> m_Priority{kThreadPriorityNormal};
    EngineString m_Name;
    std::uint32_t m_ExitCode = 0;
};
