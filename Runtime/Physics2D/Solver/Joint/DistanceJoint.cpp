/*
 * Solves two joints that act along the line between two anchors: one holds the anchors at a
 * length, rigidly or as a spring, the other only stops them from exceeding a maximum. For both,
 * InitVelocityConstraints must run first in a step, as it captures the body data, line direction
 * and effective mass that the velocity and position solvers reuse. The accumulated impulse lives
 * on between steps for warm starting and also yields the reaction force. Positive impulses push
 * the anchors apart, negative ones pull them together.
 */
#include "Runtime/Physics2D/Solver/Joint/DistanceJoint.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"

namespace
{
// Applies an impulse P along the joint line at the two anchors.
void p2ApplyLineImpulse(const p2Vec2& P, const p2Vec2& rA, const p2Vec2& rB, float mA, float iA, float mB,
                        float iB, p2Vec2* vA, float* wA, p2Vec2* vB, float* wB)
{
    *vA -= mA * P;
    *wA -= iA * p2Cross(rA, P);
    *vB += mB * P;
    *wB += iB * p2Cross(rB, P);
}

// Returns the inverse effective mass along the unit direction u, so callers invert it. With u =
// (1,0), rA = (0,1), mA = 1 and iA = 2, body A contributes 1 + 2 * 1 = 3. It is 0 when neither
// body can move, which callers have to check before dividing.
float p2LineMass(const p2Vec2& rA, const p2Vec2& rB, const p2Vec2& u, float mA, float iA, float mB, float iB)
{
    float crA = p2Cross(rA, u);
    float crB = p2Cross(rB, u);
    return mA + iA * crA * crA + mB + iB * crB * crB;
}
} // namespace

// A frequency above 0 makes the joint a spring with the given damping; otherwise it is rigid.
p2DistanceJoint::p2DistanceJoint(const p2DistanceJointDef* def)
    : p2Joint(def), m_frequencyHz(def->frequencyHz), m_dampingRatio(def->dampingRatio),
      m_localAnchorA(def->localAnchorA), m_localAnchorB(def->localAnchorB), m_length(def->length)
{
}

void p2DistanceJoint::InitVelocityConstraints(const p2SolverData& data)
{
    m_a = CaptureSolverBody(m_bodyA);
    m_b = CaptureSolverBody(m_bodyB);
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    auto [cA, aA, cB, aB] = p2LoadPositions(data, m_a.index, m_b.index);
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    m_rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    m_rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);

    // Points from anchor A to anchor B; its length is the current distance.
    m_u = cB + m_rB - cA - m_rA;
    float length = m_u.Length();
    // Nearly coincident anchors give no usable direction. A zero m_u turns the impulses applied
    // along it into nothing instead of dividing by a tiny length.
    if (length > p2_linearSlop)
        m_u *= 1.0f / length;
    else
        m_u.Set(0.0f, 0.0f);

    float invMass = p2LineMass(m_rA, m_rB, m_u, mA, iA, mB, iB);
    m_mass = invMass != 0.0f ? 1.0f / invMass : 0.0f;

    if (m_frequencyHz > 0.0f)
    {
        // Positive when stretched, negative when compressed.
        float C = length - m_length;
        p2SoftConstraint soft = p2ComputeSoftConstraint(m_frequencyHz, m_dampingRatio, m_mass, C, data.step.dt);
        m_gamma = soft.gamma;
        m_bias = soft.bias;
        // The softness is added only after p2ComputeSoftConstraint has used the rigid mass, so
        // m_mass has to be computed twice, in this order.
        invMass += m_gamma;
        m_mass = invMass != 0.0f ? 1.0f / invMass : 0.0f;
    }
    else
    {
        m_gamma = 0.0f;
        m_bias = 0.0f;
    }

    if (data.step.warmStarting)
    {
        // Rescales the impulse of the last step in case the step length changed, then applies it
        // so that the iterations start near the solution.
        m_impulse *= data.step.dtRatio;
        p2ApplyLineImpulse(m_impulse * m_u, m_rA, m_rB, mA, iA, mB, iB, &vA, &wA, &vB, &wB);
    }
    else
    {
        m_impulse = 0.0f;
    }

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

