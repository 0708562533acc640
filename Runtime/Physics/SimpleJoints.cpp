/*
 * Maps the settings of the fixed and the spring joint onto kit joint descriptions. Creation starts
 * from a description supplied by the base class, adds the joint's own settings and passes it back
 * to the base to finish. The spring joint's setters store the value in the component first and
 * then edit the description of a live kit joint, so component and kit stay in step.
 */
#include "Runtime/Physics/SimpleJoints.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>

// ---- fixed ----

PhysicsJointDesc FixedJoint::DefaultDesc() const
{
    PhysicsJointDesc desc;
    desc.kind = kPhysicsJointD6;
    // Locking each motion, linear and angular alike, leaves the two bodies no freedom relative to
    // each other.
    std::fill(std::begin(desc.motions), std::end(desc.motions), int(kPhysicsMotionLocked));
    return desc;
}

void FixedJoint::CreateJoint()
{
    PhysicsJointDesc desc = StartDesc();
    FinishCreate(desc, false);
}

template <typename TransferFunction>
void FixedJoint::Transfer(TransferFunction& transfer)
{
    // When the remap pass reports that it handled the transfer, the ordinary fields must not go
    // through as well.
    if (TransferRemap(transfer))
        return;
    Component::Transfer(transfer);
    transfer.Transfer(m_ConnectedBody, "m_ConnectedBody", 0x800);
    TransferTail(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(FixedJoint)

Object* ProduceFixedJoint(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(FixedJoint, label)(label, mode);
}

// ---- spring ----

void SpringJoint::Reset()
{
    Joint::Reset();
    // These repeat the member initializers in the header, so a reset component matches a newly
    // constructed one; change both together.
    m_MinDistance = 0.0f;
    m_MaxDistance = 0.5f;
    m_Spring = 2.0f;
    m_Damper = 0.2f;
}

PhysicsJointDesc SpringJoint::DefaultDesc() const
{
    PhysicsJointDesc desc;
    desc.kind = kPhysicsJointDistance;
    return desc;
}

// The fields keep what the user set and just the description is sorted. With minimum 3 and maximum
// 1 the kit gets 1 to 3; raising the maximum to 5 afterwards gives 3 to 5, so the setters may be
// called in either order.
void SpringJoint::OrderDistances(PhysicsJointDesc& desc) const
{
    desc.minDistance = std::min(m_MinDistance, m_MaxDistance);
    desc.maxDistance = std::max(m_MinDistance, m_MaxDistance);
}

void SpringJoint::CreateJoint()
{
    PhysicsJointDesc desc = StartDesc();
    desc.spring.spring = m_Spring;
    desc.spring.damper = m_Damper;
    OrderDistances(desc);
    // Both limits and the spring have to be enabled by flag; the numbers alone would not switch
    // them on.
    desc.flags |= kPhysicsDistanceMaxEnabled | kPhysicsDistanceMinEnabled | kPhysicsDistanceSpringEnabled;
    FinishCreate(desc, false);
}

template <typename Change>
void SpringJoint::UpdateLive(Change change)
{
    // Without a kit joint the stored field is enough, because CreateJoint reads it later.
    if (m_KitJoint == nullptr)
        return;
    // The current description is read back, changed in one place and loaded again, so its other
    // settings survive the edit.
    PhysicsJointDesc desc = SaveDesc();
    change(desc);
    LoadDesc(desc);
}

void SpringJoint::SetSpring(float spring)
{
    // A refused value leaves both the field and the live joint as they were.
    if (RefuseNonFinite(spring, "spring"))
        return;
    m_Spring = spring;
    UpdateLive([this](PhysicsJointDesc& desc) { desc.spring.spring = m_Spring; });
}

void SpringJoint::SetDamper(float damper)
{
    if (RefuseNonFinite(damper, "damper"))
        return;
    m_Damper = damper;
    UpdateLive([this](PhysicsJointDesc& desc) { desc.spring.damper = m_Damper; });
}

void SpringJoint::SetMinDistance(float distance)
{
    if (RefuseNonFinite(distance, "minimum distance"))
        return;
    m_MinDistance = distance;
    UpdateLive([this](PhysicsJointDesc& desc) { OrderDistances(desc); });
}

void SpringJoint::SetMaxDistance(float distance)
{
    if (RefuseNonFinite(distance, "maximum distance"))
        return;
    m_MaxDistance = distance;
    UpdateLive([this](PhysicsJointDesc& desc) { OrderDistances(desc); });
}

template <typename TransferFunction>
void SpringJoint::Transfer(TransferFunction& transfer)
{
    if (TransferRemap(transfer))
        return;
    TransferHead(transfer, false);
    transfer.Transfer(m_Spring, "m_Spring", 0x800);
    transfer.Transfer(m_Damper, "m_Damper", 0x800);
    transfer.Transfer(m_MinDistance, "m_MinDistance", 0x800);
    transfer.Transfer(m_MaxDistance, "m_MaxDistance", 0x800);
    TransferTail(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(SpringJoint)

Object* ProduceSpringJoint(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(SpringJoint, label)(label, mode);
}
