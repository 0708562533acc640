/*
 * Ties a native record to the one managed wrapper that made it. The pointer sits in the wrapper's
 * field and the ownership in a separate register; a record is given out only when the two agree.
 */
#include "Runtime/Bindings/OwnedHandles.h"

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/OwnedNativeValues.h"

void AdoptHandleNativePointer(MonoObject* handle, void* record)
{
    // Null is not registered, but the field is still written below.
    if (record != nullptr)
        AdoptNativeValue(handle, record);
    SetHandleNativePointer(handle, record);
}

void* OwnedHandleNativePointer(MonoObject* handle)
{
    void* record = HandleNativePointer(handle);
    return record != nullptr && OwnsNativeValue(handle, record) ? record : nullptr;
}

void* ResolveOwnedHandle(MonoObject* handle, const char* message)
{
    void* record = OwnedHandleNativePointer(handle);
    if (record == nullptr)
        RaiseManagedNullReferenceWithMessage("%s", message);
    return record;
}

void* TakeOwnedHandleNativePointer(MonoObject* handle)
{
    if (handle == nullptr)
        return nullptr;
    void* record = HandleNativePointer(handle);
    if (record == nullptr)
        return nullptr;
    // Cleared before the ownership test, so a copy also forgets the pointer and a repeated release
    // finds null.
    SetHandleNativePointer(handle, nullptr);
    return DisownNativeValue(handle, record) ? record : nullptr;
}
