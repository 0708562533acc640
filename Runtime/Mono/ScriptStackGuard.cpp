#include "Runtime/Mono/ScriptStackGuard.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

bool HasStackRoom()
{
    static thread_local const std::uintptr_t limit = FindCallLimit();
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) > limit;
}

struct CallOutState
{
    int depth = 0;         // call-outs running on this thread
    bool refusing = false; // a call-out was refused for stack since the outermost one began
    bool logged = false;   // ... and its exception was logged
};
thread_local CallOutState t_CallOuts;

bool IsStackOverflowException(MonoObject* exception)
{
    MonoClass* klass = MONO(mono_object_get_class)(exception);
    return std::strcmp(MONO(mono_class_get_name)(klass), "StackOverflowException") == 0 &&
           std::strcmp(MONO(mono_class_get_namespace)(klass), "System") == 0;
}

MonoObject* NewScriptStackOverflowException()
{
    return reinterpret_cast<MonoObject*>(MONO(mono_exception_from_name_msg)(
        MONO(mono_get_corlib)(), "System", "StackOverflowException", "The requested operation caused a stack overflow."));
}
} // namespace

constinit thread_local bool t_ScriptStackOverflowPending = false;

MonoObject* InvokeWithScriptStackGuard(MonoMethod* method, void* target, void** arguments, MonoObject** exception)
{
    CallOutState& state = t_CallOuts;
    // An outermost call-out starts afresh; the state stays until then so that its caller's log of
    // the overflow still counts as the one already logged.
    if (state.depth == 0)
        state = CallOutState();
    if (state.refusing || !HasStackRoom())
    {
        state.refusing = true;
        *exception = NewScriptStackOverflowException();
        t_ScriptStackOverflowPending = true;
        return nullptr;
    }
    ++state.depth;
    MonoObject* result = MONO(mono_runtime_invoke)(method, target, arguments, exception);
    --state.depth;
    t_ScriptStackOverflowPending = state.refusing && *exception != nullptr && IsStackOverflowException(*exception);
    return result;
}

bool ShouldLogScriptException(MonoObject* exception)
{
    CallOutState& state = t_CallOuts;
    if (!state.refusing || exception == nullptr)
        return true;
    if (!IsStackOverflowException(exception))
        return true;
    const bool first = !state.logged;
    state.logged = true;
    return first;
}

void RaisePendingScriptStackOverflow()
{
    t_ScriptStackOverflowPending = false;
    MONO(mono_raise_exception)(reinterpret_cast<MonoException*>(NewScriptStackOverflowException()));
    // The runtime unwinds into managed code and never comes back here.
    std::abort();
}
