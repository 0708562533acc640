/*
 * Solves a hinge with sequential impulses in three dependent stages. InitVelocityConstraints
 * captures body data, lever arms and effective mass for the step and reapplies the stored
 * impulses; SolveVelocityConstraints then refines the velocities, motor first and point (with the
 * limit, when active) after it; SolvePositionConstraints reduces the drift that is left. The
 * accumulated impulses in m_impulse and m_motorImpulse survive between steps, which makes warm
 * starting possible, and the reaction getters read them. Setters wake the bodies before changing a
 * value, and the two limit setters also drop the stored limit impulse.
 */
#include "Runtime/Physics2D/Solver/Joint/RevoluteJoint.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"

p2RevoluteJoint::p2RevoluteJoint(const p2RevoluteJointDef* def)
    : p2Joint(def), m_localAnchorA(def->localAnchorA), m_localAnchorB(def->localAnchorB),
      m_enableMotor(def->enableMotor), m_maxMotorTorque(def->maxMotorTorque), m_motorSpeed(def->motorSpeed),
      m_enableLimit(def->enableLimit), m_referenceAngle(def->referenceAngle), m_lowerAngle(def->lowerAngle),
      m_upperAngle(def->upperAngle)
{
}

void p2RevoluteJoint::InitVelocityConstraints(const p2SolverData& data)
{
    m_a = CaptureSolverBody(m_bodyA);
    m_b = CaptureSolverBody(m_bodyB);
    float aA = data.positions[m_a.index].a;
    float aB = data.positions[m_b.index].a;
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    m_rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    m_rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);

    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    // Both inverse inertias are zero when neither body can turn. Motor and limit are then skipped,
    // because no torque could change the angle.
    bool fixedRotation = (iA + iB == 0.0f);

    // Symmetric matrix K: x and y are the anchor's relative velocity, z the relative spin. With
    // all inverse masses and inertias 1, rA = (1, 0) and rB = (-1, 0), ex.x = 2, ey.y = 4 and the
    // coupling ez.y = 1 - 1 = 0.
    m_mass.ex.x = mA + mB + m_rA.y * m_rA.y * iA + m_rB.y * m_rB.y * iB;
    m_mass.ey.x = -m_rA.y * m_rA.x * iA - m_rB.y * m_rB.x * iB;
    m_mass.ez.x = -m_rA.y * iA - m_rB.y * iB;
    m_mass.ex.y = m_mass.ey.x;
    m_mass.ey.y = mA + mB + m_rA.x * m_rA.x * iA + m_rB.x * m_rB.x * iB;
    m_mass.ez.y = m_rA.x * iA + m_rB.x * iB;
    m_mass.ex.z = m_mass.ez.x;
    m_mass.ey.z = m_mass.ez.y;
    m_mass.ez.z = iA + iB;

    // Inverted only when positive, so two bodies that cannot turn leave it at zero. The position
    // solver reuses it for the limit.
    m_motorMass = iA + iB;
    if (m_motorMass > 0.0f)
        m_motorMass = 1.0f / m_motorMass;

    // A motor that is off must not replay an old impulse in the warm start below.
    if (!m_enableMotor || fixedRotation)
        m_motorImpulse = 0.0f;

    if (m_enableLimit && !fixedRotation)
    {
        float jointAngle = aB - aA - m_referenceAngle;
        // A range narrower than two slops counts as one fixed angle, whose impulse may have either
        // sign. This test comes first, so it wins even when the angle lies outside the range.
        if (p2Abs(m_upperAngle - m_lowerAngle) < 2.0f * p2_angularSlop)
        {
            m_limitState = e_equalLimits;
        }
        else if (jointAngle <= m_lowerAngle)
        {
            // An impulse gathered at the other stop has the wrong sign here and would pull the
            // joint past this one. Staying at the same stop keeps the impulse for warm starting.
            if (m_limitState != e_atLowerLimit)
                m_impulse.z = 0.0f;
            m_limitState = e_atLowerLimit;
        }
        else if (jointAngle >= m_upperAngle)
        {
            if (m_limitState != e_atUpperLimit)
                m_impulse.z = 0.0f;
            m_limitState = e_atUpperLimit;
        }
        else
        {
            m_limitState = e_inactiveLimit;
            m_impulse.z = 0.0f;
        }
    }
    else
    {
        m_limitState = e_inactiveLimit;
    }

    if (data.step.warmStarting)
    {
        // Rescales impulses gathered over the previous step length to this one: an impulse of 3
        // with a ratio of 2 starts as 6.
        m_impulse *= data.step.dtRatio;
        m_motorImpulse *= data.step.dtRatio;
        p2Vec2 P(m_impulse.x, m_impulse.y);
        vA -= mA * P;
        // Motor and limit impulses are pure torques, so they simply add to the torque of the point
        // impulse. A gets the opposite of what B gets.
        wA -= iA * (p2Cross(m_rA, P) + m_motorImpulse + m_impulse.z);
        vB += mB * P;
        wB += iB * (p2Cross(m_rB, P) + m_motorImpulse + m_impulse.z);
    }
    else
    {
        m_impulse.SetZero();
        m_motorImpulse = 0.0f;
    }

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

