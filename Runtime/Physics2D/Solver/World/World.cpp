/*
 * Keeps a 2D physics world's bodies and joints in intrusive lists carved from one block allocator,
 * drives the step, and forwards box queries and ray casts to the broad phase. Creating or
 * destroying either kind is refused while the lock flag is set, which Step holds from before
 * collision detection until its end. Destruction cascades: a body takes its joints, contacts and
 * fixtures with it, and a joint takes the gears that depend on it. Joint changes only flag
 * affected contacts for filtering, leaving the contacts themselves in place.
 */
#include "Runtime/Physics2D/Solver/World/World.h"

#include "Runtime/Physics2D/Solver/Contact/Contact.h"
#include "Runtime/Physics2D/Solver/Core/SolverTimer.h"
#include "Runtime/Physics2D/Solver/Joint/GearJoint.h"

#include <new>

p2World::p2World(const p2Vec2& gravity) : m_gravity(gravity)
{
    m_contactManager.m_allocator = &m_blockAllocator;
}

p2World::~p2World()
{
    // Everything lives in the block allocator and dies with it; shapes own
    // heap memory of their own (chain vertices), so fixtures are destroyed.
    for (p2Body* b = m_bodyList; b != nullptr; b = b->m_next)
    {
        p2Fixture* f = b->m_fixtureList;
        while (f != nullptr)
        {
            p2Fixture* next = f->m_next;
            // The count is zeroed by hand because proxies are not taken out of the broad phase
            // here, unlike in DestroyBody, which calls DestroyProxies first.
            f->m_proxyCount = 0;
            f->Destroy(&m_blockAllocator);
            f = next;
        }
    }
}

p2Body* p2World::CreateBody(const p2BodyDef* def)
{
    if (IsLocked())
        return nullptr;

    void* memory = m_blockAllocator.Allocate(static_cast<int32>(sizeof(p2Body)));
    // Placement new on allocator memory, so DestroyBody has to run the destructor itself and then
    // free the block with the same size.
    p2Body* b = new (memory) p2Body(def, this);
    b->m_prev = nullptr;
    b->m_next = m_bodyList;
    if (m_bodyList != nullptr)
        m_bodyList->m_prev = b;
    m_bodyList = b;
    ++m_bodyCount;
    return b;
}

void p2World::DestroyBody(p2Body* b)
{
    if (IsLocked() || b == nullptr)
        return;

    // DestroyJoint unlinks the joint from this list and may take gear joints
    // with it, so always start again from the head.
    while (b->m_jointList != nullptr)
    {
        p2Joint* joint = b->m_jointList->joint;
        if (m_destructionListener != nullptr)
            m_destructionListener->SayGoodbye(joint);
        DestroyJoint(joint);
    }

    // Contacts go before the fixtures they refer to. The next edge is read first because the
    // current one may not outlive its contact.
    p2ContactEdge* ce = b->m_contactList;
    while (ce != nullptr)
    {
        p2ContactEdge* next = ce->next;
        m_contactManager.Destroy(ce->contact);
        ce = next;
    }
    b->m_contactList = nullptr;

    p2Fixture* f = b->m_fixtureList;
    while (f != nullptr)
    {
        p2Fixture* next = f->m_next;
        if (m_destructionListener != nullptr)
            m_destructionListener->SayGoodbye(f);
        f->DestroyProxies(&m_contactManager.m_broadPhase);
        f->Destroy(&m_blockAllocator);
        f->~p2Fixture();
        m_blockAllocator.Free(f, static_cast<int32>(sizeof(p2Fixture)));
        f = next;
    }
    b->m_fixtureList = nullptr;
    b->m_fixtureCount = 0;

    if (b->m_prev != nullptr)
        b->m_prev->m_next = b->m_next;
    if (b->m_next != nullptr)
        b->m_next->m_prev = b->m_prev;
    if (b == m_bodyList)
        m_bodyList = b->m_next;
    --m_bodyCount;
    b->~p2Body();
    m_blockAllocator.Free(b, static_cast<int32>(sizeof(p2Body)));
}

