/*
 * Keeps the first joint's coordinate plus ratio times the second's at its value on construction,
 * by moving the four bodies of those joints. The constructor copies anchors, axes and reference
 * angles once, and ComputeRows turns them into Jacobian rows and an effective mass. The velocity
 * pass reuses the rows cached by InitVelocityConstraints, while the position pass computes them
 * afresh because the bodies have moved. Init must come first, as it captures the masses and
 * indices that the rest relies on.
 */
#include "Runtime/Physics2D/Solver/Joint/GearJoint.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Joint/PrismaticJoint.h"
#include "Runtime/Physics2D/Solver/Joint/RevoluteJoint.h"

namespace
{
bool p2IsGearableJoint(const p2Joint* joint)
{
    return joint != nullptr && (joint->GetType() == e_revoluteJoint || joint->GetType() == e_prismaticJoint);
}

// Anchors, axis and reference angle of one coupled joint; (fixed, moving) are
// that joint's (body A, body B).
struct p2GearSide
{
    p2Vec2 localAnchorFixed, localAnchorMoving, localAxis;
    float referenceAngle = 0.0f;
    float coordinate = 0.0f;
};

// Measures the coordinate from the current body state: the angle beyond the reference for a
// revolute joint, the slide along the axis for a prismatic one. Whatever is not revolute is cast
// to prismatic, so the joint must satisfy p2IsGearableJoint.
p2GearSide p2DescribeGearSide(const p2Joint* joint)
{
    p2GearSide side;
    const p2Body* fixedBody = joint->GetBodyA();
    const p2Body* movingBody = joint->GetBodyB();
    if (joint->GetType() == e_revoluteJoint)
    {
        const p2RevoluteJoint* revolute = static_cast<const p2RevoluteJoint*>(joint);
        side.localAnchorFixed = revolute->m_localAnchorA;
        side.localAnchorMoving = revolute->m_localAnchorB;
        side.referenceAngle = revolute->m_referenceAngle;
        side.localAxis.SetZero();
        side.coordinate = movingBody->m_sweep.a - fixedBody->m_sweep.a - side.referenceAngle;
        return side;
    }
    const p2PrismaticJoint* prismatic = static_cast<const p2PrismaticJoint*>(joint);
    side.localAnchorFixed = prismatic->m_localAnchorA;
    side.localAnchorMoving = prismatic->m_localAnchorB;
    side.referenceAngle = prismatic->m_referenceAngle;
    side.localAxis = prismatic->m_localXAxisA;
    const p2Transform& xfFixed = fixedBody->m_xf;
    const p2Transform& xfMoving = movingBody->m_xf;
    p2Vec2 pFixed = side.localAnchorFixed;
    // Brings the moving anchor into the fixed body's frame, where the axis is constant. With the
    // fixed body unrotated at the origin, its anchor at (0, 0), the moving anchor at (3, 1) and
    // the axis (1, 0), the coordinate is 3.
    p2Vec2 pMoving = p2MulT(xfFixed.q, p2Mul(xfMoving.q, side.localAnchorMoving) + (xfMoving.p - xfFixed.p));
    side.coordinate = p2Dot(pMoving - pFixed, side.localAxis);
    return side;
}
} // namespace

bool p2GearJoint::IsValidDef(const p2GearJointDef* def)
{
    return p2IsGearableJoint(def->joint1) && p2IsGearableJoint(def->joint2);
}

// The def must satisfy IsValidDef, because both joints are dereferenced in the initializer list.
p2GearJoint::p2GearJoint(const p2GearJointDef* def)
    : p2Joint(def), m_joint1(def->joint1), m_joint2(def->joint2), m_typeA(def->joint1->GetType()),
      m_typeB(def->joint2->GetType()), m_ratio(def->ratio)
{
    // The moving bodies of the two joints become A and B, the fixed ones C and D; this replaces
    // the bodies set by the base class.
    m_bodyC = m_joint1->GetBodyA();
    m_bodyA = m_joint1->GetBodyB();
    m_bodyD = m_joint2->GetBodyA();
    m_bodyB = m_joint2->GetBodyB();

    p2GearSide sideA = p2DescribeGearSide(m_joint1);
    m_localAnchorC = sideA.localAnchorFixed;
    m_localAnchorA = sideA.localAnchorMoving;
    m_referenceAngleA = sideA.referenceAngle;
    m_localAxisC = sideA.localAxis;

    p2GearSide sideB = p2DescribeGearSide(m_joint2);
    m_localAnchorD = sideB.localAnchorFixed;
    m_localAnchorB = sideB.localAnchorMoving;
    m_referenceAngleB = sideB.referenceAngle;
    m_localAxisD = sideB.localAxis;

    // With ratio 2 and coordinates 0.5 and 0.25 the constant is 1. If the first coordinate grows
    // to 0.7, the second must fall to 0.15.
    m_constant = sideA.coordinate + m_ratio * sideB.coordinate;
}

