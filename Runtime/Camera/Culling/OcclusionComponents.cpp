/*
 * Carries the open state of a portal component to its gate in the culling scene, and stores the
 * boxes of portals and areas. SetOpen, waking and deactivation all go through PushState, which
 * reaches a gate only after SetPortalIndex has bound one and while the scene still has the same
 * occlusion generation. The factory functions near the end allocate each component under the label
 * they are given.
 */
#include "Runtime/Camera/Culling/OcclusionComponents.h"

#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

OcclusionPortal::OcclusionPortal(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}

bool OcclusionPortal::IsEffectivelyOpen() const
{
    return IsActive() ? m_Open : true;
}

void OcclusionPortal::SetPortalIndex(int index)
{
    m_PortalIndex = index;
    const CullingScene* scene = CullingScene::Get();
    // PushState compares this with the scene's current value, so an index from replaced data stops
    // driving gates.
    m_BoundGeneration = scene != nullptr ? scene->GetOcclusionGeneration() : 0;
}

void OcclusionPortal::PushState(bool open) const
{
    // The index stays after the data goes away; the scene ignores it then, and data that came
    // since has gates of its own that the index may name.
    if (m_PortalIndex == -1)
        return;
    CullingScene* scene = CullingScene::Get();
    if (scene != nullptr && scene->GetOcclusionGeneration() == m_BoundGeneration)
        scene->SetPortalOpen(m_PortalIndex, open);
}

void OcclusionPortal::SetOpen(bool open)
{
    m_Open = open;
    // On an inactive object the gate is told true even for SetOpen(false); m_Open keeps the
    // request until a later push finds the object active.
    PushState(IsEffectivelyOpen());
}

void OcclusionPortal::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    PushState(IsEffectivelyOpen());
}

void OcclusionPortal::Deactivate(int deactivateMode)
{
    Component::Deactivate(deactivateMode);
    // Passes true outright and leaves m_Open alone, so a closed portal can close its gate again
    // when it wakes.
    PushState(true);
}

template <typename TransferFunction>
void OcclusionPortal::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.Transfer(m_Open, "m_Open");
    transfer.Align();
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_Size, "m_Size");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(OcclusionPortal)

OcclusionArea::OcclusionArea(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}

void OcclusionArea::Reset()
{
    Component::Reset();
    // Differs from the member default: a constructed area has zero size until Reset, a setter or
    // loading changes it.
    m_Size = Vector3f(1.0f, 1.0f, 1.0f);
    m_Center = Vector3f(0.0f, 0.0f, 0.0f);
    m_IsViewVolume = true;
}

template <typename TransferFunction>
void OcclusionArea::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.DeclareVersion(2);
    transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_IsViewVolume, "m_IsViewVolume");
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(OcclusionArea)

Object* ProduceOcclusionPortal(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(OcclusionPortal, label)(label, mode);
}

Object* ProduceOcclusionArea(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(OcclusionArea, label)(label, mode);
}

OcclusionPortal* AsOcclusionPortal(Object* object)
{
    return dynamic_cast<OcclusionPortal*>(object);
}
