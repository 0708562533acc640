#include "Runtime/Physics2D/Joints2D.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Joint/DistanceJoint.h"
#include "Runtime/Physics2D/Solver/Joint/PrismaticJoint.h"
#include "Runtime/Physics2D/Solver/Joint/RevoluteJoint.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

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

// The hinge and the slider measure their reference angle the same way.
float MeasuredReferenceAngle(p2Body* connected, p2Body* own)
{
    return connected != nullptr && own != nullptr ? connected->GetAngle() - own->GetAngle() : 0.0f;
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

template <typename TransferFunction>
void JointTranslationLimits2D::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_LowerTranslation, "m_LowerTranslation");
    transfer.Transfer(m_UpperTranslation, "m_UpperTranslation");
}

void JointTranslationLimits2D::Clamp()
{
    m_LowerTranslation = Physics2DValues::ClampStored(m_LowerTranslation, -kMaximumValue, kMaximumValue, 0.0f);
    m_UpperTranslation = Physics2DValues::ClampStored(m_UpperTranslation, -kMaximumValue, kMaximumValue, 0.0f);
    m_UpperTranslation = std::max(m_UpperTranslation, m_LowerTranslation);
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
    definition.referenceAngle = m_ReferenceAngleSaved ? m_SavedReferenceAngle
                                                      : MeasuredReferenceAngle(GetConnectedBodyOrGround(), GetOwnBody());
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

// ---- slider ----

namespace
{
p2PrismaticJoint* Prismatic(p2Joint* joint)
{
    return static_cast<p2PrismaticJoint*>(joint);
}

} // namespace

void SliderJoint2D::CheckConsistency()
{
    AnchoredJoint2D::CheckConsistency();
    m_Angle = Physics2DValues::ClampStored(m_Angle, -kMaximumValue, kMaximumValue, 0.0f);
    m_Motor.Clamp();
    m_TranslationLimits.Clamp();
}

void SliderJoint2D::Reset()
{
    AnchoredJoint2D::Reset();
    m_Angle = 0.0f;
    m_UseMotor = false;
    m_Motor = JointMotor2D();
    m_UseLimits = false;
    m_TranslationLimits = JointTranslationLimits2D();
}

void SliderJoint2D::CreateJoint()
{
    p2PrismaticJointDef definition;
    if (!PrepareAnchors(definition.localAnchorA, definition.localAnchorB))
        return;
    const float angle = m_Angle * kDegreesToRadians;
    definition.localAxisA = p2Vec2(std::cos(angle), std::sin(angle));
    definition.referenceAngle = m_ReferenceAngleSaved ? m_SavedReferenceAngle
                                                      : MeasuredReferenceAngle(GetConnectedBodyOrGround(), GetOwnBody());
    definition.enableLimit = m_UseLimits;
    definition.lowerTranslation = m_TranslationLimits.m_LowerTranslation;
    definition.upperTranslation = m_TranslationLimits.m_UpperTranslation;
    definition.enableMotor = m_UseMotor;
    definition.maxMotorForce = m_Motor.m_MaximumMotorForce;
    definition.motorSpeed = m_Motor.m_MotorSpeed * kDegreesToRadians;
    FinishCreateJoint(definition);
}

void SliderJoint2D::DestroyJoint(bool keepReferenceAngle)
{
    m_ReferenceAngleSaved = keepReferenceAngle && m_Joint != nullptr;
    if (m_ReferenceAngleSaved)
        m_SavedReferenceAngle = Prismatic(m_Joint)->GetReferenceAngle();
    AnchoredJoint2D::DestroyJoint(keepReferenceAngle);
}

void SliderJoint2D::SetAngle(float degrees)
{
    if (RefuseNonFinite(degrees, "angle"))
        return;
    m_Angle = std::clamp(degrees, -kMaximumValue, kMaximumValue);
    if (m_Joint != nullptr)
        RecreateJoint();
}

void SliderJoint2D::SetUseMotor(bool use)
{
    m_UseMotor = use;
    if (m_Joint != nullptr)
        Prismatic(m_Joint)->EnableMotor(use);
}

void SliderJoint2D::SetUseLimits(bool use)
{
    m_UseLimits = use;
    if (m_Joint != nullptr)
        Prismatic(m_Joint)->EnableLimit(use);
}

void SliderJoint2D::SetMotor(const JointMotor2D& motor)
{
    if (RefuseNonFinite(Vector2f(motor.m_MotorSpeed, motor.m_MaximumMotorForce), "motor"))
        return;
    m_Motor = motor;
    m_Motor.Clamp();
    m_UseMotor = true;
    if (m_Joint == nullptr)
        return;
    p2PrismaticJoint* joint = Prismatic(m_Joint);
    joint->EnableMotor(true);
    joint->SetMotorSpeed(m_Motor.m_MotorSpeed * kDegreesToRadians);
    joint->SetMaxMotorForce(m_Motor.m_MaximumMotorForce);
}

void SliderJoint2D::SetLimits(const JointTranslationLimits2D& limits)
{
    if (RefuseNonFinite(Vector2f(limits.m_LowerTranslation, limits.m_UpperTranslation), "limits"))
        return;
    m_TranslationLimits = limits;
    m_TranslationLimits.Clamp();
    m_UseLimits = true;
    if (m_Joint == nullptr)
        return;
    p2PrismaticJoint* joint = Prismatic(m_Joint);
    joint->EnableLimit(true);
    joint->SetLimits(m_TranslationLimits.m_LowerTranslation, m_TranslationLimits.m_UpperTranslation);
}

int SliderJoint2D::GetLimitState() const
{
    return m_Joint != nullptr ? static_cast<int>(Prismatic(m_Joint)->GetLimitState()) : 0;
}

float SliderJoint2D::GetReferenceAngle() const
{
    return m_Joint != nullptr ? Prismatic(m_Joint)->GetReferenceAngle() * kRadiansToDegrees : 0.0f;
}

float SliderJoint2D::GetJointTranslation() const
{
    return m_Joint != nullptr ? Prismatic(m_Joint)->GetJointTranslation() : 0.0f;
}

float SliderJoint2D::GetJointSpeed() const
{
    return m_Joint != nullptr ? Prismatic(m_Joint)->GetJointSpeed() * kRadiansToDegrees : 0.0f;
}

float SliderJoint2D::GetMotorForce(float timeStep) const
{
    if (m_Joint == nullptr || !(timeStep >= kMinimumStep))
        return 0.0f;
    return Prismatic(m_Joint)->GetMotorForce(1.0f / timeStep);
}

template <typename TransferFunction>
void SliderJoint2D::Transfer(TransferFunction& transfer)
{
    transfer.DeclareVersion(2);
    AnchoredJoint2D::Transfer(transfer);
    transfer.Transfer(m_Angle, "m_Angle");
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_TranslationLimits, "m_TranslationLimits");
    // Version 1 measured the angle from the other axis.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.StoredVersionIsAtMost(1))
            m_Angle += 90.0f;
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(SliderJoint2D)

Object* ProduceSliderJoint2D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(SliderJoint2D, label)(label, mode);
}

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
