/*
 * Drives a revolute kit joint from a motor, a spring and a pair of limits, each with its own
 * switch. The component stores angles in degrees, and they are converted to radians on the way to
 * the kit and back to degrees when the angle or velocity is read. CreateJoint sends all settings
 * at once; each setter stores its value and, if a kit joint exists, saves its descriptor, changes
 * the part concerned and loads it back.
 */
#include "Runtime/Physics/HingeJoint.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cmath>

template <typename TransferFunction>
void JointLimits::Transfer(TransferFunction& transfer)
{
    // The two hardness values of the limits are not part of the serialized data.
    transfer.Transfer(min, "min", 0x800);
    transfer.Transfer(max, "max", 0x800);
    transfer.Transfer(minBounce, "minBounce", 0x800);
    transfer.Transfer(maxBounce, "maxBounce", 0x800);
}

template <typename TransferFunction>
void JointSpring::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(spring, "spring", 0x800);
    transfer.Transfer(damper, "damper", 0x800);
    transfer.Transfer(targetPosition, "targetPosition", 0x800);
}

// The wheel collider stores its suspension as a spring too.
template void JointSpring::Transfer(SafeBinaryRead&);
// The template's body is in this source file, so a transfer type used on a spring from another one
// needs its own line in this list.
template void JointSpring::Transfer(StreamedBinaryRead<true>&);
template void JointSpring::Transfer(StreamedBinaryRead<false>&);
template void JointSpring::Transfer(StreamedBinaryWrite<false>&);
template void JointSpring::Transfer(ProxyTransfer&);
template void JointSpring::Transfer(RemapPPtrTransfer&);

template <typename TransferFunction>
void JointMotor::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(targetVelocity, "targetVelocity", 0x800);
    transfer.Transfer(force, "force");
    transfer.Transfer(freeSpin, "freeSpin", 0x100);
}

namespace
{
// Reports a limit beyond a full turn and clamps it: 400 becomes 360. NaN fails both comparisons
// and would pass through unchanged.
float ClampHingeLimit(float degrees)
{
    if (degrees < -360.0f || degrees > 360.0f)
    {
        ErrorString("Joint limits for hinge joint out of bounds. Limits need to be between -360 and 360 degrees.");
        return degrees < -360.0f ? -360.0f : 360.0f;
    }
    return degrees;
}

bool IsFiniteLimits(const JointLimits& limits)
{
    return std::isfinite(limits.min) && std::isfinite(limits.max) && std::isfinite(limits.minBounce) &&
           std::isfinite(limits.maxBounce) && std::isfinite(limits.minHardness) && std::isfinite(limits.maxHardness);
}
} // namespace

void HingeJoint::ConvertLimits(const JointLimits& limits, PhysicsJointLimit& low, PhysicsJointLimit& high)
{
    const float min = JointDegreesToRadians(ClampHingeLimit(limits.min));
    const float max = JointDegreesToRadians(ClampHingeLimit(limits.max));
    if (max < min)
    {
        low = PhysicsJointLimit{max, limits.maxBounce, limits.maxHardness};
        high = PhysicsJointLimit{min, limits.minBounce, limits.minHardness};
    }
    else
    {
        low = PhysicsJointLimit{min, limits.minBounce, limits.minHardness};
        high = PhysicsJointLimit{max, limits.maxBounce, limits.maxHardness};
    }
}

PhysicsJointDesc HingeJoint::DefaultDesc() const
{
    PhysicsJointDesc desc;
    desc.kind = kPhysicsJointRevolute;
    return desc;
}

PhysicsJointMotor HingeJoint::KitMotor() const
{
    // Only the velocity is an angle and gets converted: 90 degrees per second become about 1.571
    // radians. The force goes through as it is.
    return PhysicsJointMotor{JointDegreesToRadians(m_Motor.targetVelocity), m_Motor.force, m_Motor.freeSpin != 0};
}

void HingeJoint::CreateJoint()
{
    PhysicsJointDesc desc = StartDesc();
    desc.motor = KitMotor();
    ConvertLimits(m_Limits, desc.limitLow, desc.limitHigh);
    desc.spring = PhysicsJointSpring{m_Spring.spring, m_Spring.damper, JointDegreesToRadians(m_Spring.targetPosition)};
    // Motor, limits and spring are sent even when switched off, and the flags alone decide which
    // of them act. That is why SetKitFlag can switch one on later without sending its values.
    desc.flags = (m_UseMotor ? kPhysicsRevoluteMotorEnabled : 0u) | (m_UseLimits ? kPhysicsRevoluteLimitEnabled : 0u) |
                 (m_UseSpring ? kPhysicsRevoluteSpringEnabled : 0u);
    FinishCreate(desc, false);
}

