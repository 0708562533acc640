#pragma once

// Reaching the GUI record behind a managed style, style state or rect offset: self's first field is
// looked up in the GUI record registry and the body runs with the registry locked. A null self
// raises the plain null-reference exception; a record the registry does not know (never made,
// freed, or a state of a freed style) or self may not read (MayReadGUIRecord) raises "GetRef",
// after the lock is released.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"
#include "Runtime/Mono/ScriptGUIRecords.h"

#include <type_traits>
#include <utility>

// The record address of a non-null style, state or offset wrapper that may read it, else "GetRef".
inline const void* ResolveGUIRecordAddress(MonoObject* self)
{
    const void* address = ResolveHandle(self);
    if (!MayReadGUIRecord(self, address))
        RaiseManagedNullReferenceWithMessage("GetRef");
    return address;
}

template <typename Record>
Record* FindGUIRecordLocked(const void* address);
template <>
inline GUIStyle* FindGUIRecordLocked<GUIStyle>(const void* address)
{
    return ScriptGUIRecords::FindStyleLocked(address);
}
template <>
inline GUIStyleState* FindGUIRecordLocked<GUIStyleState>(const void* address)
{
    return ScriptGUIRecords::FindStateLocked(address);
}
template <>
inline RectOffset* FindGUIRecordLocked<RectOffset>(const void* address)
{
    return ScriptGUIRecords::FindOffsetLocked(address);
}

// The body must not call into managed code nor raise; its result must need no destructor.
template <typename Record, typename Body>
auto WithGUIRecord(MonoObject* self, Body&& body)
{
    using Result = std::invoke_result_t<Body, Record&>;
    static_assert(std::is_trivially_destructible_v<Result> || std::is_void_v<Result>);
    if (self == nullptr)
        RaiseManagedNullReference();
    const void* address = ResolveGUIRecordAddress(self);
    bool found = false;
    if constexpr (std::is_void_v<Result>)
    {
        {
            std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
            if (Record* record = FindGUIRecordLocked<Record>(address))
            {
                body(*record);
                found = true;
            }
        }
        if (!found)
            RaiseManagedNullReferenceWithMessage("GetRef");
    }
    else
    {
        Result result{};
        {
            std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
            if (Record* record = FindGUIRecordLocked<Record>(address))
            {
                result = body(*record);
                found = true;
            }
        }
        if (!found)
            RaiseManagedNullReferenceWithMessage("GetRef");
        return result;
    }
}
