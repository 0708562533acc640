// The managed side of script-generated clips: the kit asks a clip made by AudioClip.Create for its
// samples (a sample once at creation on the main thread, a stream block by block on the mixing
// thread) and the clip's managed object hands them over through its reader delegates.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/ScriptFilters.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Mono/ScriptingHelpers.h"

#include <cstring>

namespace
{
// Looked up on the object's own class at each call: a record cached across calls would outlive a
// reload of the scripts' domain.
MonoMethod* ClipMethod(MonoObject* managed, const char* name)
{
    return MONO(mono_class_get_method_from_name)(MONO(mono_object_get_class)(managed), name, 1);
}

// Runs one of the clip's callbacks; false (and logged when `report`) when it threw. The callback
// may destroy the clip: only what the call copied of it is used.
bool InvokeClipMethod(const AudioClipScriptCall& call, const char* name, void* argument, bool report)
{
    MonoObject* managed = static_cast<MonoObject*>(call.managed);
    MonoMethod* method = ClipMethod(managed, name);
    if (method == nullptr)
        return false;
    void* arguments[1] = {argument};
    MonoObject* exception = nullptr;
    {
        const Audio::ScriptAudioCallbackScope scope;
        InvokeManagedMethod(method, managed, arguments, &exception);
    }
    if (exception == nullptr)
        return true;
    if (report)
        LogManagedException(exception, call.instanceID, nullptr);
    return false;
}

// The calling thread is readied for scripts before the clip's managed object is taken, so that the
// collector sees that object on this thread's stack from then on.
bool EnterThread()
{
    return !IsManagedRuntimeStarted() || Audio::AttachThreadToScripts();
}

bool ReadFromScript(const AudioClipScriptCall& call, float* data, int count, bool report)
{
    // A clip that no script made has no reader to ask.
    if (!IsManagedRuntimeStarted() || call.managed == nullptr || count <= 0)
    {
        std::memset(data, 0, std::size_t(count > 0 ? count : 0) * sizeof(float));
        return true;
    }
    if (!Audio::AttachThreadToScripts())
        return false;
    // A stream's blocks come again and again at one length: the thread keeps that array. A sample
    // is read once, in one array of its whole length that is not kept.
    const bool keep = call.stream && !CurrentThreadIsMainThread();
    std::uint32_t handle = 0;
    MonoArray* array = nullptr;
    if (keep)
        array = Audio::ThreadScriptFloatArray(std::uintptr_t(count));
    else
    {
        array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_single_class)(), std::uintptr_t(count));
        if (array != nullptr)
            handle = MONO(mono_gchandle_new)(reinterpret_cast<MonoObject*>(array), 1);
    }
    if (array == nullptr)
        return false;
    // A reader that writes nothing gives silence, never the last block again.
    float* samples = Audio::ScriptFloatArrayData(array);
    std::memset(samples, 0, std::size_t(count) * sizeof(float));
    const bool ok = InvokeClipMethod(call, "InvokePCMReaderCallback_Internal", array, report);
    if (ok)
        std::memcpy(data, samples, std::size_t(count) * sizeof(float));
    if (handle != 0)
        MONO(mono_gchandle_free)(handle);
    return ok;
}

bool SetPositionFromScript(const AudioClipScriptCall& call, int position)
{
    if (!IsManagedRuntimeStarted() || call.managed == nullptr)
        return true;
    if (!Audio::AttachThreadToScripts())
        return false;
    return InvokeClipMethod(call, "InvokePCMSetPositionCallback_Internal", &position, true);
}
} // namespace

namespace Audio
{
void InstallScriptClipReaders()
{
    SetAudioClipScriptCallbacks({&ReadFromScript, &SetPositionFromScript, &EnterThread});
}
} // namespace Audio
