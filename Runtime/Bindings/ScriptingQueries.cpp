/*
 * Finds objects and components by managed type or name, and calls named methods on script
 * components. Component queries express the wanted class as a ComponentMatcher and apply it to
 * game objects one at a time, while the search over all objects filters by class ID and wrapper
 * class. Message calls run script code that can destroy or move objects, so they keep instance IDs
 * and look objects up again between calls.
 */
#include "Runtime/Bindings/ScriptingQueries.h"

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <algorithm>
#include <vector>

using Morvo::GameObject;

namespace
{
MonoClass* CommonClass(CommonManagedSlot slot)
{
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr ? manager->GetCommonClasses().Class(slot) : nullptr;
}

bool ClassIsOrDerives(MonoClass* klass, MonoClass* base)
{
    return klass != nullptr && base != nullptr && (klass == base || ManagedClassIsSubclassOf(klass, base));
}

// A script class derives from MonoBehaviour (or ScriptableObject) without being an engine class.
bool IsScriptClass(MonoClass* klass)
{
    MonoClass* monoBehaviour = CommonClass(kCommon_MonoBehaviour);
    // A non-null MonoBehaviour class shows that the manager exists, so it is used here without
    // another test. The -1 means that klass itself has no engine class ID.
    return monoBehaviour != nullptr && klass != monoBehaviour && ClassIsOrDerives(klass, monoBehaviour) &&
           FetchMonoManager()->ClassIDForManagedClass(klass) == -1;
}

bool IsSceneObjectKept(Object& object)
{
    if (object.IsPersistent())
        return false;
    if (object.GetClassID() == ClassID::GameObject)
        return static_cast<GameObject&>(object).IsActive();
    if (object.IsDerivedFromClass(ClassID::Component))
    {
        // This has to come before the game object test: a scriptable object lives outside game
        // objects and would be dropped by the null check below.
        if (object.GetClassID() == ClassID::MonoBehaviour &&
            static_cast<MonoBehaviour&>(object).GetScriptType() == kScriptTypeScriptableObject)
            return true;
        GameObject* gameObject = static_cast<Component&>(object).GetGameObject();
        return gameObject != nullptr && gameObject->IsActive();
    }
    return true;
}

// A component matches an engine class by class ID (exactly for Transform, Camera and Animation)
// or a script class by its instance's class.
struct ComponentMatcher
{
    // MakeMatcher sets exactly one of the two fields when it succeeds. If scriptClass is set,
    // Matches does not read classID.
    int classID = -1;
    MonoClass* scriptClass = nullptr;

    bool Matches(Component& component) const
    {
        if (scriptClass != nullptr)
        {
            if (component.GetClassID() != ClassID::MonoBehaviour)
                return false;
            MonoObject* instance = static_cast<MonoBehaviour&>(component).GetInstance();
            return instance != nullptr && ClassIsOrDerives(ManagedObjectGetClass(instance), scriptClass);
        }
        if (classID == ClassID::Transform || classID == ClassID::Camera || classID == ClassID::Animation)
            return component.GetClassID() == classID;
        return component.IsDerivedFromClass(classID);
    }
};

bool MakeMatcher(MonoClass* klass, ComponentMatcher& matcher)
{
    if (klass == nullptr)
        return false;
    // Scripts are sorted out first because their components share the MonoBehaviour class ID,
    // which cannot tell one script class from another.
    if (IsScriptClass(klass))
    {
        matcher.scriptClass = klass;
        return true;
    }
    matcher.classID = ClassIDOfManagedClass(klass);
    return matcher.classID >= 0;
}

void CollectFrom(GameObject& gameObject, const ComponentMatcher& matcher, bool includeInactive,
                 std::vector<Object*>& result)
{
    if (!includeInactive && !gameObject.IsActive())
        return;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Component* component = gameObject.GetComponentAtIndex(i);
        if (component != nullptr && matcher.Matches(*component))
            result.push_back(component);
    }
}

// Walks depth first, parent before children: with B and D under A, and C under B, the order is A,
// B, C, D. An inactive object may add nothing itself, but its children are still visited and
// tested on their own.
void CollectInChildren(GameObject& gameObject, const ComponentMatcher& matcher, bool includeInactive,
                       std::vector<Object*>& result)
{
    CollectFrom(gameObject, matcher, includeInactive, result);
    Transform* transform = gameObject.QueryComponent<Transform>();
    if (transform == nullptr)
        return;
    for (int i = 0; i < transform->GetChildCount(); ++i)
    {
        Transform* child = transform->GetChild(i);
        if (child != nullptr && child->GetGameObject() != nullptr)
            CollectInChildren(*child->GetGameObject(), matcher, includeInactive, result);
    }
}

