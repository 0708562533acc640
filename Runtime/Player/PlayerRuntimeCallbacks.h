#pragma once

// The player's runtime registrations: every process-wide structure that exists from the runtime
// start to the final clean-up, in the order of deferred initialisation (clean-ups run in the
// reverse order). The list is fixed; rows whose subsystem this player does not build keep their
// place with empty functions so the order stays the documented one.
#include "Runtime/Foundation/Runtime/RuntimeInitialize.h"

struct PlayerRuntimeCallback
{
    // What the pair builds, for traces.
    const char* name;
    RuntimeCallbackEntry entry;
};

constexpr int kPlayerRuntimeCallbackCount = 26;

// The rows in registration order.
const PlayerRuntimeCallback* GetPlayerRuntimeCallbacks();

// Registers every row with the process-wide registry; call once, before InitializeRuntime.
void RegisterPlayerRuntimeCallbacks();