void p2World::FlagContactsBetween(p2Body* bodyA, p2Body* bodyB)
{
    // Every contact between the two is in both bodies' lists: walking them side by side until the
    // shorter one ends visits all of them (the ground body holds the contacts of every collider
    // without a rigid body). Flagging one twice does no harm.
    p2ContactEdge* onA = bodyA->m_contactList;
    p2ContactEdge* onB = bodyB->m_contactList;
    // With 500 contacts on the ground and 3 on a box, the walk ends after 3 steps, when the box's
    // list runs out.
    while (onA != nullptr && onB != nullptr)
    {
        if (onA->other == bodyB)
            onA->contact->FlagForFiltering();
        if (onB->other == bodyA)
            onB->contact->FlagForFiltering();
        onA = onA->next;
        onB = onB->next;
    }
}

p2Joint* p2World::CreateJoint(const p2JointDef* def)
{
    if (IsLocked())
        return nullptr;

    p2Joint* j = p2Joint::Create(def, &m_blockAllocator);
    if (j == nullptr)
        return nullptr;

    j->m_prev = nullptr;
    j->m_next = m_jointList;
    if (m_jointList != nullptr)
        m_jointList->m_prev = j;
    m_jointList = j;
    ++m_jointCount;
    // This count must match the gears in the list, since DestroyGearsOf skips its search when it
    // is zero.
    if (j->m_type == e_gearJoint)
        ++m_gearJointCount;

    // The joint embeds two edges, one for each body's joint list, and each names the opposite body
    // as its other. Both are pushed at the head, so linking takes constant time and needs no
    // allocation.
    j->m_edgeA.joint = j;
    j->m_edgeA.other = j->m_bodyB;
    j->m_edgeA.prev = nullptr;
    j->m_edgeA.next = j->m_bodyA->m_jointList;
    if (j->m_bodyA->m_jointList != nullptr)
        j->m_bodyA->m_jointList->prev = &j->m_edgeA;
    j->m_bodyA->m_jointList = &j->m_edgeA;

    j->m_edgeB.joint = j;
    j->m_edgeB.other = j->m_bodyA;
    j->m_edgeB.prev = nullptr;
    j->m_edgeB.next = j->m_bodyB->m_jointList;
    if (j->m_bodyB->m_jointList != nullptr)
        j->m_bodyB->m_jointList->prev = &j->m_edgeB;
    j->m_bodyB->m_jointList = &j->m_edgeB;

    // The gear joint chooses its own bodies; use the joint's, not the def's.
    if (!def->collideConnected)
        FlagContactsBetween(j->m_bodyA, j->m_bodyB);
    return j;
}

void p2World::DestroyJoint(p2Joint* j)
{
    if (IsLocked() || j == nullptr)
        return;

    // Gears go first, while this joint is still intact. The recursion stops after one level,
    // because a gear is neither revolute nor prismatic.
    DestroyGearsOf(j);
    // Copied now, like the body pointers below, because the joint's memory is gone by the time
    // they are used at the end.
    bool collideConnected = j->m_collideConnected;

    if (j->m_prev != nullptr)
        j->m_prev->m_next = j->m_next;
    if (j->m_next != nullptr)
        j->m_next->m_prev = j->m_prev;
    if (j == m_jointList)
        m_jointList = j->m_next;

    p2Body* bodyA = j->m_bodyA;
    p2Body* bodyB = j->m_bodyB;
    bodyA->SetAwake(true);
    bodyB->SetAwake(true);

    if (j->m_edgeA.prev != nullptr)
        j->m_edgeA.prev->next = j->m_edgeA.next;
    if (j->m_edgeA.next != nullptr)
        j->m_edgeA.next->prev = j->m_edgeA.prev;
    if (&j->m_edgeA == bodyA->m_jointList)
        bodyA->m_jointList = j->m_edgeA.next;

    if (j->m_edgeB.prev != nullptr)
        j->m_edgeB.prev->next = j->m_edgeB.next;
    if (j->m_edgeB.next != nullptr)
        j->m_edgeB.next->prev = j->m_edgeB.prev;
    if (&j->m_edgeB == bodyB->m_jointList)
        bodyB->m_jointList = j->m_edgeB.next;

    if (j->m_type == e_gearJoint)
        --m_gearJointCount;
    p2Joint::Destroy(j, &m_blockAllocator);
    --m_jointCount;

    if (!collideConnected)
        FlagContactsBetween(bodyA, bodyB);
}

