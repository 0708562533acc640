/*
 * Runs the friction, motor and mouse joints as velocity constraints. In a step,
 * InitVelocityConstraints caches lever arms and effective masses and applies the impulse kept from
 * before; SolveVelocityConstraints then adds corrections and limits the accumulated total.
 * Friction and motor share p2SolveCappedRows and differ in the bias: zero for friction,
 * proportional to the position error for the motor. The mouse joint acts on body B alone, through
 * a soft spring. Init must run before the solve, which reads the cached values and body indices.
 */
#include "Runtime/Physics2D/Solver/Joint/FrictionJoint.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"

namespace
{
// Builds the symmetric matrix that maps an impulse at the anchors to the change in their relative
// velocity; callers invert it. mA, mB, iA and iB are inverse masses and inertias. With mA = mB =
// 1, iA = 0, iB = 2 and rB = (1, 0), K is 2 along x but 4 along y, since a push along y also spins
// B.
p2Mat22 p2PointMassMatrix(const p2Vec2& rA, const p2Vec2& rB, float mA, float iA, float mB, float iB)
{
    p2Mat22 K;
    K.ex.x = mA + mB + iA * rA.y * rA.y + iB * rB.y * rB.y;
    K.ex.y = -iA * rA.x * rA.y - iB * rB.x * rB.y;
    K.ey.x = K.ex.y;
    K.ey.y = mA + mB + iA * rA.x * rA.x + iB * rB.x * rB.x;
    return K;
}

// Shared by the friction and motor joints: a capped angular row, then a
// linear row whose accumulated impulse is limited in length.
struct p2CappedRows
{
    const p2Mat22* linearMass;
    float angularMass;
    float maxForce;
    float maxTorque;
    p2Vec2 linearBias;
    float angularBias;
};

// One iteration over both rows on local copies of the velocities. The angular row goes first, so
// the linear row already sees the spin it left.
void p2SolveCappedRows(const p2CappedRows& rows, float h, const p2Vec2& rA, const p2Vec2& rB, float mA, float iA,
                       float mB, float iB, p2Vec2* linearImpulse, float* angularImpulse, p2Velocity* velA,
                       p2Velocity* velB)
{
    p2Vec2 vA = velA->v;
    float wA = velA->w;
    p2Vec2 vB = velB->v;
    float wB = velB->w;

    {
        float Cdot = wB - wA + rows.angularBias;
        float impulse = -rows.angularMass * Cdot;
        float oldImpulse = *angularImpulse;
        // The cap applies to the accumulated impulse, so a later iteration can take back an
        // earlier push. With h = 1/60 and maxTorque = 60 the cap is 1: a total of 0.8 plus 0.5 is
        // clamped to 1, and only the 0.2 difference is applied.
        float maxImpulse = h * rows.maxTorque;
        *angularImpulse = p2Clamp(*angularImpulse + impulse, -maxImpulse, maxImpulse);
        impulse = *angularImpulse - oldImpulse;
        wA -= iA * impulse;
        wB += iB * impulse;
    }

    {
        p2Vec2 Cdot = vB + p2Cross(wB, rB) - vA - p2Cross(wA, rA) + rows.linearBias;
        p2Vec2 impulse = -p2Mul(*rows.linearMass, Cdot);
        p2Vec2 oldImpulse = *linearImpulse;
        *linearImpulse += impulse;
        float maxImpulse = h * rows.maxForce;
        // Shortens the total but keeps its direction: (6, 8) with a cap of 5 becomes (3, 4).
        // Clamping x and y separately would make the limit depend on direction.
        if (linearImpulse->LengthSquared() > maxImpulse * maxImpulse)
        {
            linearImpulse->Normalize();
            *linearImpulse *= maxImpulse;
        }
        impulse = *linearImpulse - oldImpulse;
        vA -= mA * impulse;
        wA -= iA * p2Cross(rA, impulse);
        vB += mB * impulse;
        wB += iB * p2Cross(rB, impulse);
    }

    velA->v = vA;
    velA->w = wA;
    velB->v = vB;
    velB->w = wB;
}

// Starts the solve from the impulses of the previous step. An impulse is force times time, so it
// is scaled by dtRatio: a stored 4 with a ratio of 0.5 starts at 2. Without warm starting the
// totals are zeroed, or the caps would count impulses not applied in this step.
void p2WarmStartLinearAngular(const p2SolverData& data, int32 indexA, int32 indexB, const p2Vec2& rA,
                              const p2Vec2& rB, float mA, float iA, float mB, float iB, p2Vec2* linearImpulse,
                              float* angularImpulse)
{
    if (!data.step.warmStarting)
    {
        linearImpulse->SetZero();
        *angularImpulse = 0.0f;
        return;
    }
    *linearImpulse *= data.step.dtRatio;
    *angularImpulse *= data.step.dtRatio;
    p2Vec2 P = *linearImpulse;
    data.velocities[indexA].v -= mA * P;
    data.velocities[indexA].w -= iA * (p2Cross(rA, P) + *angularImpulse);
    data.velocities[indexB].v += mB * P;
    data.velocities[indexB].w += iB * (p2Cross(rB, P) + *angularImpulse);
}
} // namespace

