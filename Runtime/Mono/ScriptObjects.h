#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdint>

class MonoBehaviour;
class Object;

// Script-created objects, destruction, object search and delayed invocation by name: the native
// side of the script API's ScriptableObject creation, Destroy, FindObjectsOfType and Invoke.

// ScriptableObject.CreateInstance: the new object's managed instance, or null.
MonoObject* CreateScriptableObjectFromType(MonoReflectionType* type);
MonoObject* CreateScriptableObjectByName(const char* className);
// The ScriptableObject constructor's call: a managed object made with `new` gets its native object.
void BindScriptableObjectCreatedByNew(MonoObject* managed);

// Destroy with a delay: behaviours (and for a game object, those of it and its direct children)
// stop at once when the delay is 0 or less; the object goes when the queued call runs.
void DestroyObjectDelayedOrNow(std::int32_t instanceID, float delay);
void DestroyImmediateHelper(Object* object);
// Deletes a persistent asset at once (its file gives it back on the next access); anything else
// (scene objects, objects made at run time) is refused with an error. Answers whether it deleted.
bool UnloadAssetHelper(Object* object);

// Search modes of FindObjectsOfTypeHelper.
enum FindObjectsMode : int
{
    kFindAssetsAndSceneObjects = 0,
    kFindSceneObjectsOnly = 1,
    kFindAllIncludingHidden = 2,
};
// A managed array of the type's class, in instance-ID order; null for an unusable type.
MonoArray* FindObjectsOfTypeHelper(MonoReflectionType* type, int mode);

// A method name a script hands over (messages, invokes and coroutines by name): as
// EngineStringFromManaged, but each U+0000 shows as U+FFFD instead of ending the text, so a name
// with a NUL inside matches no method rather than the one named by the text before the NUL.
EngineString ScriptMethodNameFromManaged(MonoString* name);

// Invoke and InvokeRepeating. A repeat rate that is neither 0 nor above 0.00001 raises a managed
// MorvoException, so call only from a binding.
void InvokeDelayed(MonoBehaviour& behaviour, MonoString* methodName, float delay, float repeatRate);
// A repeat rate that InvokeDelayed accepts.
bool IsValidInvokeRepeatRate(float repeatRate);
void CancelInvokeByName(MonoBehaviour& behaviour, MonoString* methodName);
void CancelAllInvokes(MonoBehaviour& behaviour);
bool IsInvokingAny(MonoBehaviour& behaviour);
bool IsInvokingByName(MonoBehaviour& behaviour, MonoString* methodName);
