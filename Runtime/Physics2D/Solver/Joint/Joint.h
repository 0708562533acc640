#pragma once
// Base of the eleven joint kinds: definition base, list links, factory and
// the three solver operations the island calls every step.

#include "Runtime/Physics2D/Solver/World/TimeStep.h"

class p2Body;
class p2Joint;
class p2BlockAllocator;

enum p2JointType
{
    e_unknownJoint = 0,
    e_revoluteJoint = 1,
    e_prismaticJoint = 2,
    e_distanceJoint = 3,
    e_pulleyJoint = 4,
    e_mouseJoint = 5,
    e_gearJoint = 6,
    e_wheelJoint = 7,
    e_weldJoint = 8,
    e_frictionJoint = 9,
    e_ropeJoint = 10,
    e_motorJoint = 11
};

enum p2LimitState
{
    e_inactiveLimit = 0,
    e_atLowerLimit = 1,
    e_atUpperLimit = 2,
    e_equalLimits = 3
};

// Every definition is filled completely by its creator.
struct p2JointDef
{
    p2JointType type = e_unknownJoint;
    void* userData = nullptr;
    p2Body* bodyA = nullptr;
    p2Body* bodyB = nullptr;
    bool collideConnected = false;
};

// One of the two list entries of a joint, in a body's joint list.
struct p2JointEdge
{
    p2Body* other = nullptr;
    p2Joint* joint = nullptr;
    p2JointEdge* prev = nullptr;
    p2JointEdge* next = nullptr;
};

class p2Joint
{
public:
    virtual p2Vec2 GetAnchorA() const = 0;
    virtual p2Vec2 GetAnchorB() const = 0;
    virtual p2Vec2 GetReactionForce(float inv_dt) const = 0;
    virtual float GetReactionTorque(float inv_dt) const = 0;
    // Writes the definition as source-like text through p2Log.
    virtual void Dump();
    virtual void ShiftOrigin(const p2Vec2& newOrigin) { (void)newOrigin; }
    virtual ~p2Joint() = default;
    virtual void InitVelocityConstraints(const p2SolverData& data) = 0;
    virtual void SolveVelocityConstraints(const p2SolverData& data) = 0;
    // True when the position error is within tolerance.
    virtual bool SolvePositionConstraints(const p2SolverData& data) = 0;

    // Null for an unrecognised type.
    static p2Joint* Create(const p2JointDef* def, p2BlockAllocator* allocator);
    static void Destroy(p2Joint* joint, p2BlockAllocator* allocator);

    p2JointType GetType() const { return m_type; }
    p2Body* GetBodyA() const { return m_bodyA; }
    p2Body* GetBodyB() const { return m_bodyB; }
    p2Joint* GetNext() const { return m_next; }
    void* GetUserData() const { return m_userData; }
    bool GetCollideConnected() const { return m_collideConnected; }
    int32 GetIndex() const { return m_index; }

    p2JointType m_type;
    p2Joint* m_prev = nullptr;
    p2Joint* m_next = nullptr;
    p2JointEdge m_edgeA;
    p2JointEdge m_edgeB;
    p2Body* m_bodyA;
    p2Body* m_bodyB;
    int32 m_index = 0;
    bool m_islandFlag = false;
    bool m_collideConnected;
    void* m_userData;

protected:
    // What the solver operations read of one body during a step.
    struct SolverBody
    {
        int32 index = 0;
        p2Vec2 localCenter;
        float invMass = 0.0f;
        float invI = 0.0f;
    };
    static SolverBody CaptureSolverBody(const p2Body* body);

    explicit p2Joint(const p2JointDef* def);
    // The common head of a dump: definition line, bodies, collideConnected.
    void DumpHead(const char* definitionName) const;
    void DumpTail() const;
    // Parameter setters wake both bodies so a sleeping island sees the change.
    void WakeBodies();
};

// The velocities and positions of a joint's two bodies, read at the start of
// a solver pass and written back at its end.
struct p2VelocityPair
{
    p2Vec2 vA;
    float wA;
    p2Vec2 vB;
    float wB;
};
struct p2PositionPair
{
    p2Vec2 cA;
    float aA;
    p2Vec2 cB;
    float aB;
};

inline p2VelocityPair p2LoadVelocities(const p2SolverData& data, int32 a, int32 b)
{
    return {data.velocities[a].v, data.velocities[a].w, data.velocities[b].v, data.velocities[b].w};
}

inline void p2StoreVelocities(const p2SolverData& data, int32 a, int32 b, const p2VelocityPair& pair)
{
    data.velocities[a].v = pair.vA;
    data.velocities[a].w = pair.wA;
    data.velocities[b].v = pair.vB;
    data.velocities[b].w = pair.wB;
}

inline p2PositionPair p2LoadPositions(const p2SolverData& data, int32 a, int32 b)
{
    return {data.positions[a].c, data.positions[a].a, data.positions[b].c, data.positions[b].a};
}

inline void p2StorePositions(const p2SolverData& data, int32 a, int32 b, const p2PositionPair& pair)
{
    data.positions[a].c = pair.cA;
    data.positions[a].a = pair.aA;
    data.positions[b].c = pair.cB;
    data.positions[b].a = pair.aB;
}

// Soft-constraint coefficients from a spring frequency (Hz), damping ratio,
// effective mass, position error and step.
struct p2SoftConstraint
{
    float gamma = 0.0f;
    float bias = 0.0f;
};
// gamma is inverted when not zero (or, with invertOnlyPositive, when above
// zero); otherwise it stays zero and the constraint is rigid.
p2SoftConstraint p2ComputeSoftConstraint(float frequencyHz, float dampingRatio, float mass, float C, float dt,
                                         bool invertOnlyPositive = false);

// The world-space lever arm of a local anchor about the centre of mass.
inline p2Vec2 p2LeverArm(const p2Rot& q, const p2Vec2& localAnchor, const p2Vec2& localCenter)
{
    return p2Mul(q, localAnchor - localCenter);
}