void HingeJoint::SetMotor(const JointMotor& motor)
{
    // One non-finite value refuses the whole motor, and the previous one stays in use.
    if (RefuseNonFinite(motor.targetVelocity, "motor target velocity") || RefuseNonFinite(motor.force, "motor force"))
        return;
    m_Motor = motor;
    if (m_KitJoint == nullptr)
        return;
    PhysicsJointDesc desc = SaveDesc();
    desc.motor = KitMotor();
    LoadDesc(desc);
}

void HingeJoint::SetSpring(const JointSpring& spring)
{
    if (RefuseNonFinite(spring.spring, "spring") || RefuseNonFinite(spring.damper, "damper") ||
        RefuseNonFinite(spring.targetPosition, "spring target"))
        return;
    m_Spring = spring;
    if (m_KitJoint == nullptr)
        return;
    PhysicsJointDesc desc = SaveDesc();
    desc.spring = PhysicsJointSpring{spring.spring, spring.damper, JointDegreesToRadians(spring.targetPosition)};
    LoadDesc(desc);
}

void HingeJoint::SetLimits(const JointLimits& limits)
{
    if (!IsFiniteLimits(limits))
    {
        // Called only for its message: NAN stands in for whichever of the six values was not
        // finite.
        RefuseNonFinite(NAN, "limits");
        return;
    }
    // The member keeps the limits as given, in degrees; clamping and ordering affect only the copy
    // that ConvertLimits makes for the kit.
    m_Limits = limits;
    if (m_KitJoint == nullptr)
        return;
    PhysicsJointDesc desc = SaveDesc();
    ConvertLimits(limits, desc.limitLow, desc.limitHigh);
    // The motor is sent again with the limits.
    desc.motor = KitMotor();
    LoadDesc(desc);
}

void HingeJoint::SetKitFlag(std::uint32_t flag, bool raised)
{
    if (m_KitJoint == nullptr)
        return;
    PhysicsJointDesc desc = SaveDesc();
    // Changes the one bit and keeps the others: with the motor on, raising the limit flag leaves
    // both on, and lowering it again leaves the motor on.
    desc.flags = raised ? (desc.flags | flag) : (desc.flags & ~flag);
    LoadDesc(desc);
}

void HingeJoint::SetUseMotor(bool use)
{
    m_UseMotor = use;
    SetKitFlag(kPhysicsRevoluteMotorEnabled, use);
}

void HingeJoint::SetUseLimits(bool use)
{
    m_UseLimits = use;
    SetKitFlag(kPhysicsRevoluteLimitEnabled, use);
}

void HingeJoint::SetUseSpring(bool use)
{
    m_UseSpring = use;
    SetKitFlag(kPhysicsRevoluteSpringEnabled, use);
}

// Degrees, read from the kit at each call. Without a kit or a kit joint the result is 0, which
// cannot be told apart from a hinge resting at 0.
float HingeJoint::GetAngle() const
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    return kit != nullptr && m_KitJoint != nullptr ? JointRadiansToDegrees(kit->GetJointParameter(m_KitJoint, kPhysicsJointAngle))
                                                   : 0.0f;
}

float HingeJoint::GetVelocity() const
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    return kit != nullptr && m_KitJoint != nullptr
               ? JointRadiansToDegrees(kit->GetJointParameter(m_KitJoint, kPhysicsJointVelocity))
               : 0.0f;
}

template <typename TransferFunction>
void HingeJoint::Transfer(TransferFunction& transfer)
{
    if (TransferRemap(transfer))
        return;
    TransferHead(transfer, true);
    transfer.Transfer(m_UseSpring, "m_UseSpring");
    // Each switch is a single bool, so the stream is aligned after it, before the block that
    // follows.
    transfer.Align();
    transfer.Transfer(m_Spring, "m_Spring");
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_Limits, "m_Limits");
    TransferTail(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(HingeJoint)

Object* ProduceHingeJoint(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(HingeJoint, label)(label, mode);
}
