/*
 * Holds two bodies together by driving the anchor offset and the relative angle to zero. At zero
 * frequency both are solved as one 3x3 block; a positive frequency turns the angle into a damped
 * spring and leaves the point as a separate 2x2 block. InitVelocityConstraints lays out m_mass for
 * that choice, and SolveVelocityConstraints must run with the same frequency. Impulses in
 * m_impulse carry over between steps for warm starting.
 */
#include "Runtime/Physics2D/Solver/Joint/WeldJoint.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"

p2WeldJoint::p2WeldJoint(const p2WeldJointDef* def)
    : p2Joint(def), m_frequencyHz(def->frequencyHz), m_dampingRatio(def->dampingRatio),
      m_localAnchorA(def->localAnchorA), m_localAnchorB(def->localAnchorB), m_referenceAngle(def->referenceAngle)
{
}

// Builds the symmetric matrix that maps an impulse (x, y, angular) to the change in relative
// anchor velocity and spin. The arms are parameters because the position solver passes those of
// the current pose; the masses come from m_a and m_b, so these must be captured first. With mA =
// iA = 1, rA = (0, 2) and a static B, ex.x = 1 + 4 = 5 and ez.x = -2.
p2Mat33 p2WeldJoint::PointAngleMatrix(const p2Vec2& rA, const p2Vec2& rB) const
{
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    p2Mat33 K;
    K.ex.x = mA + mB + rA.y * rA.y * iA + rB.y * rB.y * iB;
    K.ey.x = -rA.y * rA.x * iA - rB.y * rB.x * iB;
    K.ez.x = -rA.y * iA - rB.y * iB;
    K.ex.y = K.ey.x;
    K.ey.y = mA + mB + rA.x * rA.x * iA + rB.x * rB.x * iB;
    K.ez.y = rA.x * iA + rB.x * iB;
    K.ex.z = K.ez.x;
    K.ey.z = K.ez.y;
    K.ez.z = iA + iB;
    return K;
}

void p2WeldJoint::InitVelocityConstraints(const p2SolverData& data)
{
    m_a = CaptureSolverBody(m_bodyA);
    m_b = CaptureSolverBody(m_bodyB);
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    float aA = data.positions[m_a.index].a;
    float aB = data.positions[m_b.index].a;
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    m_rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    m_rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);

    p2Mat33 K = PointAngleMatrix(m_rA, m_rB);
    if (m_frequencyHz > 0.0f)
    {
        // In soft mode only the 2x2 point block and ez.z of m_mass are used, and ez.z is filled in
        // below.
        K.GetInverse22(&m_mass);
        float invM = iA + iB;
        float m = invM > 0.0f ? 1.0f / invM : 0.0f;
        float C = aB - aA - m_referenceAngle;
        // The spring is computed from the mass of the angle before softening and from the angle
        // error at the start of the step.
        p2SoftConstraint soft = p2ComputeSoftConstraint(m_frequencyHz, m_dampingRatio, m, C, data.step.dt);
        m_gamma = soft.gamma;
        m_bias = soft.bias;
        invM += m_gamma;
        // Gamma lowers the effective mass: with iA + iB = 0.5 and gamma = 0.5 it is 1, against 2
        // for a rigid angle.
        m_mass.ez.z = invM != 0.0f ? 1.0f / invM : 0.0f;
    }
    else
    {
        K.GetSymInverse33(&m_mass);
        m_gamma = 0.0f;
        m_bias = 0.0f;
    }

    if (data.step.warmStarting)
    {
        m_impulse *= data.step.dtRatio;
        p2Vec2 P(m_impulse.x, m_impulse.y);
        vA -= mA * P;
        wA -= iA * (p2Cross(m_rA, P) + m_impulse.z);
        vB += mB * P;
        wB += iB * (p2Cross(m_rB, P) + m_impulse.z);
    }
    else
    {
        m_impulse.SetZero();
    }

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

