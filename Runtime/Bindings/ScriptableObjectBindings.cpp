// MorvoEngine.ScriptableObject: script objects that live outside game objects, made by name, by
// type or by a script's `new`.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptObjects.h"

namespace
{
MonoObject* ScriptableObject_CreateInstance(MonoString* className)
{
    return CreateScriptableObjectByName(ManagedStringArgument{className}.ToEngineString().c_str());
}
MonoObject* ScriptableObject_CreateInstanceFromType(MonoReflectionType* type)
{
    return CreateScriptableObjectFromType(type);
}
// Nothing to mark in a player: the object only has to be alive.
void ScriptableObject_INTERNAL_CALL_SetDirty(MonoObject* self)
{
    ResolveSelf<MonoBehaviour>(self);
}
} // namespace

// The constructor's call is the bridge's own (scripts are built without these tables too); it stays
// on the bridge's unguarded body so that both registrations bind one function.
#define SCRIPTABLEOBJECT_CALLS(CALL)                                                                           \
    CALL("MorvoEngine.ScriptableObject::Internal_CreateScriptableObject", BindScriptableObjectCreatedByNew, AnyThread) \
    CALL("MorvoEngine.ScriptableObject::CreateInstance", ScriptableObject_CreateInstance)                      \
    CALL("MorvoEngine.ScriptableObject::CreateInstanceFromType", ScriptableObject_CreateInstanceFromType)      \
    CALL("MorvoEngine.ScriptableObject::INTERNAL_CALL_SetDirty", ScriptableObject_INTERNAL_CALL_SetDirty)

MORVO_DEFINE_BINDING_TABLE(g_ScriptableObjectBindings, SCRIPTABLEOBJECT_CALLS)
