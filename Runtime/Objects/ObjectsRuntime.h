#pragma once

#include "Runtime/Foundation/Runtime/RuntimeInitialize.h"

// The object core's entries of the program's runtime registration list, each at its place in that
// list: the object registry first, the event pool second, the common strings eighth.
extern const RuntimeCallbackEntry kObjectRegistryRuntimeCallbacks;
extern const RuntimeCallbackEntry kEventManagerRuntimeCallbacks;
extern const RuntimeCallbackEntry kCommonStringsRuntimeCallbacks;
