/*
 * Keeps the stored active state in step with the enabled flag and the game object. AwakeAfterLoad
 * and SetEnabled both end in UpdateActiveState, which calls EnterActiveState or LeaveActiveState
 * only when the wanted state differs from the stored one, so the two calls alternate. Deactivate
 * skips that rule and leaves directly.
 */
#include "Runtime/Objects/Scene/Behaviour.h"

#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/ObjectSerialize.h"

Behaviour::Behaviour(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}

Behaviour::~Behaviour() = default;

void Behaviour::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    UpdateActiveState();
}

void Behaviour::Deactivate(int deactivateMode)
{
    (void)deactivateMode;
    if (m_IsInActiveState == 0)
        return;
    // Cleared before the call, so a nested Deactivate returns early. m_Enabled is untouched, so a
    // later UpdateActiveState can enter again.
    m_IsInActiveState = 0;
    LeaveActiveState();
}

void Behaviour::SetEnabled(bool enabled)
{
    if (GetEnabled() == enabled)
        return;
    m_Enabled = enabled ? 1 : 0;
    UpdateActiveState();
}

void Behaviour::UpdateActiveState()
{
    GameObject* gameObject = GetGameObject();
    const bool active = gameObject != nullptr && gameObject->IsActive() && m_Enabled != 0;
    if (active == (m_IsInActiveState != 0))
        return;
    // The flag changes first, so a subclass sees its new state inside the call.
    m_IsInActiveState = active ? 1 : 0;
    if (active)
        EnterActiveState();
    else
        LeaveActiveState();
}

template <typename TransferFunction>
void Behaviour::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    // Only the enabled flag is transferred; AwakeAfterLoad works the active state out again from
    // it and the game object.
    transfer.Transfer(m_Enabled, "m_Enabled", 0x101);
    transfer.Align();
}

// The exported instantiations: every behaviour class transfers its base through these.
template void Behaviour::Transfer(SafeBinaryRead&);
template void Behaviour::Transfer(StreamedBinaryRead<true>&);
template void Behaviour::Transfer(ProxyTransfer&);
template void Behaviour::Transfer(RemapPPtrTransfer&);
template void Behaviour::Transfer(StreamedBinaryRead<false>&);
template void Behaviour::Transfer(StreamedBinaryWrite<false>&);

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Behaviour)

void InitializeBehaviourClass()
{
    CreateBehaviourUpdateLists();
}

void CleanupBehaviourClass()
{
    DestroyBehaviourUpdateLists();
}
