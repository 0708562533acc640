/*
 * Answers component searches and delivers messages by method name for scripts. A search resolves a
 * managed type to an engine class ID or, failing that, keeps the managed class; a small matcher
 * struct for either case is handed to shared templates that scan one object, its subtree or its
 * ancestors. Messages first record the instance IDs of their receivers and look each one up again
 * just before use, because the scripts called may destroy or move objects. Pointers gathered by a
 * search are turned into managed wrappers at the end.
 */
#include "Runtime/Mono/ScriptComponentQueries.h"

#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Objects/Scene/TransformWalks.h"

#include <cstring>
#include <vector>

using Morvo::Component;
using Morvo::GameObject;

namespace
{
// The three classes whose searches never take subclasses.
bool MatchesExactlyOnly(int classID)
{
    return classID == ClassID::Transform || classID == ClassID::Camera || classID == ClassID::Animation;
}

// An equal ID matches for any searched class; a derived one matches only when the searched class
// is not one of the three exact ones. A search for Transform therefore misses a class derived from
// it, while a search for Component finds both.
bool ClassIDMatches(int componentClassID, int searched)
{
    return componentClassID == searched || (!MatchesExactlyOnly(searched) && IsDerivedFrom(componentClassID, searched));
}

// The cast is unchecked, so callers must know that the component is a MonoBehaviour;
// ManagedClassMatch tests the class ID first. A behaviour without a managed class matches nothing.
bool BehaviourIsOfClass(Component* component, MonoClass* klass)
{
    MonoClass* scriptClass = static_cast<MonoBehaviour*>(component)->GetManagedClass();
    return scriptClass != nullptr && (scriptClass == klass || ManagedClassIsSubclassOf(scriptClass, klass));
}

// One predicate over a component list entry: its stored class ID and the entry's index.
struct ClassIDMatch
{
    int classID;
    Component* Test(GameObject& gameObject, int index) const
    {
        // The class ID stored in the list is tested first, so the component itself is fetched only
        // for a match. A null component then counts as no match.
        if (!ClassIDMatches(gameObject.GetComponentClassIDAtIndex(index), classID))
            return nullptr;
        return gameObject.GetComponentAtIndex(index);
    }
};

struct ManagedClassMatch
{
    MonoClass* klass;
    Component* Test(GameObject& gameObject, int index) const
    {
        if (gameObject.GetComponentClassIDAtIndex(index) != ClassID::MonoBehaviour)
            return nullptr;
        Component* component = gameObject.GetComponentAtIndex(index);
        return component != nullptr && BehaviourIsOfClass(component, klass) ? component : nullptr;
    }
};

// Appends to result without clearing it, so the tree walks can gather many objects in one list.
// The answer tells whether this call added something, not whether the list holds anything.
template <typename Match>
bool CollectOn(GameObject& gameObject, bool includeInactive, const Match& match, ComponentList& result)
{
    if (!includeInactive && !gameObject.IsActive())
        return false;
    bool added = false;
    for (int index = 0; index < gameObject.GetComponentCount(); ++index)
    {
        if (Component* component = match.Test(gameObject, index))
        {
            // Storage is requested only at the first hit, so a fruitless search asks for none and
            // the first ten hits cause no regrowth.
            if (result.capacity() == 0)
                result.reserve(10);
            result.push_back(component);
            added = true;
        }
    }
    return added;
}

Transform* TransformOf(GameObject& gameObject)
{
    return static_cast<Transform*>(gameObject.GetTransformComponent());
}

// Takes the object itself, then each child's whole subtree: for A with children B and D, where B
// has a child C, the order is A, B, C, D. An object skipped as inactive adds nothing, but the walk
// still descends and tests every child by its own state.
template <typename Match>
bool CollectInChildren(GameObject& gameObject, bool includeInactive, const Match& match, ComponentList& result)
{
    bool added = CollectOn(gameObject, includeInactive, match, result);
    Transform* transform = TransformOf(gameObject);
    if (transform == nullptr)
        return added;
    for (int index = 0; index < transform->GetChildCount(); ++index)
    {
        Transform* child = transform->GetChild(index);
        GameObject* childObject = child != nullptr ? child->GetGameObject() : nullptr;
        if (childObject != nullptr)
            added |= CollectInChildren(*childObject, includeInactive, match, result);
    }
    return added;
}

// The object's game object and its ancestors' from the parent up; a loop of parents ends the walk.
std::vector<GameObject*> ObjectAndAncestors(GameObject& gameObject)
{
    // The chain starts with the object itself, so it is never empty, even without a transform.
    std::vector<GameObject*> chain{&gameObject};
    Transform* transform = TransformOf(gameObject);
    ParentWalkGuard guard(transform);
    for (Transform* parent = transform != nullptr ? transform->GetParent() : nullptr; parent != nullptr && guard.Next(parent);
         parent = parent->GetParent())
    {
        // A parent transform without a game object is left out, but the walk goes on above it.
        if (GameObject* parentObject = parent->GetGameObject())
            chain.push_back(parentObject);
    }
    return chain;
}

// The chain is built in full before the first object is scanned; hits are listed from the object
// upwards, and a hit does not end the walk.
template <typename Match>
bool CollectInParents(GameObject& gameObject, bool includeInactive, const Match& match, ComponentList& result)
{
    bool added = false;
    for (GameObject* current : ObjectAndAncestors(gameObject))
        added |= CollectOn(*current, includeInactive, match, result);
    return added;
}

// Writes result only on a hit. Callers must set it to null beforehand to recognise a miss by the
// pointer alone.
template <typename Match>
bool FindFirst(GameObject& gameObject, bool includeInactive, const Match& match, Component*& result)
{
    if (!includeInactive && !gameObject.IsActive())
        return false;
    for (int index = 0; index < gameObject.GetComponentCount(); ++index)
    {
        if (Component* component = match.Test(gameObject, index))
        {
            result = component;
            return true;
        }
    }
    return false;
}

// The engine class of exactly this managed class, else -1 (script classes have none).
int EngineClassOf(MonoClass* klass)
{
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr && klass != nullptr ? manager->ClassIDForManagedClass(klass) : -1;
}

MonoClass* ComponentArrayClass()
{
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr ? manager->ClassForClassID(ClassID::Component) : nullptr;
}

MonoArray* WrappersOf(const ComponentList& components, MonoClass* elementClass)
{
    // No matches still give a managed array, of length 0.
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), elementClass, components.size());
    for (std::uint32_t index = 0; index < components.size(); ++index)
        ManagedArraySetReference(array, index, WrapperForObject(components[index]));
    return array;
}

