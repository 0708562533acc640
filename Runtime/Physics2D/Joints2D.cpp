/*
 * Implements the five concrete joints as translators from component values, with angles in
 * degrees, to solver definitions with angles in radians. Each CreateJoint takes its anchors from
 * PrepareAnchors and ends in FinishCreateJoint, and a failure in either leaves no joint. Setters
 * store an accepted value even without a joint; with one, they either patch it in place or
 * re-create it. MotorizedJoint2D holds the motor handling of hinge, slider and wheel, and
 * LimitedJoint2D adds limits and a reference angle for hinge and slider. CheckConsistency bounds
 * the stored values, and Transfer fixes their order in the data.
 */
#include "Runtime/Physics2D/Joints2D.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Joint/DistanceJoint.h"
#include "Runtime/Physics2D/Solver/Joint/PrismaticJoint.h"
#include "Runtime/Physics2D/Solver/Joint/RevoluteJoint.h"
#include "Runtime/Physics2D/Solver/Joint/WheelJoint.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

using Physics2DValues::kDegreesToRadians;
using Physics2DValues::kMaximumValue;
using Physics2DValues::kRadiansToDegrees;
using Physics2DValues::RefuseNonFinite;

namespace
{
// Lower bound of the stored distance, so that distance and spring joints never ask for a length of
// zero.
constexpr float kMinimumDistance = 0.005f;
// Smaller time steps give no motor output, because the step is a divisor there.
constexpr float kMinimumStep = 0.0001f;
// Single precision, as the stored angles were written with.
constexpr float kPi = 3.1415927410125732f;

// Loaded values and setters of both the distance and the spring joint go through this, so they
// share one range. The last argument equals the length that Reset gives.
float ClampDistance(float distance)
{
    return Physics2DValues::ClampStored(distance, kMinimumDistance, kMaximumValue, 1.0f);
}

// The hinge and the slider measure their reference angle the same way.
float MeasuredReferenceAngle(p2Body* connected, p2Body* own)
{
    // In radians, connected minus own: angles of 2.0 and 0.5 give 1.5. The 0 for a missing body
    // has no effect on a joint, since FinishCreateJoint makes none without both bodies.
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

// The speed keeps its sign, so a motor can run either way, while the range of the force starts at
// 0.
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
    // Has to follow both clamps. Crossed limits collapse onto the lower one: 5 and 2 become 5 and
    // 5. SliderJoint2D::CreateJoint passes the pair on unsorted and relies on this order.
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
    // The two modes need different solver kinds: the rope takes m_Distance as its maximum length,
    // the distance joint as its length.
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
    // Fixed values here, whereas SpringJoint2D fills the same kind of definition with its own
    // frequency and damping.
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
    // The live joint can be of either kind, depending on m_MaxDistanceOnly when it was made, so
    // its type decides the cast. Writing the length in place spares a re-creation.
    if (m_Joint->GetType() == e_ropeJoint)
        static_cast<p2RopeJoint*>(m_Joint)->m_maxLength = m_Distance;
    else if (m_Joint->GetType() == e_distanceJoint)
        static_cast<p2DistanceJoint*>(m_Joint)->m_length = m_Distance;
}

void DistanceJoint2D::SetMaxDistanceOnly(bool maxOnly)
{
    // The flag picks the solver kind, so a change means rebuilding a live joint; an unchanged
    // value leaves the joint alone.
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
    // The last arguments of these two calls equal the values that Reset sets.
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
    // CreateJoint makes only distance joints for this component, so the cast needs no type test,
    // unlike the one in DistanceJoint2D.
    if (m_Joint != nullptr)
        static_cast<p2DistanceJoint*>(m_Joint)->m_length = m_Distance;
}

void SpringJoint2D::SetDampingRatio(float ratio)
{
    if (RefuseNonFinite(ratio, "dampingRatio"))
        return;
    // The finite test has to come first: std::clamp returns NaN unchanged, because comparisons
    // with NaN are false. An input of 1.5 is stored as 1.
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

// ---- motor, shared by the hinge, the slider and the wheel; limits, by the hinge and the slider ----

namespace
{
// What differs between the solver kinds: the motor's strength (a torque or a force) and the
// limits' units (degrees turned into radians, or translations as they are).
void SetMaximumMotorStrength(p2RevoluteJoint* joint, float strength) { joint->SetMaxMotorTorque(strength); }
// These overloads stand ahead of the templates that call them, where the pointer's type picks the
// right one at compile time. Another solver kind would need its own SetMaximumMotorStrength and
// MotorStrength.
void SetMaximumMotorStrength(p2PrismaticJoint* joint, float strength) { joint->SetMaxMotorForce(strength); }
void SetMaximumMotorStrength(p2WheelJoint* joint, float strength) { joint->SetMaxMotorTorque(strength); }
float MotorStrength(const p2RevoluteJoint* joint, float inverseStep) { return joint->GetMotorTorque(inverseStep); }
float MotorStrength(const p2PrismaticJoint* joint, float inverseStep) { return joint->GetMotorForce(inverseStep); }
float MotorStrength(const p2WheelJoint* joint, float inverseStep) { return joint->GetMotorTorque(inverseStep); }

// Both ends travel in one vector, so SetLimits can refuse a non-finite pair with a single test,
// whatever type the limits have.
Vector2f LimitValues(const JointAngleLimit2D& limits) { return Vector2f(limits.m_LowerAngle, limits.m_UpperAngle); }
Vector2f LimitValues(const JointTranslationLimits2D& limits)
{
    return Vector2f(limits.m_LowerTranslation, limits.m_UpperTranslation);
}

void ApplyLimits(p2RevoluteJoint* joint, const JointAngleLimit2D& limits)
{
    joint->SetLimits(limits.m_LowerAngle * kDegreesToRadians, limits.m_UpperAngle * kDegreesToRadians);
}
void ApplyLimits(p2PrismaticJoint* joint, const JointTranslationLimits2D& limits)
{
    joint->SetLimits(limits.m_LowerTranslation, limits.m_UpperTranslation);
}
} // namespace

// The cast holds because each component's CreateJoint builds just the solver kind named as
// SolverJoint. A null m_Joint stays null, so callers test it before they use the result.
template <typename SolverJoint>
SolverJoint* MotorizedJoint2D<SolverJoint>::Solver() const
{
    return static_cast<SolverJoint*>(m_Joint);
}

template <typename SolverJoint>
void MotorizedJoint2D<SolverJoint>::CheckConsistency()
{
    AnchoredJoint2D::CheckConsistency();
    m_Motor.Clamp();
}

template <typename SolverJoint>
void MotorizedJoint2D<SolverJoint>::Reset()
{
    AnchoredJoint2D::Reset();
    m_UseMotor = false;
    m_Motor = JointMotor2D();
}

template <typename SolverJoint>
void MotorizedJoint2D<SolverJoint>::SetUseMotor(bool use)
{
    // Stored even without a joint, so the next CreateJoint picks it up; a live motor is switched
    // without a rebuild.
    m_UseMotor = use;
    if (m_Joint != nullptr)
        Solver()->EnableMotor(use);
}

template <typename SolverJoint>
void MotorizedJoint2D<SolverJoint>::SetMotor(const JointMotor2D& motor)
{
    if (RefuseNonFinite(Vector2f(motor.m_MotorSpeed, motor.m_MaximumMotorForce), "motor"))
        return;
    m_Motor = motor;
    m_Motor.Clamp();
    // Giving a motor also turns it on, with or without a live joint. The solver then gets the
    // clamped copy in m_Motor, not the argument.
    m_UseMotor = true;
    if (m_Joint == nullptr)
        return;
    SolverJoint* joint = Solver();
    joint->EnableMotor(true);
    joint->SetMotorSpeed(m_Motor.m_MotorSpeed * kDegreesToRadians);
    SetMaximumMotorStrength(joint, m_Motor.m_MaximumMotorForce);
}

template <typename SolverJoint>
float MotorizedJoint2D<SolverJoint>::GetJointSpeed() const
{
    return m_Joint != nullptr ? Solver()->GetJointSpeed() * kRadiansToDegrees : 0.0f;
}

template <typename SolverJoint>
float MotorizedJoint2D<SolverJoint>::MotorOutput(float timeStep) const
{
    // Written as a negated comparison so that a NaN step gives 0 too. A step of 0.02 asks for the
    // motor's output at an inverse step of 50.
    if (m_Joint == nullptr || !(timeStep >= kMinimumStep))
        return 0.0f;
    return MotorStrength(Solver(), 1.0f / timeStep);
}

// Hinge, slider and wheel store their motor through this, so a change of order here changes the
// stored layout of all three.
template <typename SolverJoint>
template <typename TransferFunction>
void MotorizedJoint2D<SolverJoint>::TransferMotor(TransferFunction& transfer)
{
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
}

template <typename SolverJoint, typename Limits>
void LimitedJoint2D<SolverJoint, Limits>::CheckConsistency()
{
    MotorizedJoint2D<SolverJoint>::CheckConsistency();
    m_Limits.Clamp();
}

template <typename SolverJoint, typename Limits>
void LimitedJoint2D<SolverJoint, Limits>::Reset()
{
    MotorizedJoint2D<SolverJoint>::Reset();
    m_UseLimits = false;
    m_Limits = Limits();
}

// Reads the angle before the base call gives the joint back to the world. A hinge made with
// reference angle 0 whose body has since turned by 30 degrees gets 0 again when re-created, so its
// limits stay put instead of shifting by 30 degrees. With false, or with no joint to read from,
// the flag is cleared and the next creation measures afresh.
template <typename SolverJoint, typename Limits>
void LimitedJoint2D<SolverJoint, Limits>::DestroyJoint(bool keepReferenceAngle)
{
    m_ReferenceAngleSaved = keepReferenceAngle && this->m_Joint != nullptr;
    if (m_ReferenceAngleSaved)
        m_SavedReferenceAngle = this->Solver()->GetReferenceAngle();
    MotorizedJoint2D<SolverJoint>::DestroyJoint(keepReferenceAngle);
}

// Both sources are in radians. Measuring goes through the body getters, which call CreateBody, so
// the bodies can come into being here, before FinishCreateJoint asks for them again.
template <typename SolverJoint, typename Limits>
float LimitedJoint2D<SolverJoint, Limits>::ReferenceAngleForCreation()
{
    return m_ReferenceAngleSaved ? m_SavedReferenceAngle
                                 : MeasuredReferenceAngle(this->GetConnectedBodyOrGround(), this->GetOwnBody());
}

template <typename SolverJoint, typename Limits>
void LimitedJoint2D<SolverJoint, Limits>::SetUseLimits(bool use)
{
    m_UseLimits = use;
    if (this->m_Joint != nullptr)
        this->Solver()->EnableLimit(use);
}

template <typename SolverJoint, typename Limits>
void LimitedJoint2D<SolverJoint, Limits>::SetLimits(const Limits& limits)
{
    if (RefuseNonFinite(LimitValues(limits), "limits"))
        return;
    m_Limits = limits;
    m_Limits.Clamp();
    // Like SetMotor, this turns on what it sets, and the values are kept for the next creation if
    // no joint is live.
    m_UseLimits = true;
    if (this->m_Joint == nullptr)
        return;
    SolverJoint* joint = this->Solver();
    joint->EnableLimit(true);
    ApplyLimits(joint, m_Limits);
}

// Hands out the solver's enum value as a plain int; without a joint the answer is 0.
template <typename SolverJoint, typename Limits>
int LimitedJoint2D<SolverJoint, Limits>::GetLimitState() const
{
    return this->m_Joint != nullptr ? static_cast<int>(this->Solver()->GetLimitState()) : 0;
}

template <typename SolverJoint, typename Limits>
float LimitedJoint2D<SolverJoint, Limits>::GetReferenceAngle() const
{
    return this->m_Joint != nullptr ? this->Solver()->GetReferenceAngle() * kRadiansToDegrees : 0.0f;
}

// The limits follow the motor in the data for both users, but under a field name of their own:
// m_AngleLimits for the hinge, m_TranslationLimits for the slider.
template <typename SolverJoint, typename Limits>
template <typename TransferFunction>
void LimitedJoint2D<SolverJoint, Limits>::TransferMotorAndLimits(TransferFunction& transfer, const char* limitsName)
{
    this->TransferMotor(transfer);
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_Limits, limitsName);
}

// The member functions are defined in this file, so the classes are instantiated here for code
// that sees only the header. This does not cover the member templates TransferMotor and
// TransferMotorAndLimits, which the Transfer functions below instantiate by calling them.
template class MotorizedJoint2D<p2RevoluteJoint>;
template class MotorizedJoint2D<p2PrismaticJoint>;
template class MotorizedJoint2D<p2WheelJoint>;
template class LimitedJoint2D<p2RevoluteJoint, JointAngleLimit2D>;
template class LimitedJoint2D<p2PrismaticJoint, JointTranslationLimits2D>;

// ---- hinge ----

void HingeJoint2D::CreateJoint()
{
    p2RevoluteJointDef definition;
    if (!PrepareAnchors(definition.localAnchorA, definition.localAnchorB))
        return;
    // Comes after PrepareAnchors, so an inactive object or an anchor out of reach returns before a
    // body is created just to measure the angle.
    definition.referenceAngle = ReferenceAngleForCreation();
    definition.enableLimit = m_UseLimits;
    const float lower = m_Limits.m_LowerAngle * kDegreesToRadians;
    const float upper = m_Limits.m_UpperAngle * kDegreesToRadians;
    // JointAngleLimit2D::Clamp bounds each angle by itself and leaves their order open, so they
    // are sorted here: 90 and -90 degrees give about -1.571 to 1.571.
    definition.lowerAngle = std::min(lower, upper);
    definition.upperAngle = std::max(lower, upper);
    definition.enableMotor = m_UseMotor;
    definition.motorSpeed = m_Motor.m_MotorSpeed * kDegreesToRadians;
    definition.maxMotorTorque = m_Motor.m_MaximumMotorForce;
    FinishCreateJoint(definition);
}

float HingeJoint2D::GetJointAngle() const
{
    return m_Joint != nullptr ? Solver()->GetJointAngle() * kRadiansToDegrees : 0.0f;
}

float HingeJoint2D::GetMotorTorque(float timeStep) const
{
    return MotorOutput(timeStep);
}

template <typename TransferFunction>
void HingeJoint2D::Transfer(TransferFunction& transfer)
{
    // Goes straight to AnchoredJoint2D for the shared fields; the motor and limits follow through
    // the helper, which takes the field name.
    AnchoredJoint2D::Transfer(transfer);
    TransferMotorAndLimits(transfer, "m_AngleLimits");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(HingeJoint2D)

// ---- slider ----

void SliderJoint2D::CheckConsistency()
{
    LimitedJoint2D::CheckConsistency();
    m_Angle = Physics2DValues::ClampStored(m_Angle, -kMaximumValue, kMaximumValue, 0.0f);
}

void SliderJoint2D::Reset()
{
    LimitedJoint2D::Reset();
    m_Angle = 0.0f;
}

void SliderJoint2D::CreateJoint()
{
    p2PrismaticJointDef definition;
    if (!PrepareAnchors(definition.localAnchorA, definition.localAnchorB))
        return;
    // Makes a unit axis for the solver: 0 degrees gives (1, 0), and 90 degrees gives about (0, 1).
    const float angle = m_Angle * kDegreesToRadians;
    definition.localAxisA = p2Vec2(std::cos(angle), std::sin(angle));
    definition.referenceAngle = ReferenceAngleForCreation();
    definition.enableLimit = m_UseLimits;
    definition.lowerTranslation = m_Limits.m_LowerTranslation;
    definition.upperTranslation = m_Limits.m_UpperTranslation;
    definition.enableMotor = m_UseMotor;
    definition.maxMotorForce = m_Motor.m_MaximumMotorForce;
    definition.motorSpeed = m_Motor.m_MotorSpeed * kDegreesToRadians;
    FinishCreateJoint(definition);
}

void SliderJoint2D::SetAngle(float degrees)
{
    if (RefuseNonFinite(degrees, "angle"))
        return;
    m_Angle = std::clamp(degrees, -kMaximumValue, kMaximumValue);
    // The axis reaches the solver through the definition, so a live joint is rebuilt.
    // RecreateJoint carries the reference angle over, so only the axis turns.
    if (m_Joint != nullptr)
        RecreateJoint();
}

float SliderJoint2D::GetJointTranslation() const
{
    return m_Joint != nullptr ? Solver()->GetJointTranslation() : 0.0f;
}

float SliderJoint2D::GetMotorForce(float timeStep) const
{
    return MotorOutput(timeStep);
}

template <typename TransferFunction>
void SliderJoint2D::Transfer(TransferFunction& transfer)
{
    transfer.DeclareVersion(2);
    AnchoredJoint2D::Transfer(transfer);
    transfer.Transfer(m_Angle, "m_Angle");
    TransferMotorAndLimits(transfer, "m_TranslationLimits");
    // Version 1 measured the angle from the other axis.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Works on the value just read, so it has to stay after the transfer of m_Angle: a stored
        // 0 becomes 90. The surrounding test limits the stored-version query to SafeBinaryRead.
        if (transfer.StoredVersionIsAtMost(1))
            m_Angle += 90.0f;
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(SliderJoint2D)

// ---- wheel ----

template <typename TransferFunction>
void JointSuspension2D::Transfer(TransferFunction& transfer)
{
    transfer.DeclareVersion(2);
    transfer.Transfer(m_DampingRatio, "m_DampingRatio");
    transfer.Transfer(m_Frequency, "m_Frequency");
    transfer.Transfer(m_Angle, "m_Angle");
    // Version 1 stored the axis itself; a broken axis gives the default upright one.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.StoredVersionIsAtMost(1))
        {
            // Starting from NaN makes an axis that the read leaves unfilled count as broken, which
            // ends in the 90 degrees below.
            Vector2f axis(std::numeric_limits<float>::quiet_NaN(), 0.0f);
            transfer.Transfer(axis, "m_LocalAxis");
            const bool finite = std::isfinite(axis.x) && std::isfinite(axis.y);
            // Turns the radians of atan2 into degrees: the axis (0, 1) gives about 1.5708, which
            // times 0.5, divided by kPi and times 360 is 90.
            m_Angle = finite ? std::atan2(axis.y, axis.x) * 0.5f / kPi * 360.0f : 90.0f;
        }
    }
}

void JointSuspension2D::Clamp()
{
    m_DampingRatio = Physics2DValues::ClampStored(m_DampingRatio, 0.0f, 1.0f, 0.7f);
    m_Frequency = Physics2DValues::ClampStored(m_Frequency, 0.0f, kMaximumValue, 2.0f);
    // The last argument is the same upright 90 degrees that Transfer uses for a broken axis.
    m_Angle = Physics2DValues::ClampStored(m_Angle, -kMaximumValue, kMaximumValue, 90.0f);
}

void WheelJoint2D::CheckConsistency()
{
    MotorizedJoint2D::CheckConsistency();
    m_Suspension.Clamp();
}

void WheelJoint2D::Reset()
{
    MotorizedJoint2D::Reset();
    m_Suspension = JointSuspension2D();
}

void WheelJoint2D::CreateJoint()
{
    // A wheel needs a body to turn against; it never attaches to the ground body.
    if (ResolveConnected() == nullptr)
        return;
    // The wheel has no limits and takes no reference angle, so a re-creation carries nothing over
    // from the old joint.
    p2WheelJointDef definition;
    if (!PrepareAnchors(definition.localAnchorA, definition.localAnchorB))
        return;
    // Reverses the conversion in JointSuspension2D::Transfer: 90 / 360 * 2 * kPi is about 1.5708,
    // which gives an axis of about (0, 1).
    const float angle = m_Suspension.m_Angle / 360.0f * 2.0f * kPi;
    definition.localAxisA = p2Vec2(std::cos(angle), std::sin(angle));
    definition.enableMotor = m_UseMotor;
    definition.motorSpeed = m_Motor.m_MotorSpeed * kDegreesToRadians;
    definition.maxMotorTorque = m_Motor.m_MaximumMotorForce;
    definition.frequencyHz = m_Suspension.m_Frequency;
    definition.dampingRatio = m_Suspension.m_DampingRatio;
    FinishCreateJoint(definition);
}

void WheelJoint2D::SetSuspension(const JointSuspension2D& suspension)
{
    // All three values are tested before one is stored, so a refused suspension leaves the old one
    // whole. The vector merely carries two floats through one test.
    if (RefuseNonFinite(Vector2f(suspension.m_DampingRatio, suspension.m_Frequency), "suspension") ||
        RefuseNonFinite(suspension.m_Angle, "suspension"))
        return;
    m_Suspension = suspension;
    m_Suspension.Clamp();
    // The angle sets the axis in the definition, so a live joint is rebuilt rather than patched.
    if (m_Joint != nullptr)
        RecreateJoint();
}

float WheelJoint2D::GetJointTranslation() const
{
    return m_Joint != nullptr ? Solver()->GetJointTranslation() : 0.0f;
}

template <typename TransferFunction>
void WheelJoint2D::Transfer(TransferFunction& transfer)
{
    AnchoredJoint2D::Transfer(transfer);
    // The suspension lies ahead of the motor in the data, and stored wheels depend on that order.
    transfer.Transfer(m_Suspension, "m_Suspension");
    TransferMotor(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(WheelJoint2D)

Object* ProduceWheelJoint2D(MemoryLabel label, ObjectCreationMode mode)
{
    // Only constructs the component, as the other four factories do. m_Joint starts out null, and
    // a solver joint first appears when RecreateJoint runs on an active, enabled component.
    return MORVO_NEW(WheelJoint2D, label)(label, mode);
}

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
