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
    // Up the parents to the first game object whose state is known, then down again: no
    // recursion, however deep the hierarchy. Game objects on the way are marked 254 while the walk
    // runs, so a loop of parents in damaged data ends it (as inactive).
    constexpr std::uint8_t kBeingWorkedOut = 254;
    // A load asks this of every game object after its hierarchy changed: the chain of a usual
    // hierarchy stays on the stack, only a deeper one takes memory.
    constexpr std::size_t kChainOnStack = 32;
    const GameObject* chainOnStack[kChainOnStack];
    dynamic_array<const GameObject*> chainBeyond(kMemTempAlloc);
    std::size_t chainLength = 0;
    bool above = true;
    for (const GameObject* walk = this; walk != nullptr;)
    {
        if (walk->m_IsActiveCached != 255)
        {
            above = walk->m_IsActiveCached == 1;
            break;
        }
        if (chainLength < kChainOnStack)
            chainOnStack[chainLength] = walk;
        else
            chainBeyond.push_back(walk);
        ++chainLength;
        walk->m_IsActiveCached = kBeingWorkedOut;
        Component* transform = const_cast<GameObject*>(walk)->GetTransformComponent();
        Component* father = transform != nullptr ? ParentTransform(transform) : nullptr;
        if (father == nullptr)
            break;
        // A parent transform without a game object makes everything below inactive.
        walk = GameObjectOfTransform(father);
        if (walk == nullptr)
            above = false;
    }
    for (std::size_t i = chainLength; i-- > 0;)
    {
        const GameObject* gameObject = i < kChainOnStack ? chainOnStack[i] : chainBeyond[i - kChainOnStack];
        // Stored assets (prefabs) are never active in the hierarchy.
        const bool own = gameObject->m_IsActive != 0 && !gameObject->IsPersistent();
        above = own && above;
        gameObject->m_IsActiveCached = above ? 1 : 0;
    }
    return m_IsActiveCached != 0;
}

namespace
{
const char kAlreadyActivating[] = "GameObject is already being activated or deactivated.";
// Activation passes under way (scripts run inside them may start more).
int g_PassesRunning = 0;

// True when a game object below root is in a pass: a new pass from root would be refused there and
// leave that one with the state the running pass decides, not the one root's change gives.
bool PassRunsBelow(GameObject& root)
{
    if (g_PassesRunning == 0)
        return false;
    dynamic_array<GameObject*> stack(kMemTempAlloc);
    stack.push_back(&root);
    while (!stack.empty())
    {
        GameObject* gameObject = stack.back();
        stack.pop_back();
        if (gameObject != &root && gameObject->IsActivating())
            return true;
        Component* transform = gameObject->GetTransformComponent();
        if (transform == nullptr)
            continue;
        for (int i = 0; i < ChildCount(transform); ++i)
        {
            if (GameObject* child = GameObjectOfTransform(ChildAt(transform, i)))
                stack.push_back(child);
        }
    }
    return false;
}

GameObject* LiveGameObject(std::int32_t instanceID)
{
    Object* object = FindObjectByInstanceID(instanceID);
    if (object == nullptr || !object->IsDerivedFromClass(ClassID::GameObject))
        return nullptr;
    GameObject* gameObject = static_cast<GameObject*>(object);
    return gameObject;
}
} // namespace

// Starts a game object's part of the activation pass: works out its new state and marks it as
// being activated. False when it is already in a pass.
bool GameObject::BeginActivation(bool& changed, bool& nowActive)
{
    if (m_IsActivating)
    {
        ErrorStringObject(kAlreadyActivating, GetInstanceID());
        return false;
    }
    const std::uint8_t remembered = m_IsActiveCached;
    m_IsActivating = 1;
    m_IsActiveCached = 255;
    nowActive = IsActive();
    changed = remembered == 255 || nowActive != (remembered != 0);
    return true;
}

