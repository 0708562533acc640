/*
 * Holds a pulley's fixed settings, its accumulated impulse and the values cached for one step. The
 * rope total is computed once at construction, and InitVelocityConstraints must fill the cache
 * before the solver passes read it.
 */
#pragma once
// Pulley joint: two bodies hang from two fixed ground points so that
// lengthA + ratio * lengthB stays constant.

#include "Runtime/Physics2D/Solver/Joint/Joint.h"

struct p2PulleyJointDef : public p2JointDef
{
    p2PulleyJointDef() { type = e_pulleyJoint; }

    // Ground anchors are in world coordinates, local anchors in each body's own frame.
    p2Vec2 groundAnchorA;
    p2Vec2 groundAnchorB;
    p2Vec2 localAnchorA;
    p2Vec2 localAnchorB;
    // Both lengths should be set: left at 0, they give a total of 0 and the ropes pull the bodies
    // onto their ground anchors.
    float lengthA = 0.0f;
    float lengthB = 0.0f;
    // Must not be 0.
    float ratio = 1.0f;
};

class p2PulleyJoint : public p2Joint
{
public:
    explicit p2PulleyJoint(const p2PulleyJointDef* def);

    p2Vec2 GetAnchorA() const override;
    p2Vec2 GetAnchorB() const override;
    p2Vec2 GetReactionForce(float inv_dt) const override;
    float GetReactionTorque(float inv_dt) const override;
    void Dump() override;
    void ShiftOrigin(const p2Vec2& newOrigin) override;

    void InitVelocityConstraints(const p2SolverData& data) override;
    void SolveVelocityConstraints(const p2SolverData& data) override;
    bool SolvePositionConstraints(const p2SolverData& data) override;

    p2Vec2 m_groundAnchorA;
    p2Vec2 m_groundAnchorB;
    float m_lengthA;
    float m_lengthB;
    p2Vec2 m_localAnchorA;
    p2Vec2 m_localAnchorB;
    float m_constant;
    float m_ratio;
    // Kept between steps for warm starting; positive values pull.
    float m_impulse = 0.0f;

    SolverBody m_a, m_b;
    p2Vec2 m_uA, m_uB;
    p2Vec2 m_rA, m_rB;
    float m_mass = 0.0f;
};
