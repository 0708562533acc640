/*
 * Solves the slide constraint with impulses along three rows: across the axis, relative rotation,
 * and along the axis for the limit. InitVelocityConstraints must run first in a step, since it
 * caches masses, axes, lever arms and the matrix, picks the limit state and applies the previous
 * step's impulses. Each velocity pass then runs the motor and solves the rows, accumulating
 * impulses. Position passes rebuild the geometry from current positions and reuse just the cached
 * body data. The setters only store values and wake the bodies, so their effect comes with the
 * next solve.
 */
#include "Runtime/Physics2D/Solver/Joint/PrismaticJoint.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"

p2PrismaticJoint::p2PrismaticJoint(const p2PrismaticJointDef* def)
    : p2Joint(def), m_localAnchorA(def->localAnchorA), m_localAnchorB(def->localAnchorB),
      m_localXAxisA(def->localAxisA), m_referenceAngle(def->referenceAngle),
      m_lowerTranslation(def->lowerTranslation), m_upperTranslation(def->upperTranslation),
      m_maxMotorForce(def->maxMotorForce), m_motorSpeed(def->motorSpeed), m_enableLimit(def->enableLimit),
      m_enableMotor(def->enableMotor)
{
    // The solver needs a unit axis, because translations and speeds are dot products with it. The
    // perpendicular is the axis turned a quarter turn counter-clockwise: (3, 4) becomes (0.6,
    // 0.8), with (-0.8, 0.6) across it.
    m_localXAxisA.Normalize();
    m_localYAxisA = p2Cross(1.0f, m_localXAxisA);
}

