#pragma once
// Sequential-impulse solver of the touching contacts of one island:
// non-penetration with restitution, Coulomb friction, a two-point block
// solver, warm starting and position correction.

#include "Runtime/Physics2D/Solver/Geometry/Collision.h"
#include "Runtime/Physics2D/Solver/World/TimeStep.h"

class p2Contact;
class p2StackAllocator;
struct p2ContactPositionConstraint;

struct p2VelocityConstraintPoint
{
    p2Vec2 rA;
    p2Vec2 rB;
    float normalImpulse = 0.0f;
    float tangentImpulse = 0.0f;
    float normalMass = 0.0f;
    float tangentMass = 0.0f;
    float velocityBias = 0.0f;
};

struct p2ContactVelocityConstraint
{
    p2VelocityConstraintPoint points[p2_maxManifoldPoints];
    p2Vec2 normal;
    p2Mat22 normalMass;
    p2Mat22 K;
    int32 indexA = 0;
    int32 indexB = 0;
    float invMassA = 0.0f, invMassB = 0.0f;
    float invIA = 0.0f, invIB = 0.0f;
    float friction = 0.0f;
    float restitution = 0.0f;
    float tangentSpeed = 0.0f;
    int32 pointCount = 0;
    int32 contactIndex = 0;
};

struct p2ContactSolverDef
{
    p2TimeStep step;
    p2Contact** contacts = nullptr;
    int32 count = 0;
    p2Position* positions = nullptr;
    p2Velocity* velocities = nullptr;
    p2StackAllocator* allocator = nullptr;
};

class p2ContactSolver
{
public:
    explicit p2ContactSolver(p2ContactSolverDef* def);
    ~p2ContactSolver();
    p2ContactSolver(const p2ContactSolver&) = delete;
    p2ContactSolver& operator=(const p2ContactSolver&) = delete;

    void InitializeVelocityConstraints();
    void WarmStart();
    void SolveVelocityConstraints();
    void StoreImpulses();
    // True when every contact is separated by no more than three slops.
    bool SolvePositionConstraints();
    // Only the two bodies of the impact move; the others act as fixed.
    bool SolveTOIPositionConstraints(int32 toiIndexA, int32 toiIndexB);

    p2TimeStep m_step;
    p2Position* m_positions;
    p2Velocity* m_velocities;
    p2StackAllocator* m_allocator;
    p2ContactPositionConstraint* m_positionConstraints;
    p2ContactVelocityConstraint* m_velocityConstraints;
    p2Contact** m_contacts;
    int32 m_count;

private:
    void SolveTwoPointNormal(p2ContactVelocityConstraint* vc, p2Vec2* vA, float* wA, p2Vec2* vB, float* wB);
    bool CorrectPositions(int32 toiIndexA, int32 toiIndexB, bool toi);
};
