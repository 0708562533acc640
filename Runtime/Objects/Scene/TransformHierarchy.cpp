// The parent-child side of Transform: walks, re-parenting, sibling order, path searches, change
// notification and the repair of loaded links.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/RectTransformPlacement.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Objects/Scene/TransformWalks.h"

#include <string_view>
#include <type_traits>

namespace
{
// Each subtree walk stamps the transforms it reaches with its own number, so a child listed twice
// or a loop of links in unrepaired data is entered once. 64 bits never wrap.
std::uint64_t gSubtreeWalkCounter = 0;
// Nesting of FindByPath calls, shared by all searches.
int gPathSearchNesting = 0;

void LogHierarchyError(const char* message, const Object* object)
{
    ErrorStringObject(message, object != nullptr ? object->GetInstanceID() : 0);
}

bool NameEquals(GameObject* gameObject, std::string_view name)
{
    return gameObject != nullptr && std::string_view(gameObject->GetName()) == name;
}
} // namespace

// --- Walks ---

Transform* FindTransformInParentLoop(Transform* start)
{
    ParentWalkGuard guard(start);
    for (Transform* t = start->GetParent(); t != nullptr; t = t->GetParent())
    {
        if (!guard.Next(t))
            return t;
    }
    return nullptr;
}

AncestorChain::AncestorChain(Transform* start)
{
    ParentWalkGuard guard(start);
    Push(start);
    for (Transform* t = start->GetParent(); t != nullptr && guard.Next(t); t = t->GetParent())
        Push(t);
}

void AncestorChain::Push(Transform* transform)
{
    if (m_Count < kInlineCount)
        m_Inline[m_Count] = transform;
    else
        m_Spill.push_back(transform);
    ++m_Count;
}

namespace
{
// The explicit stack of a subtree walk: deep hierarchies cost heap, not call stack.
class SubtreeWalkStack
{
public:
    struct Frame
    {
        Transform* node;
        std::int32_t instanceID; // looked up again once objects left the registry
        std::uint32_t nextChild;
        std::uint64_t removals; // the registry's removal count when the node was last known alive
    };

    bool Empty() const { return m_Depth == 0; }
    Frame& Top() { return At(m_Depth - 1); }
    void Pop() { --m_Depth; }
    void Push(Transform* node, std::uint64_t removals)
    {
        if (m_Depth >= kInlineCount && m_Spill.size() < m_Depth + 1 - kInlineCount)
            m_Spill.push_back(Frame{});
        At(m_Depth) = Frame{node, node->GetInstanceID(), 0, removals};
        ++m_Depth;
    }

private:
    static constexpr std::size_t kInlineCount = 32;
    Frame& At(std::size_t index) { return index < kInlineCount ? m_Inline[index] : m_Spill[index - kInlineCount]; }

    Frame m_Inline[kInlineCount];
    dynamic_array<Frame> m_Spill{kMemTempAlloc};
    std::size_t m_Depth = 0;
};

// Whether a transform known alive when the registry's removal count was `removals` still is. Only an
// object leaving the registry can end one, so while the count stands no look-up is needed; once it
// moved, the ID must still name the same transform (and `removals` takes the new count).
bool StillRegistered(const Transform* transform, std::int32_t instanceID, std::uint64_t& removals)
{
    const std::uint64_t now = GetUnregisteredObjectCount();
    if (now == removals)
        return true;
    if (FindObjectByInstanceID(instanceID) != transform)
        return false;
    removals = now;
    return true;
}

// Whether a walk's visit may run code that destroys transforms (messages, scripts, loading). A
// visit type says it does not with a member type `DoesNotCallOut`.
template <typename Visit>
constexpr bool VisitCallsOut()
{
    return !requires { typename Visit::DoesNotCallOut; };
}
} // namespace

