#include "Runtime/Physics/Kit/BulletJointLimits.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr btScalar kTwoPi = SIMD_2_PI;
// Semi-axes below this act as this: the cone's ellipse needs an inverse.
constexpr btScalar kSmallestSwing = btScalar(1e-4);

// An angle in [0, 2 pi).
btScalar Positive(btScalar angle)
{
    angle = std::fmod(angle, kTwoPi);
    return angle < 0 ? angle + kTwoPi : angle;
}

bool Limited(const PhysicsJointDesc& desc, int index)
{
    return desc.motions[index] == kPhysicsMotionLimited;
}

bool HingeLimited(const PhysicsJointDesc& desc)
{
    return (desc.flags & kPhysicsRevoluteLimitEnabled) != 0 && desc.limitHigh.value - desc.limitLow.value < 2.0f * SIMD_PI;
}

PhysicsJointSoftLimit HingeLimit(const PhysicsJointLimit& limit)
{
    PhysicsJointSoftLimit soft;
    soft.value = limit.value;
    soft.restitution = limit.restitution;
    return soft;
}
} // namespace

BulletJointLimits::BulletJointLimits(btRigidBody& a, btRigidBody& b, const btTransform& frameA, const btTransform& frameB,
                                     const PhysicsJointDesc& desc)
    : btTypedConstraint(MAX_CONSTRAINT_TYPE, a, b), m_FrameA(frameA), m_FrameB(frameB), m_Desc(desc)
{
}

bool BulletJointLimits::Needed(const PhysicsJointDesc& desc)
{
    if (desc.kind == kPhysicsJointRevolute)
        return HingeLimited(desc);
    if (desc.kind != kPhysicsJointD6)
        return false;
    for (int i = 0; i < kPhysicsD6AxisCount; ++i)
        if (Limited(desc, i))
            return true;
    return false;
}

bool BulletJointLimits::KeepsMotion(const PhysicsJointDesc& desc, int index)
{
    return desc.kind == kPhysicsJointD6 && Limited(desc, index);
}

void BulletJointLimits::SetFrames(const btTransform& a, const btTransform& b)
{
    m_FrameA = a;
    m_FrameB = b;
}

void BulletJointLimits::AddAngleRow(const btVector3& axis, btScalar angle, btScalar low, btScalar high,
                                    const PhysicsJointSoftLimit& lowLimit, const PhysicsJointSoftLimit& highLimit,
                                    const btScalar hardness[2])
{
    // The nearer end holds, going round the circle (so an overshoot past pi is not taken for a
    // stop at the far end); inside the range the excess is the negative way to that end.
    const btScalar aboveHigh = Positive(angle - high);
    const btScalar belowLow = Positive(low - angle);
    const bool inside = angle >= low && angle <= high;
    const bool upper = inside ? high - angle <= angle - low : aboveHigh <= belowLow;
    const btScalar sign = upper ? 1 : -1;
    const PhysicsJointSoftLimit& limit = upper ? highLimit : lowLimit;
    Row& row = m_Rows[m_RowCount];
    row.linearA = row.linearB = btVector3(0, 0, 0);
    row.angularA = axis * sign;
    row.angularB = -axis * sign;
    row.excess = inside ? (upper ? angle - high : low - angle) : (upper ? aboveHigh : belowLow);
    row.restitution = limit.restitution;
    row.hardness = hardness[upper ? 1 : 0];
    row.spring = limit.spring;
    row.damping = limit.damping;
    KeepRow(row);
}

void BulletJointLimits::AddRadialRow(const btTransform& a, const btTransform& b)
{
    // The anchors' offset in actor 1's frame, kept to the limited axes.
    btVector3 local = b.getBasis().transpose() * (a.getOrigin() - b.getOrigin());
    for (int i = 0; i < 3; ++i)
        if (!Limited(m_Desc, i))
            local[i] = 0;
    const btVector3 offset = b.getBasis() * local;
    const btScalar distance = offset.length();
    if (distance < btScalar(1e-6))
        return;
    const btVector3 n = offset / distance;
    Row& row = m_Rows[m_RowCount];
    row.linearA = n;
    row.angularA = (a.getOrigin() - m_rbA.getCenterOfMassPosition()).cross(n);
    row.linearB = -n;
    row.angularB = -(b.getOrigin() - m_rbB.getCenterOfMassPosition()).cross(n);
    row.excess = distance - m_Desc.linearLimit.value;
    row.hardness = 1;
    row.restitution = m_Desc.linearLimit.restitution;
    row.spring = m_Desc.linearLimit.spring;
    row.damping = m_Desc.linearLimit.damping;
    KeepRow(row);
}

