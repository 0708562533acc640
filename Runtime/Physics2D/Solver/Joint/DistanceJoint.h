#pragma once
// Distance joint (fixed distance, rigid or a damped spring) and rope joint
// (a maximum distance only: a slack rope that only pulls).

#include "Runtime/Physics2D/Solver/Joint/Joint.h"

struct p2DistanceJointDef : public p2JointDef
{
    p2DistanceJointDef() { type = e_distanceJoint; }

    p2Vec2 localAnchorA;
    p2Vec2 localAnchorB;
    float length = 1.0f;
    // 0 makes the joint rigid.
    float frequencyHz = 0.0f;
    float dampingRatio = 0.0f;
};

class p2DistanceJoint : public p2Joint
{
public:
    explicit p2DistanceJoint(const p2DistanceJointDef* def);

    p2Vec2 GetAnchorA() const override;
    p2Vec2 GetAnchorB() const override;
    p2Vec2 GetReactionForce(float inv_dt) const override;
    float GetReactionTorque(float inv_dt) const override;
    void Dump() override;

    void InitVelocityConstraints(const p2SolverData& data) override;
    void SolveVelocityConstraints(const p2SolverData& data) override;
    bool SolvePositionConstraints(const p2SolverData& data) override;

    // The owner may change the length and the spring of a live joint.
    float m_frequencyHz;
    float m_dampingRatio;
    float m_bias = 0.0f;
    p2Vec2 m_localAnchorA;
    p2Vec2 m_localAnchorB;
    float m_gamma = 0.0f;
    float m_impulse = 0.0f;
    float m_length;

    SolverBody m_a, m_b;
    p2Vec2 m_u;
    p2Vec2 m_rA, m_rB;
    float m_mass = 0.0f;
};

struct p2RopeJointDef : public p2JointDef
{
    p2RopeJointDef() { type = e_ropeJoint; }

    p2Vec2 localAnchorA;
    p2Vec2 localAnchorB;
    float maxLength = 0.0f;
};

class p2RopeJoint : public p2Joint
{
public:
    explicit p2RopeJoint(const p2RopeJointDef* def);

    p2Vec2 GetAnchorA() const override;
    p2Vec2 GetAnchorB() const override;
    p2Vec2 GetReactionForce(float inv_dt) const override;
    float GetReactionTorque(float inv_dt) const override;
    void Dump() override;
    p2LimitState GetLimitState() const { return m_state; }

    void InitVelocityConstraints(const p2SolverData& data) override;
    void SolveVelocityConstraints(const p2SolverData& data) override;
    bool SolvePositionConstraints(const p2SolverData& data) override;

    p2Vec2 m_localAnchorA;
    p2Vec2 m_localAnchorB;
    // The owner may change the maximum length of a live joint.
    float m_maxLength;
    float m_length = 0.0f;
    float m_impulse = 0.0f;
    p2LimitState m_state = e_inactiveLimit;

    SolverBody m_a, m_b;
    p2Vec2 m_u;
    p2Vec2 m_rA, m_rB;
    float m_mass = 0.0f;
};
