#pragma once
// Keeps body B's anchor on a line through body A's anchor; B turns freely
// (optionally motor-driven) and the motion along the axis is a spring.

#include "Runtime/Physics2D/Solver/Joint/Joint.h"

struct p2WheelJointDef : public p2JointDef
{
    p2WheelJointDef() { type = e_wheelJoint; }

    p2Vec2 localAnchorA;
    p2Vec2 localAnchorB;
    p2Vec2 localAxisA{1.0f, 0.0f};
    bool enableMotor = false;
    float maxMotorTorque = 0.0f;
    float motorSpeed = 0.0f;
    float frequencyHz = 0.0f;
    float dampingRatio = 0.0f;
};

class p2WheelJoint : public p2Joint
{
public:
    explicit p2WheelJoint(const p2WheelJointDef* def);

    p2Vec2 GetAnchorA() const override;
    p2Vec2 GetAnchorB() const override;
    p2Vec2 GetReactionForce(float inv_dt) const override;
    float GetReactionTorque(float inv_dt) const override;
    void Dump() override;

    void EnableMotor(bool flag);
    void SetMotorSpeed(float speed);
    void SetMaxMotorTorque(float torque);
    float GetSpringImpulse() const { return m_springImpulse; }
    // Body B's anchor relative to body A's along the world axis, as a length (the axis direction
    // is used, whatever the axis' length); 0 for a zero axis.
    float GetJointTranslation() const;
    // Body B's angular speed minus body A's (radians per second): the speed the motor drives.
    float GetJointSpeed() const;
    float GetMotorTorque(float inv_dt) const { return inv_dt * m_motorImpulse; }

    void InitVelocityConstraints(const p2SolverData& data) override;
    void SolveVelocityConstraints(const p2SolverData& data) override;
    bool SolvePositionConstraints(const p2SolverData& data) override;

    float m_frequencyHz;
    float m_dampingRatio;
    p2Vec2 m_localAnchorA;
    p2Vec2 m_localAnchorB;
    // Used as given: the axis is not normalised, so the line and spring rows
    // scale with its length. The linear part of their effective masses
    // carries the squared length so that a longer axis still converges.
    p2Vec2 m_localXAxisA;
    p2Vec2 m_localYAxisA;
    float m_axisLengthSquared = 1.0f;
    float m_impulse = 0.0f;
    float m_motorImpulse = 0.0f;
    float m_springImpulse = 0.0f;
    float m_maxMotorTorque;
    float m_motorSpeed;
    bool m_enableMotor;

    SolverBody m_a, m_b;
    p2Vec2 m_ax, m_ay;
    float m_sAx = 0.0f, m_sBx = 0.0f;
    float m_sAy = 0.0f, m_sBy = 0.0f;
    float m_mass = 0.0f;
    float m_motorMass = 0.0f;
    float m_springMass = 0.0f;
    float m_bias = 0.0f;
    float m_gamma = 0.0f;

private:
    void InitSpring(const p2Vec2& d, const p2Vec2& rA, const p2Vec2& rB, const p2Rot& qA, float dt);
};
