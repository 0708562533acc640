#include "Runtime/Physics2D/Joints2D.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Joint/DistanceJoint.h"
#include "Runtime/Physics2D/Solver/Joint/RevoluteJoint.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>

using Physics2DValues::kDegreesToRadians;
using Physics2DValues::kMaximumValue;
using Physics2DValues::kRadiansToDegrees;
using Physics2DValues::RefuseNonFinite;

namespace
{
constexpr float kMinimumDistance = 0.005f;
constexpr float kMinimumStep = 0.0001f;

float ClampDistance(float distance)
{
    return Physics2DValues::ClampStored(distance, kMinimumDistance, kMaximumValue, 1.0f);
}
} // namespace

// ---- value types ----

template <typename TransferFunction>
void JointMotor2D::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_MotorSpeed, "m_MotorSpeed");
    transfer.Transfer(m_MaximumMotorForce, "m_MaximumMotorForce");
}

void JointMotor2D::Clamp()
{
    m_MotorSpeed = Physics2DValues::ClampStored(m_MotorSpeed, -kMaximumValue, kMaximumValue, 0.0f);
    m_MaximumMotorForce = Physics2DValues::ClampStored(m_MaximumMotorForce, 0.0f, kMaximumValue, 10000.0f);
}

template <typename TransferFunction>
void JointAngleLimit2D::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_LowerAngle, "m_LowerAngle");
    transfer.Transfer(m_UpperAngle, "m_UpperAngle");
}

void JointAngleLimit2D::Clamp()
{
    m_LowerAngle = Physics2DValues::ClampStored(m_LowerAngle, -kMaximumValue, kMaximumValue, 0.0f);
    m_UpperAngle = Physics2DValues::ClampStored(m_UpperAngle, -kMaximumValue, kMaximumValue, 359.0f);
}

// ---- distance ----

void DistanceJoint2D::CheckConsistency()
{
    AnchoredJoint2D::CheckConsistency();
    m_Distance = ClampDistance(m_Distance);
}

void DistanceJoint2D::Reset()
{
    AnchoredJoint2D::Reset();
    m_Distance = 1.0f;
    m_MaxDistanceOnly = false;
}

void DistanceJoint2D::CreateJoint()
{
    if (m_MaxDistanceOnly)
    {
        p2RopeJointDef definition;
        if (!PrepareAnchors(definition.localAnchorA, definition.localAnchorB))
            return;
        definition.maxLength = m_Distance;
        FinishCreateJoint(definition);
        return;
    }
    p2DistanceJointDef definition;
    if (!PrepareAnchors(definition.localAnchorA, definition.localAnchorB))
        return;
    definition.length = m_Distance;
    definition.frequencyHz = 0.0f;
    definition.dampingRatio = 1.0f;
    FinishCreateJoint(definition);
}

void DistanceJoint2D::SetDistance(float distance)
{
    if (RefuseNonFinite(distance, "distance"))
        return;
    m_Distance = ClampDistance(distance);
    if (m_Joint == nullptr)
        return;
    if (m_Joint->GetType() == e_ropeJoint)
        static_cast<p2RopeJoint*>(m_Joint)->m_maxLength = m_Distance;
    else if (m_Joint->GetType() == e_distanceJoint)
        static_cast<p2DistanceJoint*>(m_Joint)->m_length = m_Distance;
}

void DistanceJoint2D::SetMaxDistanceOnly(bool maxOnly)
{
    if (maxOnly == m_MaxDistanceOnly)
        return;
    m_MaxDistanceOnly = maxOnly;
    if (m_Joint != nullptr)
        RecreateJoint();
}

