#pragma once
// The 2D world: owns bodies, joints and contacts, their memory, and the step
// (collide, solve islands, refresh sensors, continuous collision).

#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Contact/ContactManager.h"
#include "Runtime/Physics2D/Solver/Core/BlockAllocator.h"
#include "Runtime/Physics2D/Solver/Core/StackAllocator.h"
#include "Runtime/Physics2D/Solver/Joint/Joint.h"
#include "Runtime/Physics2D/Solver/World/TimeStep.h"
#include "Runtime/Physics2D/Solver/World/WorldCallbacks.h"

#include <vector>

class p2ImpactSearch;
class p2Island;

class p2World
{
public:
    enum Flags
    {
        e_newFixture = 0x0001,
        e_locked = 0x0002,
        e_clearForces = 0x0004
    };

    explicit p2World(const p2Vec2& gravity);
    ~p2World();
    p2World(const p2World&) = delete;
    p2World& operator=(const p2World&) = delete;

    void SetDestructionListener(p2DestructionListener* listener) { m_destructionListener = listener; }
    void SetContactFilter(p2ContactFilter* filter) { m_contactManager.m_contactFilter = filter; }
    void SetContactListener(p2ContactListener* listener) { m_contactManager.m_contactListener = listener; }

    // Null while the world is locked (inside Step).
    p2Body* CreateBody(const p2BodyDef* def);
    // Ignored while locked.
    void DestroyBody(p2Body* body);
    // Null while locked or for an unrecognised joint type.
    p2Joint* CreateJoint(const p2JointDef* def);
    // Ignored while locked.
    void DestroyJoint(p2Joint* joint);

    void Step(float dt, int32 velocityIterations, int32 positionIterations);
    void ClearForces();

    void QueryAABB(p2QueryCallback* callback, const p2AABB& aabb) const;
    void RayCast(p2RayCastCallback* callback, const p2Vec2& point1, const p2Vec2& point2) const;

    p2Body* GetBodyList() { return m_bodyList; }
    p2Joint* GetJointList() { return m_jointList; }
    p2Contact* GetContactList() { return m_contactManager.m_contactList; }
    int32 GetBodyCount() const { return m_bodyCount; }
    int32 GetJointCount() const { return m_jointCount; }
    int32 GetContactCount() const { return m_contactManager.m_contactCount; }
    int32 GetProxyCount() const { return m_contactManager.m_broadPhase.GetProxyCount(); }
    bool IsLocked() const { return (m_flags & e_locked) != 0; }
    const p2Profile& GetProfile() const { return m_profile; }
    const p2ContactManager& GetContactManager() const { return m_contactManager; }

    // Sets gravity and, when it is not zero, wakes every dynamic body that
    // gravity acts on.
    void SetGravity(const p2Vec2& gravity);
    const p2Vec2& GetGravity() const { return m_gravity; }
    void SetAllowSleeping(bool flag);
    bool GetAllowSleeping() const { return m_allowSleep; }
    void SetWarmStarting(bool flag) { m_warmStarting = flag; }
    void SetContinuousPhysics(bool flag) { m_continuousPhysics = flag; }
    void SetAutoClearForces(bool flag);
    float GetInverseDt0() const { return m_inv_dt0; }

    // Writes every joint's definition text through p2Log.
    void DumpJoints();

    p2BlockAllocator m_blockAllocator;
    p2StackAllocator m_stackAllocator;
    int32 m_flags = e_clearForces;
    p2ContactManager m_contactManager;
    p2Body* m_bodyList = nullptr;
    p2Joint* m_jointList = nullptr;
    int32 m_bodyCount = 0;
    int32 m_jointCount = 0;
    int32 m_gearJointCount = 0;
    p2Vec2 m_gravity;
    bool m_allowSleep = true;
    p2DestructionListener* m_destructionListener = nullptr;
    float m_inv_dt0 = 0.0f;
    bool m_warmStarting = true;
    bool m_continuousPhysics = true;
    bool m_subStepping = false;
    bool m_stepComplete = true;
    p2Profile m_profile;
    // While the world searches for impacts, the bodies that woke (their contacts may join the search).
    std::vector<p2Body*>* m_wokenBodies = nullptr;

private:
    void Solve(const p2TimeStep& step);
    void SolveTOI(const p2TimeStep& step);
    // Puts the contacts whose impact time may have changed with the last event into the search.
    void RequeueAfterTOIEvent(p2ImpactSearch* search, p2Contact* minContact, p2Contact* oldHead, const p2Island* island);
    // Handles the earliest impact; false when the pair turned out not to touch.
    bool SolveTOIEvent(const p2TimeStep& step, p2Contact* minContact, float minAlpha, p2Island* island);
    // Adds the touching neighbours of a time-of-impact body to its island.
    void AddTOINeighbours(p2Body* body, float minAlpha, p2Island* island);
    void RefreshSensorContacts();
    // Destroys every gear joint that couples the given joint.
    void DestroyGearsOf(p2Joint* j);
    // Flags the contacts between two bodies for filtering.
    void FlagContactsBetween(p2Body* bodyA, p2Body* bodyB);
};
