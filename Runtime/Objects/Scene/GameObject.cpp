/*
 * Implements the game object as a list of component entries, each pairing a class ID with a
 * reference that may not be loaded yet. Searches and message sends filter on the stored class ID
 * first and call ResolveEntry only for entries that fit, so a component is loaded when it is first
 * needed. Adding or removing a component changes the list and the component's back link together,
 * then recomputes the message interest shared by the components. Messages go through the global
 * MessageHandler, and their receivers may change the list or destroy the game object while a send
 * is running.
 */
#include "Runtime/Objects/Scene/GameObject.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace Morvo
{
namespace
{
// Resolves an entry (loading the component when needed) and keeps the pointer. An ID that names an
// object which is not a component answers null and stays pending. The entry's stored class is what
// every caller dispatches and casts on, so an object of another class (a damaged file) is a load
// error: the entry is cleared, never resolved (CheckConsistency then drops it, and the component
// itself asks to be listed again under its real class).
Component* ResolveEntry(GameObject& owner, ComponentPair& entry)
{
    if (entry.component.IsResolved())
        return entry.component.Get();
    const std::int32_t instanceID = entry.component.GetInstanceID();
    Object* object = InstanceIDToObject(instanceID);
    // Nothing is written to the entry here, so a later call tries the load again.
    if (object == nullptr || !object->IsDerivedFromClass(ClassID::Component))
        return nullptr;
    if (object->GetClassID() != entry.classID)
    {
        const std::string message = std::string("Component entry of class ") + ClassIDToName(entry.classID).CStr() +
                                    " names an object of class " + ClassIDToName(object->GetClassID()).CStr() +
                                    "; the entry is not loaded";
        ErrorStringObject(message.c_str(), instanceID);
        entry.component.SetObject(nullptr);
        // This game object's destruction will not reach the refused component.
        Component* refused = static_cast<Component*>(object);
        // Only a component that itself names this game object as its owner is changed; one that
        // belongs to another game object keeps its link as it is.
        if (refused->GetGameObjectInstanceID() == owner.GetInstanceID())
            refused->KeepGameObjectLinkByInstanceID();
        return nullptr;
    }
    Component* component = static_cast<Component*>(object);
    entry.component.SetObject(component);
    return component;
}
} // namespace

GameObject::GameObject(MemoryLabel label, ObjectCreationMode mode)
    : EditorExtension(label, mode), m_Component(kMemBaseObject)
{
    m_Name.SetEmpty();
    // The list node carries a pointer back to its game object, so code that walks the active list
    // can get from node to owner.
    m_ActiveNode.owner = this;
}

GameObject::~GameObject()
{
    // The node is a member of this object, so it must leave the active list before its memory
    // goes.
    UnlinkActiveList();
    m_Name.Release();
}

Object* ProduceGameObject(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(GameObject, label)(label, mode);
}

void GameObject::Reset()
{
    m_Layer = 0;
    m_Tag = 0;
}

void GameObject::SetName(const char* name)
{
    if (name == nullptr)
        name = "";
    // An unchanged name returns early and saves releasing and allocating the same text.
    if (std::strcmp(name, m_Name.GetText()) == 0)
        return;
    m_Name.Assign(name, GetMemoryLabel());
}

void GameObject::SetHideFlags(int flags)
{
    Object::SetHideFlags(flags);
    for (ComponentPair& entry : m_Component)
    {
        // Resolving loads components that are still pending, so this call can trigger loading;
        // entries that cannot be resolved are passed over.
        if (Component* component = ResolveEntry(*this, entry))
            component->SetHideFlags(flags);
    }
}

void GameObject::AwakeAfterLoad(int awakeMode)
{
    (void)awakeMode;
    UpdateMessageInterest();
    RelinkActiveList();
}

bool GameObject::ListsComponent(const Component& component) const
{
    const std::int32_t instanceID = component.GetInstanceID();
    for (const ComponentPair& entry : m_Component)
    {
        // The first entry with the same ID decides. If its stored class differs from the
        // component's real class the answer is false, in line with ResolveEntry, which refuses
        // such an entry.
        if (entry.component.GetInstanceID() == instanceID)
            return entry.classID == component.GetClassID();
    }
    return false;
}

Component* GameObject::GetComponentAtIndex(int index)
{
    // The index is not checked: it must be from 0 to GetComponentCount() - 1. The result can still
    // be null when the entry does not resolve.
    return ResolveEntry(*this, m_Component[index]);
}

int GameObject::GetComponentIndex(const Component* component)
{
    for (int i = 0; i < GetComponentCount(); ++i)
    {
        if (ResolveEntry(*this, m_Component[i]) == component)
            return i;
    }
    return -1;
}

void GameObject::AttachComponent(Component* component)
{
    ComponentPair entry;
    // The entry stores the component's actual class, which ResolveEntry later compares against.
    // The list entry and the back link are set together so that both directions agree.
    entry.classID = component->GetClassID();
    entry.component.SetObject(component);
    m_Component.push_back(entry);
    component->SetGameObjectInternal(this);
}

void GameObject::AddComponentInternal(Component* component)
{
    // The order matters: the component is listed and linked to its owner before it awakes, so its
    // awake code can already reach the game object. The message follows the awake, and the
    // interest is recomputed last, when the new component is in place.
    AttachComponent(component);
    component->SetHideFlags(GetHideFlags());
    component->AwakeAfterLoad(IsActive() ? kAwakeActivated : kAwakeAddedToInactiveGameObject);
    MessageData data = MessageData::FromPointer(component, ClassID::Component);
    SendMessageToComponents(kOnDidAddComponent, data);
    UpdateMessageInterest();
}

void GameObject::RemoveComponentAtIndex(int index)
{
    // The component is resolved before the erase, because the entry is the only thing here that
    // leads to it. An entry that does not resolve is still removed. The component itself is
    // unlinked, not destroyed.
    Component* component = ResolveEntry(*this, m_Component[index]);
    m_Component.erase(m_Component.begin() + index);
    if (component != nullptr)
        component->SetGameObjectInternal(nullptr);
    UpdateMessageInterest();
}

Component* GameObject::FindComponentByClassID(int classID)
{
    for (ComponentPair& entry : m_Component)
    {
        // Only the exact class matches; FindComponentDerivedFrom also accepts subclasses. An entry
        // that fails to load does not end the search, so a later one of the same class can still
        // be found.
        if (entry.classID == classID)
        {
            if (Component* component = ResolveEntry(*this, entry))
                return component;
        }
    }
    return nullptr;
}

Component* GameObject::FindComponentDerivedFrom(int classID)
{
    for (ComponentPair& entry : m_Component)
    {
        if (ClassDerivesFrom(entry.classID, classID))
        {
            if (Component* component = ResolveEntry(*this, entry))
                return component;
        }
    }
    return nullptr;
}

Component* GameObject::FindComponentOfScriptClass(int classID, Object* scriptAsset)
{
    // Engine classes are told apart by class ID alone. Script components share the MonoBehaviour
    // ID, so they need the managed class behind the script asset to be distinguished.
    if (classID != ClassID::MonoBehaviour)
        return FindComponentDerivedFrom(classID);
    const ScriptComponentHooks* hooks = GetScriptComponentHooks();
    if (scriptAsset == nullptr || hooks == nullptr || hooks->scriptClass == nullptr)
        return nullptr;
    void* scriptClass = hooks->scriptClass(scriptAsset);
    if (scriptClass == nullptr)
        return nullptr;
    for (ComponentPair& entry : m_Component)
    {
        if (!ClassDerivesFrom(entry.classID, ClassID::MonoBehaviour))
            continue;
        Component* component = ResolveEntry(*this, entry);
        if (component == nullptr)
            continue;
        void* instanceClass = hooks->instanceClass(component);
        // A component without a script instance has no managed class and cannot match. The first
        // match in list order is returned, which may be an instance of a subclass.
        if (instanceClass != nullptr && hooks->isSubclassOf(instanceClass, scriptClass))
            return component;
    }
    return nullptr;
}

int GameObject::CountComponentsDerivedFrom(int classID)
{
    int count = 0;
    for (const ComponentPair& entry : m_Component)
    {
        // Only the stored class IDs are read, so counting loads nothing and includes entries that
        // are still pending.
        if (ClassDerivesFrom(entry.classID, classID))
            ++count;
    }
    return count;
}

Component* GameObject::FindConflictingComponent(int classID)
{
    const ClassIDSet& conflicts = GetConflictingComponents(classID);
    if (conflicts.empty())
        return nullptr;
    for (ComponentPair& entry : m_Component)
    {
        // Components form the outer loop, so with several conflicts the one earliest in the
        // component list is reported, not the one with the lowest class ID.
        for (int conflict : conflicts)
        {
            if (ClassDerivesFrom(entry.classID, conflict))
                return ResolveEntry(*this, entry);
        }
    }
    return nullptr;
}

void GameObject::SetLayer(std::uint32_t layer)
{
    // The layer serves as a bit position in 32-bit masks, so 31 is the highest value; a refused
    // layer leaves the old one in place and sends no message.
    if (layer >= 32)
    {
        ErrorString("A game object can only be in one layer. The layer needs to be in the range [0...31]");
        return;
    }
    m_Layer = layer;
    MessageData data;
    SendMessageToComponents(kOnLayersChanged, data);
}

void GameObject::SetTag(std::uint16_t tag)
{
    m_Tag = tag;
    RelinkActiveList();
    MessageData data;
    // A tag change is announced with the same message as a layer change, so receivers of
    // kOnLayersChanged cannot tell from the message which of the two changed.
    SendMessageToComponents(kOnLayersChanged, data);
}

void GameObject::SendMessageToComponents(const MessageIdentifier& message, MessageData& data)
{
    if (!HasMessageHandler())
        return;
    const MessageHandler& handler = GetMessageHandler();
    const int messageID = message.GetMessageID();
    // The count is read afresh: components added by a receiver get the message in this send. A
    // receiver may destroy this game object: the walk ends then. A receiver may also remove itself
    // or a component before it, which moves the rest down: the walk then goes over the list again
    // from the start and skips the receivers already called, so none after it is missed.
    const std::int32_t instanceID = GetInstanceID();
    // The first 16 receivers are remembered on the stack, so a usual send needs no heap
    // allocation; the 17th and later ones go into the vector.
    constexpr int kCalledInPlace = 16;
    std::int32_t calledInPlace[kCalledInPlace];
    std::vector<std::int32_t> calledBeyond;
    int calledCount = 0;
    bool listChanged = false;
    auto wasCalled = [&](std::int32_t id) {
        // calledCount goes on counting past 16, so the loop needs the second bound to stay inside
        // the array.
        for (int k = 0; k < calledCount && k < kCalledInPlace; ++k)
            if (calledInPlace[k] == id)
                return true;
        return std::find(calledBeyond.begin(), calledBeyond.end(), id) != calledBeyond.end();
    };
    for (int i = 0; i < GetComponentCount(); ++i)
    {
        const int classID = m_Component[i].classID;
        if (!handler.HasMessageCallback(classID, messageID))
            continue;
        const std::int32_t receiverID = m_Component[i].component.GetInstanceID();
        // Until the list has shifted, the walk cannot meet a receiver twice, so the search is
        // skipped.
        if (listChanged && wasCalled(receiverID))
            continue;
        if (Component* component = ResolveEntry(*this, m_Component[i]))
        {
            // The receiver is recorded before it is called, so a restart caused by its own handler
            // already knows about it.
            if (calledCount < kCalledInPlace)
                calledInPlace[calledCount] = receiverID;
            else
                calledBeyond.push_back(receiverID);
            ++calledCount;
            handler.GetForwarder(classID).HandleMessage(component, messageID, data);
            // The check uses the local copy of the ID and compares pointers, because after the
            // handler returns the members of this object may no longer exist.
            if (FindObjectByInstanceID(instanceID) != this)
                return;
            // If the receiver is no longer at its index, the list has moved. With A, B and C, when
            // B removes itself at index 1, C slides into that place; the walk restarts, skips A as
            // already called and then reaches C.
            if (i >= GetComponentCount() || m_Component[i].component.GetInstanceID() != receiverID)
            {
                listChanged = true;
                // The loop's increment turns -1 into 0.
                i = -1;
            }
        }
    }
}

bool GameObject::WillHandleMessage(const MessageIdentifier& message)
{
    if (!HasMessageHandler())
        return false;
    const MessageHandler& handler = GetMessageHandler();
    for (int i = 0; i < GetComponentCount(); ++i)
    {
        const int classID = m_Component[i].classID;
        // The class test is cheap and comes first, so components whose class has no callback for
        // the message are not loaded just to be asked.
        if (!handler.HasMessageCallback(classID, message.GetMessageID()))
            continue;
        Component* component = ResolveEntry(*this, m_Component[i]);
        if (component != nullptr && handler.GetForwarder(classID).CanHandle(component, message))
            return true;
    }
    return false;
}

void GameObject::UpdateMessageInterest()
{
    const std::uint32_t oldMask = m_MessageInterest;
    m_MessageInterest = 0;
    // During destruction the mask stays 0 and the components are neither asked nor told.
    if (m_IsDestroying)
        return;
    for (int i = 0; i < GetComponentCount(); ++i)
    {
        // The mask is the union of what the components report: 1 from one and 4 from another give
        // 5.
        if (Component* component = ResolveEntry(*this, m_Component[i]))
            m_MessageInterest |= component->ReportMessageInterest();
    }
    // The second pass runs only when the union differs from the old mask, and it can only start
    // once the first pass has finished, since each component receives the complete mask.
    if (m_MessageInterest == oldMask)
        return;
    for (int i = 0; i < GetComponentCount(); ++i)
    {
        if (Component* component = ResolveEntry(*this, m_Component[i]))
            component->ReceiveMessageInterest(m_MessageInterest);
    }
}

const char* GameObject::GetPPtrTypeString()
{
    // The string is static so that the returned pointer stays valid after the call; it is built
    // once, on first use.
    static const std::string name = std::string("PPtr<") + "GameObject" + ">";
    return name.c_str();
}

template <typename TransferFunction>
void GameObject::Transfer(TransferFunction& transfer)
{
    // The fields below must keep their order, since the plain binary streams read and write them
    // in sequence. The version number belongs to the check for version 3 and below at the end.
    transfer.DeclareVersion(4);
    // Copies in memory build their own component lists.
    if (!transfer.IsInMemoryCopy())
        transfer.Transfer(m_Component, "m_Component", 0x10041);
    transfer.Transfer(m_Layer, "m_Layer");
    // A stored layer outside 0..31 would make every layer mask shift undefined.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        if (m_Layer >= 32)
        {
            ErrorStringObject("A game object can only be in one layer. The layer needs to be in the range [0...31]",
                              GetInstanceID());
            m_Layer = 0;
        }
    }
    // The name travels through a temporary string that starts with the current name, so one line
    // serves both writing and reading; only a read puts the result back through SetName.
    EngineString name(GetName());
    transfer.Transfer(name, "m_Name");
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        SetName(name.c_str());
    transfer.Transfer(m_Tag, "m_Tag");
    // The member is held as a number but stored as a bool, so it is converted on the way out and
    // set to exactly 1 or 0 on the way in.
    bool isActive = m_IsActive != 0;
    transfer.Transfer(isActive, "m_IsActive");
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        m_IsActive = isActive ? 1 : 0;
    // Older layouts had no own flag for assets: a stored prefab counts as active.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // This runs after m_IsActive was read and overrides it: a persistent object stored with
        // version 3 becomes active whatever its flag said, while one stored with version 4 keeps
        // its own flag.
        if (transfer.StoredVersionIsAtMost(3) && IsPersistent())
            m_IsActive = 1;
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(GameObject)

template void GameObject::Transfer(SafeBinaryRead&);
// Transfer is a template defined in this source file, so each transfer type has to be instantiated
// here for callers in other source files to link.
template void GameObject::Transfer(StreamedBinaryRead<true>&);
template void GameObject::Transfer(ProxyTransfer&);
template void GameObject::Transfer(RemapPPtrTransfer&);
template void GameObject::Transfer(StreamedBinaryRead<false>&);
template void GameObject::Transfer(StreamedBinaryWrite<false>&);
} // namespace Morvo