// Solves point and limit as one 3x3 system, so that correcting the angle does not disturb the
// anchor. It expects an active limit state and the velocities as the motor left them, and updates
// them in place.
void p2RevoluteJoint::SolveLimitAndPoint(p2Vec2& vA, float& wA, p2Vec2& vB, float& wB)
{
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    p2Vec2 Cdot1 = vB + p2Cross(wB, m_rB) - vA - p2Cross(wA, m_rA);
    float Cdot2 = wB - wA;
    p2Vec3 Cdot(Cdot1.x, Cdot1.y, Cdot2);
    p2Vec3 impulse = -m_mass.Solve33(Cdot);

    if (m_limitState == e_equalLimits)
    {
        m_impulse += impulse;
    }
    else
    {
        float newLimitImpulse = m_impulse.z + impulse.z;
        // At the lower stop the accumulated impulse may only push the angle up (z >= 0), at the
        // upper stop only down (z <= 0). Testing the sum lets one iteration give back part of an
        // earlier impulse.
        bool clampLimit = m_limitState == e_atLowerLimit ? newLimitImpulse < 0.0f : newLimitImpulse > 0.0f;
        if (clampLimit)
        {
            // The limit would pull, so its total becomes zero and x and y are solved again alone;
            // the ez term makes up for the anchor velocity that removing the old z causes. At the
            // lower stop, a stored z of 0.5 and a solved change of -0.8 total -0.3, so the change
            // applied is -0.5.
            p2Vec2 rhs = -Cdot1 + m_impulse.z * p2Vec2(m_mass.ez.x, m_mass.ez.y);
            p2Vec2 reduced = m_mass.Solve22(rhs);
            impulse.x = reduced.x;
            impulse.y = reduced.y;
            impulse.z = -m_impulse.z;
            m_impulse.x += reduced.x;
            m_impulse.y += reduced.y;
            m_impulse.z = 0.0f;
        }
        else
        {
            m_impulse += impulse;
        }
    }

    p2Vec2 P(impulse.x, impulse.y);
    vA -= mA * P;
    wA -= iA * (p2Cross(m_rA, P) + impulse.z);
    vB += mB * P;
    wB += iB * (p2Cross(m_rB, P) + impulse.z);
}

void p2RevoluteJoint::SolveVelocityConstraints(const p2SolverData& data)
{
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    bool fixedRotation = (iA + iB == 0.0f);

    // Runs before the point so that the point has the last word in each iteration. Equal limits
    // leave no free angle to drive.
    if (m_enableMotor && m_limitState != e_equalLimits && !fixedRotation)
    {
        float Cdot = wB - wA - m_motorSpeed;
        float impulse = -m_motorMass * Cdot;
        float oldImpulse = m_motorImpulse;
        float maxImpulse = data.step.dt * m_maxMotorTorque;
        // The running total is clamped, not the increment, and only the difference is applied.
        // With a maximum of 2, a total of 1.5 and a wanted change of 1, the total becomes 2 and
        // 0.5 is applied.
        m_motorImpulse = p2Clamp(m_motorImpulse + impulse, -maxImpulse, maxImpulse);
        impulse = m_motorImpulse - oldImpulse;
        wA -= iA * impulse;
        wB += iB * impulse;
    }

    if (m_enableLimit && m_limitState != e_inactiveLimit && !fixedRotation)
    {
        SolveLimitAndPoint(vA, wA, vB, wB);
    }
    else
    {
        p2Vec2 Cdot = vB + p2Cross(wB, m_rB) - vA - p2Cross(wA, m_rA);
        // Solve22 uses only the x and y part of the matrix, so the limit impulse in z stays out of
        // it.
        p2Vec2 impulse = m_mass.Solve22(-Cdot);
        m_impulse.x += impulse.x;
        m_impulse.y += impulse.y;
        vA -= mA * impulse;
        wA -= iA * p2Cross(m_rA, impulse);
        vB += mB * impulse;
        wB += iB * p2Cross(m_rB, impulse);
    }

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

// Moves the positions directly and stores no impulse. The errors returned on are those measured
// before this pass's correction, so a pass that has just fixed the joint can still return false.
bool p2RevoluteJoint::SolvePositionConstraints(const p2SolverData& data)
{
    auto [cA, aA, cB, aB] = p2LoadPositions(data, m_a.index, m_b.index);
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;
    bool fixedRotation = (iA + iB == 0.0f);

    float angularError = 0.0f;
    float positionError = 0.0f;

    if (m_enableLimit && m_limitState != e_inactiveLimit && !fixedRotation)
    {
        float angle = aB - aA - m_referenceAngle;
        float limitImpulse = 0.0f;
        if (m_limitState == e_equalLimits)
        {
            float C = p2Clamp(angle - m_lowerAngle, -p2_maxAngularCorrection, p2_maxAngularCorrection);
            limitImpulse = -m_motorMass * C;
            angularError = p2Abs(C);
        }
        else if (m_limitState == e_atLowerLimit)
        {
            float C = angle - m_lowerAngle;
            angularError = -C;
            // Leaves one slop of overshoot uncorrected, so the joint can rest against the stop.
            // With slop s, an overshoot of 3s gives C = -3s + s = -2s, and an overshoot below s
            // gives 0.
            C = p2Clamp(C + p2_angularSlop, -p2_maxAngularCorrection, 0.0f);
            limitImpulse = -m_motorMass * C;
        }
        else if (m_limitState == e_atUpperLimit)
        {
            float C = angle - m_upperAngle;
            angularError = C;
            C = p2Clamp(C - p2_angularSlop, 0.0f, p2_maxAngularCorrection);
            limitImpulse = -m_motorMass * C;
        }
        aA -= iA * limitImpulse;
        aB += iB * limitImpulse;
    }

    {
        // The rotations are built after the limit correction because aA and aB may just have
        // changed.
        p2Rot qA(aA), qB(aB);
        p2Vec2 rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
        p2Vec2 rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);
        p2Vec2 C = cB + rB - cA - rA;
        positionError = C.Length();

        p2Mat22 K;
        K.ex.x = mA + mB + iA * rA.y * rA.y + iB * rB.y * rB.y;
        K.ex.y = -iA * rA.x * rA.y - iB * rB.x * rB.y;
        K.ey.x = K.ex.y;
        K.ey.y = mA + mB + iA * rA.x * rA.x + iB * rB.x * rB.x;
        p2Vec2 impulse = -K.Solve(C);

        cA -= mA * impulse;
        aA -= iA * p2Cross(rA, impulse);
        cB += mB * impulse;
        aB += iB * p2Cross(rB, impulse);
    }

    p2StorePositions(data, m_a.index, m_b.index, {cA, aA, cB, aB});
    return positionError <= p2_linearSlop && angularError <= p2_angularSlop;
}