void p2WeldJoint::SolveVelocityConstraints(const p2SolverData& data)
{
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);

    if (m_frequencyHz > 0.0f)
    {
        float Cdot2 = wB - wA;
        // The gamma term feeds the accumulated impulse back, so the spring yields more the harder
        // it already pushes. It needs the total, not the last increment.
        float impulse2 = -m_mass.ez.z * (Cdot2 + m_bias + m_gamma * m_impulse.z);
        m_impulse.z += impulse2;
        wA -= iA * impulse2;
        wB += iB * impulse2;

        // Measured after the spring has changed wA and wB, so that the point, solved last, also
        // corrects what the spring did to the anchor.
        p2Vec2 Cdot1 = vB + p2Cross(wB, m_rB) - vA - p2Cross(wA, m_rA);
        p2Vec2 impulse1 = -p2Mul22(m_mass, Cdot1);
        m_impulse.x += impulse1.x;
        m_impulse.y += impulse1.y;
        vA -= mA * impulse1;
        wA -= iA * p2Cross(m_rA, impulse1);
        vB += mB * impulse1;
        wB += iB * p2Cross(m_rB, impulse1);
    }
    else
    {
        p2Vec2 Cdot1 = vB + p2Cross(wB, m_rB) - vA - p2Cross(wA, m_rA);
        float Cdot2 = wB - wA;
        // Point and angle are coupled through the lever arms, so one solve treats them together
        // instead of letting one undo the other.
        p2Vec3 impulse = -p2Mul(m_mass, p2Vec3(Cdot1.x, Cdot1.y, Cdot2));
        m_impulse += impulse;
        p2Vec2 P(impulse.x, impulse.y);
        vA -= mA * P;
        wA -= iA * (p2Cross(m_rA, P) + impulse.z);
        vB += mB * P;
        wB += iB * (p2Cross(m_rB, P) + impulse.z);
    }

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

// Uses fresh lever arms from the current angles on each pass. The result judges the errors found
// before the correction, not those left after it.
bool p2WeldJoint::SolvePositionConstraints(const p2SolverData& data)
{
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    auto [cA, aA, cB, aB] = p2LoadPositions(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    p2Vec2 rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    p2Vec2 rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);
    p2Mat33 K = PointAngleMatrix(rA, rB);

    float positionError = 0.0f;
    float angularError = 0.0f;
    p2Vec2 C1 = cB + rB - cA - rA;
    positionError = C1.Length();
    if (m_frequencyHz > 0.0f)
    {
        // The angle is left to the spring in soft mode: only the point is corrected, and
        // angularError stays zero so that a deflected spring does not count as unsolved.
        p2Vec2 P = -K.Solve22(C1);
        cA -= mA * P;
        aA -= iA * p2Cross(rA, P);
        cB += mB * P;
        aB += iB * p2Cross(rB, P);
    }
    else
    {
        float C2 = aB - aA - m_referenceAngle;
        angularError = p2Abs(C2);
        p2Vec3 impulse = -K.Solve33(p2Vec3(C1.x, C1.y, C2));
        p2Vec2 P(impulse.x, impulse.y);
        cA -= mA * P;
        aA -= iA * (p2Cross(rA, P) + impulse.z);
        cB += mB * P;
        aB += iB * (p2Cross(rB, P) + impulse.z);
    }

    p2StorePositions(data, m_a.index, m_b.index, {cA, aA, cB, aB});
    return positionError <= p2_linearSlop && angularError <= p2_angularSlop;
}

p2Vec2 p2WeldJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

p2Vec2 p2WeldJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

p2Vec2 p2WeldJoint::GetReactionForce(float inv_dt) const
{
    return inv_dt * p2Vec2(m_impulse.x, m_impulse.y);
}

float p2WeldJoint::GetReactionTorque(float inv_dt) const
{
    // In soft mode this is the torque of the spring.
    return inv_dt * m_impulse.z;
}

void p2WeldJoint::Dump()
{
    DumpHead("p2WeldJointDef");
    p2Log("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", m_localAnchorA.x, m_localAnchorA.y);
    p2Log("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", m_localAnchorB.x, m_localAnchorB.y);
    p2Log("  jd.referenceAngle = %.15lef;\n", m_referenceAngle);
    p2Log("  jd.frequencyHz = %.15lef;\n", m_frequencyHz);
    p2Log("  jd.dampingRatio = %.15lef;\n", m_dampingRatio);
    DumpTail();
}
