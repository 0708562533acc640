#pragma once

#include "Runtime/Foundation/Runtime/RuntimeInitialize.h"

// The object core's entries of the program's runtime registration list, each at its place in that
// list: the object registry first, the event pool second, the common strings eighth.
extern const RuntimeCallbackEntry kObjectRegistryRuntimeCallbacks;
extern const RuntimeCallbackEntry kEventManagerRuntimeCallbacks;
extern const RuntimeCallbackEntry kCommonStringsRuntimeCallbacks;

// Starts the object runtime with the class implementations supplied so far, as tests and benchmarks
// need it without the player: object registry, event pool, common strings, every class's callbacks
// and registration, message numbering, class initialisation, then `registerMessages` (when given),
// post-initialisation and the message support table.
void InitializeObjectRuntime(void (*registerMessages)() = nullptr);
