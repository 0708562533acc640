/*
 * Hands the managed side a freshly built int[] of display indices through one static-style call,
 * giving up quietly as soon as the manager, the method or the array is missing.
 */
#include "Runtime/Mono/DisplayListScripts.h"

#include "Platform/Windows/DisplayList.h"
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/MonoManager.h"

#include <cstdint>

void SendDisplayListToScripts()
{
    MonoManager* manager = FetchMonoManager();
    if (manager == nullptr)
        return;
    const ManagedMethod* method = manager->GetCommonClasses().Method(kCommon_Display_RecreateDisplayList);
    if (method == nullptr)
        return;
    // A count of 3 gives the array 0, 1, 2; a count of 0 still makes the call, with an empty
    // array.
    const int count = GetDisplayCount();
    MonoArray* indices = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_int32_class)(),
                                              static_cast<std::uintptr_t>(count));
    if (indices == nullptr)
        return;
    // Elements are written in place as 32-bit values, matching the array's int32 element class.
    for (int i = 0; i < count; ++i)
        *static_cast<std::int32_t*>(ManagedArrayElementAddress(indices, static_cast<std::uint32_t>(i),
                                                               sizeof(std::int32_t))) = i;
    ManagedCall call(method);
    call.AddArrayArgument(indices);
    call.Invoke();
}