// Every receiver on one game object, up to a receiver that destroyed the game object. The scripts
// are taken before the first call: a receiver that removes itself or another script must not make
// the walk skip the one after it.
bool SendToOne(GameObject& gameObject, const char* methodName, MonoObject* argument)
{
    // Activity is tested here, at delivery: a broadcast receiver that an earlier script switched
    // off gets nothing.
    if (!gameObject.IsActive())
        return false;
    // Taken before any script runs, since the reference cannot be asked for its ID once a receiver
    // has destroyed the object.
    const std::int32_t gameObjectID = gameObject.GetInstanceID();
    dynamic_array<std::int32_t> scripts(kMemTempAlloc);
    for (int index = 0; index < gameObject.GetComponentCount(); ++index)
    {
        if (gameObject.GetComponentClassIDAtIndex(index) != ClassID::MonoBehaviour)
            continue;
        if (Component* component = gameObject.GetComponentAtIndex(index))
            scripts.push_back(component->GetInstanceID());
    }
    bool received = false;
    for (std::int32_t scriptID : scripts)
    {
        // An earlier receiver may have destroyed this script, so its ID is resolved anew; the
        // class test makes sure the cast below fits what the ID now names.
        Object* object = FindObjectByInstanceID(scriptID);
        if (object == nullptr || !object->IsDerivedFromClass(ClassID::MonoBehaviour))
            continue;
        MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(object);
        // Leaves out a script that is no longer on this game object and one that has no managed
        // instance to call.
        if (behaviour->GetGameObject() != &gameObject || behaviour->GetInstance() == nullptr)
            continue;
        const ManagedMethod* method = behaviour->FindMethod(methodName);
        if (method == nullptr)
            continue;
        behaviour->CallMethodOrCoroutine(method, argument);
        received = true;
        // Must follow each call directly: the next turn compares against this object's address,
        // which means nothing once the object is gone.
        if (FindObjectByInstanceID(gameObjectID) == nullptr)
            return true;
    }
    return received;
}