void p2DistanceJoint::SolveVelocityConstraints(const p2SolverData& data)
{
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);

    p2Vec2 vpA = vA + p2Cross(wA, m_rA);
    p2Vec2 vpB = vB + p2Cross(wB, m_rB);
    // Speed at which the anchors move apart along the line.
    float Cdot = p2Dot(m_u, vpB - vpA);
    // Rigid joints have zero bias and gamma, so this just cancels Cdot. With two unit masses, no
    // lever arms and Cdot = 2, m_mass is 0.5 and the impulse -1, which changes each body's speed
    // by 1 and leaves none. For a spring, the gamma term yields in proportion to the impulse
    // accumulated so far.
    float impulse = -m_mass * (Cdot + m_bias + m_gamma * m_impulse);
    m_impulse += impulse;
    p2ApplyLineImpulse(impulse * m_u, m_rA, m_rB, m_a.invMass, m_a.invI, m_b.invMass, m_b.invI, &vA, &wA, &vB,
                       &wB);

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

// Returns whether the error found on entry was within the slop, before this call's correction is
// applied.
bool p2DistanceJoint::SolvePositionConstraints(const p2SolverData& data)
{
    // A spring has no position correction.
    if (m_frequencyHz > 0.0f)
        return true;

    auto [cA, aA, cB, aB] = p2LoadPositions(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    // Lever arms and direction are recomputed because the positions have moved since
    // InitVelocityConstraints; m_mass is reused from there.
    p2Vec2 rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    p2Vec2 rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);
    p2Vec2 u = cB + rB - cA - rA;
    float length = u.Normalize();
    // The clamp limits how far one call may move the bodies, so a large error is worked off over
    // several calls.
    float C = p2Clamp(length - m_length, -p2_maxLinearCorrection, p2_maxLinearCorrection);
    float impulse = -m_mass * C;
    p2Vec2 P = impulse * u;
    cA -= m_a.invMass * P;
    aA -= m_a.invI * p2Cross(rA, P);
    cB += m_b.invMass * P;
    aB += m_b.invI * p2Cross(rB, P);

    p2StorePositions(data, m_a.index, m_b.index, {cA, aA, cB, aB});
    return p2Abs(C) < p2_linearSlop;
}

p2Vec2 p2DistanceJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

p2Vec2 p2DistanceJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

// The impulse divided by the step time, as a world-space force along the line on body B; it uses
// the direction from the last initialization.
p2Vec2 p2DistanceJoint::GetReactionForce(float inv_dt) const
{
    return (inv_dt * m_impulse) * m_u;
}

// The force runs along the line through both anchors, so the joint transmits no torque of its own.
float p2DistanceJoint::GetReactionTorque(float inv_dt) const
{
    (void)inv_dt;
    return 0.0f;
}

// Logs the definition as C++ assignments to jd, between the parts written by DumpHead and
// DumpTail.
void p2DistanceJoint::Dump()
{
    DumpHead("p2DistanceJointDef");
    p2Log("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", m_localAnchorA.x, m_localAnchorA.y);
    p2Log("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", m_localAnchorB.x, m_localAnchorB.y);
    p2Log("  jd.length = %.15lef;\n", m_length);
    p2Log("  jd.frequencyHz = %.15lef;\n", m_frequencyHz);
    p2Log("  jd.dampingRatio = %.15lef;\n", m_dampingRatio);
    DumpTail();
}

p2RopeJoint::p2RopeJoint(const p2RopeJointDef* def)
    : p2Joint(def), m_localAnchorA(def->localAnchorA), m_localAnchorB(def->localAnchorB),
      m_maxLength(def->maxLength)
{
}