// Calls the method on the game object's own script components. Answers false when the game
// object was destroyed by one of the calls.
bool SendToComponents(GameObject& gameObject, const char* methodName, MonoObject* value, bool& anyRan)
{
    // Inactive is not destroyed, so the answer is true and an upward walk or a broadcast goes on
    // past this object.
    if (!gameObject.IsActive())
        return true;
    const std::int32_t gameObjectID = gameObject.GetInstanceID();
    // The IDs are gathered before the first call, because a called method may add or remove
    // components and upset a walk over the live list. A component added during the calls is not
    // called in this pass.
    std::vector<std::int32_t> behaviours;
    for (const Morvo::ComponentPair& pair : gameObject.GetComponentList())
    {
        if (pair.classID == ClassID::MonoBehaviour)
            behaviours.push_back(pair.component.GetInstanceID());
    }
    for (std::int32_t behaviourID : behaviours)
    {
        Object* object = FindObjectByInstanceID(behaviourID);
        if (object == nullptr || object->GetClassID() != ClassID::MonoBehaviour)
            continue;
        MonoBehaviour& behaviour = static_cast<MonoBehaviour&>(*object);
        const ManagedMethod* method = behaviour.FindMethod(methodName);
        if (method == nullptr)
            continue;
        // Exceptions are received and logged per call, so one throwing script does not keep the
        // rest from being called. The throwing method still counts as having run.
        MonoObject* exception = nullptr;
        behaviour.InvokeMethod(method, value, &exception);
        anyRan = true;
        if (exception != nullptr)
            LogManagedException(exception, behaviourID, "");
        // The check goes by ID because the reference may dangle after the call. Callers must not
        // touch gameObject again once they get false.
        if (FindObjectByInstanceID(gameObjectID) == nullptr)
            return false;
    }
    return true;
}

bool BroadcastDown(GameObject& gameObject, const char* methodName, MonoObject* value, bool& anyRan)
{
    const std::int32_t gameObjectID = gameObject.GetInstanceID();
    if (!SendToComponents(gameObject, methodName, value, anyRan))
        return false;
    Transform* transform = gameObject.QueryComponent<Transform>();
    if (transform == nullptr)
        return true;
    // Listed after this object's own methods ran, so children they added are included; changes
    // made while the children are being called are not.
    std::vector<std::int32_t> children;
    for (int i = 0; i < transform->GetChildCount(); ++i)
    {
        if (Transform* child = transform->GetChild(i))
            children.push_back(child->GetInstanceID());
    }
    for (std::int32_t childID : children)
    {
        Object* child = FindObjectByInstanceID(childID);
        if (child == nullptr || static_cast<Transform*>(child)->GetGameObject() == nullptr)
            continue;
        // The child's answer is not needed: if B's method destroys B, its sibling C is still
        // called. The loop ends early when this object itself is gone, which the next check finds.
        BroadcastDown(*static_cast<Transform*>(child)->GetGameObject(), methodName, value, anyRan);
        if (FindObjectByInstanceID(gameObjectID) == nullptr)
            return false;
    }
    return true;
}
} // namespace

MonoArray* FindObjectsOfTypeForScripting(MonoReflectionType* type, int mode)
{
    MonoClass* klass = type != nullptr ? ManagedClassFromType(type) : nullptr;
    if (klass == nullptr)
    {
        ErrorString("FindAllObjectsOfType: Invalid Type");
        return nullptr;
    }
    const int classID = ClassIDOfManagedClass(klass);
    if (classID < 0)
    {
        // mono_type_get_name returns an allocated string that the caller has to free, which is
        // done once the message holds a copy.
        char* name = MONO(mono_type_get_name)(MONO(mono_class_get_type)(klass));
        EngineString message("FindAllObjectsOfType: The type has to be derived from MorvoEngine.Object. Type is ");
        message += name != nullptr ? name : "";
        message += ".";
        if (name != nullptr)
            MONO(g_free)(name);
        ErrorString(message.c_str());
        return nullptr;
    }
    dynamic_array<Object*> found(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(classID, &found, true);
    std::vector<Object*> kept;
    for (Object* object : found)
    {
        // Tests a single bit: hide flags 5 (4 + 1) are left out, flags 3 (2 + 1) pass.
        if (mode != kFindIncludingDontSave && (object->GetHideFlags() & 4) != 0)
            continue;
        if (mode == kFindSceneObjects && !IsSceneObjectKept(*object))
            continue;
        MonoObject* wrapper = WrapperForObject(object);
        if (wrapper == nullptr)
            continue;
        // A class ID cannot tell script A's behaviours from script B's, so the wrapper's managed
        // class decides. Cubemaps get the same comparison.
        if (object->IsDerivedFromClass(ClassID::MonoBehaviour) || object->GetClassID() == ClassID::Cubemap)
        {
            if (!ClassIsOrDerives(ManagedObjectGetClass(wrapper), klass))
                continue;
        }
        kept.push_back(object);
    }
    return CreateManagedArrayOfObjects(kept, klass);
}

MonoObject* GameObjectGetComponentByType(GameObject& gameObject, MonoReflectionType* type)
{
    ComponentMatcher matcher;
    if (type == nullptr || !MakeMatcher(ManagedClassFromType(type), matcher))
        return nullptr;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Component* component = gameObject.GetComponentAtIndex(i);
        if (component != nullptr && matcher.Matches(*component))
            return WrapperForObject(component);
    }
    return nullptr;
}

