#pragma once

// The limits of a joint that Bullet's constraints cannot express, as rows of a constraint of our
// own that sits beside the joint's main constraint (same bodies, same frames):
//   hinge      the angle about the axis within [low, high], with restitution and hardness;
//   D6         the radial linear limit (the anchors' distance within the limited linear axes);
//              the twist within [low, high]; the swing inside an elliptic cone whose semi-axes are
//              the two swing limits (a free swing leaves a band of the other one).
// Every measure is of actor 0's joint frame against actor 1's (as the hinge angle and the drives).
// A row exists only while its measure is beyond its limit or would pass it within the step (it
// then allows the approach up to the limit, so a fast swing stops at the limit, not a step past
// it). A limit with a spring is soft: beyond it the row pushes back with at most the spring-damper
// force instead of holding the limit. Internal to the kit library.

#include "Runtime/Physics/Kit/PhysicsKitTypes.h"

#include <BulletDynamics/ConstraintSolver/btTypedConstraint.h>

class BulletJointLimits final : public btTypedConstraint
{
public:
    BulletJointLimits(btRigidBody& a, btRigidBody& b, const btTransform& frameA, const btTransform& frameB,
                      const PhysicsJointDesc& desc);

    // Whether a descriptor has a limit these rows keep.
    static bool Needed(const PhysicsJointDesc& desc);
    // Whether the main constraint leaves motion `index` (D6 order) free for these rows.
    static bool KeepsMotion(const PhysicsJointDesc& desc, int index);

    void SetFrames(const btTransform& a, const btTransform& b);
    // The coming internal step, for the rows that look ahead.
    void SetTimeStep(btScalar timeStep) { m_TimeStep = timeStep; }

    void getInfo1(btConstraintInfo1* info) override;
    void getInfo2(btConstraintInfo2* info) override;
    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0; }

private:
    // One active limit: J gives the rate at which the measure moves outwards (outward: that rate at
    // the step's start); excess is how far it is beyond the limit (negative: short of it).
    struct Row
    {
        btVector3 linearA, angularA, linearB, angularB;
        btScalar outward = 0;
        btScalar excess = 0;
        btScalar restitution = 0;
        btScalar hardness = 1;
        btScalar spring = 0;
        btScalar damping = 0;
    };
    static constexpr int kMaxRows = 3;

    void AddAngleRow(const btVector3& axis, btScalar angle, btScalar low, btScalar high, const PhysicsJointSoftLimit& lowLimit,
                     const PhysicsJointSoftLimit& highLimit, const btScalar hardness[2]);
    void AddRadialRow(const btTransform& a, const btTransform& b);
    void AddConeRow(const btTransform& a, const btTransform& b);
    // Keeps the row just filled in when it is beyond its limit or reaches it within the step.
    void KeepRow(Row& row);

    btTransform m_FrameA;
    btTransform m_FrameB;
    PhysicsJointDesc m_Desc;
    Row m_Rows[kMaxRows];
    int m_RowCount = 0;
    btScalar m_TimeStep = btScalar(1) / 60;
};