void p2World::DestroyGearsOf(p2Joint* j)
{
    // Without gears there is nothing to find: a level of many hinges need not walk every joint for
    // each one that goes.
    if ((j->m_type != e_revoluteJoint && j->m_type != e_prismaticJoint) || m_gearJointCount == 0)
        return;
    // A gear keeps pointers to its two joints and their bodies; it cannot
    // outlive either joint.
    p2Joint* candidate = m_jointList;
    while (candidate != nullptr)
    {
        p2Joint* next = candidate->m_next;
        if (candidate->m_type == e_gearJoint)
        {
            const p2GearJoint* gear = static_cast<const p2GearJoint*>(candidate);
            if (gear->m_joint1 == j || gear->m_joint2 == j)
            {
                if (m_destructionListener != nullptr)
                    m_destructionListener->SayGoodbye(candidate);
                DestroyJoint(candidate);
                // Restarting from the head avoids relying on a pointer read before the
                // destruction. The loop still ends, since the world is unlocked here and each
                // restart follows the removal of a gear.
                next = m_jointList;
            }
        }
        candidate = next;
    }
}

void p2World::SetGravity(const p2Vec2& gravity)
{
    m_gravity = gravity;
    if (gravity.x == 0.0f && gravity.y == 0.0f)
        return;
    // A sleeping body does not seed an island in Solve, so without this it could hang still under
    // the new gravity.
    for (p2Body* b = m_bodyList; b != nullptr; b = b->m_next)
    {
        if (b->m_type == p2_dynamicBody && b->m_gravityScale != 0.0f)
            b->SetAwake(true);
    }
}

void p2World::SetAllowSleeping(bool flag)
{
    if (flag == m_allowSleep)
        return;
    m_allowSleep = flag;
    // Turning sleep on needs no more work, as Solve passes the flag to the islands in each step.
    // Turning it off must rouse bodies already asleep.
    if (m_allowSleep)
        return;
    for (p2Body* b = m_bodyList; b != nullptr; b = b->m_next)
        b->SetAwake(true);
}

void p2World::SetAutoClearForces(bool flag)
{
    if (flag)
        m_flags |= e_clearForces;
    else
        m_flags &= ~e_clearForces;
}

void p2World::ClearForces()
{
    for (p2Body* b = m_bodyList; b != nullptr; b = b->m_next)
    {
        b->m_force.SetZero();
        b->m_torque = 0.0f;
    }
}

void p2World::RefreshSensorContacts()
{
    for (p2Contact* c = m_contactManager.m_contactList; c != nullptr; c = c->GetNext())
    {
        // Sensor contacts are kept out of the islands, so this pass brings them up to date with
        // the integrated transforms. It runs before SolveTOI and so does not see movement made
        // there.
        if (c->IsEnabled() && (c->GetFixtureA()->IsSensor() || c->GetFixtureB()->IsSensor()))
            c->Update(m_contactManager.m_contactListener);
    }
}

