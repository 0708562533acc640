#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <algorithm>

namespace
{
const char kDestroyedTwice[] =
    "Destroying object multiple times. Don't use DestroyImmediate on the same object in OnDisable or OnDestroy.";
const char kGameObjectBeingActivated[] = "Cannot destroy GameObject while it is being activated or deactivated.";

Transform* TransformOf(GameObject& gameObject)
{
    return static_cast<Transform*>(gameObject.GetTransformComponent());
}

GameObject* ChildGameObject(Transform& transform, int index)
{
    Transform* child = transform.GetChild(index);
    return child != nullptr ? child->GetGameObject() : nullptr;
}

bool IsAlreadyDestroyedScript(Component& component)
{
    if (!component.IsDerivedFromClass(ClassID::MonoBehaviour))
        return false;
    const ScriptLifecycleHooks* hooks = GetScriptLifecycleHooks();
    return hooks != nullptr && hooks->isAlreadyDestroyed != nullptr && hooks->isAlreadyDestroyed(&component);
}

void DestroyComponent(Component& component, bool skipRemovalCheck)
{
    if (IsAlreadyDestroyedScript(component))
    {
        ErrorString(kDestroyedTwice);
        return;
    }
    GameObject* gameObject = component.GetGameObject();
    if (gameObject == nullptr)
    {
        component.PrepareForDestruction();
        DeleteObject(&component);
        return;
    }
    if (GetDisableImmediateDestruction())
    {
        ErrorStringObject("Destroying components immediately is not permitted during physics trigger/contact, "
                          "animation event callbacks or OnValidate. You must use Destroy instead.",
                          component.GetInstanceID());
        return;
    }
    if (gameObject->IsDestroying())
    {
        ErrorString(kDestroyedTwice);
        return;
    }
    if (gameObject->IsActivating())
    {
        ErrorStringObject("Cannot destroy Component while GameObject is being activated or deactivated.",
                          gameObject->GetInstanceID());
        return;
    }
    EngineString error;
    if (!skipRemovalCheck && !Morvo::CanRemoveComponent(component, -1, &error))
    {
        ErrorStringObject(error, component.GetInstanceID());
        return;
    }
    // Callbacks may destroy the component themselves; the remembered ID tells.
    const std::int32_t instanceID = component.GetInstanceID();
    if (gameObject->IsActive())
    {
        component.Deactivate(Morvo::kWillDestroySingleComponentDeactivate);
        if (FindObjectByInstanceID(instanceID) != &component)
            return;
    }
    component.PrepareForDestruction();
    if (FindObjectByInstanceID(instanceID) != &component)
        return;
    GameObject* owner = component.GetGameObject();
    const int index = owner != nullptr ? owner->GetComponentIndex(&component) : -1;
    if (index == -1)
        ErrorString("Component Removing internal failure");
    else
        owner->RemoveComponentAtIndex(index);
    DeleteObject(&component);
}

// True when the game object or one below it is in an activation pass: the pass still walks them,
// and destroying the rest would cut the one in the pass loose with a state the pass is deciding.
bool SubtreeIsActivating(GameObject& root)
{
    dynamic_array<GameObject*> stack(kMemTempAlloc);
    stack.push_back(&root);
    while (!stack.empty())
    {
        GameObject* gameObject = stack.back();
        stack.pop_back();
        if (gameObject->IsActivating())
            return true;
        if (Transform* transform = TransformOf(*gameObject))
        {
            for (int i = 0; i < transform->GetChildCount(); ++i)
            {
                if (GameObject* child = ChildGameObject(*transform, i))
                    stack.push_back(child);
            }
        }
    }
    return false;
}

void DestroyGameObject(GameObject& gameObject)
{
    if (GetDisableImmediateDestruction())
    {
        ErrorStringObject("Destroying GameObjects immediately is not permitted during physics trigger/contact, "
                          "animation event callbacks or OnValidate. You must use Destroy instead.",
                          gameObject.GetInstanceID());
        return;
    }
    if (gameObject.IsDestroying())
    {
        ErrorString(kDestroyedTwice);
        return;
    }
    Transform* transform = TransformOf(gameObject);
    Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
    GameObject* parentObject = parent != nullptr ? parent->GetGameObject() : nullptr;
    if ((parentObject != nullptr && parentObject->IsActivating()) || SubtreeIsActivating(gameObject))
    {
        ErrorStringObject(kGameObjectBeingActivated, gameObject.GetInstanceID());
        return;
    }
    DestroyGameObjectHierarchy(gameObject);
}

bool Contains(const dynamic_array<std::int32_t>& ids, std::int32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Parents before children, each game object's children in sibling order; answers the number of
// objects the collection may hold. Script callbacks run here while the whole subtree exists; one
// may destroy a game object still waiting on the stack, so the stack holds instance IDs. A game
// object below the root that is already being destroyed belongs to an earlier destruction still
// under way (a callback of it destroys this ancestor): it is listed in `others` and left to that
// destruction, subtree and all.
std::size_t PrepareHierarchy(GameObject& root, dynamic_array<std::int32_t>& others)
{
    // Each waiting game object with the parent it had when it was stacked: one a callback moved
    // elsewhere in the meantime is no longer this destruction's (if it moved below a game object
    // still waiting, it is stacked again from there).
    struct Waiting
    {
        std::int32_t instanceID;
        std::int32_t parentID;
    };
    std::size_t count = 0;
    dynamic_array<Waiting> stack(kMemTempAlloc);
    stack.push_back({root.GetInstanceID(), 0});
    while (!stack.empty())
    {
        const Waiting waiting = stack.back();
        Object* object = FindObjectByInstanceID(waiting.instanceID);
        stack.pop_back();
        if (object == nullptr || !object->IsDerivedFromClass(ClassID::GameObject))
            continue;
        GameObject* gameObject = static_cast<GameObject*>(object);
        if (gameObject != &root)
        {
            Transform* transform = TransformOf(*gameObject);
            Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
            GameObject* parentObject = parent != nullptr ? parent->GetGameObject() : nullptr;
            if (parentObject == nullptr || parentObject->GetInstanceID() != waiting.parentID)
                continue;
        }
        if (gameObject != &root && gameObject->IsDestroying())
        {
            others.push_back(gameObject->GetInstanceID());
            continue;
        }
        if (gameObject->IsActivating())
        {
            ErrorStringObject(kGameObjectBeingActivated, gameObject->GetInstanceID());
            continue;
        }
        gameObject->WillDestroyGameObject();
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        {
            if (Component* component = gameObject->GetComponentAtIndex(i))
                component->PrepareForDestruction();
        }
        count += static_cast<std::size_t>(gameObject->GetComponentCount()) + 1;
        Transform* transform = TransformOf(*gameObject);
        if (transform == nullptr)
            continue;
        for (int i = transform->GetChildCount() - 1; i >= 0; --i)
        {
            if (GameObject* child = ChildGameObject(*transform, i))
                stack.push_back({child->GetInstanceID(), gameObject->GetInstanceID()});
        }
    }
    return count;
}

void Collect(Object* object, dynamic_array<Object*>& collected)
{
    if (object == nullptr)
        return;
    if (object->IsPersistent())
    {
        const PersistentObjectManagerHooks* hooks = GetPersistentObjectManagerHooks();
        if (hooks != nullptr && hooks->makeObjectUnpersistent != nullptr)
            hooks->makeObjectUnpersistent(object->GetInstanceID(), 1);
    }
    collected.push_back(object);
}

// Children before parents: every child subtree, then the components in list order, then the game
// object. An explicit stack keeps deep hierarchies off the machine stack. Game objects being
// activated and those another destruction owns (`others`) are cut loose and stay. The preparation's
// count is only the expected size: an OnDestroy may have added components to a game object counted
// before it, and they go with their game object.
void CollectHierarchy(GameObject& root, dynamic_array<Object*>& collected, const dynamic_array<std::int32_t>& others)
{
    struct Frame
    {
        GameObject* gameObject;
        int nextChild;
    };
    dynamic_array<Frame> stack(kMemTempAlloc);
    stack.push_back({&root, 0});
    while (!stack.empty())
    {
        Frame& frame = stack.back();
        GameObject* gameObject = frame.gameObject;
        Transform* transform = TransformOf(*gameObject);
        const bool owned = gameObject != &root && Contains(others, gameObject->GetInstanceID());
        if (frame.nextChild == 0 && (owned || gameObject->IsActivating()))
        {
            if (!owned)
                ErrorStringObject(kGameObjectBeingActivated, gameObject->GetInstanceID());
            stack.pop_back();
            if (transform != nullptr && transform->GetParent() != nullptr)
            {
                transform->RemoveFromParent();
                // The father's list closed up over this child: its next child is at this index now.
                if (!stack.empty())
                    --stack.back().nextChild;
            }
            continue;
        }
        if (transform != nullptr && frame.nextChild < transform->GetChildCount())
        {
            GameObject* child = ChildGameObject(*transform, frame.nextChild++);
            if (child != nullptr)
                stack.push_back({child, 0});
            continue;
        }
        stack.pop_back();
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            Collect(gameObject->GetComponentAtIndex(i), collected);
        Collect(gameObject, collected);
    }
}
} // namespace

void DestroyObjectImmediate(Object* object, bool skipRemovalCheck)
{
    if (object == nullptr)
        return;
    if (object->IsDerivedFromClass(ClassID::Component))
        DestroyComponent(*static_cast<Component*>(object), skipRemovalCheck);
    else if (object->IsDerivedFromClass(ClassID::GameObject))
        DestroyGameObject(*static_cast<GameObject*>(object));
    else if (object->IsDerivedFromClass(ClassID::AssetBundle))
        ErrorStringObject("Destroying AssetBundle directly is not permitted.\n"
                          "Use AssetBundle.UnloadBundle to destroy an asset bundle.",
                          object->GetInstanceID());
    else
        DeleteObject(object);
}

void DestroyGameObjectHierarchy(GameObject& gameObject)
{
    // Marked before any callback runs: a callback that destroys this game object again is refused
    // as a second destruction, and one that destroys an ancestor leaves this subtree to this call.
    gameObject.WillDestroyGameObject();
    gameObject.Deactivate(Morvo::kWillDestroyGameObjectDeactivate);
    dynamic_array<std::int32_t> others(kMemTempAlloc);
    const std::size_t count = PrepareHierarchy(gameObject, others);
    if (Transform* transform = TransformOf(gameObject))
        transform->RemoveFromParent();
    dynamic_array<Object*> collected(kMemTempAlloc);
    collected.reserve(count);
    CollectHierarchy(gameObject, collected, others);
    LockInstanceIDMap();
    for (Object* object : collected)
    {
        UnregisterObject(object);
        DestroyAndFreeObject(object);
    }
    UnlockInstanceIDMap();
}

void DeleteObjectsByInstanceID(const std::int32_t* instanceIDs, int count)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    objects.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i)
    {
        if (Object* object = FindObjectByInstanceID(instanceIDs[i]))
            objects.push_back(object);
    }
    LockInstanceIDMap();
    for (Object* object : objects)
    {
        UnregisterObject(object);
        DestroyAndFreeObject(object);
    }
    UnlockInstanceIDMap();
}

