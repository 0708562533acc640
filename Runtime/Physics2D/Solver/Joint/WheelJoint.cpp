/*
 * Solves a wheel suspension as three separate rows: a spring along the axis, a motor on the
 * relative spin and a rigid line constraint across the axis. InitVelocityConstraints prepares the
 * world axes, lever arms and effective masses, with InitSpring handling the spring's share, and
 * then applies the stored impulses. SolveVelocityConstraints iterates over the three rows with
 * those values. SolvePositionConstraints corrects only the offset across the axis, since motion
 * along it belongs to the spring.
 */
#include "Runtime/Physics2D/Solver/Joint/WheelJoint.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"

#include <cmath>

p2WheelJoint::p2WheelJoint(const p2WheelJointDef* def)
    : p2Joint(def), m_frequencyHz(def->frequencyHz), m_dampingRatio(def->dampingRatio),
      m_localAnchorA(def->localAnchorA), m_localAnchorB(def->localAnchorB), m_localXAxisA(def->localAxisA),
      m_maxMotorTorque(def->maxMotorTorque), m_motorSpeed(def->motorSpeed), m_enableMotor(def->enableMotor)
{
    // A quarter turn keeps the length: (2, 0) gives (0, 2). One squared length therefore serves
    // both axes.
    m_localYAxisA = p2Cross(1.0f, m_localXAxisA);
    m_axisLengthSquared = p2Dot(m_localXAxisA, m_localXAxisA);
}

// Needs m_a and m_b to be captured. Zeroing the three values first means that an early return
// leaves the spring row with no mass and so no effect.
void p2WheelJoint::InitSpring(const p2Vec2& d, const p2Vec2& rA, const p2Vec2& rB, const p2Rot& qA, float dt)
{
    m_springMass = 0.0f;
    m_bias = 0.0f;
    m_gamma = 0.0f;
    // The negated comparison also sends a NaN frequency down this path.
    if (!(m_frequencyHz > 0.0f))
    {
        m_springImpulse = 0.0f;
        return;
    }

    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    m_ax = p2Mul(qA, m_localXAxisA);
    // A's arm reaches to B's anchor (d + rA), because the axis turns with A while the force acts
    // at that anchor.
    m_sAx = p2Cross(d + rA, m_ax);
    m_sBx = p2Cross(rB, m_ax);
    float invMass = (mA + mB) * m_axisLengthSquared + iA * m_sAx * m_sAx + iB * m_sBx * m_sBx;
    if (!(invMass > 0.0f))
        return;

    m_springMass = 1.0f / invMass;
    float C = p2Dot(d, m_ax);
    p2SoftConstraint soft = p2ComputeSoftConstraint(m_frequencyHz, m_dampingRatio, m_springMass, C, dt, true);
    m_gamma = soft.gamma;
    m_bias = soft.bias;
    // The spring was computed with the plain mass; only now is gamma added and the sum inverted to
    // give the softened mass.
    m_springMass = invMass + m_gamma;
    if (m_springMass > 0.0f)
        m_springMass = 1.0f / m_springMass;
}

void p2WheelJoint::InitVelocityConstraints(const p2SolverData& data)
{
    m_a = CaptureSolverBody(m_bodyA);
    m_b = CaptureSolverBody(m_bodyB);
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    auto [cA, aA, cB, aB] = p2LoadPositions(data, m_a.index, m_b.index);
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    p2Vec2 rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    p2Vec2 rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);
    p2Vec2 d = cB + rB - cA - rA;

    m_ay = p2Mul(qA, m_localYAxisA);
    m_sAy = p2Cross(d + rA, m_ay);
    m_sBy = p2Cross(rB, m_ay);
    // With mA = mB = 1, no rotation and an axis of length 2 this is 2 * 4 = 8, inverted below to
    // 0.125.
    m_mass = (mA + mB) * m_axisLengthSquared + iA * m_sAy * m_sAy + iB * m_sBy * m_sBy;
    if (m_mass > 0.0f)
        m_mass = 1.0f / m_mass;

    InitSpring(d, rA, rB, qA, data.step.dt);

    if (m_enableMotor)
    {
        m_motorMass = iA + iB;
        if (m_motorMass > 0.0f)
            m_motorMass = 1.0f / m_motorMass;
    }
    else
    {
        // Zero mass and zero impulse make the motor block of the velocity solver do nothing, which
        // is why that block has no test of its own.
        m_motorMass = 0.0f;
        m_motorImpulse = 0.0f;
    }

    if (data.step.warmStarting)
    {
        m_impulse *= data.step.dtRatio;
        m_springImpulse *= data.step.dtRatio;
        m_motorImpulse *= data.step.dtRatio;
        // InitSpring must have run by now: it either sets the axis and arms used here or, without
        // a frequency, clears the spring impulse.
        p2Vec2 P = m_impulse * m_ay + m_springImpulse * m_ax;
        float LA = m_impulse * m_sAy + m_springImpulse * m_sAx + m_motorImpulse;
        float LB = m_impulse * m_sBy + m_springImpulse * m_sBx + m_motorImpulse;
        vA -= mA * P;
        wA -= iA * LA;
        vB += mB * P;
        wB += iB * LB;
    }
    else
    {
        m_impulse = 0.0f;
        m_springImpulse = 0.0f;
        m_motorImpulse = 0.0f;
    }

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

