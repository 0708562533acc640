#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

namespace Morvo
{
class Component;
class GameObject;
} // namespace Morvo

// Component searches and messages by method name for scripts. A managed type stands for an engine
// class (matched through the class-derivation table) or for a script class (matched through the
// managed class of each script component). Searches skip game objects that are not active in the
// hierarchy unless inactive ones are included; the children forms walk depth first in child order,
// the parent forms from the object up to the root.
typedef dynamic_array<Morvo::Component*> ComponentList;

bool CollectComponentsByClassID(Morvo::GameObject& gameObject, bool includeInactive, int classID, ComponentList& result);
bool CollectBehavioursOfManagedClass(Morvo::GameObject& gameObject, bool includeInactive, MonoClass* klass,
                                     ComponentList& result);
bool CollectComponentsByClassIDInChildren(Morvo::GameObject& gameObject, bool includeInactive, int classID,
                                          ComponentList& result);
bool CollectBehavioursOfManagedClassInChildren(Morvo::GameObject& gameObject, bool includeInactive, MonoClass* klass,
                                               ComponentList& result);
bool CollectComponentsByClassIDInParents(Morvo::GameObject& gameObject, bool includeInactive, int classID,
                                         ComponentList& result);
bool CollectBehavioursOfManagedClassInParents(Morvo::GameObject& gameObject, bool includeInactive, MonoClass* klass,
                                              ComponentList& result);
bool FindComponentByClassIDForScript(Morvo::GameObject& gameObject, bool includeInactive, int classID,
                                     Morvo::Component*& result);
bool FindBehaviourOfManagedClass(Morvo::GameObject& gameObject, bool includeInactive, MonoClass* klass,
                                 Morvo::Component*& result);

// A managed array of the wrappers found: of the searched class when typed, else of Component.
MonoArray* GetComponentsOfType(Morvo::GameObject& gameObject, MonoReflectionType* type, bool typed, bool recursive,
                               bool includeInactive, bool upwards);
// The first matching component's wrapper, inactive game objects included. A null type raises a
// managed ArgumentException, so call only from a binding.
MonoObject* GameObjectGetComponentByType(Morvo::GameObject& gameObject, MonoReflectionType* type);
MonoObject* FindComponentOfManagedClass(Morvo::GameObject& gameObject, MonoClass* klass);
MonoObject* GetComponentByName(Morvo::GameObject& gameObject, const char* name);

// Calls the method of that name on every script of the object that has it; answers whether any
// did. Stops once a receiver destroyed the game object.
bool SendMessageToGameObject(Morvo::GameObject& gameObject, const char* methodName, MonoObject* argument);
bool BroadcastMessageDown(Morvo::GameObject& gameObject, const char* methodName, MonoObject* argument);
bool SendMessageUpwardsHelper(Morvo::GameObject& gameObject, const char* methodName, MonoObject* argument);
