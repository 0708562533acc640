#pragma once

#include <atomic>

#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"

// The native block behind a script's MaterialPropertyBlock: the values and a reference count the
// managed finalizer drops.
struct ScriptPropertyBlock
{
    MaterialPropertyBlock block;
    std::atomic<int> refCount{1};
};

// The block a script's MaterialPropertyBlock holds, or null (a null handle, or one whose native
// block is gone); for the calls that take a script's block (draws, renderers).
MaterialPropertyBlock* PropertyBlockOfHandle(MonoObject* managed);
