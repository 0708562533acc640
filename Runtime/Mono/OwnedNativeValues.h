#pragma once

#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdint>

// Managed wrappers that hold a native value in a pointer field (curves, gradients, text
// generators, path records) and free it from their finalizer. A script may copy such a wrapper
// field by field (object.MemberwiseClone through reflection, as deep-copy helpers do): the copy
// holds the same pointer. So each value records the wrapper that made it, by a weak handle that
// follows the wrapper when the collector moves it and still names it while its finalizer runs;
// only that wrapper reads the value and frees it. A copy reads as a wrapper whose value is gone.
//
// Any thread may call these (constructors and finalizers run on script threads and the
// finalizer thread); one lock orders them.

// Records `self` as the owner of `value` (neither null).
void AdoptNativeValue(MonoObject* self, const void* value);
// True when `value` (read from `self`'s field) is live and `self` made it.
bool OwnsNativeValue(MonoObject* self, const void* value);
// Forgets `value` when `self` owns it, answering whether it did: the caller then frees it.
bool DisownNativeValue(MonoObject* self, const void* value);

// A handle for a record that scripts hold instead of its address. Every kind of such record takes
// its handles from here, as their owners are recorded above by value: two kinds counting alike
// handed out equal handles, and the later one's wrapper took the earlier one's ownership. Handles
// lie above the addresses a process can use, so they never equal a real value either; never null,
// never given out twice. The `spacing` values from the handle on are the caller's (a record's
// members can have handles of their own).
std::uintptr_t NewOpaqueRecordHandle(std::uintptr_t spacing = 1);
