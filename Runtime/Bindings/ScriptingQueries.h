#pragma once

// The object-model queries that bindings hand to scripts: object search by managed type,
// component queries and message dispatch to script components.
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

namespace Morvo
{
class GameObject;
}

// Search modes: 0 assets included, 1 scene objects only, 2 objects hidden as don't-save too.
enum FindObjectsMode
{
    kFindIncludingAssets = 0,
    kFindSceneObjects = 1,
    kFindIncludingDontSave = 2,
};
// Null (logged) for a type that does not resolve or does not derive from MorvoEngine.Object.
MonoArray* FindObjectsOfTypeForScripting(MonoReflectionType* type, int mode);

// The first component of the game object matching the type (inactive objects included).
MonoObject* GameObjectGetComponentByType(Morvo::GameObject& gameObject, MonoReflectionType* type);
MonoArray* GetComponentsForScripting(Morvo::GameObject& gameObject, MonoReflectionType* type,
                                     bool useSearchTypeAsArrayReturnType, bool recursive, bool includeInactive,
                                     bool reverse);
MonoObject* GetComponentByNameForScripting(Morvo::GameObject& gameObject, const EngineString& name);

// Calls the named method on every script component of the game object that has it; answers
// whether any ran. Nothing for a game object that is not active.
bool ScriptingSendMessage(Morvo::GameObject& gameObject, const char* methodName, MonoObject* value);
bool ScriptingSendMessageUpwards(Morvo::GameObject& gameObject, const char* methodName, MonoObject* value);
bool ScriptingBroadcastMessage(Morvo::GameObject& gameObject, const char* methodName, MonoObject* value);