// Pre-order, children in sibling order, the child count re-read after every visit (so a visit may
// change the lists). A visit may run scripts that destroy transforms, and so may resolving a child
// link (it can read the child and wake what it loads): the walk holds each node's instance ID and
// leaves a node (and what is below it) that is gone. Nodes are looked up again only after objects
// left the registry: a walk during which nothing was destroyed (a load's, a message that destroys
// nothing) costs no look-up. visit(transform, isStart) answers false to stop the walk.
template <typename Visit>
bool Transform::WalkSubtree(Visit&& visit)
{
    constexpr bool kVisitCallsOut = VisitCallsOut<std::remove_cvref_t<Visit>>();
    const std::uint64_t stamp = ++gSubtreeWalkCounter;
    m_WalkStamp = stamp;
    const std::int32_t startID = GetInstanceID();
    std::uint64_t removals = GetUnregisteredObjectCount();
    if (!visit(*this, true))
        return false;
    if (kVisitCallsOut && !StillRegistered(this, startID, removals))
        return false;
    SubtreeWalkStack stack;
    stack.Push(this, removals);
    while (!stack.Empty())
    {
        SubtreeWalkStack::Frame& top = stack.Top();
        Transform* node = top.node;
        if (!StillRegistered(node, top.instanceID, top.removals))
        {
            stack.Pop();
            continue;
        }
        if (top.nextChild >= node->m_Children.size())
        {
            stack.Pop();
            continue;
        }
        const std::uint32_t index = top.nextChild++;
        // Resolved through a copy: reading the child may destroy the node and its list with it.
        TransformLink link = node->m_Children[index];
        const bool resolving = !link.IsResolved();
        Transform* child = link.Get();
        if (resolving)
        {
            const bool nodeLives = StillRegistered(node, top.instanceID, top.removals);
            if (nodeLives && index < node->m_Children.size() && !node->m_Children[index].IsResolved() &&
                node->m_Children[index].GetInstanceID() == link.GetInstanceID() && child != nullptr)
                node->m_Children[index] = link;
        }
        if (child == nullptr || child->m_WalkStamp == stamp)
            continue;
        child->m_WalkStamp = stamp;
        const std::int32_t childID = child->GetInstanceID();
        std::uint64_t childRemovals = GetUnregisteredObjectCount();
        if (!visit(*child, false))
            return false;
        if constexpr (kVisitCallsOut)
        {
            if (!StillRegistered(child, childID, childRemovals))
                continue;
        }
        stack.Push(child, childRemovals);
    }
    return true;
}

void Transform::InvalidateSubtree()
{
    // Only flags change: nothing is called that could destroy a transform.
    struct Invalidate
    {
        using DoesNotCallOut = void;
        bool operator()(Transform& t, bool) const
        {
            t.m_CacheValid = 0;
            t.m_HasChanged = 1;
            return true;
        }
    };
    WalkSubtree(Invalidate{});
}

void Transform::SendTransformChanged(int mask)
{
    // One activation pass from the top covers the whole subtree; running it again for every
    // transform below would make re-parenting a deep chain quadratic.
    bool activationCovered = false;
    WalkSubtree([mask, &activationCovered](Transform& t, bool isStart) {
        const int sent = isStart ? mask : (mask | kPositionChanged);
        t.m_CacheValid = 0;
        t.m_HasChanged = 1;
        if (t.m_WantsChangeMessage == 0 && (sent & kParentChanged) == 0)
            return true;
        GameObject* gameObject = t.GetGameObject();
        if (gameObject == nullptr)
            return true;
        if (t.m_WantsChangeMessage != 0)
        {
            MessageData data = MessageData::FromInt(sent);
            gameObject->SendMessageToComponents(kOnTransformChanged, data);
        }
        if ((sent & kParentChanged) != 0 && !activationCovered)
        {
            activationCovered = isStart && gameObject->HasCachedActiveState();
            gameObject->ReevaluateActivation();
        }
        return true;
    });
}

void Transform::BroadcastMessageToHierarchy(const MessageIdentifier& message, MessageData& data)
{
    WalkSubtree([&](Transform& t, bool) {
        if (GameObject* gameObject = t.GetGameObject())
            gameObject->SendMessageToComponents(message, data);
        return true;
    });
}

// --- Hierarchy queries ---

Transform* Transform::GetRoot()
{
    Transform* root = this;
    ParentWalkGuard guard(this);
    for (Transform* a = GetParent(); a != nullptr && guard.Next(a); a = a->GetParent())
        root = a;
    return root;
}

int Transform::GetDepth()
{
    int depth = 0;
    ParentWalkGuard guard(this);
    for (Transform* a = GetParent(); a != nullptr && guard.Next(a); a = a->GetParent())
        ++depth;
    return depth;
}

