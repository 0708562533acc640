// Behaviour, MonoBehaviour and Coroutine: switching behaviours on and off, delayed and repeated
// calls by method name, and coroutines.
#include "Runtime/Bindings/BindingTables.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptObjects.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>

namespace
{
// The object behind a wrapper when it is of the class, else null; loads an object of an open file.
Object* ResolveOrNull(MonoObject* self, int classID)
{
    if (self == nullptr || ManagedObjectToInstanceID(self) == 0)
        return nullptr;
    Object* object = ManagedObjectToNativePointer(self);
    if (object == nullptr)
        object = InstanceIDToObject(ManagedObjectToInstanceID(self));
    return object != nullptr && object->IsDerivedFromClass(classID) ? object : nullptr;
}

MonoBehaviour& SelfMonoBehaviour(MonoObject* self)
{
    Object* object = ResolveOrNull(self, ClassID::MonoBehaviour);
    if (object == nullptr)
        RaiseManagedNullReference();
    return *static_cast<MonoBehaviour*>(object);
}

Behaviour& SelfBehaviour(MonoObject* self)
{
    Object* object = ResolveOrNull(self, ClassID::Behaviour);
    if (object == nullptr)
        RaiseManagedNullReference();
    return *static_cast<Behaviour*>(object);
}

// A managed bool argument: true when the low 16 bits of its word are set.
bool BoolArgument(std::int32_t value)
{
    return (value & 0xFFFF) != 0;
}

bool Behaviour_get_enabled(MonoObject* self)
{
    return SelfBehaviour(self).GetEnabled();
}

void Behaviour_set_enabled(MonoObject* self, std::int32_t value)
{
    SelfBehaviour(self).SetEnabled(BoolArgument(value));
}

void MonoBehaviour_ctor(MonoObject*) {}

void MonoBehaviour_Invoke(MonoObject* self, MonoString* methodName, float time)
{
    InvokeDelayed(SelfMonoBehaviour(self), methodName, time, 0.0f);
}

void MonoBehaviour_InvokeRepeating(MonoObject* self, MonoString* methodName, float time, float repeatRate)
{
    InvokeDelayed(SelfMonoBehaviour(self), methodName, time, repeatRate);
}

void MonoBehaviour_CancelInvoke(MonoObject* self, MonoString* methodName)
{
    CancelInvokeByName(SelfMonoBehaviour(self), methodName);
}

void MonoBehaviour_Internal_CancelInvokeAll(MonoObject* self)
{
    CancelAllInvokes(SelfMonoBehaviour(self));
}

bool MonoBehaviour_IsInvoking(MonoObject* self, MonoString* methodName)
{
    return IsInvokingByName(SelfMonoBehaviour(self), methodName);
}

bool MonoBehaviour_Internal_IsInvokingAll(MonoObject* self)
{
    return IsInvokingAny(SelfMonoBehaviour(self));
}

MonoObject* MonoBehaviour_StartCoroutine_Auto(MonoObject* self, MonoObject* routine)
{
    RaiseIfNullArgument(routine);
    Object* behaviour = ResolveOrNull(self, ClassID::MonoBehaviour);
    if (behaviour == nullptr)
        RaiseManagedArgumentException("Coroutines can only be started from a MonoBehaviour");
    return static_cast<MonoBehaviour*>(behaviour)->StartCoroutine(routine);
}

MonoObject* MonoBehaviour_StartCoroutine(MonoObject* self, MonoString* methodName, MonoObject* value)
{
    RaiseIfNullArgument(methodName);
    Object* behaviour = ResolveOrNull(self, ClassID::MonoBehaviour);
    if (behaviour == nullptr)
        RaiseManagedArgumentException("Coroutines can only be started from a MonoBehaviour");
    char* name = MONO(mono_string_to_utf8)(methodName);
    MonoObject* coroutine = static_cast<MonoBehaviour*>(behaviour)->StartCoroutineByName(name, value);
    MONO(g_free)(name);
    return coroutine;
}

void MonoBehaviour_StopCoroutine(MonoObject* self, MonoString* methodName)
{
    MonoBehaviour& behaviour = SelfMonoBehaviour(self);
    if (methodName == nullptr)
        return;
    char* name = MONO(mono_string_to_utf8)(methodName);
    behaviour.StopCoroutine(static_cast<const char*>(name));
    MONO(g_free)(name);
}

void MonoBehaviour_StopCoroutine_Auto(MonoObject* self, MonoObject* routine)
{
    RaiseIfNullArgument(routine);
    Object* behaviour = ResolveOrNull(self, ClassID::MonoBehaviour);
    if (behaviour == nullptr)
        RaiseManagedArgumentException("Coroutines can only be stopped on a MonoBehaviour");
    static_cast<MonoBehaviour*>(behaviour)->StopCoroutine(routine);
}

void MonoBehaviour_StopAllCoroutines(MonoObject* self)
{
    SelfMonoBehaviour(self).StopAllCoroutines();
}

bool MonoBehaviour_get_useGUILayout(MonoObject* self)
{
    return SelfMonoBehaviour(self).GetUseGUILayout();
}

void MonoBehaviour_set_useGUILayout(MonoObject* self, std::int32_t value)
{
    SelfMonoBehaviour(self).SetUseGUILayout(BoolArgument(value));
}

void Coroutine_ReleaseCoroutine(MonoObject* self)
{
    ReleaseManagedCoroutine(self);
}
} // namespace

#define BEHAVIOUR_CALLS(CALL)                                                                                          \
    CALL("MorvoEngine.Behaviour::get_enabled", Behaviour_get_enabled)                                                  \
    CALL("MorvoEngine.Behaviour::set_enabled", Behaviour_set_enabled)
MORVO_DEFINE_BINDING_TABLE(g_BehaviourBindings, BEHAVIOUR_CALLS)

#define MONOBEHAVIOUR_CALLS(CALL)                                                                                      \
    CALL("MorvoEngine.MonoBehaviour::.ctor", MonoBehaviour_ctor)                                                       \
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

#define COROUTINE_CALLS(CALL) CALL("MorvoEngine.Coroutine::ReleaseCoroutine", Coroutine_ReleaseCoroutine)
MORVO_DEFINE_BINDING_TABLE(g_CoroutineBindings, COROUTINE_CALLS)