p2GearJoint::Rows p2GearJoint::ComputeRows(const p2Position& pA, const p2Position& pB, const p2Position& pC,
                                           const p2Position& pD) const
{
    Rows rows;
    p2Rot qA(pA.a), qB(pB.a), qC(pC.a), qD(pD.a);

    if (m_typeA == e_revoluteJoint)
    {
        rows.JvAC.SetZero();
        rows.JwA = 1.0f;
        rows.JwC = 1.0f;
        rows.mass += m_a.invI + m_c.invI;
        rows.coordinateA = pA.a - pC.a - m_referenceAngleA;
    }
    else
    {
        p2Vec2 u = p2Mul(qC, m_localAxisC);
        p2Vec2 rC = p2Mul(qC, m_localAnchorC - m_c.localCenter);
        p2Vec2 rA = p2Mul(qA, m_localAnchorA - m_a.localCenter);
        rows.JvAC = u;
        rows.JwC = p2Cross(rC, u);
        rows.JwA = p2Cross(rA, u);
        rows.mass += m_c.invMass + m_a.invMass + m_c.invI * rows.JwC * rows.JwC + m_a.invI * rows.JwA * rows.JwA;
        // Positions hold centres of mass, so both points are taken relative to C's centre. That
        // offset cancels, and the coordinate agrees with the one measured in the constructor.
        p2Vec2 pointC = m_localAnchorC - m_c.localCenter;
        p2Vec2 pointA = p2MulT(qC, rA + (pA.c - pC.c));
        rows.coordinateA = p2Dot(pointA - pointC, m_localAxisC);
    }

    if (m_typeB == e_revoluteJoint)
    {
        rows.JvBD.SetZero();
        rows.JwB = m_ratio;
        rows.JwD = m_ratio;
        // The ratio is squared because it scales both the measured velocity and the impulse on
        // this side.
        rows.mass += m_ratio * m_ratio * (m_b.invI + m_d.invI);
        rows.coordinateB = pB.a - pD.a - m_referenceAngleB;
    }
    else
    {
        p2Vec2 u = p2Mul(qD, m_localAxisD);
        p2Vec2 rD = p2Mul(qD, m_localAnchorD - m_d.localCenter);
        p2Vec2 rB = p2Mul(qB, m_localAnchorB - m_b.localCenter);
        rows.JvBD = m_ratio * u;
        rows.JwD = m_ratio * p2Cross(rD, u);
        rows.JwB = m_ratio * p2Cross(rB, u);
        rows.mass += m_ratio * m_ratio * (m_d.invMass + m_b.invMass) + m_d.invI * rows.JwD * rows.JwD +
                     m_b.invI * rows.JwB * rows.JwB;
        p2Vec2 pointD = m_localAnchorD - m_d.localCenter;
        p2Vec2 pointB = p2MulT(qD, rB + (pB.c - pD.c));
        rows.coordinateB = p2Dot(pointB - pointD, m_localAxisD);
    }
    return rows;
}

void p2GearJoint::InitVelocityConstraints(const p2SolverData& data)
{
    m_a = CaptureSolverBody(m_bodyA);
    m_b = CaptureSolverBody(m_bodyB);
    m_c = CaptureSolverBody(m_bodyC);
    m_d = CaptureSolverBody(m_bodyD);

    Rows rows = ComputeRows(data.positions[m_a.index], data.positions[m_b.index], data.positions[m_c.index],
                            data.positions[m_d.index]);
    m_JvAC = rows.JvAC;
    m_JvBD = rows.JvBD;
    m_JwA = rows.JwA;
    m_JwB = rows.JwB;
    m_JwC = rows.JwC;
    m_JwD = rows.JwD;
    // Stays 0 when no body can respond, so no impulse arises and nothing is divided by zero.
    m_mass = rows.mass > 0.0f ? 1.0f / rows.mass : 0.0f;

    if (!data.step.warmStarting)
    {
        m_impulse = 0.0f;
        return;
    }

    // The gear's impulse is applied as it is, not scaled by the step ratio.
    p2Velocity* v = data.velocities;
    // Updates go straight into the shared array, since C and D may be the same body and separate
    // local copies would overwrite each other.
    v[m_a.index].v += (m_a.invMass * m_impulse) * m_JvAC;
    v[m_a.index].w += m_a.invI * m_impulse * m_JwA;
    v[m_b.index].v += (m_b.invMass * m_impulse) * m_JvBD;
    v[m_b.index].w += m_b.invI * m_impulse * m_JwB;
    v[m_c.index].v -= (m_c.invMass * m_impulse) * m_JvAC;
    v[m_c.index].w -= m_c.invI * m_impulse * m_JwC;
    v[m_d.index].v -= (m_d.invMass * m_impulse) * m_JvBD;
    v[m_d.index].w -= m_d.invI * m_impulse * m_JwD;
}