void BulletJointLimits::AddConeRow(const btTransform& a, const btTransform& b)
{
    const bool limited1 = Limited(m_Desc, kPhysicsD6Swing1);
    const bool limited2 = Limited(m_Desc, kPhysicsD6Swing2);
    if (!limited1 && !limited2)
        return;
    const btVector3 twistA = a.getBasis().getColumn(0);
    const btVector3 twistB = b.getBasis().getColumn(0);
    const btScalar swing = btAcos(btClamped(twistA.dot(twistB), btScalar(-1), btScalar(1)));
    if (swing < btScalar(1e-5))
        return;
    // The axis that turns actor 1's twist axis onto actor 0's; half a turn has any perpendicular.
    btVector3 axis = twistB.cross(twistA);
    axis = axis.length2() > btScalar(1e-12) ? axis.normalized() : b.getBasis().getColumn(1);
    // The swing's share about actor 1's y (swing 1) and z (swing 2); the ellipse
    // (swing * c1 / limit1)^2 + (swing * c2 / limit2)^2 <= 1 bounds it, a free swing has no term.
    const btScalar c1 = axis.dot(b.getBasis().getColumn(1));
    const btScalar c2 = axis.dot(b.getBasis().getColumn(2));
    const btScalar t1 = limited1 ? c1 / std::max(btScalar(m_Desc.swing1Limit.value), kSmallestSwing) : 0;
    const btScalar t2 = limited2 ? c2 / std::max(btScalar(m_Desc.swing2Limit.value), kSmallestSwing) : 0;
    const btScalar norm2 = t1 * t1 + t2 * t2;
    if (norm2 < btScalar(1e-12))
        return;
    const btScalar bound = 1 / btSqrt(norm2);
    // The row holds the ellipse, not only the swing's size: its axis follows the ellipse's normal,
    // so a swing circling towards the narrow side is held too. In the plane of swing vectors
    // (swing x axis) the normal is g; the swing's size moves with the turn about `axis`, its
    // direction with the turn of actor 0's twist axis round actor 1's.
    const btVector3 y = b.getBasis().getColumn(1);
    const btVector3 z = b.getBasis().getColumn(2);
    const btVector3 g = (y * (t1 / std::max(btScalar(m_Desc.swing1Limit.value), kSmallestSwing)) +
                         z * (t2 / std::max(btScalar(m_Desc.swing2Limit.value), kSmallestSwing))) *
                        (bound * bound);
    const btVector3 across = twistB.cross(axis);
    const btScalar stretch = swing / std::max(btSin(swing), btScalar(0.05));
    const btVector3 rowAxis = axis * g.dot(axis) + twistA.cross(axis) * (g.dot(across) * stretch);
    // Restitution, spring and damping blend between the two limits by their share of the ellipse.
    const btScalar w1 = t1 * t1 / norm2;
    const btScalar w2 = 1 - w1;
    const PhysicsJointSoftLimit& s1 = m_Desc.swing1Limit;
    const PhysicsJointSoftLimit& s2 = m_Desc.swing2Limit;
    Row& row = m_Rows[m_RowCount];
    row.linearA = row.linearB = btVector3(0, 0, 0);
    row.angularA = rowAxis;
    row.angularB = -rowAxis;
    row.excess = swing - bound;
    row.restitution = w1 * s1.restitution + w2 * s2.restitution;
    row.hardness = 1;
    row.spring = w1 * s1.spring + w2 * s2.spring;
    row.damping = w1 * s1.damping + w2 * s2.damping;
    KeepRow(row);
}

void BulletJointLimits::KeepRow(Row& row)
{
    row.outward = row.linearA.dot(m_rbA.getLinearVelocity()) + row.angularA.dot(m_rbA.getAngularVelocity()) +
                  row.linearB.dot(m_rbB.getLinearVelocity()) + row.angularB.dot(m_rbB.getAngularVelocity());
    // A soft limit does nothing before it is passed.
    const bool reaches = row.spring <= 0 && row.excess + row.outward * m_TimeStep > 0;
    if (row.excess > 0 || reaches)
        ++m_RowCount;
}

