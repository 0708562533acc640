#include "Runtime/Mono/ScriptStackGuard.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <pthread.h>

namespace
{
// What must be left below a call-out: the engine's frames between two call-outs and the runtime's
// own entry frames fit many times over, and the runtime's guard pages lie below it.
constexpr std::size_t kMinimumReserve = 64 * 1024;
constexpr std::size_t kMaximumReserve = 1024 * 1024;

// The lowest address a call-out may start from on this thread; 0 when the stack cannot be asked.
std::uintptr_t FindCallLimit()
{
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0)
        return 0;
    void* low = nullptr;
    std::size_t size = 0;
    const bool known = ::pthread_attr_getstack(&attributes, &low, &size) == 0 && low != nullptr && size != 0;
    ::pthread_attr_destroy(&attributes);
    if (!known)
        return 0;
    const std::size_t reserve = std::clamp(size / 4, kMinimumReserve, kMaximumReserve);
    return reinterpret_cast<std::uintptr_t>(low) + reserve;
}
} // namespace

bool ScriptCallHasStackRoom()
{
    static thread_local const std::uintptr_t limit = FindCallLimit();
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) > limit;
}

MonoObject* NewScriptStackOverflowException()
{
    return reinterpret_cast<MonoObject*>(MONO(mono_exception_from_name_msg)(
        MONO(mono_get_corlib)(), "System", "StackOverflowException", "The requested operation caused a stack overflow."));
}
