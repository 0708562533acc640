// MorvoEngine.Object: naming, hide flags, comparison, destruction, cloning and object search.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/ObjectBindings.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptObjects.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/CloneObject.h"
#include "Runtime/Player/PreloadManager.h"

#include <cstdio>


namespace
{
// Resolves an argument that must be a live object. ClassID::Object is the base of the engine
// classes, so the check accepts any of them. Calls that have an answer for a missing object, such
// as ToString, use ManagedToObjectOfClass instead, which can return null.
Object& SelfObject(MonoObject* self)
{
    return ResolveSelfObject(self, ClassID::Object);
}

MonoString* Object_get_name(MonoObject* self) { return ManagedStringFromCString(SelfObject(self).GetName()); }
void Object_set_name(MonoObject* self, MonoString* name)
{
    // The object is resolved before the name is converted. The converted string is a temporary
    // that lives until SetName returns, so SetName may read the pointer during the call.
    Object& object = SelfObject(self);
    object.SetName(ManagedStringArgument{name}.ToEngineString().c_str());
}
int Object_get_hideFlags(MonoObject* self) { return SelfObject(self).GetHideFlags(); }
void Object_set_hideFlags(MonoObject* self, int flags) { SelfObject(self).SetHideFlags(flags); }

// Does not resolve through SelfObject: printing a destroyed object must give the text "null" and
// not raise, so the nullable lookup is passed straight to DescribeObjectForScripts.
MonoString* Object_ToString(MonoObject* self)
{
    Object* object = ManagedToObjectOfClass(self, ClassID::Object);
    return ManagedStringFromEngineString(DescribeObjectForScripts(object));
}

// The argument is the object to copy, although it is resolved with the same helper as a self. The
// script receives the wrapper of the clone and the source keeps its own.
MonoObject* Object_Internal_CloneSingle(MonoObject* data)
{
    Object& source = SelfObject(data);
    return WrapperForObject(CloneObject(source));
}

MonoObject* Object_INTERNAL_CALL_Internal_InstantiateSingle(MonoObject* data, const Vector3f* position,
                                                             const Quaternionf* rotation)
{
    // Unlike Internal_CloneSingle, this places the copy and awakes it in one step. The position
    // and rotation come in as pointers because the managed side passes these structs by reference.
    Object& source = SelfObject(data);
    return WrapperForObject(InstantiateObjectAndAwake(source, *position, *rotation));
}

// Passes the instance ID on and not a pointer, so a delayed destruction holds no address that
// could be stale by the time it runs.
void Object_Destroy(MonoObject* object, float delay)
{
    DestroyObjectForScripts(ManagedObjectToInstanceID(object), delay);
}

// Works on the object at once, so it resolves a pointer here where Destroy passes an ID. The
// lookup can give null for an object that is already gone, and that null is handed to the helper.
void Object_DestroyImmediate(MonoObject* object, ManagedBool)
{
    DestroyImmediateHelper(ManagedToObjectOfClass(object, ClassID::Object));
}

// Bound to two managed names, FindObjectsOfType and FindSceneObjectsOfType, so a change here
// affects both. The variant below differs only in the search mode, which adds assets to the scene
// objects.
MonoArray* Object_FindObjectsOfType(MonoReflectionType* type)
{
    return FindObjectsOfTypeHelper(type, kFindSceneObjectsOnly);
}

MonoArray* Object_FindObjectsOfTypeIncludingAssets(MonoReflectionType* type)
{
    return FindObjectsOfTypeHelper(type, kFindAssetsAndSceneObjects);
}
} // namespace

// An object named "Hero" with a script component of class Player reads "Hero (Player)", and a
// camera named "Main" reads "Main (MorvoEngine.Camera)". An object with an empty name keeps the
// separating space, so its text starts with a blank before the parenthesis.
EngineString DescribeObjectForScripts(Object* object)
{
    if (object == nullptr)
        return EngineString("null");
    EngineString typeName;
    // Script components share the one native class MonoBehaviour, so the class name alone would
    // not tell them apart; the script's own class name is used. The class ID test is what makes
    // the static_cast valid.
    if (object->GetClassID() == ClassID::MonoBehaviour)
        typeName = static_cast<MonoBehaviour*>(object)->GetScriptClassName();
    else
    {
        typeName = "MorvoEngine.";
        typeName += ClassIDToName(object->GetClassID());
    }
    EngineString text(object->GetName());
    text += " (";
    text += typeName;
    text += ")";
    return text;
}

// Shared entry point for Object.Destroy and for other binding files, so that they go through the
// same delayed path.
void DestroyObjectForScripts(std::int32_t instanceID, float delay)
{
    DestroyObjectDelayedOrNow(instanceID, delay);
}

void DontDestroyOnLoadForScripts(MonoObject* managed)
{
    // The lookup's null covers both a null argument and a wrapper whose object is gone, so
    // AddDontDestroyOnLoad gets a valid reference.
    if (Object* object = ManagedToObjectOfClass(managed, ClassID::Object))
        AddDontDestroyOnLoad(*object);
}

// Calls the runtime bridge also registers (scripts build without these tables) stay on the
// bridge's own unguarded body, so that both registrations bind one function.
#define OBJECT_CALLS(CALL)                                                                                    \
    CALL("MorvoEngine.Object::INTERNAL_CALL_Internal_InstantiateSingle",                                      \
         Object_INTERNAL_CALL_Internal_InstantiateSingle)                                                     \
    CALL("MorvoEngine.Object::Internal_CloneSingle", Object_Internal_CloneSingle)                             \
    CALL("MorvoEngine.Object::Destroy", Object_Destroy)                                                       \
    CALL("MorvoEngine.Object::DestroyImmediate", Object_DestroyImmediate)                                     \
    CALL("MorvoEngine.Object::FindObjectsOfType", Object_FindObjectsOfType)                                   \
    CALL("MorvoEngine.Object::get_name", Object_get_name)                                                     \
    CALL("MorvoEngine.Object::set_name", Object_set_name)                                                     \
    CALL("MorvoEngine.Object::DontDestroyOnLoad", DontDestroyOnLoadForScripts)                                \
    CALL("MorvoEngine.Object::get_hideFlags", Object_get_hideFlags)                                           \
    CALL("MorvoEngine.Object::set_hideFlags", Object_set_hideFlags)                                           \
    CALL("MorvoEngine.Object::DestroyObject", Object_Destroy)                                                 \
    CALL("MorvoEngine.Object::FindSceneObjectsOfType", Object_FindObjectsOfType)                              \
    CALL("MorvoEngine.Object::FindObjectsOfTypeIncludingAssets", Object_FindObjectsOfTypeIncludingAssets)     \
    CALL("MorvoEngine.Object::ToString", Object_ToString)                                                     \
    CALL("MorvoEngine.Object::CompareBaseObjectsInternal", CompareBaseObjectsInternal, AnyThread)

// Two pairs of names in the list share a function: Destroy with DestroyObject, and
// FindObjectsOfType with FindSceneObjectsOfType. CompareBaseObjectsInternal is the one row marked
// AnyThread.
MORVO_DEFINE_BINDING_TABLE(g_ObjectBindings, OBJECT_CALLS)