void p2WheelJoint::SolveVelocityConstraints(const p2SolverData& data)
{
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);

    {
        // The spring comes first and the rigid line last, so within an iteration neither spring
        // nor motor disturbs the line after it is solved.
        float Cdot = p2Dot(m_ax, vB - vA) + m_sBx * wB - m_sAx * wA;
        float impulse = -m_springMass * (Cdot + m_bias + m_gamma * m_springImpulse);
        m_springImpulse += impulse;
        p2Vec2 P = impulse * m_ax;
        vA -= mA * P;
        wA -= iA * impulse * m_sAx;
        vB += mB * P;
        wB += iB * impulse * m_sBx;
    }

    {
        float Cdot = wB - wA - m_motorSpeed;
        float impulse = -m_motorMass * Cdot;
        float oldImpulse = m_motorImpulse;
        float maxImpulse = data.step.dt * m_maxMotorTorque;
        // Limits the total over the step, so the increment applied shrinks as the motor nears its
        // maximum torque and can reverse if the speed overshoots.
        m_motorImpulse = p2Clamp(m_motorImpulse + impulse, -maxImpulse, maxImpulse);
        impulse = m_motorImpulse - oldImpulse;
        wA -= iA * impulse;
        wB += iB * impulse;
    }

    {
        // Both this speed and the mass scale with the axis, so its length cancels out. Without
        // rotation, with mA + mB = 2, m_ay = (0, 2) and 3 units of relative speed: Cdot = 6,
        // impulse = -6 / 8 = -0.75, P = (0, -1.5), and the speed changes by 2 * -1.5 = -3.
        float Cdot = p2Dot(m_ay, vB - vA) + m_sBy * wB - m_sAy * wA;
        float impulse = -m_mass * Cdot;
        m_impulse += impulse;
        p2Vec2 P = impulse * m_ay;
        vA -= mA * P;
        wA -= iA * impulse * m_sAy;
        vB += mB * P;
        wB += iB * impulse * m_sBy;
    }

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

bool p2WheelJoint::SolvePositionConstraints(const p2SolverData& data)
{
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    auto [cA, aA, cB, aB] = p2LoadPositions(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    p2Vec2 rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    p2Vec2 rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);
    p2Vec2 d = (cB - cA) + rB - rA;
    p2Vec2 ay = p2Mul(qA, m_localYAxisA);
    float sAy = p2Cross(d + rA, ay);
    float sBy = p2Cross(rB, ay);
    // The offset across the axis, multiplied by the axis length; it is measured before the
    // correction below.
    float C = p2Dot(d, ay);

    // The effective mass uses the lever arms of this step's velocity setup.
    float k = (mA + mB) * m_axisLengthSquared + iA * m_sAy * m_sAy + iB * m_sBy * m_sBy;
    // A zero k means that nothing can move, and the zero impulse avoids the division.
    float impulse = k != 0.0f ? -C / k : 0.0f;
    p2Vec2 P = impulse * ay;
    cA -= mA * P;
    aA -= iA * impulse * sAy;
    cB += mB * P;
    aB += iB * impulse * sBy;

    p2StorePositions(data, m_a.index, m_b.index, {cA, aA, cB, aB});
    return p2Abs(C) <= p2_linearSlop;
}

p2Vec2 p2WheelJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

p2Vec2 p2WheelJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

p2Vec2 p2WheelJoint::GetReactionForce(float inv_dt) const
{
    // Uses the world axes of the last InitVelocityConstraints, the ones the impulses were solved
    // along.
    return inv_dt * (m_impulse * m_ay + m_springImpulse * m_ax);
}

float p2WheelJoint::GetReactionTorque(float inv_dt) const
{
    return inv_dt * m_motorImpulse;
}

float p2WheelJoint::GetJointTranslation() const
{
    if (!(m_axisLengthSquared > 0.0f))
        return 0.0f;
    p2Vec2 d = GetAnchorB() - GetAnchorA();
    p2Vec2 axis = m_bodyA->GetWorldVector(m_localXAxisA);
    // The dot product carries the axis length once, and the division takes it out: axis (2, 0) and
    // offset (3, 0) give 6 / 2 = 3.
    return p2Dot(d, axis) / std::sqrt(m_axisLengthSquared);
}

float p2WheelJoint::GetJointSpeed() const
{
    return m_bodyB->m_angularVelocity - m_bodyA->m_angularVelocity;
}

void p2WheelJoint::EnableMotor(bool flag)
{
    // Bodies at rest may be asleep, and a sleeping pair would not respond to the new motor
    // setting.
    WakeBodies();
    m_enableMotor = flag;
}

void p2WheelJoint::SetMotorSpeed(float speed)
{
    WakeBodies();
    m_motorSpeed = speed;
}

void p2WheelJoint::SetMaxMotorTorque(float torque)
{
    WakeBodies();
    m_maxMotorTorque = torque;
}

void p2WheelJoint::Dump()
{
    DumpHead("p2WheelJointDef");
    p2Log("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", m_localAnchorA.x, m_localAnchorA.y);
    p2Log("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", m_localAnchorB.x, m_localAnchorB.y);
    p2Log("  jd.localAxisA.Set(%.15lef, %.15lef);\n", m_localXAxisA.x, m_localXAxisA.y);
    p2Log("  jd.enableMotor = bool(%d);\n", m_enableMotor);
    p2Log("  jd.motorSpeed = %.15lef;\n", m_motorSpeed);
    p2Log("  jd.maxMotorTorque = %.15lef;\n", m_maxMotorTorque);
    p2Log("  jd.frequencyHz = %.15lef;\n", m_frequencyHz);
    p2Log("  jd.dampingRatio = %.15lef;\n", m_dampingRatio);
    DumpTail();
}