void p2PrismaticJoint::InitVelocityConstraints(const p2SolverData& data)
{
    m_a = CaptureSolverBody(m_bodyA);
    m_b = CaptureSolverBody(m_bodyB);
    auto [cA, aA, cB, aB] = p2LoadPositions(data, m_a.index, m_b.index);
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    p2Vec2 rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    p2Vec2 rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);
    // Runs from A's anchor to B's anchor. Adding rA gives the arm from A's centre to B's anchor,
    // which is why A's lever terms below use d + rA.
    p2Vec2 d = (cB - cA) + rB - rA;
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;

    m_axis = p2Mul(qA, m_localXAxisA);
    m_a1 = p2Cross(d + rA, m_axis);
    m_a2 = p2Cross(rB, m_axis);
    // Starts as the inverse effective mass along the axis. If neither body can respond it is zero
    // and stays zero, so the motor applies nothing.
    m_motorMass = mA + mB + iA * m_a1 * m_a1 + iB * m_a2 * m_a2;
    if (m_motorMass > 0.0f)
        m_motorMass = 1.0f / m_motorMass;

    m_perp = p2Mul(qA, m_localYAxisA);
    m_s1 = p2Cross(d + rA, m_perp);
    m_s2 = p2Cross(rB, m_perp);
    // The matrix is symmetric, with rows ordered perpendicular, angular, axial. The same order
    // holds for the x, y and z parts of m_impulse.
    float k11 = mA + mB + iA * m_s1 * m_s1 + iB * m_s2 * m_s2;
    float k12 = iA * m_s1 + iB * m_s2;
    float k13 = iA * m_s1 * m_a1 + iB * m_s2 * m_a2;
    float k22 = iA + iB;
    // Both rotations fixed: keep the angular row solvable.
    if (k22 == 0.0f)
        k22 = 1.0f;
    float k23 = iA * m_a1 + iB * m_a2;
    float k33 = mA + mB + iA * m_a1 * m_a1 + iB * m_a2 * m_a2;
    m_K.ex.Set(k11, k12, k13);
    m_K.ey.Set(k12, k22, k23);
    m_K.ez.Set(k13, k23, k33);

    // The limit state must be settled before warm starting, because a limit impulse from another
    // state would push the bodies the wrong way: it is at least zero at the lower limit and at
    // most zero at the upper one.
    if (m_enableLimit)
    {
        float jointTranslation = p2Dot(m_axis, d);
        // A range narrower than two slops counts as a fixed position. It is tested first, as the
        // one-sided tests below would otherwise claim it, and its axial impulse is not clamped.
        if (p2Abs(m_upperTranslation - m_lowerTranslation) < 2.0f * p2_linearSlop)
        {
            m_limitState = e_equalLimits;
        }
        else if (jointTranslation <= m_lowerTranslation)
        {
            // Staying at the same limit keeps the accumulated impulse for warm starting; only
            // arriving at it clears the impulse.
            if (m_limitState != e_atLowerLimit)
            {
                m_limitState = e_atLowerLimit;
                m_impulse.z = 0.0f;
            }
        }
        else if (jointTranslation >= m_upperTranslation)
        {
            if (m_limitState != e_atUpperLimit)
            {
                m_limitState = e_atUpperLimit;
                m_impulse.z = 0.0f;
            }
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
        m_impulse.z = 0.0f;
    }

    // A motor that was switched off must not push once more through warm starting.
    if (!m_enableMotor)
        m_motorImpulse = 0.0f;

    if (data.step.warmStarting)
    {
        // An impulse is force times time, so last step's values are rescaled when the step length
        // changes. Motor and limit act along the same axis and are added together.
        m_impulse *= data.step.dtRatio;
        m_motorImpulse *= data.step.dtRatio;
        p2Vec2 P = m_impulse.x * m_perp + (m_motorImpulse + m_impulse.z) * m_axis;
        float LA = m_impulse.x * m_s1 + m_impulse.y + (m_motorImpulse + m_impulse.z) * m_a1;
        float LB = m_impulse.x * m_s2 + m_impulse.y + (m_motorImpulse + m_impulse.z) * m_a2;
        vA -= mA * P;
        wA -= iA * LA;
        vB += mB * P;
        wB += iB * LB;
    }
    else
    {
        m_impulse.SetZero();
        m_motorImpulse = 0.0f;
    }

    // The velocities above are local copies, so without this store the warm start would be lost.
    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

// Solves the three rows together while the limit is active, updates m_impulse and returns through
// applied only the change made by this pass. The caller turns that change into velocities.
void p2PrismaticJoint::SolveLimitBlock(const p2Vec2& Cdot1, const p2Vec2& vA, float wA, const p2Vec2& vB, float wB,
                                       p2Vec3* applied)
{
    float Cdot2 = p2Dot(m_axis, vB - vA) + m_a2 * wB - m_a1 * wA;
    p2Vec3 Cdot(Cdot1.x, Cdot1.y, Cdot2);
    p2Vec3 f1 = m_impulse;
    m_impulse += m_K.Solve33(-Cdot);

    // A limit can push only inward, so the accumulated value is clamped, not the increment. At the
    // lower limit, an old impulse of 1 with a solved change of -3 gives -2, which is clamped to 0;
    // the real change is then -1.
    if (m_limitState == e_atLowerLimit)
        m_impulse.z = p2Max(m_impulse.z, 0.0f);
    else if (m_limitState == e_atUpperLimit)
        m_impulse.z = p2Min(m_impulse.z, 0.0f);

    // The clamped axial impulse changes what the other two rows must do.
    p2Vec2 b = -Cdot1 - (m_impulse.z - f1.z) * p2Vec2(m_K.ez.x, m_K.ez.y);
    // Solve22 gives a change relative to the old impulse, so f1 is added back to keep the total.
    p2Vec2 f2r = m_K.Solve22(b) + p2Vec2(f1.x, f1.y);
    m_impulse.x = f2r.x;
    m_impulse.y = f2r.y;
    *applied = m_impulse - f1;
}

void p2PrismaticJoint::SolveVelocityConstraints(const p2SolverData& data)
{
    auto [vA, wA, vB, wB] = p2LoadVelocities(data, m_a.index, m_b.index);
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;

    // The motor goes first, so the slide and limit rows have the last word in each pass. With
    // equal limits there is no room to move and the motor is skipped.
    if (m_enableMotor && m_limitState != e_equalLimits)
    {
        float Cdot = p2Dot(m_axis, vB - vA) + m_a2 * wB - m_a1 * wA;
        float impulse = m_motorMass * (m_motorSpeed - Cdot);
        float oldImpulse = m_motorImpulse;
        // The force cap becomes an impulse cap over the step. With dt 0.02 and force 100 the cap
        // is 2; an accumulated 1.5 plus a wanted 1 is clamped to 2, so only 0.5 is applied.
        float maxImpulse = data.step.dt * m_maxMotorForce;
        m_motorImpulse = p2Clamp(m_motorImpulse + impulse, -maxImpulse, maxImpulse);
        impulse = m_motorImpulse - oldImpulse;
        p2Vec2 P = impulse * m_axis;
        float LA = impulse * m_a1;
        float LB = impulse * m_a2;
        vA -= mA * P;
        wA -= iA * LA;
        vB += mB * P;
        wB += iB * LB;
    }

    // Holds the perpendicular speed and the relative spin, both of which should be zero. It is
    // computed after the motor so that it includes the motor's effect.
    p2Vec2 Cdot1(p2Dot(m_perp, vB - vA) + m_s2 * wB - m_s1 * wA, wB - wA);
    p2Vec3 df;
    if (m_enableLimit && m_limitState != e_inactiveLimit)
    {
        SolveLimitBlock(Cdot1, vA, wA, vB, wB, &df);
    }
    else
    {
        // Without an active limit only the upper-left two rows are solved and the axial change is
        // zero.
        p2Vec2 df2 = m_K.Solve22(-Cdot1);
        m_impulse.x += df2.x;
        m_impulse.y += df2.y;
        df.Set(df2.x, df2.y, 0.0f);
    }

    // Equal and opposite impulses go to the two bodies. A body with zero inverse mass and inertia
    // is left unchanged.
    p2Vec2 P = df.x * m_perp + df.z * m_axis;
    float LA = df.x * m_s1 + df.y + df.z * m_a1;
    float LB = df.x * m_s2 + df.y + df.z * m_a2;
    vA -= mA * P;
    wA -= iA * LA;
    vB += mB * P;
    wB += iB * LB;

    p2StoreVelocities(data, m_a.index, m_b.index, {vA, wA, vB, wB});
}

// Moves positions directly to remove drift that the velocity passes leave. Each pass shifts the
// bodies, so arms, axes and matrix are rebuilt here instead of using the cached ones.
bool p2PrismaticJoint::SolvePositionConstraints(const p2SolverData& data)
{
    auto [cA, aA, cB, aB] = p2LoadPositions(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    float mA = m_a.invMass, mB = m_b.invMass;
    float iA = m_a.invI, iB = m_b.invI;

    p2Vec2 rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    p2Vec2 rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);
    p2Vec2 d = cB + rB - cA - rA;
    p2Vec2 axis = p2Mul(qA, m_localXAxisA);
    float a1 = p2Cross(d + rA, axis);
    float a2 = p2Cross(rB, axis);
    p2Vec2 perp = p2Mul(qA, m_localYAxisA);
    float s1 = p2Cross(d + rA, perp);
    float s2 = p2Cross(rB, perp);

    // The angle difference is not wrapped, so a full extra turn between the bodies counts as
    // error.
    p2Vec2 C1(p2Dot(perp, d), aB - aA - m_referenceAngle);
    float linearError = p2Abs(C1.x);
    float angularError = p2Abs(C1.y);

    bool active = false;
    float C2 = 0.0f;
    // The limit is judged from the current translation, not from m_limitState, which describes the
    // start of the step.
    if (m_enableLimit)
    {
        float translation = p2Dot(axis, d);
        if (p2Abs(m_upperTranslation - m_lowerTranslation) < 2.0f * p2_linearSlop)
        {
            C2 = p2Clamp(translation, -p2_maxLinearCorrection, p2_maxLinearCorrection);
            linearError = p2Max(linearError, p2Abs(translation));
            active = true;
        }
        else if (translation <= m_lowerTranslation)
        {
            // The correction stops one slop short of the limit, so the contact persists instead of
            // flickering, and is capped to avoid large jumps. With a lower limit of 1 and
            // translation 0.9, the reported error is 0.1 but C2 is -0.1 plus the slop, before
            // clamping.
            C2 = p2Clamp(translation - m_lowerTranslation + p2_linearSlop, -p2_maxLinearCorrection, 0.0f);
            linearError = p2Max(linearError, m_lowerTranslation - translation);
            active = true;
        }
        else if (translation >= m_upperTranslation)
        {
            // Mirrors the lower case with the signs reversed, so C2 is never negative here.
            C2 = p2Clamp(translation - m_upperTranslation - p2_linearSlop, 0.0f, p2_maxLinearCorrection);
            linearError = p2Max(linearError, translation - m_upperTranslation);
            active = true;
        }
    }

    float k11 = mA + mB + iA * s1 * s1 + iB * s2 * s2;
    float k12 = iA * s1 + iB * s2;
    float k22 = iA + iB;
    // As in InitVelocityConstraints, two bodies that cannot rotate would make the matrix singular.
    if (k22 == 0.0f)
        k22 = 1.0f;

    p2Vec3 impulse;
    if (active)
    {
        float k13 = iA * s1 * a1 + iB * s2 * a2;
        float k23 = iA * a1 + iB * a2;
        float k33 = mA + mB + iA * a1 * a1 + iB * a2 * a2;
        p2Mat33 K;
        K.ex.Set(k11, k12, k13);
        K.ey.Set(k12, k22, k23);
        K.ez.Set(k13, k23, k33);
        impulse = K.Solve33(-p2Vec3(C1.x, C1.y, C2));
    }
    else
    {
        p2Mat22 K;
        K.ex.Set(k11, k12);
        K.ey.Set(k12, k22);
        p2Vec2 impulse1 = K.Solve(-C1);
        impulse.Set(impulse1.x, impulse1.y, 0.0f);
    }

    p2Vec2 P = impulse.x * perp + impulse.z * axis;
    float LA = impulse.x * s1 + impulse.y + impulse.z * a1;
    float LB = impulse.x * s2 + impulse.y + impulse.z * a2;
    cA -= mA * P;
    aA -= iA * LA;
    cB += mB * P;
    aB += iB * LB;

    p2StorePositions(data, m_a.index, m_b.index, {cA, aA, cB, aB});
    // The errors were measured before this pass moved the bodies, so a pass that removes the error
    // can still return false.
    return linearError <= p2_linearSlop && angularError <= p2_angularSlop;
}

p2Vec2 p2PrismaticJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

p2Vec2 p2PrismaticJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

// Turns the impulses of the last solve back into a force, so inv_dt must be the inverse of that
// step's length.
p2Vec2 p2PrismaticJoint::GetReactionForce(float inv_dt) const
{
    return inv_dt * (m_impulse.x * m_perp + (m_motorImpulse + m_impulse.z) * m_axis);
}

float p2PrismaticJoint::GetReactionTorque(float inv_dt) const
{
    return inv_dt * m_impulse.y;
}

// Uses the bodies' transforms instead of solver data, so it can be called outside a step. It is
// positive when B's anchor lies ahead of A's along the axis.
float p2PrismaticJoint::GetJointTranslation() const
{
    p2Vec2 pA = m_bodyA->GetWorldPoint(m_localAnchorA);
    p2Vec2 pB = m_bodyB->GetWorldPoint(m_localAnchorB);
    return p2Dot(pB - pA, m_bodyA->GetWorldVector(m_localXAxisA));
}

// The time derivative of the translation. The first term exists because the axis turns with body
// A: with wA 1, axis (1, 0) and d (0, 2), the axis changes by (0, 1) per second and contributes 2.
float p2PrismaticJoint::GetJointSpeed() const
{
    const p2Body* bA = m_bodyA;
    const p2Body* bB = m_bodyB;
    p2Vec2 rA = p2Mul(bA->m_xf.q, m_localAnchorA - bA->m_sweep.localCenter);
    p2Vec2 rB = p2Mul(bB->m_xf.q, m_localAnchorB - bB->m_sweep.localCenter);
    p2Vec2 p1 = bA->m_sweep.c + rA;
    p2Vec2 p2 = bB->m_sweep.c + rB;
    p2Vec2 d = p2 - p1;
    p2Vec2 axis = p2Mul(bA->m_xf.q, m_localXAxisA);
    p2Vec2 vA = bA->m_linearVelocity;
    p2Vec2 vB = bB->m_linearVelocity;
    float wA = bA->m_angularVelocity;
    float wB = bB->m_angularVelocity;
    return p2Dot(d, p2Cross(wA, axis)) + p2Dot(axis, vB + p2Cross(wB, rB) - vA - p2Cross(wA, rA));
}

void p2PrismaticJoint::EnableLimit(bool flag)
{
    // Returning early keeps the accumulated limit impulse and lets sleeping bodies sleep when
    // nothing changes.
    if (flag == m_enableLimit)
        return;
    WakeBodies();
    m_enableLimit = flag;
    m_impulse.z = 0.0f;
}

void p2PrismaticJoint::SetLimits(float lower, float upper)
{
    if (lower == m_lowerTranslation && upper == m_upperTranslation)
        return;
    WakeBodies();
    m_lowerTranslation = lower;
    m_upperTranslation = upper;
    // The old impulse belonged to the old limits and must not be used for warm starting. Lower
    // should not exceed upper, since nothing here reorders them.
    m_impulse.z = 0.0f;
}

// Any leftover motor impulse is dropped by the next InitVelocityConstraints, not here.
void p2PrismaticJoint::EnableMotor(bool flag)
{
    WakeBodies();
    m_enableMotor = flag;
}

void p2PrismaticJoint::SetMotorSpeed(float speed)
{
    WakeBodies();
    m_motorSpeed = speed;
}

// The force gives both ends of the motor's clamp range, so it must not be negative.
void p2PrismaticJoint::SetMaxMotorForce(float force)
{
    WakeBodies();
    m_maxMotorForce = force;
}

void p2PrismaticJoint::Dump()
{
    DumpHead("p2PrismaticJointDef");
    p2Log("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", m_localAnchorA.x, m_localAnchorA.y);
    p2Log("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", m_localAnchorB.x, m_localAnchorB.y);
    // This is the normalised axis, so its length can differ from the one first supplied.
    p2Log("  jd.localAxisA.Set(%.15lef, %.15lef);\n", m_localXAxisA.x, m_localXAxisA.y);
    p2Log("  jd.referenceAngle = %.15lef;\n", m_referenceAngle);
    p2Log("  jd.enableLimit = bool(%d);\n", m_enableLimit);
    p2Log("  jd.lowerTranslation = %.15lef;\n", m_lowerTranslation);
    p2Log("  jd.upperTranslation = %.15lef;\n", m_upperTranslation);
    p2Log("  jd.enableMotor = bool(%d);\n", m_enableMotor);
    p2Log("  jd.motorSpeed = %.15lef;\n", m_motorSpeed);
    p2Log("  jd.maxMotorForce = %.15lef;\n", m_maxMotorForce);
    DumpTail();
}
