#pragma once
// A set of bodies connected by touching contacts and joints, solved together
// for one step (or for one time-of-impact sub-step).

#include "Runtime/Physics2D/Solver/World/TimeStep.h"

class p2Body;
class p2Contact;
class p2Joint;
class p2StackAllocator;
class p2ContactListener;
class p2ContactSolver;

class p2Island
{
public:
    // Every array comes from the stack allocator, sized once.
    p2Island(int32 bodyCapacity, int32 contactCapacity, int32 jointCapacity, p2StackAllocator* allocator,
             p2ContactListener* listener);
    ~p2Island();
    p2Island(const p2Island&) = delete;
    p2Island& operator=(const p2Island&) = delete;

    void Clear()
    {
        m_bodyCount = 0;
        m_contactCount = 0;
        m_jointCount = 0;
    }

    void Solve(p2Profile* profile, const p2TimeStep& step, const p2Vec2& gravity, bool allowSleep);
    void SolveTOI(const p2TimeStep& subStep, int32 toiIndexA, int32 toiIndexB);

    void Add(p2Body* body);
    void Add(p2Contact* contact) { m_contacts[m_contactCount++] = contact; }
    void Add(p2Joint* joint);

    p2StackAllocator* m_allocator;
    p2ContactListener* m_listener;
    p2Body** m_bodies;
    p2Contact** m_contacts;
    p2Joint** m_joints;
    p2Position* m_positions;
    p2Velocity* m_velocities;
    int32 m_bodyCount = 0;
    int32 m_jointCount = 0;
    int32 m_contactCount = 0;
    int32 m_bodyCapacity;
    int32 m_contactCapacity;
    int32 m_jointCapacity;

private:
    // Moves every body by h times its velocity within the per-step caps.
    void IntegratePositions(float h);
    void TakeBack(int32 index, float h);
    void Report(const p2ContactSolver& solver);
    void UpdateSleep(float h, bool positionSolved);
};
