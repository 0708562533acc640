/*
 * Runs real threads and semaphores and checks them from outside, through the kernel's view of a
 * thread, and from inside, through what the thread body records. A test hands the body a struct
 * through the user data pointer, starts it, and joins it before reading the results. Where a live
 * thread must be inspected, the body raises an atomic flag first and then runs until Join asks it
 * to quit.
 */
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Memory/TempStackAllocator.h"
#include "Runtime/Foundation/Time/Timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace
{
std::string KernelThreadName(ThreadId id)
{
    // The kernel ends the name with a newline, which getline drops.
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

struct Probe
{
    // Must be set before Start, because the body dereferences it in its quit loop without a check.
    Thread* thread = nullptr;
    std::atomic<bool> started{false};
    std::atomic<bool> sawQuit{false};
    std::string nameInside;
};

// Runs until the quit request arrives; records what the body saw.
std::uint32_t WaitForQuit(void* userData)
{
    Probe& probe = *static_cast<Probe*>(userData);
    probe.nameInside = Thread::CurrentThreadName();
    void* scratch = AllocateWithLabel(1024, 16, kMemTempAlloc, 0, __FILE__, __LINE__);
    FreeWithLabel(scratch, kMemTempAlloc);
    // Stored after nameInside, so a test that has seen the flag may read the name while the thread
    // still runs.
    probe.started = true;
    while (!probe.thread->IsQuitRequested())
        Thread::SleepSeconds(0.001);
    probe.sawQuit = true;
    return 7;
}

void WaitUntilStarted(const Probe& probe)
{
    while (!probe.started)
        Thread::SleepSeconds(0.001);
}
} // namespace

TEST(Thread, CarriesItsNameForTheKernelAndTheFullNameForTheLog)
{
    struct Case
    {
        const char* name;
        const char* kernelName;
    };
    // The kernel keeps 15 characters, so the 20 of MorvoGfxDeviceWorker end at its W, while the
    // Thread object and the body still see the full name.
    const Case cases[] = {
        {"MorvoWorker", "MorvoWorker"},
        {"MorvoGfxDeviceWorker", "MorvoGfxDeviceW"},
        {"MorvoProceduralThread", "MorvoProcedural"},
    };
    for (const Case& c : cases)
    {
        Thread thread;
        Probe probe;
        probe.thread = &thread;
        thread.SetName(c.name);
        ASSERT_TRUE(thread.Start(WaitForQuit, &probe));
        WaitUntilStarted(probe);
        // Read before the join, since the task's entry in /proc goes away with the thread.
        EXPECT_EQ(KernelThreadName(thread.GetThreadId()), c.kernelName);
        EXPECT_EQ(probe.nameInside, c.name);
        EXPECT_STREQ(thread.GetName(), c.name);
        // The body uses probe until it quits, and probe is destroyed before thread, so the
        // destructor's own join would come too late.
        thread.Join(true);
        EXPECT_TRUE(probe.sawQuit);
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(thread.GetExitCode(), 7u);
    }
}

namespace
{
std::uint32_t JoinItself(void* userData)
{
    static_cast<Thread*>(userData)->Join(true);
    return 1;
}
} // namespace

TEST(Thread, JoiningItselfLogsAndReturns)
{
    Thread thread;
    thread.SetName("MorvoSelfJoin");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(thread.Start(JoinItself, &thread));
    thread.Join(false);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("***Thread 'MorvoSelfJoin' tried to join itself!***\n \n(Filename: "), std::string::npos)
        << output;
    // JoinItself asks for a quit, but the self-join check returns before the request is stored.
    EXPECT_FALSE(thread.IsQuitRequested());
    EXPECT_EQ(thread.GetExitCode(), 1u);
}

TEST(Thread, PriorityChangesOnlyWhileRunningAndOnlyForKnownValues)
{
    Thread idle;
    // A thread that is not running returns early, so the stored priority stays normal.
    idle.ChangePriority(kThreadPriorityLowest);
    EXPECT_EQ(idle.GetPriority(), kThreadPriorityNormal);

    Thread thread;
    Probe probe;
    probe.thread = &thread;
    ASSERT_TRUE(thread.Start(WaitForQuit, &probe));
    WaitUntilStarted(probe);
    const ThreadId id = thread.GetThreadId();
    const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(id));

    // A value without a nice offset is stored, but setpriority is not called.
    thread.ChangePriority(3);
    EXPECT_EQ(thread.GetPriority(), 3);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(id)), before);

    thread.ChangePriority(kThreadPriorityLowest);
    EXPECT_EQ(thread.GetPriority(), kThreadPriorityLowest);
    // Lowest is ten nice steps below the process, clamped at the system's weakest level.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(id)), std::min(before + 10, 19));
    thread.Join(true);
}