p2FrictionJoint::p2FrictionJoint(const p2FrictionJointDef* def)
    : p2Joint(def), m_localAnchorA(def->localAnchorA), m_localAnchorB(def->localAnchorB),
      m_maxForce(def->maxForce), m_maxTorque(def->maxTorque)
{
}

void p2FrictionJoint::InitVelocityConstraints(const p2SolverData& data)
{
    m_a = CaptureSolverBody(m_bodyA);
    m_b = CaptureSolverBody(m_bodyB);
    p2Rot qA(data.positions[m_a.index].a), qB(data.positions[m_b.index].a);
    m_rA = p2LeverArm(qA, m_localAnchorA, m_a.localCenter);
    m_rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);

    m_linearMass = p2PointMassMatrix(m_rA, m_rB, m_a.invMass, m_a.invI, m_b.invMass, m_b.invI).GetInverse();
    // If neither body can rotate this stays 0, which switches the angular row off instead of
    // dividing by zero.
    m_angularMass = m_a.invI + m_b.invI;
    if (m_angularMass > 0.0f)
        m_angularMass = 1.0f / m_angularMass;

    p2WarmStartLinearAngular(data, m_a.index, m_b.index, m_rA, m_rB, m_a.invMass, m_a.invI, m_b.invMass, m_b.invI,
                             &m_linearImpulse, &m_angularImpulse);
}

void p2FrictionJoint::SolveVelocityConstraints(const p2SolverData& data)
{
    // Zero biases make no relative motion the goal; the bodies slip once holding them needs more
    // than the caps allow.
    p2CappedRows rows{&m_linearMass, m_angularMass, m_maxForce, m_maxTorque, p2Vec2(0.0f, 0.0f), 0.0f};
    p2SolveCappedRows(rows, data.step.dt, m_rA, m_rB, m_a.invMass, m_a.invI, m_b.invMass, m_b.invI,
                      &m_linearImpulse, &m_angularImpulse, &data.velocities[m_a.index], &data.velocities[m_b.index]);
}

bool p2FrictionJoint::SolvePositionConstraints(const p2SolverData& data)
{
    (void)data;
    return true;
}

p2Vec2 p2FrictionJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

p2Vec2 p2FrictionJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

p2Vec2 p2FrictionJoint::GetReactionForce(float inv_dt) const
{
    return inv_dt * m_linearImpulse;
}

float p2FrictionJoint::GetReactionTorque(float inv_dt) const
{
    return inv_dt * m_angularImpulse;
}

void p2FrictionJoint::Dump()
{
    DumpHead("p2FrictionJointDef");
    // The format is %.15le followed by a plain f, so 1 is printed as the float literal
    // 1.000000000000000e+00f.
    p2Log("  jd.localAnchorA.Set(%.15lef, %.15lef);\n", m_localAnchorA.x, m_localAnchorA.y);
    p2Log("  jd.localAnchorB.Set(%.15lef, %.15lef);\n", m_localAnchorB.x, m_localAnchorB.y);
    p2Log("  jd.maxForce = %.15lef;\n", m_maxForce);
    p2Log("  jd.maxTorque = %.15lef;\n", m_maxTorque);
    DumpTail();
}

p2MotorJoint::p2MotorJoint(const p2MotorJointDef* def)
    : p2Joint(def), m_linearOffset(def->linearOffset), m_angularOffset(def->angularOffset),
      m_maxForce(def->maxForce), m_maxTorque(def->maxTorque), m_correctionFactor(def->correctionFactor)
{
}

