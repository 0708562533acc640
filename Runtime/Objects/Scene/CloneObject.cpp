#include "Runtime/Objects/Scene/CloneObject.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/CacheReader.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryWrite.h"

#include <algorithm>

namespace
{
constexpr std::size_t kCloneBlockSize = 256;

bool SourceLess(const CloneRemap::Pair& pair, std::int32_t id)
{
    return pair.first < id;
}

// The memory stream of cloning: a growing list of 256-byte blocks, reused from object to object.
class CloneMemoryStream : public CacheWriterBase
{
public:
    CloneMemoryStream() : m_Blocks(kMemFile) {}
    ~CloneMemoryStream() override
    {
        for (std::uint8_t* block : m_Blocks)
            MORVO_FREE(kMemTempAlloc, block);
    }

    bool CompleteWriting(std::size_t totalSize) override
    {
        const std::size_t keep = totalSize / kCloneBlockSize + 1;
        while (m_Blocks.size() > keep)
        {
            MORVO_FREE(kMemTempAlloc, m_Blocks.back());
            m_Blocks.pop_back();
        }
        m_Size = totalSize;
        return true;
    }
    void LockBlock(std::size_t block, std::uint8_t** begin, std::uint8_t** end) override
    {
        while (m_Blocks.size() < block + 1)
            m_Blocks.push_back(static_cast<std::uint8_t*>(MORVO_MALLOC(kMemTempAlloc, kCloneBlockSize)));
        *begin = m_Blocks[block];
        *end = *begin + kCloneBlockSize;
    }
    void UnlockBlock(std::size_t) override {}
    std::size_t BlockSize() const override { return kCloneBlockSize; }
    EngineString SourceName() const override { return EngineString("none"); }
    std::size_t SourceLength() const override { return m_Size; }
    std::uint8_t* GetAddressOfMemory() override
    {
        ErrorString("GetAddressOfMemory called on CacheWriterBase which does not support it");
        return nullptr;
    }

    const dynamic_array<std::uint8_t*>& Blocks() const { return m_Blocks; }

private:
    dynamic_array<std::uint8_t*> m_Blocks;
    std::size_t m_Size = 0;
};

class CloneRemapFunctor : public GenerateIDFunctor
{
public:
    explicit CloneRemapFunctor(const CloneRemap& remap) : m_Remap(remap) {}
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t) override
    {
        return m_Remap.Lookup(instanceID);
    }

private:
    const CloneRemap& m_Remap;
};

// Copies one game object with its components. Answers the copy's Transform, or null when the
// source has none (its descendants are then not copied). A script component's constructor runs as
// its clone is made and may destroy anything: scriptsRan tells the caller to check what it holds,
// and a source gone meanwhile ends the copy here.
Transform* CloneOneGameObject(GameObject& source, Transform* sourceTransform, CloneRemap& remap, bool& scriptsRan)
{
    GameObject* copy = static_cast<GameObject*>(ProduceObject(ClassID::GameObject, 0, kMemBaseObject, kCreateObjectDefault));
    if (copy == nullptr)
        return nullptr;
    const std::int32_t sourceID = source.GetInstanceID();
    remap.Insert(sourceID, copy->GetInstanceID());
    for (int i = 0; i < source.GetComponentCount(); ++i)
    {
        Component* component = source.GetComponentAtIndex(i);
        if (component == nullptr)
            continue;
        const std::int32_t componentID = component->GetInstanceID();
        const bool script = component->IsDerivedFromClass(ClassID::MonoBehaviour);
        Object* clone = ProduceClone(*component);
        if (clone != nullptr)
        {
            copy->AttachComponent(static_cast<Component*>(clone));
            remap.Insert(componentID, clone->GetInstanceID());
        }
        scriptsRan = scriptsRan || script;
        if (script && !IsAlive(sourceID, &source))
            return nullptr;
    }
    if (sourceTransform == nullptr)
        return nullptr;
    return static_cast<Transform*>(copy->GetTransformComponent());
}