bool Transform::IsChildOf(Transform* ancestor)
{
    if (ancestor == nullptr)
        return false;
    if (ancestor == this)
        return true;
    ParentWalkGuard guard(this);
    for (Transform* a = GetParent(); a != nullptr && guard.Next(a); a = a->GetParent())
    {
        if (a == ancestor)
            return true;
    }
    return false;
}

int Transform::FindChildIndex(Transform* child)
{
    for (std::size_t i = 0; i < m_Children.size(); ++i)
    {
        if (m_Children[i].Get() == child)
            return static_cast<int>(i);
    }
    return -1;
}

bool Transform::EraseChild(Transform* child)
{
    if (!m_Children.empty() && m_Children.back().Get() == child)
    {
        m_Children.pop_back();
        return true;
    }
    const int index = FindChildIndex(child);
    if (index < 0)
        return false;
    m_Children.erase(m_Children.begin() + index);
    return true;
}

// --- Re-parenting and sibling order ---

bool Transform::SetParent(Transform* newParent, int options)
{
    GameObject* gameObject = GetGameObject();
    GameObject* newParentObject = newParent != nullptr ? newParent->GetGameObject() : nullptr;
    if ((gameObject != nullptr && gameObject->IsDestroying()) ||
        (newParentObject != nullptr && newParentObject->IsDestroying()))
        return false;

    Transform* father = GetParent();
    GameObject* fatherObject = father != nullptr ? father->GetGameObject() : nullptr;
    // The moved game object itself or one below it in a pass too: the pass could not follow it to
    // its new place, and a pass for the move would be refused where the running one is.
    if ((fatherObject != nullptr && fatherObject->IsActivating()) ||
        (newParentObject != nullptr && newParentObject->IsActivating()) ||
        (gameObject != nullptr && (gameObject->IsActivating() || gameObject->IsActivatingBelow())))
    {
        LogHierarchyError("Cannot change GameObject hierarchy while activating or deactivating the parent.", this);
        return false;
    }
    // Only a transform with children can have the new parent below it: hanging a leaf under the
    // bottom of a deep chain needs no walk up that chain.
    if (newParent != nullptr && (newParent == this || (!m_Children.empty() && newParent->IsChildOf(this))))
        return false;

    Vector3f worldPosition;
    Quaternionf worldRotation;
    GetPositionAndRotation(worldPosition, worldRotation);
    const Matrix3x3f worldRotationAndScale = GetWorldRotationAndScale();
    Morvo::RectTransformPlacement placement;
    if (gameObject != nullptr)
        Morvo::CaptureRectTransformPlacement(*gameObject, placement);

    if (father != nullptr)
        father->EraseChild(this);
    if (newParent != nullptr)
        newParent->m_Children.push_back(TransformLink(this));
    m_Father.SetObject(newParent);

    const bool keepWorldPose = (options & kKeepWorldPose) != 0;
    // Every change message may run scripts, which may destroy this transform.
    const std::int32_t instanceID = GetInstanceID();
    auto alive = [&] { return FindObjectByInstanceID(instanceID) == this; };
    if ((options & kNoChangeMessages) == 0)
    {
        if (keepWorldPose)
        {
            SetRotation(worldRotation);
            if (!alive())
                return false;
            SetPosition(worldPosition);
            if (!alive())
                return false;
            SetWorldRotationAndScale(worldRotationAndScale);
            if (!alive())
                return false;
            Morvo::RestoreRectTransformPlacement(placement);
            SendTransformChanged(kParentChanged);
        }
        else
        {
            SendTransformChanged(kResetChangeMask);
        }
        if (!alive())
            return false;
    }
    else if (keepWorldPose)
    {
        // Silent re-parenting still honours the world pose it was asked to keep.
        m_LocalRotation = NormalizedRotationFor(worldRotation);
        SetPositionSilently(worldPosition);
        ApplyWorldRotationAndScale(worldRotationAndScale);
        Morvo::RestoreRectTransformPlacement(placement);
    }
    InvalidateSubtree();
    return true;
}

Quaternionf Transform::NormalizedRotationFor(const Quaternionf& worldRotation)
{
    Quaternionf out;
    QuaternionNormalizeSafe(out, ToLocalRotation(worldRotation));
    return out;
}