MonoArray* GetComponentsForScripting(GameObject& gameObject, MonoReflectionType* type,
                                     bool useSearchTypeAsArrayReturnType, bool recursive, bool includeInactive,
                                     bool reverse)
{
    // An unresolved type is no error here: MakeMatcher refuses the null class, the result stays
    // empty and the element class falls back to Component's.
    MonoClass* klass = type != nullptr ? ManagedClassFromType(type) : nullptr;
    std::vector<Object*> result;
    ComponentMatcher matcher;
    if (MakeMatcher(klass, matcher))
    {
        if (!recursive)
            CollectFrom(gameObject, matcher, includeInactive, result);
        else if (!reverse)
            CollectInChildren(gameObject, matcher, includeInactive, result);
        else
        {
            // Climbs from the object itself to the root: for C under B under A, the result holds
            // C's components, then B's, then A's. The reverse flag has no effect unless recursive
            // is set.
            for (GameObject* current = &gameObject; current != nullptr;)
            {
                CollectFrom(*current, matcher, includeInactive, result);
                Transform* transform = current->QueryComponent<Transform>();
                Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
                current = parent != nullptr ? parent->GetGameObject() : nullptr;
            }
        }
    }
    MonoClass* elementClass = useSearchTypeAsArrayReturnType && klass != nullptr ? klass
                                                                                : ManagedClassForClassID(ClassID::Component);
    return CreateManagedArrayOfObjects(result, elementClass);
}

MonoObject* GetComponentByNameForScripting(GameObject& gameObject, const EngineString& name)
{
    const int classID = NameToClassID(name);
    // Engine names come first, and one that names a component class settles the answer: if the
    // object has no such component, scripts are not tried.
    if (classID >= 0 && IsDerivedFrom(classID, ClassID::Component))
    {
        Component* component = gameObject.FindComponentDerivedFrom(classID);
        if (component == nullptr || component->GetClassID() == ClassID::MonoBehaviour)
            return nullptr;
        return WrapperForObject(component);
    }
    MonoClass* scriptClass = nullptr;
    MonoManager* manager = FetchMonoManager();
    if (MonoScript* script = manager != nullptr ? manager->FindScriptByClassName(name.c_str()) : nullptr)
        scriptClass = script->GetClass();
    // When the manager yields no class, the object's own behaviours are searched for a script of
    // that name, up to the first that supplies a class.
    if (scriptClass == nullptr && !name.empty())
    {
        for (int i = 0; i < gameObject.GetComponentCount() && scriptClass == nullptr; ++i)
        {
            Component* component = gameObject.GetComponentAtIndex(i);
            if (component != nullptr && component->GetClassID() == ClassID::MonoBehaviour &&
                static_cast<MonoBehaviour*>(component)->GetScriptClassName() == name)
                scriptClass = static_cast<MonoBehaviour*>(component)->GetManagedClass();
        }
    }
    if (scriptClass == nullptr)
        return nullptr;
    ComponentMatcher matcher;
    // Matches accepts derived classes too, so a base script's name can return a derived script's
    // component if that comes first on the object.
    matcher.scriptClass = scriptClass;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Component* component = gameObject.GetComponentAtIndex(i);
        if (component != nullptr && matcher.Matches(*component))
            return WrapperForObject(component);
    }
    return nullptr;
}

bool ScriptingSendMessage(GameObject& gameObject, const char* methodName, MonoObject* value)
{
    bool anyRan = false;
    SendToComponents(gameObject, methodName, value, anyRan);
    return anyRan;
}

bool ScriptingSendMessageUpwards(GameObject& gameObject, const char* methodName, MonoObject* value)
{
    bool anyRan = false;
    std::int32_t currentID = gameObject.GetInstanceID();
    while (currentID != 0)
    {
        Object* object = FindObjectByInstanceID(currentID);
        if (object == nullptr)
            break;
        GameObject& current = static_cast<GameObject&>(*object);
        Transform* transform = current.QueryComponent<Transform>();
        // Read before the calls, since afterwards this object may be gone or moved. With C under B
        // under A, a method that moves C elsewhere still leaves B next in line. An ID of 0 means
        // no parent and ends the loop.
        const std::int32_t parentID = transform != nullptr && transform->GetParent() != nullptr &&
                                              transform->GetParent()->GetGameObject() != nullptr
                                          ? transform->GetParent()->GetGameObject()->GetInstanceID()
                                          : 0;
        if (!SendToComponents(current, methodName, value, anyRan))
            break;
        currentID = parentID;
    }
    return anyRan;
}

bool ScriptingBroadcastMessage(GameObject& gameObject, const char* methodName, MonoObject* value)
{
    bool anyRan = false;
    // anyRan is shared by reference through the whole descent and is not reset there, so one call
    // anywhere below is enough for true.
    BroadcastDown(gameObject, methodName, value, anyRan);
    return anyRan;
}