// Copies the game object with its components and, through the Transform, its descendants; the
// hierarchy links of the copies are set directly. Answers the copy's Transform or null. An
// explicit stack, never recursion: hierarchies may be far deeper than the call stack allows.
// whole turns false, and the walk stops, when a script's constructor destroyed one of the source
// game objects the walk holds or is about to copy.
Transform* CloneGameObject(GameObject& source, Transform* sourceTransform, CloneRemap& remap, bool& whole)
{
    struct Frame
    {
        Transform* source;
        Transform* copy;
        int nextChild;
        std::size_t copiedBegin; // this copy's children: copied[copiedBegin, end)
        GameObject* sourceObject;
        std::int32_t sourceObjectID;
    };
    whole = true;
    bool scriptsRan = false;
    const std::int32_t sourceID = source.GetInstanceID();
    Transform* top = CloneOneGameObject(source, sourceTransform, remap, scriptsRan);
    if (scriptsRan && !IsAlive(sourceID, &source))
        whole = false;
    if (top == nullptr || !whole)
        return nullptr;
    dynamic_array<Frame> stack(kMemTempAlloc);
    dynamic_array<Transform*> copied(kMemTempAlloc);
    stack.push_back(Frame{sourceTransform, top, 0, 0, &source, sourceID});
    while (!stack.empty())
    {
        Frame& frame = stack.back();
        if (frame.nextChild < frame.source->GetChildCount())
        {
            Transform* child = frame.source->GetChild(frame.nextChild++);
            GameObject* childObject = child != nullptr ? child->GetGameObject() : nullptr;
            const std::int32_t childObjectID = childObject != nullptr ? childObject->GetInstanceID() : 0;
            scriptsRan = false;
            Transform* childCopy =
                childObject != nullptr ? CloneOneGameObject(*childObject, child, remap, scriptsRan) : nullptr;
            if (scriptsRan)
            {
                whole = IsAlive(childObjectID, childObject);
                for (const Frame& held : stack)
                    whole = whole && IsAlive(held.sourceObjectID, held.sourceObject);
                if (!whole)
                    return nullptr;
            }
            if (childCopy != nullptr)
                stack.push_back(Frame{child, childCopy, 0, copied.size(), childObject, childObjectID});
            continue;
        }
        const Frame finished = frame;
        stack.pop_back();
        dynamic_array<Transform*> children(kMemTempAlloc);
        children.assign(copied.begin() + finished.copiedBegin, copied.end());
        copied.resize_uninitialized(finished.copiedBegin);
        finished.copy->SetClonedChildren(children);
        if (!stack.empty())
            copied.push_back(finished.copy);
    }
    return top;
}

// A script's serialization callbacks run in each of the three transfers and may destroy the source,
// the copy or anything else: each transfer finds the object it works on again by ID, and the copy
// goes no further once it is gone.
void CopyInto(std::int32_t sourceID, std::int32_t copyID, CloneMemoryStream& stream, const CloneRemap& remap)
{
    Object* source = InstanceIDToObject(sourceID);
    if (source == nullptr || InstanceIDToObject(copyID) == nullptr)
        return;
    StreamedBinaryWrite<false> write(TransferOptions::InMemoryCopy);
    write.GetCachedWriter().Attach(&stream);
    source->VirtualRedirectTransfer(write);
    write.GetCachedWriter().Complete();
    const std::size_t size = stream.SourceLength();

    Object* copy = InstanceIDToObject(copyID);
    if (copy == nullptr)
        return;
    MemoryCacheReader reader(stream.Blocks(), size, kCloneBlockSize);
    StreamedBinaryRead<false> read(TransferOptions::InMemoryCopy);
    read.GetCachedReader().Attach(&reader, 0, size);
    copy->VirtualRedirectTransfer(read);
    read.GetCachedReader().End();

    copy = InstanceIDToObject(copyID);
    if (copy == nullptr)
        return;
    CloneRemapFunctor functor(remap);
    RemapPPtrTransfer remapTransfer(TransferOptions::InMemoryCopy, true);
    remapTransfer.SetGenerateIDFunctor(&functor);
    copy->VirtualRedirectTransfer(remapTransfer);
}

void AppendCloneSuffix(Object& copy, Object& source)
{
    EngineString name(source.GetName());
    name += "(Clone)";
    copy.SetName(name.CStr());
}
} // namespace

void Transform::SetClonedChildren(const dynamic_array<Transform*>& children)
{
    m_Children.resize(children.size());
    for (std::size_t i = 0; i < children.size(); ++i)
    {
        m_Children[i] = TransformLink(children[i]);
        children[i]->m_Father = TransformLink(this);
    }
}

CloneRemap::CloneRemap() : m_Pairs(kMemTempAlloc)
{
    m_Pairs.reserve(64);
}

void CloneRemap::Insert(std::int32_t sourceID, std::int32_t cloneID)
{
    m_Pairs.push_back(Pair(sourceID, cloneID));
}

void CloneRemap::Settle() const
{
    if (m_SortedCount == m_Pairs.size())
        return;
    // Stable, so the first entry of an ID stays in front of later ones and survives.
    std::stable_sort(m_Pairs.begin(), m_Pairs.end(), [](const Pair& a, const Pair& b) { return a.first < b.first; });
    auto end = std::unique(m_Pairs.begin(), m_Pairs.end(), [](const Pair& a, const Pair& b) { return a.first == b.first; });
    m_Pairs.erase(end, m_Pairs.end());
    m_SortedCount = m_Pairs.size();
}

std::int32_t CloneRemap::Lookup(std::int32_t sourceID) const
{
    Settle();
    auto place = std::lower_bound(m_Pairs.begin(), m_Pairs.end(), sourceID, SourceLess);
    return place != m_Pairs.end() && place->first == sourceID ? place->second : sourceID;
}

bool CloneRemap::Contains(std::int32_t sourceID) const
{
    Settle();
    auto place = std::lower_bound(m_Pairs.begin(), m_Pairs.end(), sourceID, SourceLess);
    return place != m_Pairs.end() && place->first == sourceID;
}

