// The active state of game objects: the two active lists, the activation pass and the finds over
// the lists.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <set>

namespace Morvo
{
namespace
{
GameObjectManager* g_GameObjectManager = nullptr;
const TransformHierarchyHooks* g_HierarchyHooks = nullptr;

void InitializeHead(GameObjectListNode& head)
{
    head.next = &head;
    head.previous = &head;
    head.owner = nullptr;
}

void LinkAtFront(GameObjectListNode& head, GameObjectListNode& node)
{
    node.previous = &head;
    node.next = head.next;
    head.next->previous = &node;
    head.next = &node;
}

GameObject* GameObjectOfTransform(Component* transform)
{
    return transform != nullptr ? transform->GetGameObject() : nullptr;
}

Component* ParentTransform(Component* transform)
{
    if (transform == nullptr || g_HierarchyHooks == nullptr)
        return nullptr;
    return g_HierarchyHooks->getParent(transform);
}

int ChildCount(Component* transform)
{
    if (transform == nullptr || g_HierarchyHooks == nullptr)
        return 0;
    return g_HierarchyHooks->getChildCount(transform);
}

Component* ChildAt(Component* transform, int index)
{
    return g_HierarchyHooks->getChild(transform, index);
}
} // namespace

void SetTransformHierarchyHooks(const TransformHierarchyHooks* hooks)
{
    g_HierarchyHooks = hooks;
}

const TransformHierarchyHooks* GetTransformHierarchyHooks()
{
    return g_HierarchyHooks;
}

void CreateGameObjectManager()
{
    if (g_GameObjectManager != nullptr)
        return;
    g_GameObjectManager = MORVO_NEW(GameObjectManager, kMemBaseObject)();
    InitializeHead(g_GameObjectManager->taggedHead);
    InitializeHead(g_GameObjectManager->untaggedHead);
}

void DestroyGameObjectManager()
{
    if (g_GameObjectManager == nullptr)
        return;
    // Game objects still linked keep no dangling links into the freed heads.
    for (GameObjectListNode* head : {&g_GameObjectManager->taggedHead, &g_GameObjectManager->untaggedHead})
    {
        GameObjectListNode* node = head->next;
        while (node != head)
        {
            GameObjectListNode* next = node->next;
            node->next = nullptr;
            node->previous = nullptr;
            node = next;
        }
    }
    MORVO_DELETE(g_GameObjectManager, kMemBaseObject);
    g_GameObjectManager = nullptr;
}

GameObjectManager* GetGameObjectManager()
{
    return g_GameObjectManager;
}

void GameObject::UnlinkActiveList()
{
    if (!m_ActiveNode.IsLinked())
        return;
    m_ActiveNode.previous->next = m_ActiveNode.next;
    m_ActiveNode.next->previous = m_ActiveNode.previous;
    m_ActiveNode.next = nullptr;
    m_ActiveNode.previous = nullptr;
}

void GameObject::RelinkActiveList()
{
    UnlinkActiveList();
    if (g_GameObjectManager == nullptr || !IsActive())
        return;
    LinkAtFront(m_Tag != 0 ? g_GameObjectManager->taggedHead : g_GameObjectManager->untaggedHead, m_ActiveNode);
}

bool GameObject::IsActive() const
{
    if (m_IsActiveCached != 255)
        return m_IsActiveCached != 0;
    // Stored assets (prefabs) are never active in the hierarchy.
    m_IsActiveCached = (m_IsActive != 0 && !IsPersistent()) ? 1 : 0;
    Component* transform = const_cast<GameObject*>(this)->GetTransformComponent();
    if (transform == nullptr)
        return m_IsActiveCached != 0;
    if (Component* father = ParentTransform(transform))
    {
        GameObject* parent = GameObjectOfTransform(father);
        m_IsActiveCached = (m_IsActiveCached == 1 && parent != nullptr && parent->IsActive()) ? 1 : 0;
    }
    return m_IsActiveCached != 0;
}

void GameObject::ActivateAwakeRecursively(int deactivateMode, AwakeQueue& queue)
{
    if (m_IsActivating)
    {
        ErrorStringObject("GameObject is already being activated or deactivated.", GetInstanceID());
        return;
    }
    const std::uint8_t remembered = m_IsActiveCached;
    m_IsActivating = 1;
    bool changed;
    bool nowActive;
    if (remembered == 255)
    {
        nowActive = IsActive();
        changed = true;
    }
    else
    {
        m_IsActiveCached = 255;
        nowActive = IsActive();
        changed = nowActive != (remembered != 0);
    }

    // Children first: deactivation reaches the deepest components before this game object's.
    if (Component* transform = GetTransformComponent())
    {
        for (int i = 0; i < ChildCount(transform); ++i)
        {
            if (GameObject* child = GameObjectOfTransform(ChildAt(transform, i)))
                child->ActivateAwakeRecursively(deactivateMode, queue);
        }
    }

    if (changed)
    {
        for (int i = 0; i < GetComponentCount(); ++i)
        {
            Component* component = GetComponentAtIndex(i);
            if (component == nullptr)
                continue;
            if (nowActive)
            {
                component->SetGameObjectInternal(this);
                queue.Add(*component);
            }
            else
            {
                component->Deactivate(deactivateMode);
            }
        }
        if (nowActive)
            RelinkActiveList();
        else
            UnlinkActiveList();
    }
    m_IsActivating = 0;
}

void GameObject::ActivateWithFreshQueue(int deactivateMode)
{
    AwakeQueue queue(kMemTempAlloc);
    ActivateAwakeRecursively(deactivateMode, queue);
    queue.AwakeAll(kAwakeActivated);
}

void GameObject::Activate()
{
    if (IsActive())
        return;
    m_IsActive = 1;
    ActivateWithFreshQueue(kNormalDeactivate);
}

void GameObject::Deactivate(int deactivateMode)
{
    if (IsActive())
    {
        m_IsActive = 0;
        ActivateWithFreshQueue(deactivateMode);
    }
    else if (m_IsActive)
    {
        m_IsActive = 0;
    }
}

void GameObject::SetActive(bool active)
{
    if (active)
        Activate();
    else
        Deactivate(kNormalDeactivate);
}

void GameObject::StoreActiveRecursively(bool active)
{
    if (Component* transform = GetTransformComponent())
    {
        for (int i = 0; i < ChildCount(transform); ++i)
        {
            if (GameObject* child = GameObjectOfTransform(ChildAt(transform, i)))
                child->StoreActiveRecursively(active);
        }
    }
    m_IsActive = active ? 1 : 0;
}

void GameObject::SetActiveRecursively(bool active)
{
    StoreActiveRecursively(active);
    ActivateWithFreshQueue(kNormalDeactivate);
}

void GameObject::ReevaluateActivation()
{
    if (m_IsActiveCached == 255)
        return;
    ActivateWithFreshQueue(kNormalDeactivate);
}

void GameObject::CollectComponentsInChildren(bool includeInactive, int classID, dynamic_array<Component*>& result)
{
    if (includeInactive || IsActive())
    {
        for (int i = 0; i < GetComponentCount(); ++i)
        {
            const int entryClass = GetComponentClassIDAtIndex(i);
            if (entryClass < 0 || entryClass >= kClassCount || !IsDerivedFrom(entryClass, classID))
                continue;
            if (Component* component = GetComponentAtIndex(i))
                result.push_back(component);
        }
    }
    // The children decide for themselves, whatever this game object's state.
    Component* transform = GetTransformComponent();
    for (int i = 0; i < ChildCount(transform); ++i)
    {
        if (GameObject* child = GameObjectOfTransform(ChildAt(transform, i)))
            child->CollectComponentsInChildren(includeInactive, classID, result);
    }
}

void GameObject::CollectAllComponentsInChildren(int classID, dynamic_array<Component*>& result)
{
    CollectComponentsInChildren(true, classID, result);
}

Component* GameObject::FindComponentInParentsByClassID(int classID)
{
    Component* transform = GetTransformComponent();
    for (GameObject* walk = this; walk != nullptr && transform != nullptr;)
    {
        if (Component* found = walk->FindComponentByClassID(classID))
            return found;
        transform = ParentTransform(transform);
        walk = GameObjectOfTransform(transform);
    }
    return nullptr;
}

Component* GameObject::FindComponentInParents(int classID)
{
    Component* transform = GetTransformComponent();
    for (GameObject* walk = this; walk != nullptr && transform != nullptr;)
    {
        if (Component* found = walk->FindComponentDerivedFrom(classID))
            return found;
        transform = ParentTransform(transform);
        walk = GameObjectOfTransform(transform);
    }
    return nullptr;
}

void FindGameObjectsWithTag(std::uint16_t tag, dynamic_array<GameObject*>& result)
{
    if (g_GameObjectManager == nullptr)
        return;
    // New links go to the front, so the oldest link is at the back.
    GameObjectListNode& head = g_GameObjectManager->taggedHead;
    for (GameObjectListNode* node = head.previous; node != &head; node = node->previous)
    {
        if (node->owner->GetTag() == tag)
            result.push_back(node->owner);
    }
}

GameObject* FindGameObjectWithTag(std::uint16_t tag)
{
    if (g_GameObjectManager == nullptr)
        return nullptr;
    GameObjectListNode& head = g_GameObjectManager->taggedHead;
    for (GameObjectListNode* node = head.previous; node != &head; node = node->previous)
    {
        if (node->owner->GetTag() == tag)
            return node->owner;
    }
    return nullptr;
}

Component* FindMainCamera()
{
    dynamic_array<GameObject*> cameras(kMemTempAlloc);
    FindGameObjectsWithTag(kMainCameraTag, cameras);
    for (GameObject* gameObject : cameras)
    {
        Component* camera = gameObject->FindComponentByClassID(ClassID::Camera);
        if (camera == nullptr)
            continue;
        if (g_HierarchyHooks != nullptr && g_HierarchyHooks->isBehaviourEnabled != nullptr &&
            g_HierarchyHooks->isBehaviourEnabled(camera))
            return camera;
    }
    return nullptr;
}

void SendMessageToAllActiveGameObjects(const MessageIdentifier& message, MessageData& data)
{
    std::set<std::int32_t> instanceIDs;
    dynamic_array<Object*> gameObjects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::GameObject, &gameObjects, false);
    for (Object* object : gameObjects)
    {
        if (static_cast<GameObject*>(object)->IsActive())
            instanceIDs.insert(object->GetInstanceID());
    }
    for (std::int32_t instanceID : instanceIDs)
    {
        Object* object = FindObjectByInstanceID(instanceID);
        if (object == nullptr || !object->IsDerivedFromClass(ClassID::GameObject))
            continue;
        GameObject* gameObject = static_cast<GameObject*>(object);
        if (gameObject->IsActive())
            gameObject->SendMessageToComponents(message, data);
    }
}
} // namespace Morvo