void p2RopeJoint::InitVelocityConstraints(const p2SolverData& data)
{
    m_a = CaptureSolverBody(m_bodyA);
    m_b = CaptureSolverBody(m_bodyB);
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    auto [cA, aA, cB, aB] = p2LoadPositions(data, m_a.index, m_b.index);
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    m_rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    m_rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);

    m_u = cB + m_rB - cA - m_rA;
    // Here m_length is the current distance, measured once per step, not a rest length as in
    // p2DistanceJoint.
    m_length = m_u.Length();
    m_state = m_length - m_maxLength > 0.0f ? e_atUpperLimit : e_inactiveLimit;

    if (m_length > p2_linearSlop)
    {
        m_u *= 1.0f / m_length;
    }
    else
    {
        // With zero mass and impulse both solvers apply nothing this step. The velocities have not
        // been changed yet, so there is nothing to store before returning.
        m_u.SetZero();
        m_mass = 0.0f;
        m_impulse = 0.0f;
        return;
    }

    float invMass = p2LineMass(m_rA, m_rB, m_u, mA, iA, mB, iB);
    m_mass = invMass != 0.0f ? 1.0f / invMass : 0.0f;

    if (data.step.warmStarting)
    {
        m_impulse *= data.step.dtRatio;
        p2ApplyLineImpulse(m_impulse * m_u, m_rA, m_rB, mA, iA, mB, iB, &vA, &wA, &vB, &wB);
    }
    else
    {
        m_impulse = 0.0f;
    }

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

// Unlike the distance joint, this one may only pull, and it acts before the rope is fully taut.
void p2RopeJoint::SolveVelocityConstraints(const p2SolverData& data)
{
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);

    p2Vec2 vpA = vA + p2Cross(wA, m_rA);
    p2Vec2 vpB = vB + p2Cross(wB, m_rB);
    float C = m_length - m_maxLength;
    float Cdot = p2Dot(m_u, vpB - vpA);
    // Predictive: the remaining slack may be taken up within this step.
    if (C < 0.0f)
        Cdot += data.step.inv_dt * C;

    float impulse = -m_mass * Cdot;
    float oldImpulse = m_impulse;
    // The accumulated impulse is clamped, not the increment, so a later iteration can take back an
    // earlier pull. From -2, an impulse of +3 is cut to a total of 0, and only +2 is applied.
    m_impulse = p2Min(0.0f, m_impulse + impulse);
    impulse = m_impulse - oldImpulse;
    p2ApplyLineImpulse(impulse * m_u, m_rA, m_rB, m_a.invMass, m_a.invI, m_b.invMass, m_b.invI, &vA, &wA, &vB,
                       &wB);

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

bool p2RopeJoint::SolvePositionConstraints(const p2SolverData& data)
{
    auto [cA, aA, cB, aB] = p2LoadPositions(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    p2Vec2 rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    p2Vec2 rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);
    p2Vec2 u = cB + rB - cA - rA;
    float length = u.Normalize();
    // The lower bound of 0 leaves a slack rope uncorrected.
    float C = p2Clamp(length - m_maxLength, 0.0f, p2_maxLinearCorrection);
    float impulse = -m_mass * C;
    p2Vec2 P = impulse * u;
    cA -= m_a.invMass * P;
    aA -= m_a.invI * p2Cross(rA, P);
    cB += m_b.invMass * P;
    aB += m_b.invI * p2Cross(rB, P);

    p2StorePositions(data, m_a.index, m_b.index, {cA, aA, cB, aB});
    // Uses the unclamped length, so a slack rope gives a negative value and counts as solved.
    return length - m_maxLength < p2_linearSlop;
}

p2Vec2 p2RopeJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

p2Vec2 p2RopeJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

p2Vec2 p2RopeJoint::GetReactionForce(float inv_dt) const
{
    return (inv_dt * m_impulse) * m_u;
}

float p2RopeJoint::GetReactionTorque(float inv_dt) const
{
    (void)inv_dt;
    return 0.0f;
}

void p2RopeJoint::Dump()
{
    DumpHead("p2RopeJointDef");
    p2Log("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", m_localAnchorA.x, m_localAnchorA.y);
    p2Log("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", m_localAnchorB.x, m_localAnchorB.y);
    p2Log("  jd.maxLength = %.15lef;\n", m_maxLength);
    DumpTail();
}