GameObject* GetGameObjectOf(Object& object)
{
    if (object.IsDerivedFromClass(ClassID::GameObject))
        return static_cast<GameObject*>(&object);
    if (object.IsDerivedFromClass(ClassID::Component))
        return static_cast<Component&>(object).GetGameObject();
    return nullptr;
}

Object* ProduceClone(Object& source)
{
    Object* clone = ProduceObject(source.GetClassID(), 0, kMemBaseObject, kCreateObjectDefault);
    if (clone != nullptr && source.IsDerivedFromClass(ClassID::MonoBehaviour))
    {
        const ScriptLifecycleHooks* hooks = GetScriptLifecycleHooks();
        const std::int32_t cloneID = clone->GetInstanceID();
        if (hooks != nullptr && hooks->copyScriptBinding != nullptr)
            hooks->copyScriptBinding(clone, &source);
        // The script's constructor ran: it may have destroyed the clone.
        if (FindObjectByInstanceID(cloneID) != clone)
            return nullptr;
    }
    return clone;
}

namespace
{
// Destroys the copies made so far (none is awake yet): game objects first, their components with
// them, then what is left.
void DestroyCopies(const CloneRemap& remap)
{
    for (bool gameObjects : {true, false})
    {
        for (const CloneRemap::Pair& pair : remap.Pairs())
        {
            Object* copy = FindObjectByInstanceID(pair.second);
            if (copy != nullptr && copy->IsDerivedFromClass(ClassID::GameObject) == gameObjects)
                DestroyObjectImmediate(copy);
        }
    }
}
} // namespace

Object* CloneObjects(Object& source, CloneRemap& remap)
{
    // Script constructors run while the copies are made; what they destroy is found by ID.
    const std::int32_t sourceID = source.GetInstanceID();
    bool whole = true;
    if (GameObject* gameObject = GetGameObjectOf(source))
    {
        CloneGameObject(*gameObject, static_cast<Transform*>(gameObject->GetTransformComponent()), remap, whole);
    }
    else if (Object* copy = ProduceClone(source))
    {
        remap.Insert(sourceID, copy->GetInstanceID());
    }
    if (!whole || !IsAlive(sourceID, &source))
    {
        DestroyCopies(remap);
        return nullptr;
    }

    CloneMemoryStream stream;
    for (const CloneRemap::Pair& pair : remap.Pairs())
        CopyInto(pair.first, pair.second, stream, remap);
    // A source that a serialization callback destroyed ends the copy, as one a constructor destroyed.
    if (!IsAlive(sourceID, &source))
    {
        DestroyCopies(remap);
        return nullptr;
    }
    if (!remap.Contains(sourceID))
        return nullptr;
    return InstanceIDToObject(remap.Lookup(sourceID));
}

void AwakeClones(CloneRemap& remap)
{
    AwakeQueue queue(kMemTempAlloc);
    queue.Reserve(remap.Pairs().size());
    for (const CloneRemap::Pair& pair : remap.Pairs())
    {
        Object* copy = InstanceIDToObject(pair.second);
        if (copy == nullptr)
            continue;
        copy->SetHideFlags(0);
        queue.Add(*copy);
    }
    queue.AwakeAll(kAwakeCreatedAtRuntime);
}

namespace
{
// The copy once its clones are awake: their Awake may have destroyed it (or its root).
Object* AwakeClonesAndFind(CloneRemap& remap, Object* copy)
{
    const std::int32_t copyID = InstanceIDOf(copy);
    AwakeClones(remap);
    return copyID != 0 ? FindObjectByInstanceID(copyID) : nullptr;
}
} // namespace

Object* CloneObject(Object& source)
{
    CloneRemap remap;
    Object* copy = CloneObjects(source, remap);
    if (copy != nullptr)
        AppendCloneSuffix(*copy, source);
    return AwakeClonesAndFind(remap, copy);
}

Object* InstantiateObject(Object& source, const Vector3f& position, const Quaternionf& rotation, CloneRemap& remap)
{
    Object* copy = CloneObjects(source, remap);
    if (copy == nullptr)
        return nullptr;
    Transform* transform = nullptr;
    if (copy->IsDerivedFromClass(ClassID::Component))
    {
        GameObject* gameObject = static_cast<Component*>(copy)->GetGameObject();
        transform = gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
    }
    else if (copy->IsDerivedFromClass(ClassID::GameObject))
    {
        transform = static_cast<Transform*>(static_cast<GameObject*>(copy)->GetTransformComponent());
    }
    AppendCloneSuffix(*copy, source);
    if (transform != nullptr)
    {
        transform->SetPosition(position);
        transform->SetRotation(rotation);
    }
    return copy;
}

Object* InstantiateObjectAndAwake(Object& source, const Vector3f& position, const Quaternionf& rotation)
{
    CloneRemap remap;
    Object* copy = InstantiateObject(source, position, rotation, remap);
    return AwakeClonesAndFind(remap, copy);
}