TEST(Semaphore, KeepsAtMost256PendingSignals)
{
    Semaphore semaphore;
    int accepted = 0;
    // Nobody waits yet, so the first 256 signals are accepted and the other 44 are refused.
    for (int i = 0; i < 300; ++i)
        accepted += semaphore.Signal() ? 1 : 0;
    EXPECT_EQ(accepted, Semaphore::kMaximumCount);
    for (int i = 0; i < Semaphore::kMaximumCount; ++i)
        semaphore.WaitForSignal();
    EXPECT_TRUE(semaphore.Signal());
    semaphore.WaitForSignal();
}

namespace
{
struct PingPong
{
    Semaphore request;
    Semaphore reply;
    std::atomic<int> handled{0};
};

std::uint32_t Answer(void* userData)
{
    PingPong& pingPong = *static_cast<PingPong*>(userData);
    for (int i = 0; i < 100; ++i)
    {
        pingPong.request.WaitForSignal();
        // Counted before the reply is signalled, so the sender finds exactly i + 1 once its wait
        // returns.
        pingPong.handled.fetch_add(1);
        pingPong.reply.Signal();
    }
    return 0;
}
} // namespace

TEST(Semaphore, HandsSignalsBetweenThreads)
{
    PingPong pingPong;
    Thread thread;
    ASSERT_TRUE(thread.Start(Answer, &pingPong));
    for (int i = 0; i < 100; ++i)
    {
        // Each request is answered before the next, so at most one is pending and Signal's limit
        // is never met.
        pingPong.request.Signal();
        pingPong.reply.WaitForSignal();
        EXPECT_EQ(pingPong.handled.load(), i + 1);
    }
    thread.Join(false);
}

TEST(Thread, SleepAndProcessorCount)
{
    const TimerTicks start = GetHighResolutionTicks();
    Thread::SleepSeconds(0.0209);
    // The sleep is cut to whole milliseconds: 0.0209 s becomes 20 ms, so the bound is 20,000,000
    // ns rather than 20,900,000.
    EXPECT_GE(TicksToNanoseconds(GetElapsedTicks(start)), 20000000u);
    EXPECT_GE(CountLogicalProcessors(), 1);
    EXPECT_NE(CurrentThreadId(), 0u);
}

namespace
{
struct TemporaryProbe
{
    bool hadStack = false;
    bool blockOnItsStack = false;
};

// Leaves a temporary block allocated: the thread's stack goes away with the thread.
std::uint32_t AllocateTemporaryAndReturn(void* userData)
{
    TemporaryProbe& probe = *static_cast<TemporaryProbe*>(userData);
    TLSAllocator* temporary = GetMemorySystem().TemporaryAllocator();
    probe.hadStack = temporary->CurrentThreadStack() != nullptr;
    void* block = AllocateWithLabel(4096, 16, kMemTempAlloc, 0, __FILE__, __LINE__);
    probe.blockOnItsStack = temporary->Contains(block);
    return 0;
}
} // namespace

TEST(Thread, AttachesToTheMemorySystemAndItsTemporaryStackEndsWithIt)
{
    TLSAllocator* temporary = GetMemorySystem().TemporaryAllocator();
    ASSERT_NE(temporary, nullptr) << "the test program starts the runtime";
    const std::size_t usedBefore = temporary->UsedBytes();
    TemporaryProbe probe;
    Thread thread;
    ASSERT_TRUE(thread.Start(AllocateTemporaryAndReturn, &probe));
    // The trampoline clears the running flag before it detaches from the memory system, so only
    // the join, not IsRunning, ensures the stack is gone when UsedBytes is compared.
    thread.Join(false);
    EXPECT_TRUE(probe.hadStack);
    EXPECT_TRUE(probe.blockOnItsStack);
    EXPECT_EQ(temporary->UsedBytes(), usedBefore);
}