// Lists the object first and then its descendants depth first, inactive ones included, because
// SendToOne decides about activity later. IDs are kept instead of pointers so that objects
// destroyed during the broadcast can be noticed.
void CollectDescendantIDs(GameObject& gameObject, std::vector<std::int32_t>& result)
{
    result.push_back(gameObject.GetInstanceID());
    Transform* transform = TransformOf(gameObject);
    if (transform == nullptr)
        return;
    for (int index = 0; index < transform->GetChildCount(); ++index)
    {
        Transform* child = transform->GetChild(index);
        if (GameObject* childObject = child != nullptr ? child->GetGameObject() : nullptr)
            CollectDescendantIDs(*childObject, result);
    }
}

// The receivers of a broadcast are fixed before the first call: scripts may reshape the hierarchy.
bool SendToEach(const std::vector<std::int32_t>& gameObjectIDs, const char* methodName, MonoObject* argument)
{
    bool received = false;
    for (std::int32_t id : gameObjectIDs)
    {
        // A receiver that has disappeared by its turn is passed over, and the remaining ones still
        // get the message.
        Object* object = FindObjectByInstanceID(id);
        if (object == nullptr || !object->IsDerivedFromClass(ClassID::GameObject))
            continue;
        received |= SendToOne(*static_cast<GameObject*>(object), methodName, argument);
    }
    return received;
}
} // namespace

bool CollectComponentsByClassID(GameObject& gameObject, bool includeInactive, int classID, ComponentList& result)
{
    return CollectOn(gameObject, includeInactive, ClassIDMatch{classID}, result);
}

bool CollectBehavioursOfManagedClass(GameObject& gameObject, bool includeInactive, MonoClass* klass, ComponentList& result)
{
    return CollectOn(gameObject, includeInactive, ManagedClassMatch{klass}, result);
}

bool CollectComponentsByClassIDInChildren(GameObject& gameObject, bool includeInactive, int classID, ComponentList& result)
{
    return CollectInChildren(gameObject, includeInactive, ClassIDMatch{classID}, result);
}

bool CollectBehavioursOfManagedClassInChildren(GameObject& gameObject, bool includeInactive, MonoClass* klass,
                                               ComponentList& result)
{
    return CollectInChildren(gameObject, includeInactive, ManagedClassMatch{klass}, result);
}

bool CollectComponentsByClassIDInParents(GameObject& gameObject, bool includeInactive, int classID, ComponentList& result)
{
    return CollectInParents(gameObject, includeInactive, ClassIDMatch{classID}, result);
}

bool CollectBehavioursOfManagedClassInParents(GameObject& gameObject, bool includeInactive, MonoClass* klass,
                                              ComponentList& result)
{
    return CollectInParents(gameObject, includeInactive, ManagedClassMatch{klass}, result);
}

bool FindComponentByClassIDForScript(GameObject& gameObject, bool includeInactive, int classID, Component*& result)
{
    return FindFirst(gameObject, includeInactive, ClassIDMatch{classID}, result);
}

bool FindBehaviourOfManagedClass(GameObject& gameObject, bool includeInactive, MonoClass* klass, Component*& result)
{
    return FindFirst(gameObject, includeInactive, ManagedClassMatch{klass}, result);
}

MonoArray* GetComponentsOfType(GameObject& gameObject, MonoReflectionType* type, bool typed, bool recursive,
                               bool includeInactive, bool upwards)
{
    // A type that resolves to no class skips the search and ends as an empty array of Component.
    MonoClass* klass = ManagedClassFromType(type);
    ComponentList found(kMemTempAlloc);
    if (klass != nullptr)
    {
        const int classID = EngineClassOf(klass);
        if (classID != -1)
        {
            // The upwards flag counts only together with recursive; without recursive just this
            // object is searched, whatever upwards says.
            if (!recursive)
                CollectComponentsByClassID(gameObject, includeInactive, classID, found);
            else if (upwards)
                CollectComponentsByClassIDInParents(gameObject, includeInactive, classID, found);
            else
                CollectComponentsByClassIDInChildren(gameObject, includeInactive, classID, found);
        }
        else if (!recursive)
            CollectBehavioursOfManagedClass(gameObject, includeInactive, klass, found);
        else if (upwards)
            CollectBehavioursOfManagedClassInParents(gameObject, includeInactive, klass, found);
        else
            CollectBehavioursOfManagedClassInChildren(gameObject, includeInactive, klass, found);
    }
    MonoClass* elementClass = typed && klass != nullptr ? klass : ComponentArrayClass();
    return WrappersOf(found, elementClass);
}

