// Behaviour, MonoBehaviour and Coroutine: switching behaviours on and off, delayed and repeated
// calls by method name, and coroutines.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingTables.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptObjects.h"

#include <cstdint>

namespace
{
// Booleans cross the script boundary as ManagedBool, so getters and setters here convert
// explicitly in each direction.
ManagedBool Behaviour_get_enabled(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<Behaviour>(self).GetEnabled());
}

void Behaviour_set_enabled(MonoObject* self, ManagedBool value)
{
    ResolveSelf<Behaviour>(self).SetEnabled(FromManagedBool(value));
}

void MonoBehaviour_Invoke(MonoObject* self, MonoString* methodName, float time)
{
    // A repeat rate of zero marks the single call; InvokeRepeating shares this path and differs
    // only in passing the script's rate. InvokeRepeating with a rate of 0 therefore makes exactly
    // the same request as Invoke.
    InvokeDelayed(ResolveSelf<MonoBehaviour>(self), methodName, time, 0.0f);
}

void MonoBehaviour_InvokeRepeating(MonoObject* self, MonoString* methodName, float time, float repeatRate)
{
    InvokeDelayed(ResolveSelf<MonoBehaviour>(self), methodName, time, repeatRate);
}

void MonoBehaviour_CancelInvoke(MonoObject* self, MonoString* methodName)
{
    CancelInvokeByName(ResolveSelf<MonoBehaviour>(self), methodName);
}

// Takes no name and covers all pending calls of this behaviour, where CancelInvoke picks them by
// method name.
void MonoBehaviour_Internal_CancelInvokeAll(MonoObject* self)
{
    CancelAllInvokes(ResolveSelf<MonoBehaviour>(self));
}

ManagedBool MonoBehaviour_IsInvoking(MonoObject* self, MonoString* methodName)
{
    return ToManagedBool(IsInvokingByName(ResolveSelf<MonoBehaviour>(self), methodName));
}

// Asks whether anything at all is pending, the nameless counterpart of IsInvoking.
ManagedBool MonoBehaviour_Internal_IsInvokingAll(MonoObject* self)
{
    return ToManagedBool(IsInvokingAny(ResolveSelf<MonoBehaviour>(self)));
}

MonoObject* MonoBehaviour_StartCoroutine_Auto(MonoObject* self, MonoObject* routine)
{
    // The routine is checked before self, so when both are bad the script sees the error about the
    // argument.
    RaiseIfNullArgument(routine);
    // Self is looked up by class instead of through ResolveSelf, so that a failed lookup raises
    // the coroutine-specific message below. The cast after it relies on that raise not returning,
    // as behaviour would be null there.
    Object* behaviour = ManagedToObjectOfClass(self, ClassID::MonoBehaviour);
    if (behaviour == nullptr)
        RaiseManagedArgumentException("Coroutines can only be started from a MonoBehaviour");
    return static_cast<MonoBehaviour*>(behaviour)->StartCoroutine(routine);
}

MonoObject* MonoBehaviour_StartCoroutine(MonoObject* self, MonoString* methodName, MonoObject* value)
{
    // Only the method name is required; value is passed on unchecked, so a null value reaches
    // StartCoroutineByName as it is.
    RaiseIfNullArgument(methodName);
    Object* behaviour = ManagedToObjectOfClass(self, ClassID::MonoBehaviour);
    if (behaviour == nullptr)
        RaiseManagedArgumentException("Coroutines can only be started from a MonoBehaviour");
    // The name is built after both checks, so neither raise above can happen while this local
    // string is alive. It must outlive the call below, which receives a pointer into it.
    const EngineString name = ScriptMethodNameFromManaged(methodName);
    return static_cast<MonoBehaviour*>(behaviour)->StartCoroutineByName(name.c_str(), value);
}

void MonoBehaviour_StopCoroutine(MonoObject* self, MonoString* methodName)
{
    // Self is resolved before the name is looked at, so an unusable self is dealt with even when
    // the name is null. A null name is then ignored, unlike in StartCoroutine, which treats it as
    // an argument error.
    MonoBehaviour& behaviour = ResolveSelf<MonoBehaviour>(self);
    if (methodName == nullptr)
        return;
    // The temporary string lives until the end of this full expression, which keeps the c_str()
    // pointer valid throughout the call.
    behaviour.StopCoroutine(ScriptMethodNameFromManaged(methodName).c_str());
}

