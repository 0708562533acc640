#pragma once

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Foundation/Strings/EngineString.h"

class AsyncOperation;

// A new managed AsyncOperation (no constructor run) that owns the caller's reference; null (and the
// reference released) when the engine assembly has no such class.
MonoObject* WrapAsyncOperation(AsyncOperation* operation);

// The screenshot a script asked for, taken by the player loop at the end of the frame.
struct PendingScreenshot
{
    EngineString path; // empty: none pending
    int superSize = 0; // 0 .. 16
};
PendingScreenshot& GetPendingScreenshot();
// Waits for the screenshot writer at quit; returns at once when none is being stored.
void JoinScreenshotWriter();
