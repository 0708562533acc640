#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Objects/TaggedObjectPtr.h"
#include "Runtime/Objects/Scene/Component.h"

#include <cstdint>

class AwakeQueue;
class MessageIdentifier;
struct MessageData;

namespace Morvo
{
class GameObject;

// One entry of a game object's component list: the class ID the component had when it was added,
// and the component (a pointer, or after loading its instance ID until first read).
struct ComponentPair
{
    std::int32_t classID = 0;
    TaggedObjectPtr<Component> component;

    static const char* GetTypeString() { return "pair"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(classID, "first");
        transfer.Transfer(component, "second");
    }
};

// A link into one of the two active lists. Unlinked (both links null) while the game object is not
// active in the hierarchy.
struct GameObjectListNode
{
    GameObjectListNode* next = nullptr;
    GameObjectListNode* previous = nullptr;
    GameObject* owner = nullptr;

    bool IsLinked() const { return next != nullptr; }
};

// Message-interest bits that components report (ReportMessageInterest) and receive combined.
enum MessageInterestBits : std::uint32_t
{
    kInterestCollisionStay = 0x1,
    kInterestCollisionEnterExit = 0x2,
    kInterestTransformChanged = 0x8,
    kInterestWillRenderObject = 0x10,
    kInterestNavMeshObstacle = 0x20,
    kInterestAnimatorMove = 0x40,
    kInterestAnimatorIK = 0x80,
    kInterestCollision2D = 0x100,
};

// The scene object (class 1): a named container of components with a layer, a tag and an active
// flag. Every game object has one Transform, through which it joins the hierarchy.
class GameObject : public EditorExtension
{
public:
    GameObject(MemoryLabel label, ObjectCreationMode mode);
    // Unlinks from the active lists and frees the list storage; the components are left alone.
    ~GameObject() override;

    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    void Reset() override;
    const char* GetName() const override { return m_Name.GetText(); }
    void SetName(const char* name) override;
    // Stores the flags and passes them to every component.
    void SetHideFlags(int flags) override;
    int GetClassIDVirtual() const override { return ClassID::GameObject; }

    // Component list.
    int GetComponentCount() const { return static_cast<int>(m_Component.size()); }
    int GetComponentClassIDAtIndex(int index) const { return m_Component[index].classID; }
    Component* GetComponentAtIndex(int index);
    // Index of the first entry that resolves to the component, or -1.
    int GetComponentIndex(const Component* component);
    // Appends, passes on the hide flags, links the component, awakes it (mode 8 when active, else
    // 0), sends OnDidAddComponent and updates the message interest.
    void AddComponentInternal(Component* component);
    // Appends and links only: no awake, no message, no interest update.
    void AttachComponent(Component* component);
    // Removes the entry and unlinks the component; neither deactivates nor deletes it.
    void RemoveComponentAtIndex(int index);
    const dynamic_array<ComponentPair>& GetComponentList() const { return m_Component; }
    // True when an entry names the component under its own class; resolves nothing.
    bool ListsComponent(const Component& component) const;

    // Lookups on this game object (first match in list order, null when none).
    Component* FindComponentByClassID(int classID);
    Component* FindComponentDerivedFrom(int classID);
    // For class 114 only components whose script instance is of the script asset's class (or a
    // subclass) match; other classes as FindComponentDerivedFrom.
    Component* FindComponentOfScriptClass(int classID, Object* scriptAsset);
    template <typename T>
    T* QueryComponent()
    {
        return static_cast<T*>(FindComponentDerivedFrom(T::kClassID));
    }
    // The first Transform entry (class 4), null when there is none.
    Component* GetTransformComponent() { return FindComponentByClassID(ClassID::Transform); }
    int CountComponentsDerivedFrom(int classID);
    // The first component whose class is or derives from a class that conflicts with classID.
    Component* FindConflictingComponent(int classID);

    // Lookups over the hierarchy, through the Transform of each game object.
    void CollectComponentsInChildren(bool includeInactive, int classID, dynamic_array<Component*>& result);
    void CollectAllComponentsInChildren(int classID, dynamic_array<Component*>& result);
    Component* FindComponentInParentsByClassID(int classID);
    Component* FindComponentInParents(int classID);

    // Layer (0..31), tag (0 untagged).
    std::uint32_t GetLayer() const { return m_Layer; }
    std::uint32_t GetLayerMask() const { return 1u << m_Layer; }
    void SetLayer(std::uint32_t layer);
    std::uint16_t GetTag() const { return m_Tag; }
    void SetTag(std::uint16_t tag);
    // Relinks at the front of the list that fits the tag when active; unlinked otherwise.
    void RelinkActiveList();
    const GameObjectListNode& GetActiveListNode() const { return m_ActiveNode; }

