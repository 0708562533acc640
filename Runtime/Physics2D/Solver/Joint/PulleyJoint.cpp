/*
 * Keeps the weighted sum of two rope lengths constant with a single impulse shared by both bodies.
 * InitVelocityConstraints caches the rope directions, lever arms and effective mass and applies
 * the previous impulse; velocity passes then cancel the rate of change of the sum, and position
 * passes correct the sum itself from fresh geometry. The unit directions point from ground anchor
 * to body, so a positive impulse pulls both bodies towards their anchors.
 */
#include "Runtime/Physics2D/Solver/Joint/PulleyJoint.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"

namespace
{
// A rope end at (or almost at) its ground anchor has no direction.
float p2PulleyDirection(p2Vec2* u)
{
    // The length is taken before scaling, so the caller gets the true distance even when the
    // direction is set to zero. A zero direction means that this side receives no impulse, and it
    // avoids dividing by a tiny length.
    float length = u->Length();
    if (length > 10.0f * p2_linearSlop)
        *u *= 1.0f / length;
    else
        u->SetZero();
    return length;
}
} // namespace

// The constant is fixed here from the definition: lengths 4 and 3 with ratio 2 give 10. The solver
// uses this sum, not the separate lengths.
p2PulleyJoint::p2PulleyJoint(const p2PulleyJointDef* def)
    : p2Joint(def), m_groundAnchorA(def->groundAnchorA), m_groundAnchorB(def->groundAnchorB),
      m_lengthA(def->lengthA), m_lengthB(def->lengthB), m_localAnchorA(def->localAnchorA),
      m_localAnchorB(def->localAnchorB), m_constant(def->lengthA + def->ratio * def->lengthB), m_ratio(def->ratio)
{
}

void p2PulleyJoint::InitVelocityConstraints(const p2SolverData& data)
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

    m_uA = cA + m_rA - m_groundAnchorA;
    m_uB = cB + m_rB - m_groundAnchorB;
    p2PulleyDirection(&m_uA);
    p2PulleyDirection(&m_uB);

    float ruA = p2Cross(m_rA, m_uA);
    float ruB = p2Cross(m_rB, m_uB);
    float mAeff = mA + iA * ruA * ruA;
    float mBeff = mB + iB * ruB * ruB;
    // B's share is weighted by the ratio squared, once for its impulse and once for its speed in
    // the sum. With both inverse masses 1, no lever effect and ratio 2, this is 5, inverted to
    // 0.2.
    m_mass = mAeff + m_ratio * m_ratio * mBeff;
    if (m_mass > 0.0f)
        m_mass = 1.0f / m_mass;

    if (data.step.warmStarting)
    {
        // Rescales the stored impulse for a changed step length before it is applied again.
        m_impulse *= data.step.dtRatio;
        p2Vec2 PA = -m_impulse * m_uA;
        p2Vec2 PB = (-m_ratio * m_impulse) * m_uB;
        vA += mA * PA;
        wA += iA * p2Cross(m_rA, PA);
        vB += mB * PB;
        wB += iB * p2Cross(m_rB, PB);
    }
    else
    {
        m_impulse = 0.0f;
    }

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

void p2PulleyJoint::SolveVelocityConstraints(const p2SolverData& data)
{
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);

    p2Vec2 vpA = vA + p2Cross(wA, m_rA);
    p2Vec2 vpB = vB + p2Cross(wB, m_rB);
    // The rate of change of constant - lengthA - ratio * lengthB, taken at the anchor points so
    // that spin counts too.
    float Cdot = -p2Dot(m_uA, vpA) - m_ratio * p2Dot(m_uB, vpB);
    float impulse = -m_mass * Cdot;
    // The total is not clamped, so the constraint works both ways and can also push a body away
    // from its anchor.
    m_impulse += impulse;

    p2Vec2 PA = -impulse * m_uA;
    p2Vec2 PB = (-m_ratio * impulse) * m_uB;
    vA += m_a.invMass * PA;
    wA += m_a.invI * p2Cross(m_rA, PA);
    vB += m_b.invMass * PB;
    wB += m_b.invI * p2Cross(m_rB, PB);

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

bool p2PulleyJoint::SolvePositionConstraints(const p2SolverData& data)
{
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    auto [cA, aA, cB, aB] = p2LoadPositions(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    // The cached arms and directions are stale once a position pass has moved the bodies, so they
    // are computed again in each pass.
    p2Vec2 rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    p2Vec2 rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);

    p2Vec2 uA = cA + rA - m_groundAnchorA;
    p2Vec2 uB = cB + rB - m_groundAnchorB;
    float lengthA = p2PulleyDirection(&uA);
    float lengthB = p2PulleyDirection(&uB);

    float ruA = p2Cross(rA, uA);
    float ruB = p2Cross(rB, uB);
    float mAeff = mA + iA * ruA * ruA;
    float mBeff = mB + iB * ruB * ruB;
    float mass = mAeff + m_ratio * m_ratio * mBeff;
    if (mass > 0.0f)
        mass = 1.0f / mass;

    // Negative when the ropes are too long. With constant 10, lengths 6 and 3, ratio 2 and mass
    // 0.2, C is -2 and the impulse 0.4; with unit inverse masses A moves 0.4 and B 0.8 towards
    // their anchors, giving 5.6 + 2 * 2.2 = 10.
    float C = m_constant - lengthA - m_ratio * lengthB;
    float linearError = p2Abs(C);
    float impulse = -mass * C;
    p2Vec2 PA = -impulse * uA;
    p2Vec2 PB = (-m_ratio * impulse) * uB;
    cA += mA * PA;
    aA += iA * p2Cross(rA, PA);
    cB += mB * PB;
    aB += iB * p2Cross(rB, PB);

    p2StorePositions(data, m_a.index, m_b.index, {cA, aA, cB, aB});
    // Judges the error found before this pass's correction.
    return linearError < p2_linearSlop;
}

p2Vec2 p2PulleyJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

p2Vec2 p2PulleyJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

p2Vec2 p2PulleyJoint::GetReactionForce(float inv_dt) const
{
    return (inv_dt * m_impulse) * m_uB;
}

float p2PulleyJoint::GetReactionTorque(float inv_dt) const
{
    (void)inv_dt;
    // The ropes pull at the anchor points and carry no torque of their own.
    return 0.0f;
}

// Ground anchors are world points and must move with the origin, or the rope lengths would jump.
// Local anchors belong to the bodies and stay. With a new origin of (10, 0), an anchor at (12, 5)
// becomes (2, 5).
void p2PulleyJoint::ShiftOrigin(const p2Vec2& newOrigin)
{
    m_groundAnchorA -= newOrigin;
    m_groundAnchorB -= newOrigin;
}

void p2PulleyJoint::Dump()
{
    DumpHead("p2PulleyJointDef");
    p2Log("  jd.groundAnchorA.Set(%.15lef, %.15lef);\n", m_groundAnchorA.x, m_groundAnchorA.y);
    p2Log("  jd.groundAnchorB.Set(%.15lef, %.15lef);\n", m_groundAnchorB.x, m_groundAnchorB.y);
    p2Log("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", m_localAnchorA.x, m_localAnchorA.y);
    p2Log("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", m_localAnchorB.x, m_localAnchorB.y);
    p2Log("  jd.lengthA = %.15lef;\n", m_lengthA);
    p2Log("  jd.lengthB = %.15lef;\n", m_lengthB);
    p2Log("  jd.ratio = %.15lef;\n", m_ratio);
    DumpTail();
}