void p2World::Step(float dt, int32 velocityIterations, int32 positionIterations)
{
    p2Timer stepTimer;

    // Done before Collide, so that pairs found for new fixtures take part in this same step.
    if (m_flags & e_newFixture)
    {
        m_contactManager.FindNewContacts();
        m_flags &= ~e_newFixture;
    }

    m_flags |= e_locked;

    p2TimeStep step;
    step.dt = dt;
    step.velocityIterations = velocityIterations;
    step.positionIterations = positionIterations;
    step.inv_dt = dt > 0.0f ? 1.0f / dt : 0.0f;
    // If the last step was 1/60 s and this one is 1/30 s, the ratio is 60 * 1/30 = 2. It is 0 on
    // the first step, as no earlier rate is known.
    step.dtRatio = m_inv_dt0 * dt;
    step.warmStarting = m_warmStarting;

    {
        p2Timer timer;
        m_contactManager.Collide();
        m_profile.collide = timer.GetMilliseconds();
    }

    // After a sub-stepped SolveTOI stopped early, the flag is false and integration is skipped, so
    // that later calls first work through the remaining impacts of the same step.
    if (m_stepComplete && step.dt > 0.0f)
    {
        p2Timer timer;
        Solve(step);
        m_profile.solve = timer.GetMilliseconds();
    }

    // Triggers report against the positions after integration.
    RefreshSensorContacts();

    if (m_continuousPhysics && step.dt > 0.0f)
    {
        p2Timer timer;
        SolveTOI(step);
        m_profile.solveTOI = timer.GetMilliseconds();
    }

    // A step with zero dt leaves the old rate in place, so the next dtRatio still compares with
    // the last positive step.
    if (step.dt > 0.0f)
        m_inv_dt0 = step.inv_dt;

    // With the flag off, applied forces carry over into later steps until ClearForces is called.
    if (m_flags & e_clearForces)
        ClearForces();

    m_flags &= ~e_locked;
    m_profile.step = stepTimer.GetMilliseconds();
}

namespace
{
// Turns proxy ids into fixtures. The shape itself is not tested, and a fixture with several
// proxies can be reported more than once.
struct p2WorldQueryWrapper
{
    bool QueryCallback(int32 proxyId)
    {
        const p2FixtureProxy* proxy = static_cast<const p2FixtureProxy*>(broadPhase->GetUserData(proxyId));
        return callback->ReportFixture(proxy->fixture);
    }

    const p2BroadPhase* broadPhase;
    p2QueryCallback* callback;
};

struct p2WorldRayCastWrapper
{
    float RayCastCallback(const p2RayCastInput& input, int32 proxyId)
    {
        const p2FixtureProxy* proxy = static_cast<const p2FixtureProxy*>(broadPhase->GetUserData(proxyId));
        p2Fixture* fixture = proxy->fixture;
        p2RayCastOutput output;
        bool hit = fixture->GetShape()->RayCast(&output, input, fixture->GetBody()->GetTransform(),
                                                proxy->childIndex);
        // A miss returns the current limit, which leaves the ray's length unchanged.
        if (!hit)
            return input.maxFraction;
        float fraction = output.fraction;
        // The fraction is measured along p1 to p2: from (0, 0) to (10, 0), 0.25 gives the point
        // (2.5, 0).
        p2Vec2 point = (1.0f - fraction) * input.p1 + fraction * input.p2;
        return callback->ReportFixture(fixture, point, output.normal, fraction);
    }

    const p2BroadPhase* broadPhase;
    p2RayCastCallback* callback;
};
} // namespace

void p2World::QueryAABB(p2QueryCallback* callback, const p2AABB& aabb) const
{
    p2WorldQueryWrapper wrapper;
    wrapper.broadPhase = &m_contactManager.m_broadPhase;
    wrapper.callback = callback;
    m_contactManager.m_broadPhase.Query(&wrapper, aabb);
}

void p2World::RayCast(p2RayCastCallback* callback, const p2Vec2& point1, const p2Vec2& point2) const
{
    p2WorldRayCastWrapper wrapper;
    wrapper.broadPhase = &m_contactManager.m_broadPhase;
    wrapper.callback = callback;
    p2RayCastInput input;
    // A limit of 1 covers exactly the segment from point1 to point2; the callback's return value
    // can shorten it from there.
    input.maxFraction = 1.0f;
    input.p1 = point1;
    input.p2 = point2;
    m_contactManager.m_broadPhase.RayCast(&wrapper, input);
}

void p2World::DumpJoints()
{
    for (p2Joint* j = m_jointList; j != nullptr; j = j->m_next)
        j->Dump();
}
