/*
 * Brings the runtime up on the thread that becomes the main one and takes it down once, either by
 * a direct call or from the process-exit handler. The started flag guards both directions, and the
 * handler also uses it to decide whether an exiting thread may run the clean-up.
 */
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Runtime/ExitRequest.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Foundation/Runtime/RuntimeInitialize.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

static bool gRuntimeStarted = false;
static bool gFinalCleanupRegistered = false;
static std::atomic<ExitRequestHook> gExitRequestHook{nullptr};

// on_exit rather than atexit: a thread other than the main one needs the exit code to hand over.
static void PlayerFinalCleanupAtExit(int status, void*)
{
    if (gRuntimeStarted && !CurrentThreadIsMainThread())
    {
        if (ExitRequestHook hook = gExitRequestHook.load(std::memory_order_acquire))
        {
            hook(status);
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::duration<double>(kExitHandOverSeconds);
            while (std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Ends the process without running exit handlers or static destructors.
        std::_Exit(status);
    }
    PlayerFinalCleanup();
}

void SetExitRequestHook(ExitRequestHook hook)
{
    gExitRequestHook.store(hook, std::memory_order_release);
}

ExitRequestHook GetExitRequestHook()
{
    return gExitRequestHook.load(std::memory_order_acquire);
}

void InitializeRuntime()
{
    if (gRuntimeStarted)
        return;
    // Comes before the attach and the callbacks, which may already ask whether they run on the
    // main thread.
    RecordCurrentThreadAsMainThread();
    gRuntimeStarted = true;
    AttachThreadToMemorySystem();
    RunRuntimeInitCallbacks();
    // A start after a final clean-up gets here again, and the handler must not be added twice.
    if (!gFinalCleanupRegistered)
    {
        gFinalCleanupRegistered = true;
        ::on_exit(PlayerFinalCleanupAtExit, nullptr);
    }
}

void PlayerFinalCleanup()
{
    if (!gRuntimeStarted)
        return;
    // Cleared first, so a clean-up callback that calls this function again returns at once.
    gRuntimeStarted = false;
    RunRuntimeCleanupCallbacks();
    GetMemorySystem().EndOfFrame(true);
    DetachThreadFromMemorySystem();
}

bool IsRuntimeStarted()
{
    return gRuntimeStarted;
}
