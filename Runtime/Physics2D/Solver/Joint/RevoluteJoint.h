/*
 * Holds a hinge's settings and its solver state. The joint's constructor copies the settings from
 * the def; InitVelocityConstraints then refreshes the per-step members, which both solve methods
 * read, while the accumulated impulses persist from step to step.
 */
#pragma once
// Pins a point of body B to a point of body A: relative rotation only,
// optionally limited and driven by a torque-limited motor.

#include "Runtime/Physics2D/Solver/Joint/Joint.h"

struct p2RevoluteJointDef : public p2JointDef
{
    p2RevoluteJointDef() { type = e_revoluteJoint; }

    p2Vec2 localAnchorA;
    p2Vec2 localAnchorB;
    // B's angle minus A's, in radians, that counts as joint angle zero; both limits are measured
    // from it.
    float referenceAngle = 0.0f;
    bool enableLimit = false;
    float lowerAngle = 0.0f;
    float upperAngle = 0.0f;
    bool enableMotor = false;
    float motorSpeed = 0.0f;
    // At zero the motor's impulse is clamped to nothing, so enabling the motor has no effect
    // without a positive value.
    float maxMotorTorque = 0.0f;
};

class p2RevoluteJoint : public p2Joint
{
public:
    explicit p2RevoluteJoint(const p2RevoluteJointDef* def);

    p2Vec2 GetAnchorA() const override;
    p2Vec2 GetAnchorB() const override;
    p2Vec2 GetReactionForce(float inv_dt) const override;
    float GetReactionTorque(float inv_dt) const override;
    void Dump() override;

    float GetJointAngle() const;
    float GetJointSpeed() const;
    float GetMotorTorque(float inv_dt) const { return inv_dt * m_motorImpulse; }
    void EnableMotor(bool flag);
    void SetMotorSpeed(float speed);
    void SetMaxMotorTorque(float torque);
    void EnableLimit(bool flag);
    void SetLimits(float lower, float upper);
    p2LimitState GetLimitState() const { return m_limitState; }
    const p2Vec2& GetLocalAnchorA() const { return m_localAnchorA; }
    const p2Vec2& GetLocalAnchorB() const { return m_localAnchorB; }
    float GetReferenceAngle() const { return m_referenceAngle; }

    void InitVelocityConstraints(const p2SolverData& data) override;
    void SolveVelocityConstraints(const p2SolverData& data) override;
    bool SolvePositionConstraints(const p2SolverData& data) override;

    p2Vec2 m_localAnchorA;
    p2Vec2 m_localAnchorB;
    // x and y hold the anchor impulse, z the limit impulse.
    p2Vec3 m_impulse;
    float m_motorImpulse = 0.0f;
    bool m_enableMotor;
    float m_maxMotorTorque;
    float m_motorSpeed;
    bool m_enableLimit;
    float m_referenceAngle;
    float m_lowerAngle;
    float m_upperAngle;

    SolverBody m_a, m_b;
    p2Vec2 m_rA, m_rB;
    p2Mat33 m_mass;
    float m_motorMass = 0.0f;
    // Chosen once per step. The previous value is compared with the new one to decide whether the
    // limit impulse may be kept.
    p2LimitState m_limitState = e_inactiveLimit;

private:
    void SolveLimitAndPoint(p2Vec2& vA, float& wA, p2Vec2& vB, float& wB);
};
