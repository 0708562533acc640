#include "Runtime/Objects/Scene/Component.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <string>

namespace Morvo
{
Component::Component(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode)
{
}

Component::~Component() = default;

Object* ProduceComponent(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Component, label)(label, mode);
}

GameObject* Component::GetGameObject() const
{
    if (m_GameObject.IsResolved())
        return m_GameObject.Get();
    // A loaded reference may name anything; only a game object is taken. Once a game object was
    // seen not to list this component it is not loaded again: gone means destroyed.
    const std::int32_t instanceID = m_GameObject.GetInstanceID();
    Object* object = m_GameObjectUnlisted ? FindObjectByInstanceID(instanceID) : InstanceIDToObject(instanceID);
    if (object == nullptr || !object->IsDerivedFromClass(ClassID::GameObject))
        return nullptr;
    GameObject* gameObject = static_cast<GameObject*>(object);
    // A game object destroys only the components it lists, so the link to one that does not list
    // this component (a damaged entry) stays an instance ID: a pointer would outlive it.
    m_GameObjectUnlisted = !gameObject->ListsComponent(*this);
    if (!m_GameObjectUnlisted)
        m_GameObject.SetObject(gameObject);
    return gameObject;
}

void Component::KeepGameObjectLinkByInstanceID()
{
    m_GameObject.SetInstanceID(m_GameObject.GetInstanceID());
    m_GameObjectUnlisted = true;
}

bool Component::IsActive() const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr && gameObject->IsActive();
}

void Component::AwakeAfterLoad(int awakeMode)
{
    (void)awakeMode;
    GetGameObject();
}

void Component::CheckConsistency()
{
    GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr || gameObject->GetComponentIndex(this) != -1)
        return;
    ErrorStringObject(
        FormatScratchString("CheckConsistency: GameObject does not reference component %s. Fixing.", GetClassName())
            .CStr(),
        gameObject->GetInstanceID());
    gameObject->AddComponentInternal(this);
}

const char* Component::GetName() const
{
    if (GameObject* gameObject = GetGameObject())
        return gameObject->GetName();
    return GetClassName();
}

void Component::SetName(const char* name)
{
    if (GameObject* gameObject = GetGameObject())
        gameObject->SetName(name);
}

Component* Component::QueryComponentByClassID(int classID) const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? gameObject->FindComponentByClassID(classID) : nullptr;
}

Component* Component::QueryComponentDerivedFrom(int classID) const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? gameObject->FindComponentDerivedFrom(classID) : nullptr;
}

void Component::SendMessageToGameObject(const MessageIdentifier& message, MessageData& data)
{
    if (GameObject* gameObject = GetGameObject())
        gameObject->SendMessageToComponents(message, data);
}

const char* Component::GetPPtrTypeString()
{
    static const std::string name = std::string("PPtr<") + "Component" + ">";
    return name.c_str();
}

template <typename TransferFunction>
void Component::Transfer(TransferFunction& transfer)
{
    // Copies in memory keep the copy's own game object.
    if (transfer.IsInMemoryCopy())
        return;
    transfer.Transfer(m_GameObject, "m_GameObject", 0x10041);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Component)

// The exported transfer family: derived classes transfer their base through these.
template void Component::Transfer(SafeBinaryRead&);
template void Component::Transfer(StreamedBinaryRead<true>&);
template void Component::Transfer(ProxyTransfer&);
template void Component::Transfer(RemapPPtrTransfer&);
template void Component::Transfer(StreamedBinaryRead<false>&);
template void Component::Transfer(StreamedBinaryWrite<false>&);
} // namespace Morvo