void p2MotorJoint::InitVelocityConstraints(const p2SolverData& data)
{
    m_a = CaptureSolverBody(m_bodyA);
    m_b = CaptureSolverBody(m_bodyB);
    auto [cA, aA, cB, aB] = p2LoadPositions(data, m_a.index, m_b.index);
    p2Rot qA(aA), qB(aB);
    // The lever arms reach the body origins.
    m_rA = p2Mul(qA, -m_a.localCenter);
    m_rB = p2Mul(qB, -m_b.localCenter);

    m_linearMass = p2PointMassMatrix(m_rA, m_rB, m_a.invMass, m_a.invI, m_b.invMass, m_b.invI).GetInverse();
    m_angularMass = m_a.invI + m_b.invI;
    if (m_angularMass > 0.0f)
        m_angularMass = 1.0f / m_angularMass;

    // cB + m_rB and cA + m_rA are the body origins, so this is the distance of B's origin from the
    // offset point that turns with A.
    m_linearError = cB + m_rB - cA - m_rA - p2Mul(qA, m_linearOffset);
    // The angles are subtracted without wrapping, so an extra full turn counts as an error of 2
    // pi.
    m_angularError = aB - aA - m_angularOffset;

    p2WarmStartLinearAngular(data, m_a.index, m_b.index, m_rA, m_rB, m_a.invMass, m_a.invI, m_b.invMass, m_b.invI,
                             &m_linearImpulse, &m_angularImpulse);
}

void p2MotorJoint::SolveVelocityConstraints(const p2SolverData& data)
{
    float inv_h = data.step.inv_dt;
    // The correction factor is the share of the error removed per step, as far as the caps allow.
    // At inv_h = 60, a factor of 0.3 and an error of 0.1 give a bias of 1.8, which is 0.03 of
    // movement in one step.
    p2CappedRows rows{&m_linearMass,
                      m_angularMass,
                      m_maxForce,
                      m_maxTorque,
                      (inv_h * m_correctionFactor) * m_linearError,
                      inv_h * m_correctionFactor * m_angularError};
    p2SolveCappedRows(rows, data.step.dt, m_rA, m_rB, m_a.invMass, m_a.invI, m_b.invMass, m_b.invI,
                      &m_linearImpulse, &m_angularImpulse, &data.velocities[m_a.index], &data.velocities[m_b.index]);
}

bool p2MotorJoint::SolvePositionConstraints(const p2SolverData& data)
{
    (void)data;
    return true;
}

p2Vec2 p2MotorJoint::GetAnchorA() const
{
    return m_bodyA->GetPosition();
}

p2Vec2 p2MotorJoint::GetAnchorB() const
{
    return m_bodyB->GetPosition();
}

p2Vec2 p2MotorJoint::GetReactionForce(float inv_dt) const
{
    return inv_dt * m_linearImpulse;
}

float p2MotorJoint::GetReactionTorque(float inv_dt) const
{
    return inv_dt * m_angularImpulse;
}

void p2MotorJoint::Dump()
{
    DumpHead("p2MotorJointDef");
    p2Log("  jd.linearOffset.Set(%.15lef, %.15lef);\n", m_linearOffset.x, m_linearOffset.y);
    p2Log("  jd.angularOffset = %.15lef;\n", m_angularOffset);
    p2Log("  jd.maxForce = %.15lef;\n", m_maxForce);
    p2Log("  jd.maxTorque = %.15lef;\n", m_maxTorque);
    p2Log("  jd.correctionFactor = %.15lef;\n", m_correctionFactor);
    DumpTail();
}

p2MouseJoint::p2MouseJoint(const p2MouseJointDef* def)
    : p2Joint(def), m_targetA(def->target), m_frequencyHz(def->frequencyHz), m_dampingRatio(def->dampingRatio),
      m_maxForce(def->maxForce)
{
    m_localAnchorB = p2MulT(m_bodyB->GetTransform(), m_targetA);
}

void p2MouseJoint::SetTarget(const p2Vec2& target)
{
    if (!m_bodyB->IsAwake())
        m_bodyB->SetAwake(true);
    m_targetA = target;
}

