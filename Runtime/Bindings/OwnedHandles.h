#pragma once

// Handle objects that make their native record in their constructor and free it from their
// finalizer or Dispose. Only the wrapper that made a record reads or frees it
// (Runtime/Mono/OwnedNativeValues.h): a field-by-field copy of the wrapper holds the same pointer
// but reads as a released wrapper, and its release frees nothing.
#include "Runtime/Mono/ManagedRuntimeTable.h"

// Stores `record` in the handle's field, and records the handle as its maker when not null.
void AdoptHandleNativePointer(MonoObject* handle, void* record);
// The handle's record when the handle made it and has not released it, else null.
void* OwnedHandleNativePointer(MonoObject* handle);
// As OwnedHandleNativePointer, raising NullReferenceException with the message instead of null.
void* ResolveOwnedHandle(MonoObject* handle, const char* message = "GetRef");
// Clears the handle's field and answers the record when the handle made it: the caller frees it.
// A copy's release answers null and leaves its original's record alone.
void* TakeOwnedHandleNativePointer(MonoObject* handle);
