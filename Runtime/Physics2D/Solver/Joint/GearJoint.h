#pragma once
// Couples the coordinates (angle or translation) of two revolute or
// prismatic joints: coordinate1 + ratio * coordinate2 stays constant.

#include "Runtime/Physics2D/Solver/Joint/Joint.h"

struct p2GearJointDef : public p2JointDef
{
    p2GearJointDef() { type = e_gearJoint; }

    // Each a revolute or a prismatic joint; bodyA and bodyB of the base are
    // taken from them.
    p2Joint* joint1 = nullptr;
    p2Joint* joint2 = nullptr;
    float ratio = 1.0f;
};

class p2GearJoint : public p2Joint
{
public:
    explicit p2GearJoint(const p2GearJointDef* def);

    // Both joints exist and are revolute or prismatic.
    static bool IsValidDef(const p2GearJointDef* def);

    p2Vec2 GetAnchorA() const override;
    p2Vec2 GetAnchorB() const override;
    p2Vec2 GetReactionForce(float inv_dt) const override;
    float GetReactionTorque(float inv_dt) const override;
    void Dump() override;

    p2Joint* GetJoint1() const { return m_joint1; }
    p2Joint* GetJoint2() const { return m_joint2; }
    float GetRatio() const { return m_ratio; }

    void InitVelocityConstraints(const p2SolverData& data) override;
    void SolveVelocityConstraints(const p2SolverData& data) override;
    bool SolvePositionConstraints(const p2SolverData& data) override;

    p2Joint* m_joint1;
    p2Joint* m_joint2;
    p2JointType m_typeA;
    p2JointType m_typeB;
    p2Body* m_bodyC;
    p2Body* m_bodyD;
    p2Vec2 m_localAnchorA, m_localAnchorB, m_localAnchorC, m_localAnchorD;
    p2Vec2 m_localAxisC, m_localAxisD;
    float m_referenceAngleA = 0.0f;
    float m_referenceAngleB = 0.0f;
    float m_constant = 0.0f;
    float m_ratio;
    float m_impulse = 0.0f;

    SolverBody m_a, m_b, m_c, m_d;
    p2Vec2 m_JvAC, m_JvBD;
    float m_JwA = 0.0f, m_JwB = 0.0f, m_JwC = 0.0f, m_JwD = 0.0f;
    float m_mass = 0.0f;

private:
    // Jacobian rows and the effective mass at the given positions; also the
    // two joint coordinates.
    struct Rows
    {
        p2Vec2 JvAC, JvBD;
        float JwA = 0.0f, JwB = 0.0f, JwC = 0.0f, JwD = 0.0f;
        float mass = 0.0f;
        float coordinateA = 0.0f, coordinateB = 0.0f;
    };
    Rows ComputeRows(const p2Position& pA, const p2Position& pB, const p2Position& pC, const p2Position& pD) const;
};
