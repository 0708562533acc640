#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/Scene/Component.h"

#include <set>

namespace Morvo
{
class GameObject;

// Ascending class IDs.
typedef std::set<int> ClassIDSet;

// The three built-in tables, filled on the first query. The containers are made and freed by the
// runtime registry (CreateComponentRequirementTables / DestroyComponentRequirementTables).
const ClassIDSet& GetRequiredComponents(int classID);
const ClassIDSet& GetConflictingComponents(int classID);
bool AllowsSeveralComponents(int classID);
void CreateComponentRequirementTables();
void DestroyComponentRequirementTables();

// False when the game object already has a component of the class (or a subclass) and the class is
// not one of which several are allowed; otherwise true unless a conflicting component exists.
bool CanAddSeveral(GameObject& gameObject, int classID);
// Whether the component's managed class is the given managed class or a subclass.
bool IsComponentOfScriptType(Component& component, void* managedClass);

// One request of a guarded add: an engine class, or class 114 with its managed script class.
struct ComponentAddRequest
{
    int classID;
    void* script;
};
typedef dynamic_array<ComponentAddRequest> ComponentAddRequests;

// The checks of a guarded add; on success the add list holds every required component before the
// one that needs it. Refusals set the error text.
bool CheckAddComponent(GameObject& gameObject, int classID, void* script, ComponentAddRequests& addList,
                       ComponentAddRequests& pendingList, EngineString& error);

// The guarded add: the required components first, then the requested one (which is answered).
Component* AddComponent(GameObject& gameObject, int classID, void* script, EngineString* error);
// By registered class name (an optional "MorvoEngine." prefix is removed), or by script class name.
Component* AddComponentByName(GameObject& gameObject, const char* className, EngineString* error);
// AddComponentByName for each name up to the terminating null; failures are logged and skipped.
void AddComponentsByName(GameObject& gameObject, const char* firstClassName, ...);
// Produces and attaches one component without any rule.
Component* AddComponentToGameObject(int classID, GameObject& gameObject, void* script, Object* scriptAsset,
                                    EngineString* error);
Component* AddComponentUnchecked(GameObject& gameObject, int classID, void* script, EngineString* error);

// The script API's adds (the bindings wrap the result): failures are logged as log messages on the
// game object and answer null. A managed type deriving from MonoBehaviour is added as a script
// (its script asset is created when missing); any other type as the engine class of that name.
Component* ScriptAddComponentByName(GameObject& gameObject, const char* className);
Component* ScriptAddComponentWithType(GameObject& gameObject, void* managedType);

// Whether the component may leave its game object (-1: no replacement class).
bool CanRemoveComponent(Component& component, int replacementClassID, EngineString* error);
// "<script class> (Script)" for script components, else the registered class name.
EngineString GetComponentDisplayName(Component& component);

// The scripting bridge's services used by the component rules and lookups. Managed classes are
// opaque handles. Installed by the scripting bridge; without it scripts are unknown and every
// script-only rule is passed.
struct ScriptComponentHooks
{
    // The managed class of a script asset (MonoScript), null when it has none.
    void* (*scriptClass)(Object* scriptAsset);
    // The managed class of a script component's script instance (null without an instance).
    void* (*instanceClass)(Component* scriptComponent);
    bool (*isSubclassOf)(void* managedClass, void* parentClass);
    // The managed class that stands for an engine class.
    void* (*classForClassID)(int classID);
    const char* (*className)(void* managedClass);
    const char* (*classNamespace)(void* managedClass);
    // AttributeHelperEngine.GetRequiredComponents: appends the required types.
    void (*requiredComponents)(void* managedClass, dynamic_array<void*>& result);
    // AttributeHelperEngine.GetParentTypeDisallowingMultipleInclusion, or null.
    void* (*parentTypeDisallowingMultipleInclusion)(void* managedClass);
    // MonoManager: the script asset of a class, by class or by class name; null when none.
    Object* (*findScriptForClass)(void* managedClass);
    Object* (*findScriptByClassName)(const char* className);
    // MonoScript: class-kind status (0 usable), the editor-script flag and the asset name.
    int (*scriptStatus)(Object* scriptAsset);
    bool (*isEditorScript)(Object* scriptAsset);
    // MonoBehaviour set script, from the asset when given, else from the class. May run script
    // code, after which the component may be gone.
    void (*setScript)(Component* scriptComponent, Object* scriptAsset, void* managedClass);
    // MonoManager: a new script asset for a class that has none.
    Object* (*createScriptForClass)(void* managedClass);
};
void SetScriptComponentHooks(const ScriptComponentHooks* hooks);
const ScriptComponentHooks* GetScriptComponentHooks();
} // namespace Morvo
