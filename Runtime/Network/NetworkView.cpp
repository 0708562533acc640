/*
 * Ties a network view component to the session over its life: loading links the view, activation
 * adds it to the session's lists and deactivation takes it out. When no network manager exists,
 * loading and activation do only the behaviour's own part. What is saved is the synchronisation
 * mode, the observed component and the view ID.
 */
#include "Runtime/Network/NetworkView.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/ObjectSerialize.h"

namespace
{
// Marks the view ID among the saved fields the way the type tree has always marked it.
constexpr std::uint32_t kViewIDMetaFlag = 16;
} // namespace

NetworkView::NetworkView(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

NetworkView::~NetworkView() = default;

void NetworkView::AwakeAfterLoad(int awakeMode)
{
    Behaviour::AwakeAfterLoad(awakeMode);
    NetworkManager* manager = NetworkManager::Get();
    if (manager == nullptr)
        return;
    manager->GetSession().LinkView(*this);
    // The saved ID carries no level prefix, and IDs compare equal only with the same prefix, so a
    // scene view takes the session's current one here. Allocated IDs are left alone.
    if ((awakeMode & 1) != 0 && m_ViewID.m_Type == NetworkViewID::kScene)
        m_ViewID.m_LevelPrefix = std::uint32_t(manager->GetSession().GetLevelPrefix());
}

void NetworkView::Reset()
{
    Behaviour::Reset();
    // A reference that still resolves is kept; only an empty or dead one falls back to the
    // Transform.
    if (m_Observed.Dereference() != nullptr)
        return;
    if (Morvo::GameObject* gameObject = GetGameObject())
        m_Observed = gameObject->GetTransformComponent();
}

void NetworkView::EnterActiveState()
{
    if (NetworkManager* manager = NetworkManager::Get())
        AddToManager(manager->GetSession());
}

void NetworkView::LeaveActiveState()
{
    RemoveFromManager();
}

template <typename TransferFunction>
void NetworkView::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_StateSynchronization, "m_StateSynchronization");
    transfer.Transfer(m_Observed, "m_Observed");
    transfer.Transfer(m_ViewID, "m_ViewID", kViewIDMetaFlag);
    // The group is not saved: a loaded view starts in group 0.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        m_Group = 0;
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(NetworkView)

Object* ProduceNetworkView(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(NetworkView, label)(label, mode);
}