    // Active state: the own flag, and active in the hierarchy (cached).
    bool IsSelfActive() const { return m_IsActive != 0; }
    bool IsActive() const;
    void Activate();
    void Deactivate(int deactivateMode);
    void SetActive(bool active);
    void SetActiveRecursively(bool active);
    void ReevaluateActivation();
    // The activation pass: deactivates the newly inactive components (deepest first) and queues
    // the newly active ones for the caller to awake.
    void ActivateAwakeRecursively(int deactivateMode, AwakeQueue& queue);
    bool BeginActivation(bool& changed, bool& nowActive);
    bool FinishActivation(bool changed, bool nowActive, int deactivateMode, AwakeQueue& queue);
    bool IsActivating() const { return m_IsActivating != 0; }
    // True while a game object below this one is in an activation pass.
    bool IsActivatingBelow() const;
    // Logs and answers true while this game object, or one below it, is in an activation pass.
    bool RefuseWhileActivating() const;
    // Whether the active state has been worked out since it last changed (ReevaluateActivation
    // runs the activation pass only then).
    bool HasCachedActiveState() const { return m_IsActiveCached != 255; }
    bool IsDestroying() const { return m_IsDestroying != 0; }
    // Set once when destruction begins; the interest mask stays 0 from then on.
    void WillDestroyGameObject() { m_IsDestroying = 1; }

    // Messages to the components (bit test first, then the class's forwarder).
    void SendMessageToComponents(const MessageIdentifier& message, MessageData& data);
    bool WillHandleMessage(const MessageIdentifier& message);
    std::uint32_t GetMessageInterest() const { return m_MessageInterest; }
    void UpdateMessageInterest();

    static constexpr int kClassID = ClassID::GameObject;

    // A registered, active game object made at run time with the named components added in order
    // through the guarded add (class names up to a terminating null). Defined in
    // GameObjectCreation.cpp.
    static GameObject* CreateWithComponents(const char* name, const char* firstClassName, ...);
    // The same for engine-internal objects: the hide flags are set before anything else, and the
    // game object is activated only when asked.
    static GameObject* CreateHiddenWithComponents(const char* name, bool activate, int hideFlags,
                                                  const char* firstClassName, ...);
    // "PPtr<GameObject>", built once.
    static const char* GetPPtrTypeString();

    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    void UnlinkActiveList();
    void ActivateWithFreshQueue(int deactivateMode);
    void StoreActiveRecursively(bool active);
    void RemoveSurplusTransform(int index);

    dynamic_array<ComponentPair> m_Component;
    std::uint32_t m_Layer = 0;
    std::uint16_t m_Tag = 0;
    std::uint8_t m_IsActive = 0;
    // 0 inactive, 1 active, 255 not computed.
    mutable std::uint8_t m_IsActiveCached = 255;
    std::uint8_t m_IsDestroying = 0;
    std::uint8_t m_IsActivating = 0;
    std::uint32_t m_MessageInterest = 0;
    SharedName m_Name;
    GameObjectListNode m_ActiveNode;
};

// The factory of class 1.
Object* ProduceGameObject(MemoryLabel label, ObjectCreationMode mode);

// The two circular active lists (made by GameObject's class initialisation). A game object active in
// the hierarchy is linked into the tagged list when its tag is not 0, else into the untagged list.
struct GameObjectManager
{
    GameObjectListNode taggedHead;
    GameObjectListNode untaggedHead;
};
void CreateGameObjectManager();
void DestroyGameObjectManager();
GameObjectManager* GetGameObjectManager();

// Finds over the tagged active list, oldest link first. Inactive game objects are never found.
GameObject* FindGameObjectWithTag(std::uint16_t tag);
void FindGameObjectsWithTag(std::uint16_t tag, dynamic_array<GameObject*>& result);
// The enabled Camera (exact class) of the first game object tagged "MainCamera" that has one.
Component* FindMainCamera();
// Sends to every game object active in the hierarchy, in ascending instance-ID order; game objects
// destroyed or deactivated by an earlier receiver are skipped.
void SendMessageToAllActiveGameObjects(const MessageIdentifier& message, MessageData& data);

// The hierarchy as game objects use it. The Transform class installs it; without it every game
// object is a root without children.
struct TransformHierarchyHooks
{
    // The parent transform, or null for a root.
    Component* (*getParent)(Component* transform);
    int (*getChildCount)(Component* transform);
    Component* (*getChild)(Component* transform, int index);
    // Makes the transform a root, keeping its world position.
    void (*detachFromParent)(Component* transform);
    // Whether the behaviour (class 8 or derived) is enabled; used by FindMainCamera.
    bool (*isBehaviourEnabled)(Component* behaviour);
};
void SetTransformHierarchyHooks(const TransformHierarchyHooks* hooks);
const TransformHierarchyHooks* GetTransformHierarchyHooks();

// The tag of the main camera.
constexpr std::uint16_t kMainCameraTag = 5;
} // namespace Morvo

using Morvo::GameObject;