int Transform::GetSiblingIndex()
{
    Transform* father = GetParent();
    if (father == nullptr)
        return 0;
    const int index = father->FindChildIndex(this);
    return index < 0 ? 0 : index;
}

// Moves this transform to index of its father's list with itself removed (-1: the back).
void Transform::MoveToSiblingPosition(int index)
{
    Transform* father = GetParent();
    father->EraseChild(this);
    if (index < 0 || static_cast<std::size_t>(index) >= father->m_Children.size())
        father->m_Children.push_back(TransformLink(this));
    else
        father->m_Children.insert(father->m_Children.begin() + index, TransformLink(this));
    SendTransformChanged(kParentChanged);
}

void Transform::SetAsFirstSibling()
{
    Transform* father = GetParent();
    if (father == nullptr || father->m_Children.size() < 2 || father->m_Children.front().Get() == this)
        return;
    MoveToSiblingPosition(0);
}

void Transform::SetAsLastSibling()
{
    Transform* father = GetParent();
    if (father == nullptr || father->m_Children.size() < 2 || father->m_Children.back().Get() == this)
        return;
    MoveToSiblingPosition(-1);
}

void Transform::SetSiblingIndex(int index)
{
    Transform* father = GetParent();
    if (father == nullptr || father->m_Children.size() < 2)
        return;
    const int lastIndex = static_cast<int>(father->m_Children.size()) - 1;
    if (index <= 0)
        SetAsFirstSibling();
    else if (index >= lastIndex)
        SetAsLastSibling();
    else
        MoveToSiblingPosition(index);
}

void Transform::RemoveFromParent()
{
    Transform* father = GetParent();
    if (father == nullptr)
        return;
    father->EraseChild(this);
    // Both links go: a transform that outlives its old father (one another destruction owns, or
    // one being activated) must not keep pointing at it.
    m_Father.SetObject(nullptr);
    InvalidateSubtree();
}

// --- Paths ---

Transform* Transform::FindByPath(const char* path)
{
    return FindByPath(std::string_view(path != nullptr ? path : ""));
}

Transform* Transform::FindByPath(std::string_view path)
{
    struct NestingScope
    {
        NestingScope() { ++gPathSearchNesting; }
        ~NestingScope() { --gPathSearchNesting; }
    } scope;
    if (gPathSearchNesting > kMaxPathSearchNesting)
        return nullptr;
    if (path.empty())
        return this;
    if (path.front() == '/')
        return FindInScene(path);

    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    const std::string_view rest = last ? std::string_view() : path.substr(slash + 1);
    if (component == "..")
    {
        Transform* parent = GetParent();
        if (last || parent == nullptr)
            return parent;
        return parent->FindByPath(rest);
    }
    for (std::size_t i = 0; i < m_Children.size(); ++i)
    {
        Transform* child = m_Children[i].Get();
        if (child == nullptr || !NameEquals(child->GetGameObject(), component))
            continue;
        if (last)
            return child;
        if (Transform* found = child->FindByPath(rest))
            return found;
    }
    return nullptr;
}

Transform* Transform::FindInScene(const char* path)
{
    return FindInScene(std::string_view(path != nullptr ? path : ""));
}

// Active game objects of the tagged list, then of the untagged list, each from its oldest link.
Transform* Transform::FindInScene(std::string_view path)
{
    const bool rootsOnly = !path.empty() && path.front() == '/';
    if (rootsOnly)
        path.remove_prefix(1);
    Morvo::GameObjectManager* manager = Morvo::GetGameObjectManager();
    if (path.empty() || manager == nullptr)
        return nullptr;
    const std::size_t slash = path.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string_view component = path.substr(0, slash);
    const std::string_view rest = last ? std::string_view() : path.substr(slash + 1);

    Morvo::GameObjectListNode* heads[2] = {&manager->taggedHead, &manager->untaggedHead};
    for (Morvo::GameObjectListNode* head : heads)
    {
        for (Morvo::GameObjectListNode* node = head->previous; node != nullptr && node != head; node = node->previous)
        {
            GameObject* gameObject = node->owner;
            if (!NameEquals(gameObject, component))
                continue;
            Transform* transform = static_cast<Transform*>(gameObject->FindComponentByClassID(ClassID::Transform));
            if (transform == nullptr || (rootsOnly && transform->GetParent() != nullptr))
                continue;
            // Counts only when the answer's game object is active.
            Transform* found = last ? transform : transform->FindByPath(rest);
            GameObject* foundObject = found != nullptr ? found->GetGameObject() : nullptr;
            if (foundObject != nullptr && foundObject->IsActive())
                return found;
        }
    }
    return nullptr;
}