namespace
{
void CollectBehaviourIDs(GameObject& gameObject, dynamic_array<std::int32_t>& ids)
{
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Component* component = gameObject.GetComponentAtIndex(i);
        if (component != nullptr && component->IsDerivedFromClass(ClassID::Behaviour))
            ids.push_back(component->GetInstanceID());
    }
}
} // namespace

void DestroyObjectFromScript(Object* object, float delay)
{
    if (object != nullptr && delay <= 0.0f)
    {
        if (object->IsDerivedFromClass(ClassID::Behaviour))
        {
            static_cast<Behaviour*>(object)->SetEnabled(false);
        }
        else if (object->IsDerivedFromClass(ClassID::GameObject))
        {
            // The behaviours are taken first: their OnDisable may destroy this game object, a child
            // or another behaviour at once.
            GameObject& gameObject = *static_cast<GameObject*>(object);
            dynamic_array<std::int32_t> behaviours(kMemTempAlloc);
            CollectBehaviourIDs(gameObject, behaviours);
            if (Transform* transform = TransformOf(gameObject))
            {
                for (int i = 0; i < transform->GetChildCount(); ++i)
                {
                    if (GameObject* child = ChildGameObject(*transform, i))
                        CollectBehaviourIDs(*child, behaviours);
                }
            }
            const std::int32_t instanceID = object->GetInstanceID();
            for (std::int32_t id : behaviours)
            {
                Object* behaviour = FindObjectByInstanceID(id);
                if (behaviour != nullptr && behaviour->IsDerivedFromClass(ClassID::Behaviour))
                    static_cast<Behaviour*>(behaviour)->SetEnabled(false);
            }
            // Already gone at once: nothing is left to destroy later.
            if (FindObjectByInstanceID(instanceID) != object)
                return;
        }
    }
    DestroyObjectDelayed(object, delay);
}
