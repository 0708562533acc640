/*
 * Holds the settings, accumulated impulses and per-step cache of a sliding joint. Settings are
 * copied from the definition at construction and changed later through setters. Impulses carry
 * over from one step to the next for warm starting, while the cache is refilled by
 * InitVelocityConstraints and read by the velocity and position passes that follow.
 */
#pragma once
// Lets body B slide along an axis fixed in body A without relative
// rotation, optionally limited and driven by a force-limited motor.

#include "Runtime/Physics2D/Solver/Joint/Joint.h"

struct p2PrismaticJointDef : public p2JointDef
{
    // The factory chooses the class and its cast from this tag, so it must stay as set.
    p2PrismaticJointDef() { type = e_prismaticJoint; }

    p2Vec2 localAnchorA;
    p2Vec2 localAnchorB;
    p2Vec2 localAxisA{1.0f, 0.0f};
    // The angle of B minus that of A, in radians, that the joint holds.
    float referenceAngle = 0.0f;
    bool enableLimit = false;
    float lowerTranslation = 0.0f;
    float upperTranslation = 0.0f;
    bool enableMotor = false;
    // With the default of 0 an enabled motor can apply no impulse.
    float maxMotorForce = 0.0f;
    float motorSpeed = 0.0f;
};

class p2PrismaticJoint : public p2Joint
{
public:
    explicit p2PrismaticJoint(const p2PrismaticJointDef* def);

    p2Vec2 GetAnchorA() const override;
    p2Vec2 GetAnchorB() const override;
    p2Vec2 GetReactionForce(float inv_dt) const override;
    float GetReactionTorque(float inv_dt) const override;
    void Dump() override;

    float GetJointTranslation() const;
    float GetJointSpeed() const;
    // Covers the motor alone; the limit's share appears in GetReactionForce.
    float GetMotorForce(float inv_dt) const { return inv_dt * m_motorImpulse; }
    void EnableLimit(bool flag);
    void SetLimits(float lower, float upper);
    void EnableMotor(bool flag);
    void SetMotorSpeed(float speed);
    void SetMaxMotorForce(float force);
    // Refreshed by InitVelocityConstraints, so after a limit setter it still shows the earlier
    // state until the next step.
    p2LimitState GetLimitState() const { return m_limitState; }
    const p2Vec2& GetLocalAxisA() const { return m_localXAxisA; }
    const p2Vec2& GetLocalAnchorA() const { return m_localAnchorA; }
    const p2Vec2& GetLocalAnchorB() const { return m_localAnchorB; }
    float GetReferenceAngle() const { return m_referenceAngle; }

    void InitVelocityConstraints(const p2SolverData& data) override;
    void SolveVelocityConstraints(const p2SolverData& data) override;
    bool SolvePositionConstraints(const p2SolverData& data) override;

    p2Vec2 m_localAnchorA;
    p2Vec2 m_localAnchorB;
    p2Vec2 m_localXAxisA;
    p2Vec2 m_localYAxisA;
    float m_referenceAngle;
    // Accumulated impulses: x across the axis, y angular, z from the limit.
    p2Vec3 m_impulse;
    float m_motorImpulse = 0.0f;
    float m_lowerTranslation;
    float m_upperTranslation;
    float m_maxMotorForce;
    float m_motorSpeed;
    bool m_enableLimit;
    bool m_enableMotor;
    p2LimitState m_limitState = e_inactiveLimit;

    // From here to m_motorMass the values are valid only for the step whose
    // InitVelocityConstraints filled them.
    SolverBody m_a, m_b;
    p2Vec2 m_axis, m_perp;
    float m_s1 = 0.0f, m_s2 = 0.0f;
    float m_a1 = 0.0f, m_a2 = 0.0f;
    p2Mat33 m_K;
    float m_motorMass = 0.0f;

private:
    void SolveLimitBlock(const p2Vec2& Cdot1, const p2Vec2& vA, float wA, const p2Vec2& vB, float wB,
                         p2Vec3* applied);
};
