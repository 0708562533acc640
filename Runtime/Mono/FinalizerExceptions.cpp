#include "Runtime/Mono/FinalizerExceptions.h"

#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdint>
#include <cstring>

namespace
{
// The runtime's call-instrumentation flags: entries, normal exits and exits by an exception.
constexpr int kInstrumentEnter = 1 << 1;
constexpr int kInstrumentLeave = 1 << 3;
constexpr int kInstrumentExceptionLeave = 1 << 6;

// One object's finalizer run on this thread. Finalize frames nest (a derived finalizer calls its
// base's from a finally block, which may throw again); the exception that leaves the outermost
// one is the one the runtime drops.
struct FinalizerRun
{
    bool active = false;
    int depth = 0;
    std::uint32_t escaped = 0; // a handle on the exception, 0 for none
};
thread_local FinalizerRun t_Run;
void* g_Profiler = nullptr;

// Asked when a method is compiled and possibly again for frames an exception leaves: rejecting by
// name first keeps that to one comparison.
int InstrumentFinalizeMethods(void*, MonoMethod* method)
{
    const char* name = MONO(mono_method_get_name)(method);
    if (name == nullptr || std::strcmp(name, "Finalize") != 0)
        return 0;
    MonoMethodSignature* signature = MONO(mono_method_signature)(method);
    if (signature == nullptr || !MONO(mono_signature_is_instance)(signature) ||
        MONO(mono_signature_get_param_count)(signature) != 0)
        return 0;
    return kInstrumentEnter | kInstrumentLeave | kInstrumentExceptionLeave;
}

void ForgetEscaped(FinalizerRun& run)
{
    if (run.escaped != 0)
        MONO(mono_gchandle_free)(run.escaped);
    run.escaped = 0;
}

void OnFinalizing(void*, MonoObject*)
{
    ForgetEscaped(t_Run);
    t_Run.active = true;
    t_Run.depth = 0;
}

void OnFinalizeEnter(void*, MonoMethod*, void*)
{
    if (t_Run.active)
        ++t_Run.depth;
}

void OnFinalizeLeave(void*, MonoMethod*, void*)
{
    if (t_Run.active && t_Run.depth > 0)
        --t_Run.depth;
}

// Runs inside the runtime's unwinding: only a handle is taken here, the log (which runs managed
// code) waits until the finalizer has returned.
void OnFinalizeExceptionLeave(void*, MonoMethod*, MonoObject* exception)
{
    if (!t_Run.active || t_Run.depth <= 0)
        return;
    if (--t_Run.depth > 0 || exception == nullptr)
        return;
    ForgetEscaped(t_Run);
    t_Run.escaped = MONO(mono_gchandle_new)(exception, 0);
}

void OnFinalized(void*, MonoObject*)
{
    const std::uint32_t escaped = t_Run.escaped;
    t_Run = FinalizerRun();
    if (escaped == 0)
        return;
    MonoObject* exception = MONO(mono_gchandle_get_target)(escaped);
    if (exception != nullptr)
        LogManagedException(exception, 0, "");
    MONO(mono_gchandle_free)(escaped);
}

void SetCallbacks(void* profiler, bool on)
{
    MONO(mono_profiler_set_call_instrumentation_filter_callback)(profiler, on ? &InstrumentFinalizeMethods : nullptr);
    MONO(mono_profiler_set_method_enter_callback)(profiler, on ? &OnFinalizeEnter : nullptr);
    MONO(mono_profiler_set_method_leave_callback)(profiler, on ? &OnFinalizeLeave : nullptr);
    MONO(mono_profiler_set_method_exception_leave_callback)(profiler, on ? &OnFinalizeExceptionLeave : nullptr);
    MONO(mono_profiler_set_gc_finalizing_object_callback)(profiler, on ? &OnFinalizing : nullptr);
    MONO(mono_profiler_set_gc_finalized_object_callback)(profiler, on ? &OnFinalized : nullptr);
}
} // namespace

void WatchFinalizerExceptions(void* profiler)
{
    g_Profiler = profiler;
    if (profiler != nullptr)
        SetCallbacks(profiler, true);
}

void PauseFinalizerExceptionWatch(bool paused)
{
    if (g_Profiler != nullptr)
        SetCallbacks(g_Profiler, !paused);
}
