#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Foundation/Runtime/RuntimeInitialize.h"

#include <cstdlib>

static bool gRuntimeStarted = false;
static bool gFinalCleanupRegistered = false;

static void PlayerFinalCleanupAtExit()
{
    PlayerFinalCleanup();
}

void InitializeRuntime()
{
    if (gRuntimeStarted)
        return;
    RecordCurrentThreadAsMainThread();
    gRuntimeStarted = true;
    AttachThreadToMemorySystem();
    RunRuntimeInitCallbacks();
    if (!gFinalCleanupRegistered)
    {
        gFinalCleanupRegistered = true;
        std::atexit(PlayerFinalCleanupAtExit);
    }
}

void PlayerFinalCleanup()
{
    if (!gRuntimeStarted)
        return;
    gRuntimeStarted = false;
    RunRuntimeCleanupCallbacks();
    GetMemorySystem().EndOfFrame(true);
    DetachThreadFromMemorySystem();
}

bool IsRuntimeStarted()
{
    return gRuntimeStarted;
}