void MonoBehaviour_StopCoroutine_Auto(MonoObject* self, MonoObject* routine)
{
    // Same order of checks as StartCoroutine_Auto: the routine first, then self, with a message
    // worded for stopping. The routine object identifies what to stop, so no method name is
    // needed.
    RaiseIfNullArgument(routine);
    Object* behaviour = ManagedToObjectOfClass(self, ClassID::MonoBehaviour);
    if (behaviour == nullptr)
        RaiseManagedArgumentException("Coroutines can only be stopped on a MonoBehaviour");
    static_cast<MonoBehaviour*>(behaviour)->StopCoroutine(routine);
}

void MonoBehaviour_StopAllCoroutines(MonoObject* self)
{
    // Affects this behaviour's coroutines only; calls scheduled through Invoke are cancelled by
    // the separate functions above.
    ResolveSelf<MonoBehaviour>(self).StopAllCoroutines();
}

ManagedBool MonoBehaviour_get_useGUILayout(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<MonoBehaviour>(self).GetUseGUILayout());
}

void MonoBehaviour_set_useGUILayout(MonoObject* self, ManagedBool value)
{
    ResolveSelf<MonoBehaviour>(self).SetUseGUILayout(FromManagedBool(value));
}

// Passes the managed object straight on without ResolveSelf. The table below registers this call
// as AnyThread, so nothing tied to a particular thread should be added here.
void Coroutine_ReleaseCoroutine(MonoObject* self)
{
    ReleaseManagedCoroutine(self);
}
} // namespace

// Each entry pairs the full script-side method name with its native function. The string is not
// checked against the function by the compiler, so renaming either side means updating the entry
// by hand.
#define BEHAVIOUR_CALLS(CALL)                                                                                          \
    CALL("MorvoEngine.Behaviour::get_enabled", Behaviour_get_enabled)                                                  \
    CALL("MorvoEngine.Behaviour::set_enabled", Behaviour_set_enabled)
MORVO_DEFINE_BINDING_TABLE(g_BehaviourBindings, BEHAVIOUR_CALLS)

// Calls the runtime bridge also registers (scripts build without these tables) stay on the
// bridge's own unguarded body, so that both registrations bind one function.
#define MONOBEHAVIOUR_CALLS(CALL)                                                                                      \
    CALL("MorvoEngine.MonoBehaviour::.ctor", MonoBehaviourConstructorInternal, AnyThread)                              \
    CALL("MorvoEngine.MonoBehaviour::Invoke", MonoBehaviour_Invoke)                                                    \
    CALL("MorvoEngine.MonoBehaviour::InvokeRepeating", MonoBehaviour_InvokeRepeating)                                  \
    CALL("MorvoEngine.MonoBehaviour::CancelInvoke", MonoBehaviour_CancelInvoke)                                        \
    CALL("MorvoEngine.MonoBehaviour::Internal_CancelInvokeAll", MonoBehaviour_Internal_CancelInvokeAll)                \
    CALL("MorvoEngine.MonoBehaviour::IsInvoking", MonoBehaviour_IsInvoking)                                            \
    CALL("MorvoEngine.MonoBehaviour::Internal_IsInvokingAll", MonoBehaviour_Internal_IsInvokingAll)                    \
    CALL("MorvoEngine.MonoBehaviour::StartCoroutine_Auto", MonoBehaviour_StartCoroutine_Auto)                          \
    CALL("MorvoEngine.MonoBehaviour::StartCoroutine", MonoBehaviour_StartCoroutine)                                    \
    CALL("MorvoEngine.MonoBehaviour::StopCoroutine", MonoBehaviour_StopCoroutine)                                      \
    CALL("MorvoEngine.MonoBehaviour::StopCoroutine_Auto", MonoBehaviour_StopCoroutine_Auto)                            \
    CALL("MorvoEngine.MonoBehaviour::StopAllCoroutines", MonoBehaviour_StopAllCoroutines)                              \
    CALL("MorvoEngine.MonoBehaviour::get_useGUILayout", MonoBehaviour_get_useGUILayout)                                \
    CALL("MorvoEngine.MonoBehaviour::set_useGUILayout", MonoBehaviour_set_useGUILayout)
MORVO_DEFINE_BINDING_TABLE(g_MonoBehaviourBindings, MONOBEHAVIOUR_CALLS)

#define COROUTINE_CALLS(CALL) CALL("MorvoEngine.Coroutine::ReleaseCoroutine", Coroutine_ReleaseCoroutine, AnyThread)
MORVO_DEFINE_BINDING_TABLE(g_CoroutineBindings, COROUTINE_CALLS)