Transform* Transform::FindDescendantByName(const char* name)
{
    const std::string_view wanted(name != nullptr ? name : "");
    Transform* found = nullptr;
    WalkSubtree([&](Transform& t, bool) {
        if (!NameEquals(t.GetGameObject(), wanted))
            return true;
        found = &t;
        return false;
    });
    return found;
}

EngineString Transform::GetPathFrom(Transform* stop)
{
    AncestorChain chain(this);
    int top = 0;
    while (top < chain.Size() && chain[top] != stop)
        ++top;
    EngineString path;
    for (int i = top - 1; i >= 0; --i)
    {
        GameObject* gameObject = chain[i]->GetGameObject();
        AppendPathComponent(path, gameObject != nullptr ? gameObject->GetName() : "");
    }
    return path;
}

void Transform::AppendPathComponent(EngineString& path, const char* name)
{
    if (!path.empty())
        path += "/";
    path += name;
}

// --- Repair after loading ---

// A loop of parents (only bad data makes one) is cut where this transform's way up enters it:
// that transform leaves its parent and becomes a root.
void Transform::RepairParentLoop()
{
    // A stored father that is missing or no transform leaves this one a root, so that nothing
    // later takes the pending link for a parent.
    if (!m_Father.IsNull() && GetParent() == nullptr)
    {
        m_Father.SetObject(nullptr);
        LogHierarchyError("CheckConsistency: Transform parent can't be loaded or is no Transform; made a root", this);
    }
    Transform* inLoop = FindTransformInParentLoop(this);
    if (inLoop == nullptr)
        return;
    int loopLength = 1;
    for (Transform* t = inLoop->GetParent(); t != inLoop; t = t->GetParent())
        ++loopLength;
    // Two walkers loopLength apart meet where the way up from this transform enters the loop.
    Transform* ahead = this;
    for (int i = 0; i < loopLength; ++i)
        ahead = ahead->GetParent();
    Transform* entry = this;
    while (entry != ahead)
    {
        entry = entry->GetParent();
        ahead = ahead->GetParent();
    }
    Transform* father = entry->GetParent();
    while (father->EraseChild(entry))
    {
    }
    entry->m_Father.SetObject(nullptr);
    LogHierarchyError("CheckConsistency: Transform is its own ancestor; removed the parent link that closes the loop",
                      entry);
    entry->InvalidateSubtree();
}

// Only a list that names some child twice pays for the quadratic removal.
bool Transform::ChildListHasDuplicates()
{
    const std::uint64_t stamp = ++gSubtreeWalkCounter;
    bool duplicates = false;
    for (std::size_t i = 0; i < m_Children.size(); ++i)
    {
        Transform* child = m_Children[i].Get();
        if (child == nullptr)
            continue;
        duplicates = duplicates || child->m_WalkStamp == stamp;
        child->m_WalkStamp = stamp;
    }
    return duplicates;
}

void Transform::RepairChildList()
{
    const bool mayHaveDuplicates = ChildListHasDuplicates();
    for (std::size_t i = 0; i < m_Children.size();)
    {
        Transform* child = m_Children[i].Get();
        if (child == nullptr)
        {
            m_Children.erase(m_Children.begin() + i);
            LogHierarchyError("CheckConsistency: Transform child can't be loaded", this);
            continue;
        }
        if (child->GetParent() != this)
        {
            m_Children.erase(m_Children.begin() + i);
            LogHierarchyError("CheckConsistency: Transform child has another parent", child);
            continue;
        }
        bool removedDuplicate = false;
        for (std::size_t j = i + 1; mayHaveDuplicates && j < m_Children.size();)
        {
            if (m_Children[j].Get() == child)
            {
                m_Children.erase(m_Children.begin() + j);
                removedDuplicate = true;
            }
            else
            {
                ++j;
            }
        }
        if (removedDuplicate)
            LogHierarchyError("CheckConsistency: Transform child is linked multiple times to parent; removed "
                              "extraneous links from parent",
                              child);
        ++i;
    }
}