void p2MouseJoint::InitVelocityConstraints(const p2SolverData& data)
{
    m_b = CaptureSolverBody(m_bodyB);
    p2Vec2 cB = data.positions[m_b.index].c;
    float aB = data.positions[m_b.index].a;
    p2Vec2 vB = data.velocities[m_b.index].v;
    float wB = data.velocities[m_b.index].w;
    p2Rot qB(aB);
    float mass = m_bodyB->GetMass();

    // Frequency and damping ratio become a damper d and a spring k scaled by B's mass, so heavy
    // and light bodies respond alike until maxForce limits the pull.
    const float omega = 2.0f * p2_pi * m_frequencyHz;
    const float d = 2.0f * mass * m_dampingRatio * omega;
    const float k = mass * omega * omega;
    const float h = data.step.dt;
    // With mass 1, 5 Hz, damping ratio 0.7 and h = 1/60, d is about 44 and k about 987, giving
    // m_gamma near 0.99 and m_beta near 16.3. At zero frequency both end up 0, and the joint
    // resists motion of the point without pulling it to the target.
    m_gamma = h * (d + h * k);
    if (m_gamma != 0.0f)
        m_gamma = 1.0f / m_gamma;
    m_beta = h * k * m_gamma;

    m_rB = p2LeverArm(qB, m_localAnchorB, m_b.localCenter);
    float mB = m_b.invMass, iB = m_b.invI;
    p2Mat22 K;
    // m_gamma on the diagonal belongs with the m_gamma * m_impulse term in
    // SolveVelocityConstraints; changing one without the other breaks the spring.
    K.ex.x = mB + iB * m_rB.y * m_rB.y + m_gamma;
    K.ex.y = -iB * m_rB.x * m_rB.y;
    K.ey.x = K.ex.y;
    K.ey.y = mB + iB * m_rB.x * m_rB.x + m_gamma;
    m_mass = K.GetInverse();

    m_C = m_beta * (cB + m_rB - m_targetA);

    // Extra damping of the dragged body's spin.
    wB *= 0.98f;

    if (data.step.warmStarting)
    {
        m_impulse *= data.step.dtRatio;
        vB += mB * m_impulse;
        wB += iB * p2Cross(m_rB, m_impulse);
    }
    else
    {
        m_impulse.SetZero();
    }

    data.velocities[m_b.index].v = vB;
    data.velocities[m_b.index].w = wB;
}

void p2MouseJoint::SolveVelocityConstraints(const p2SolverData& data)
{
    p2Vec2 vB = data.velocities[m_b.index].v;
    float wB = data.velocities[m_b.index].w;

    p2Vec2 Cdot = vB + p2Cross(wB, m_rB);
    // Chosen so that, before the cap, the point's velocity plus m_C plus m_gamma times the new
    // total comes to zero.
    p2Vec2 impulse = p2Mul(m_mass, -(Cdot + m_C + m_gamma * m_impulse));
    p2Vec2 oldImpulse = m_impulse;
    m_impulse += impulse;
    float maxImpulse = data.step.dt * m_maxForce;
    if (m_impulse.LengthSquared() > maxImpulse * maxImpulse)
        m_impulse *= maxImpulse / m_impulse.Length();
    impulse = m_impulse - oldImpulse;

    vB += m_b.invMass * impulse;
    wB += m_b.invI * p2Cross(m_rB, impulse);
    data.velocities[m_b.index].v = vB;
    data.velocities[m_b.index].w = wB;
}

bool p2MouseJoint::SolvePositionConstraints(const p2SolverData& data)
{
    (void)data;
    return true;
}

p2Vec2 p2MouseJoint::GetAnchorA() const
{
    return m_targetA;
}

p2Vec2 p2MouseJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

p2Vec2 p2MouseJoint::GetReactionForce(float inv_dt) const
{
    return inv_dt * m_impulse;
}

float p2MouseJoint::GetReactionTorque(float inv_dt) const
{
    (void)inv_dt;
    return 0.0f;
}

void p2MouseJoint::ShiftOrigin(const p2Vec2& newOrigin)
{
    // The target is a world point and has to follow the origin; the anchor is local to B and stays
    // valid.
    m_targetA -= newOrigin;
}

void p2MouseJoint::Dump()
{
    p2Log("Mouse joint dumping is not supported.\n");
}