// Ends it: components are queued for awake or deactivated (which runs scripts), the active lists
// follow. False when a deactivated component destroyed the game object.
bool GameObject::FinishActivation(bool changed, bool nowActive, int deactivateMode, AwakeQueue& queue)
{
    const std::int32_t instanceID = GetInstanceID();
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
                continue;
            }
            component->Deactivate(deactivateMode);
            // A script may have destroyed this game object.
            if (LiveGameObject(instanceID) != this)
                return false;
        }
        if (nowActive)
            RelinkActiveList();
        else
            UnlinkActiveList();
    }
    m_IsActivating = 0;
    return true;
}

// Children first, so that deactivation reaches the deepest components before their parents'. The
// walk keeps instance IDs, never pointers, across the scripts that deactivation runs, and an
// explicit stack, never recursion.
void GameObject::ActivateAwakeRecursively(int deactivateMode, AwakeQueue& queue)
{
    struct Frame
    {
        std::int32_t instanceID;
        std::size_t childBegin; // this game object's children: children[childBegin, childEnd)
        std::size_t nextChild;
        std::size_t childEnd;
        bool changed;
        bool nowActive;
    };
    ++g_PassesRunning;
    dynamic_array<Frame> stack(kMemTempAlloc);
    dynamic_array<std::int32_t> children(kMemTempAlloc);
    auto enter = [&](GameObject& gameObject) {
        bool changed = false;
        bool nowActive = false;
        if (!gameObject.BeginActivation(changed, nowActive))
            return;
        // The children are taken now: a script run below may re-parent or destroy them.
        const std::size_t first = children.size();
        if (Component* transform = gameObject.GetTransformComponent())
        {
            for (int i = 0; i < ChildCount(transform); ++i)
            {
                if (GameObject* child = GameObjectOfTransform(ChildAt(transform, i)))
                    children.push_back(child->GetInstanceID());
            }
        }
        stack.push_back(Frame{gameObject.GetInstanceID(), first, first, children.size(), changed, nowActive});
    };
    enter(*this);
    while (!stack.empty())
    {
        Frame& top = stack.back();
        GameObject* gameObject = LiveGameObject(top.instanceID);
        if (gameObject != nullptr && top.nextChild < top.childEnd)
        {
            GameObject* child = LiveGameObject(children[top.nextChild++]);
            if (child != nullptr)
                enter(*child);
            continue;
        }
        const Frame finished = top;
        children.resize_uninitialized(finished.childBegin);
        stack.pop_back();
        if (gameObject != nullptr)
            gameObject->FinishActivation(finished.changed, finished.nowActive, deactivateMode, queue);
    }
    --g_PassesRunning;
}

void GameObject::ActivateWithFreshQueue(int deactivateMode)
{
    AwakeQueue queue(kMemTempAlloc);
    ActivateAwakeRecursively(deactivateMode, queue);
    queue.AwakeAll(kAwakeActivated);
}

// A game object in the middle of its own activation pass keeps its flag: a pass refused for it
// would leave the flag and the state it stands for apart.
bool GameObject::IsActivatingBelow() const
{
    return PassRunsBelow(const_cast<GameObject&>(*this));
}

bool GameObject::RefuseWhileActivating() const
{
    if (!m_IsActivating && !IsActivatingBelow())
        return false;
    ErrorStringObject(kAlreadyActivating, GetInstanceID());
    return true;
}

// A game object whose destruction began stays inactive: its scripts already had OnDestroy, or
// are about to, and its components are deleted without another deactivation.
void GameObject::Activate()
{
    if (IsActive() || IsDestroying() || RefuseWhileActivating())
        return;
    m_IsActive = 1;
    ActivateWithFreshQueue(kNormalDeactivate);
}

void GameObject::Deactivate(int deactivateMode)
{
    if (m_IsActive && RefuseWhileActivating())
        return;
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
    if (active && IsDestroying())
        return;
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
            if (!ClassDerivesFrom(entryClass, classID))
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