void BulletJointLimits::getInfo1(btConstraintInfo1* info)
{
    m_RowCount = 0;
    const btTransform a = m_rbA.getCenterOfMassTransform() * m_FrameA;
    const btTransform b = m_rbB.getCenterOfMassTransform() * m_FrameB;
    // The relative rotation's turn about the twist axis (z for the hinge, x for D6).
    const int twistColumn = m_Desc.kind == kPhysicsJointRevolute ? 2 : 0;
    const btQuaternion relative = b.getRotation().inverse() * a.getRotation();
    btScalar twist = 2 * btAtan2(relative[twistColumn], relative.w());
    if (twist > SIMD_PI)
        twist -= kTwoPi;
    else if (twist <= -SIMD_PI)
        twist += kTwoPi;
    // The twist's rate: a turn about either twist axis moves it (the swing is the shortest arc
    // between them), so the rate's axis is their sum over 1 + cos(swing).
    const btVector3 axisA = a.getBasis().getColumn(twistColumn);
    const btVector3 axisB = b.getBasis().getColumn(twistColumn);
    const btVector3 twistAxis = (axisA + axisB) / std::max(1 + axisA.dot(axisB), btScalar(0.05));
    if (m_Desc.kind == kPhysicsJointRevolute)
    {
        const btScalar hardness[2] = {btClamped(btScalar(m_Desc.limitLow.hardness), btScalar(0), btScalar(1)),
                                      btClamped(btScalar(m_Desc.limitHigh.hardness), btScalar(0), btScalar(1))};
        if (HingeLimited(m_Desc))
            AddAngleRow(twistAxis, twist, m_Desc.limitLow.value, m_Desc.limitHigh.value, HingeLimit(m_Desc.limitLow),
                        HingeLimit(m_Desc.limitHigh), hardness);
    }
    else
    {
        if (Limited(m_Desc, kPhysicsD6X) || Limited(m_Desc, kPhysicsD6Y) || Limited(m_Desc, kPhysicsD6Z))
            AddRadialRow(a, b);
        if (Limited(m_Desc, kPhysicsD6Twist))
        {
            const btScalar hardness[2] = {1, 1};
            AddAngleRow(twistAxis, twist, m_Desc.twistLow.value, m_Desc.twistHigh.value, m_Desc.twistLow, m_Desc.twistHigh, hardness);
        }
        AddConeRow(a, b);
    }
    info->m_numConstraintRows = m_RowCount;
    info->nub = 6 - m_RowCount;
}

void BulletJointLimits::getInfo2(btConstraintInfo2* info)
{
    for (int r = 0; r < m_RowCount; ++r)
    {
        const Row& row = m_Rows[r];
        const int srow = r * info->rowskip;
        for (int k = 0; k < 3; ++k)
        {
            info->m_J1linearAxis[srow + k] = row.linearA[k];
            info->m_J1angularAxis[srow + k] = row.angularA[k];
            info->m_J2linearAxis[srow + k] = row.linearB[k];
            info->m_J2angularAxis[srow + k] = row.angularB[k];
        }
        if (row.spring > 0)
        {
            // Soft: back towards the limit with at most the spring-damper force of this step.
            const btScalar force = std::max(btScalar(0), row.spring * row.excess + row.damping * row.outward);
            info->m_constraintError[srow] = -row.excess * info->fps;
            info->m_lowerLimit[srow] = -force / info->fps;
            info->m_upperLimit[srow] = 0;
            continue;
        }
        // Beyond the limit the error is corrected by the hardness's share of the solver's rate;
        // short of it the approach may go on up to the limit.
        btScalar target = row.excess > 0 ? -info->fps * info->erp * row.hardness * row.excess : -row.excess * info->fps;
        if (row.restitution > 0 && row.outward > 0)
            target = std::min(target, -row.restitution * row.outward);
        info->m_constraintError[srow] = target;
        info->m_lowerLimit[srow] = -SIMD_INFINITY;
        info->m_upperLimit[srow] = 0;
    }
}