void p2GearJoint::SolveVelocityConstraints(const p2SolverData& data)
{
    p2Velocity* v = data.velocities;
    // Take two revolute joints, ratio 2 and inverse inertias of 1, so m_mass is 0.1. If only A
    // spins, at 1, the impulse is -0.1: A drops to 0.9, C rises to 0.1, B goes to -0.2 and D to
    // 0.2, which brings Cdot to 0.
    float Cdot = p2Dot(m_JvAC, v[m_a.index].v - v[m_c.index].v) + p2Dot(m_JvBD, v[m_b.index].v - v[m_d.index].v);
    Cdot += (m_JwA * v[m_a.index].w - m_JwC * v[m_c.index].w) + (m_JwB * v[m_b.index].w - m_JwD * v[m_d.index].w);

    float impulse = -m_mass * Cdot;
    m_impulse += impulse;

    v[m_a.index].v += (m_a.invMass * impulse) * m_JvAC;
    v[m_a.index].w += m_a.invI * impulse * m_JwA;
    v[m_b.index].v += (m_b.invMass * impulse) * m_JvBD;
    v[m_b.index].w += m_b.invI * impulse * m_JwB;
    v[m_c.index].v -= (m_c.invMass * impulse) * m_JvAC;
    v[m_c.index].w -= m_c.invI * impulse * m_JwC;
    v[m_d.index].v -= (m_d.invMass * impulse) * m_JvBD;
    v[m_d.index].w -= m_d.invI * impulse * m_JwD;
}

bool p2GearJoint::SolvePositionConstraints(const p2SolverData& data)
{
    p2Position* p = data.positions;
    Rows rows = ComputeRows(p[m_a.index], p[m_b.index], p[m_c.index], p[m_d.index]);
    // Uses coordinates at the moved positions, and the division below uses the fresh rows.mass,
    // not m_mass from the start of the step.
    float C = (rows.coordinateA + m_ratio * rows.coordinateB) - m_constant;
    float impulse = rows.mass > 0.0f ? -C / rows.mass : 0.0f;

    p[m_a.index].c += (m_a.invMass * impulse) * rows.JvAC;
    p[m_a.index].a += m_a.invI * impulse * rows.JwA;
    p[m_b.index].c += (m_b.invMass * impulse) * rows.JvBD;
    p[m_b.index].a += m_b.invI * impulse * rows.JwB;
    p[m_c.index].c -= (m_c.invMass * impulse) * rows.JvAC;
    p[m_c.index].a -= m_c.invI * impulse * rows.JwC;
    p[m_d.index].c -= (m_d.invMass * impulse) * rows.JvBD;
    p[m_d.index].a -= m_d.invI * impulse * rows.JwD;
    // The error is corrected once per iteration and not measured.
    return true;
}

p2Vec2 p2GearJoint::GetAnchorA() const
{
    return m_bodyA->GetWorldPoint(m_localAnchorA);
}

p2Vec2 p2GearJoint::GetAnchorB() const
{
    return m_bodyB->GetWorldPoint(m_localAnchorB);
}

p2Vec2 p2GearJoint::GetReactionForce(float inv_dt) const
{
    // The force on A along the first joint's axis; zero if that joint is revolute, as m_JvAC is
    // then zero.
    return (inv_dt * m_impulse) * m_JvAC;
}

float p2GearJoint::GetReactionTorque(float inv_dt) const
{
    return inv_dt * m_impulse * m_JwA;
}

void p2GearJoint::Dump()
{
    DumpHead("p2GearJointDef");
    // The coupled joints are written as entries of a joints array, so their m_index must be set
    // before dumping.
    p2Log("  jd.joint1 = joints[%d];\n", m_joint1->m_index);
    p2Log("  jd.joint2 = joints[%d];\n", m_joint2->m_index);
    p2Log("  jd.ratio = %.15lef;\n", m_ratio);
    DumpTail();
}
