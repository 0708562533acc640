/*
 * Pairs a weld's settings, which the constructor copies, with the solver state that
 * InitVelocityConstraints refreshes for each step.
 */
#pragma once
// Locks the relative position and angle of two bodies; the angle may be a
// soft spring.

#include "Runtime/Physics2D/Solver/Joint/Joint.h"

struct p2WeldJointDef : public p2JointDef
{
    p2WeldJointDef() { type = e_weldJoint; }

    p2Vec2 localAnchorA;
    p2Vec2 localAnchorB;
    float referenceAngle = 0.0f;
    // Zero keeps the angle rigid and leaves dampingRatio without effect; a positive value makes
    // the angle a spring.
    float frequencyHz = 0.0f;
    float dampingRatio = 0.0f;
};

class p2WeldJoint : public p2Joint
{
public:
    explicit p2WeldJoint(const p2WeldJointDef* def);

    p2Vec2 GetAnchorA() const override;
    p2Vec2 GetAnchorB() const override;
    p2Vec2 GetReactionForce(float inv_dt) const override;
    float GetReactionTorque(float inv_dt) const override;
    void Dump() override;

    void InitVelocityConstraints(const p2SolverData& data) override;
    void SolveVelocityConstraints(const p2SolverData& data) override;
    bool SolvePositionConstraints(const p2SolverData& data) override;

    float m_frequencyHz;
    float m_dampingRatio;
    float m_bias = 0.0f;
    p2Vec2 m_localAnchorA;
    p2Vec2 m_localAnchorB;
    float m_referenceAngle;
    float m_gamma = 0.0f;
    p2Vec3 m_impulse;

    SolverBody m_a, m_b;
    p2Vec2 m_rA, m_rB;
    // The layout depends on the mode: a full 3x3 inverse when rigid, a 2x2 inverse plus the
    // angular mass in ez.z when soft.
    p2Mat33 m_mass;

private:
    p2Mat33 PointAngleMatrix(const p2Vec2& rA, const p2Vec2& rB) const;
};