p2Vec2 p2RevoluteJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

p2Vec2 p2RevoluteJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

p2Vec2 p2RevoluteJoint::GetReactionForce(float inv_dt) const
{
    return inv_dt * p2Vec2(m_impulse.x, m_impulse.y);
}

// Covers the limit only; the motor's share is read through GetMotorTorque.
float p2RevoluteJoint::GetReactionTorque(float inv_dt) const
{
    return inv_dt * m_impulse.z;
}

float p2RevoluteJoint::GetJointAngle() const
{
    // The difference is not wrapped here, so it can exceed a full turn. The solver compares the
    // limits with the same kind of raw difference.
    return m_bodyB->m_sweep.a - m_bodyA->m_sweep.a - m_referenceAngle;
}

float p2RevoluteJoint::GetJointSpeed() const
{
    return m_bodyB->m_angularVelocity - m_bodyA->m_angularVelocity;
}

void p2RevoluteJoint::EnableMotor(bool flag)
{
    WakeBodies();
    m_enableMotor = flag;
}

void p2RevoluteJoint::SetMotorSpeed(float speed)
{
    WakeBodies();
    m_motorSpeed = speed;
}

void p2RevoluteJoint::SetMaxMotorTorque(float torque)
{
    WakeBodies();
    m_maxMotorTorque = torque;
}

void p2RevoluteJoint::EnableLimit(bool flag)
{
    // An unchanged flag returns early, which lets sleeping bodies sleep on and keeps the limit
    // impulse for warm starting.
    if (flag == m_enableLimit)
        return;
    WakeBodies();
    m_enableLimit = flag;
    m_impulse.z = 0.0f;
}

void p2RevoluteJoint::SetLimits(float lower, float upper)
{
    if (lower == m_lowerAngle && upper == m_upperAngle)
        return;
    WakeBodies();
    // The stored impulse belongs to the old stops and must not be replayed against the new ones.
    m_impulse.z = 0.0f;
    m_lowerAngle = lower;
    m_upperAngle = upper;
}

// Prints the settings as assignments in source form. In the number format the final f is literal
// text after the exponent form, so 1.5 appears as 1.500000000000000e+00f.
void p2RevoluteJoint::Dump()
{
    DumpHead("p2RevoluteJointDef");
    p2Log("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", m_localAnchorA.x, m_localAnchorA.y);
    p2Log("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", m_localAnchorB.x, m_localAnchorB.y);
    p2Log("  jd.referenceAngle = %.15lef;\n", m_referenceAngle);
    p2Log("  jd.enableLimit = bool(%d);\n", m_enableLimit);
    p2Log("  jd.lowerAngle = %.15lef;\n", m_lowerAngle);
    p2Log("  jd.upperAngle = %.15lef;\n", m_upperAngle);
    p2Log("  jd.enableMotor = bool(%d);\n", m_enableMotor);
    p2Log("  jd.motorSpeed = %.15lef;\n", m_motorSpeed);
    p2Log("  jd.maxMotorTorque = %.15lef;\n", m_maxMotorTorque);
    DumpTail();
}