MonoObject* GameObjectGetComponentByType(GameObject& gameObject, MonoReflectionType* type)
{
    if (type == nullptr)
        RaiseManagedArgumentException("Type cannot be null.");
    return FindComponentOfManagedClass(gameObject, ManagedClassFromType(type));
}

MonoObject* FindComponentOfManagedClass(GameObject& gameObject, MonoClass* klass)
{
    if (klass == nullptr)
        return nullptr;
    Component* component = nullptr;
    const int classID = EngineClassOf(klass);
    // The returned flags can be ignored, as FindFirst leaves component null on a miss.
    if (classID != -1)
        FindComponentByClassIDForScript(gameObject, true, classID, component);
    else
        FindBehaviourOfManagedClass(gameObject, true, klass, component);
    return WrapperForObject(component);
}

// Tries the name as an engine class, then as the class name of a known script, and last as the
// full class name of a script on this very object. The activity of the game object plays no part.
MonoObject* GetComponentByName(GameObject& gameObject, const char* name)
{
    const int classID = NameToClassIDFromCString(name);
    // A name that passes this test is settled here, even when the object has no such component;
    // anything else goes on to the scripts.
    if (classID >= 0 && IsClassRegistered(classID) && IsDerivedFrom(classID, ClassID::Component))
        return WrapperForObject(gameObject.FindComponentDerivedFrom(classID));

    MonoManager* manager = FetchMonoManager();
    MonoScript* script = manager != nullptr ? manager->FindScriptByClassName(name) : nullptr;
    MonoClass* klass = script != nullptr ? script->GetClass() : nullptr;
    // The scan by full name runs only when the manager knows no script of that name. A script that
    // was found but has no class ends in null below.
    if (script == nullptr && name[0] != '\0')
    {
        for (int index = 0; index < gameObject.GetComponentCount(); ++index)
        {
            if (!IsDerivedFrom(gameObject.GetComponentClassIDAtIndex(index), ClassID::MonoBehaviour))
                continue;
            MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(gameObject.GetComponentAtIndex(index));
            if (behaviour != nullptr && behaviour->GetScriptFullClassName() == name)
                klass = behaviour->GetManagedClass();
        }
    }
    if (klass == nullptr)
        return nullptr;
    // The class is now known, so the first script whose instance is of it or derives from it wins:
    // asking for a base class can return a derived script that comes earlier in the list.
    for (int index = 0; index < gameObject.GetComponentCount(); ++index)
    {
        if (!IsDerivedFrom(gameObject.GetComponentClassIDAtIndex(index), ClassID::MonoBehaviour))
            continue;
        MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(gameObject.GetComponentAtIndex(index));
        MonoObject* instance = behaviour != nullptr ? behaviour->GetInstance() : nullptr;
        if (instance == nullptr)
            continue;
        MonoClass* instanceClass = ManagedObjectGetClass(instance);
        if (instanceClass == klass || ManagedClassIsSubclassOf(instanceClass, klass))
            return instance;
    }
    return nullptr;
}

bool SendMessageToGameObject(GameObject& gameObject, const char* methodName, MonoObject* argument)
{
    return SendToOne(gameObject, methodName, argument);
}

bool BroadcastMessageDown(GameObject& gameObject, const char* methodName, MonoObject* argument)
{
    std::vector<std::int32_t> receivers;
    // The whole subtree is listed before the first call, so children added by a receiver do not
    // get this message.
    CollectDescendantIDs(gameObject, receivers);
    return SendToEach(receivers, methodName, argument);
}

bool SendMessageUpwardsHelper(GameObject& gameObject, const char* methodName, MonoObject* argument)
{
    std::vector<std::int32_t> receivers;
    // Receivers run from the object itself to the root. Reparenting by one of them does not change
    // who comes next.
    for (GameObject* current : ObjectAndAncestors(gameObject))
        receivers.push_back(current->GetInstanceID());
    return SendToEach(receivers, methodName, argument);
}
