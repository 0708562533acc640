/*
 * Declares the settings and state of three joints that act on velocities alone. A def hands its
 * settings to the matching constructor. In a step, InitVelocityConstraints has to fill the cached
 * members before SolveVelocityConstraints uses them. The accumulated impulses outlive the step:
 * they seed the next one when warm starting is on, and the reaction getters report from them.
 */
#pragma once
// Velocity-level joints without position correction: friction (resists
// relative motion up to a force and a torque), motor (drives B towards an
// offset from A) and mouse (pulls a point of B towards a world target).

#include "Runtime/Physics2D/Solver/Joint/Joint.h"

struct p2FrictionJointDef : public p2JointDef
{
    p2FrictionJointDef() { type = e_frictionJoint; }

    p2Vec2 localAnchorA;
    p2Vec2 localAnchorB;
    // The two caps work independently, on sliding and on spin. At the default of zero the joint
    // has no effect.
    float maxForce = 0.0f;
    float maxTorque = 0.0f;
};

class p2FrictionJoint : public p2Joint
{
public:
    explicit p2FrictionJoint(const p2FrictionJointDef* def);

    p2Vec2 GetAnchorA() const override;
    p2Vec2 GetAnchorB() const override;
    p2Vec2 GetReactionForce(float inv_dt) const override;
    float GetReactionTorque(float inv_dt) const override;
    void Dump() override;

    void InitVelocityConstraints(const p2SolverData& data) override;
    void SolveVelocityConstraints(const p2SolverData& data) override;
    bool SolvePositionConstraints(const p2SolverData& data) override;

    p2Vec2 m_localAnchorA;
    p2Vec2 m_localAnchorB;
    p2Vec2 m_linearImpulse;
    float m_angularImpulse = 0.0f;
    float m_maxForce;
    float m_maxTorque;

    // Cache for one step, filled by InitVelocityConstraints; the solve reads it instead of the
    // bodies.
    SolverBody m_a, m_b;
    p2Vec2 m_rA, m_rB;
    p2Mat22 m_linearMass;
    float m_angularMass = 0.0f;
};

struct p2MotorJointDef : public p2JointDef
{
    p2MotorJointDef() { type = e_motorJoint; }

    // Body B's position in body A's frame.
    p2Vec2 linearOffset;
    float angularOffset = 0.0f;
    float maxForce = 0.0f;
    float maxTorque = 0.0f;
    // Share of the position error to remove per step. At 0 the joint only opposes relative
    // velocity and does not seek the offsets.
    float correctionFactor = 0.0f;
};

class p2MotorJoint : public p2Joint
{
public:
    explicit p2MotorJoint(const p2MotorJointDef* def);

    p2Vec2 GetAnchorA() const override;
    p2Vec2 GetAnchorB() const override;
    p2Vec2 GetReactionForce(float inv_dt) const override;
    float GetReactionTorque(float inv_dt) const override;
    void Dump() override;

    void InitVelocityConstraints(const p2SolverData& data) override;
    void SolveVelocityConstraints(const p2SolverData& data) override;
    bool SolvePositionConstraints(const p2SolverData& data) override;

    p2Vec2 m_linearOffset;
    float m_angularOffset;
    p2Vec2 m_linearImpulse;
    float m_angularImpulse = 0.0f;
    float m_maxForce;
    float m_maxTorque;
    float m_correctionFactor;

    SolverBody m_a, m_b;
    p2Vec2 m_rA, m_rB;
    // Measured once per step in InitVelocityConstraints and held fixed through the velocity
    // iterations.
    p2Vec2 m_linearError;
    float m_angularError = 0.0f;
    p2Mat22 m_linearMass;
    float m_angularMass = 0.0f;
};

struct p2MouseJointDef : public p2JointDef
{
    p2MouseJointDef() { type = e_mouseJoint; }

    // A world point. The constructor also uses it to pick the anchor on B, so the joint starts
    // unstretched and pulls only after the target or the body moves.
    p2Vec2 target;
    float maxForce = 0.0f;
    float frequencyHz = 0.0f;
    float dampingRatio = 0.0f;
};

class p2MouseJoint : public p2Joint
{
public:
    explicit p2MouseJoint(const p2MouseJointDef* def);

    p2Vec2 GetAnchorA() const override;
    p2Vec2 GetAnchorB() const override;
    p2Vec2 GetReactionForce(float inv_dt) const override;
    float GetReactionTorque(float inv_dt) const override;
    void Dump() override;
    void ShiftOrigin(const p2Vec2& newOrigin) override;

    void SetTarget(const p2Vec2& target);
    const p2Vec2& GetTarget() const { return m_targetA; }

    void InitVelocityConstraints(const p2SolverData& data) override;
    void SolveVelocityConstraints(const p2SolverData& data) override;
    bool SolvePositionConstraints(const p2SolverData& data) override;

    p2Vec2 m_localAnchorB;
    p2Vec2 m_targetA;
    float m_frequencyHz;
    float m_dampingRatio;
    // m_beta turns the position error into a velocity and m_gamma softens the response; both are
    // derived again each step from frequency, damping ratio, mass and step length.
    float m_beta = 0.0f;
    float m_gamma = 0.0f;
    p2Vec2 m_impulse;
    float m_maxForce;

    SolverBody m_b;
    p2Vec2 m_rB;
    p2Mat22 m_mass;
    p2Vec2 m_C;
};