template <typename TransferFunction>
void DistanceJoint2D::Transfer(TransferFunction& transfer)
{
    AnchoredJoint2D::Transfer(transfer);
    transfer.Transfer(m_Distance, "m_Distance");
    transfer.Transfer(m_MaxDistanceOnly, "m_MaxDistanceOnly");
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(DistanceJoint2D)

// ---- spring ----

void SpringJoint2D::CheckConsistency()
{
    AnchoredJoint2D::CheckConsistency();
    m_Distance = ClampDistance(m_Distance);
    m_DampingRatio = Physics2DValues::ClampStored(m_DampingRatio, 0.0f, 1.0f, 0.0f);
    m_Frequency = Physics2DValues::ClampStored(m_Frequency, 0.0f, kMaximumValue, 1.0f);
}

void SpringJoint2D::Reset()
{
    AnchoredJoint2D::Reset();
    m_Distance = 1.0f;
    m_DampingRatio = 0.0f;
    m_Frequency = 1.0f;
}

void SpringJoint2D::CreateJoint()
{
    p2DistanceJointDef definition;
    if (!PrepareAnchors(definition.localAnchorA, definition.localAnchorB))
        return;
    definition.length = m_Distance;
    definition.frequencyHz = m_Frequency;
    definition.dampingRatio = m_DampingRatio;
    FinishCreateJoint(definition);
}

void SpringJoint2D::SetDistance(float distance)
{
    if (RefuseNonFinite(distance, "distance"))
        return;
    m_Distance = ClampDistance(distance);
    if (m_Joint != nullptr)
        static_cast<p2DistanceJoint*>(m_Joint)->m_length = m_Distance;
}

void SpringJoint2D::SetDampingRatio(float ratio)
{
    if (RefuseNonFinite(ratio, "dampingRatio"))
        return;
    m_DampingRatio = std::clamp(ratio, 0.0f, 1.0f);
    if (m_Joint != nullptr)
        static_cast<p2DistanceJoint*>(m_Joint)->m_dampingRatio = m_DampingRatio;
}

void SpringJoint2D::SetFrequency(float frequency)
{
    if (RefuseNonFinite(frequency, "frequency"))
        return;
    m_Frequency = std::clamp(frequency, 0.0f, kMaximumValue);
    if (m_Joint != nullptr)
        static_cast<p2DistanceJoint*>(m_Joint)->m_frequencyHz = m_Frequency;
}

template <typename TransferFunction>
void SpringJoint2D::Transfer(TransferFunction& transfer)
{
    AnchoredJoint2D::Transfer(transfer);
    transfer.Transfer(m_Distance, "m_Distance");
    transfer.Transfer(m_DampingRatio, "m_DampingRatio");
    transfer.Transfer(m_Frequency, "m_Frequency");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(SpringJoint2D)

// ---- hinge ----

namespace
{
p2RevoluteJoint* Revolute(p2Joint* joint)
{
    return static_cast<p2RevoluteJoint*>(joint);
}
} // namespace

void HingeJoint2D::CheckConsistency()
{
    AnchoredJoint2D::CheckConsistency();
    m_Motor.Clamp();
    m_AngleLimits.Clamp();
}

void HingeJoint2D::Reset()
{
    AnchoredJoint2D::Reset();
    m_UseMotor = false;
    m_Motor = JointMotor2D();
    m_UseLimits = false;
    m_AngleLimits = JointAngleLimit2D();
}

void HingeJoint2D::CreateJoint()
{
    p2RevoluteJointDef definition;
    if (!PrepareAnchors(definition.localAnchorA, definition.localAnchorB))
        return;
    if (m_ReferenceAngleSaved)
        definition.referenceAngle = m_SavedReferenceAngle;
    else
    {
        p2Body* connected = GetConnectedBodyOrGround();
        p2Body* own = GetOwnBody();
        definition.referenceAngle = connected != nullptr && own != nullptr ? connected->GetAngle() - own->GetAngle() : 0.0f;
    }
    definition.enableLimit = m_UseLimits;
    const float lower = m_AngleLimits.m_LowerAngle * kDegreesToRadians;
    const float upper = m_AngleLimits.m_UpperAngle * kDegreesToRadians;
    definition.lowerAngle = std::min(lower, upper);
    definition.upperAngle = std::max(lower, upper);
    definition.enableMotor = m_UseMotor;
    definition.motorSpeed = m_Motor.m_MotorSpeed * kDegreesToRadians;
    definition.maxMotorTorque = m_Motor.m_MaximumMotorForce;
    FinishCreateJoint(definition);
}

void HingeJoint2D::DestroyJoint(bool keepReferenceAngle)
{
    if (keepReferenceAngle && m_Joint != nullptr)
    {
        m_SavedReferenceAngle = Revolute(m_Joint)->GetReferenceAngle();
        m_ReferenceAngleSaved = true;
    }
    else
        m_ReferenceAngleSaved = false;
    AnchoredJoint2D::DestroyJoint(keepReferenceAngle);
}

void HingeJoint2D::SetUseMotor(bool use)
{
    m_UseMotor = use;
    if (m_Joint != nullptr)
        Revolute(m_Joint)->EnableMotor(use);
}

void HingeJoint2D::SetUseLimits(bool use)
{
    m_UseLimits = use;
    if (m_Joint != nullptr)
        Revolute(m_Joint)->EnableLimit(use);
}

void HingeJoint2D::SetMotor(const JointMotor2D& motor)
{
    if (RefuseNonFinite(Vector2f(motor.m_MotorSpeed, motor.m_MaximumMotorForce), "motor"))
        return;
    m_Motor = motor;
    m_Motor.Clamp();
    m_UseMotor = true;
    if (m_Joint == nullptr)
        return;
    p2RevoluteJoint* joint = Revolute(m_Joint);
    joint->EnableMotor(true);
    joint->SetMotorSpeed(m_Motor.m_MotorSpeed * kDegreesToRadians);
    joint->SetMaxMotorTorque(m_Motor.m_MaximumMotorForce);
}

void HingeJoint2D::SetLimits(const JointAngleLimit2D& limits)
{
    if (RefuseNonFinite(Vector2f(limits.m_LowerAngle, limits.m_UpperAngle), "limits"))
        return;
    m_AngleLimits = limits;
    m_AngleLimits.Clamp();
    m_UseLimits = true;
    if (m_Joint == nullptr)
        return;
    p2RevoluteJoint* joint = Revolute(m_Joint);
    joint->EnableLimit(true);
    joint->SetLimits(m_AngleLimits.m_LowerAngle * kDegreesToRadians, m_AngleLimits.m_UpperAngle * kDegreesToRadians);
}

int HingeJoint2D::GetLimitState() const
{
    return m_Joint != nullptr ? static_cast<int>(Revolute(m_Joint)->GetLimitState()) : 0;
}

float HingeJoint2D::GetReferenceAngle() const
{
    return m_Joint != nullptr ? Revolute(m_Joint)->GetReferenceAngle() * kRadiansToDegrees : 0.0f;
}

float HingeJoint2D::GetJointAngle() const
{
    return m_Joint != nullptr ? Revolute(m_Joint)->GetJointAngle() * kRadiansToDegrees : 0.0f;
}

float HingeJoint2D::GetJointSpeed() const
{
    return m_Joint != nullptr ? Revolute(m_Joint)->GetJointSpeed() * kRadiansToDegrees : 0.0f;
}

float HingeJoint2D::GetMotorTorque(float timeStep) const
{
    if (m_Joint == nullptr || !(timeStep >= kMinimumStep))
        return 0.0f;
    return Revolute(m_Joint)->GetMotorTorque(1.0f / timeStep);
}

template <typename TransferFunction>
void HingeJoint2D::Transfer(TransferFunction& transfer)
{
    AnchoredJoint2D::Transfer(transfer);
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_AngleLimits, "m_AngleLimits");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(HingeJoint2D)

Object* ProduceDistanceJoint2D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(DistanceJoint2D, label)(label, mode);
}

Object* ProduceSpringJoint2D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(SpringJoint2D, label)(label, mode);
}

Object* ProduceHingeJoint2D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(HingeJoint2D, label)(label, mode);
}
