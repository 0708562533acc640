/*
 * Keeps a rigid body's fixtures, mass, motion and flags consistent with the world that owns it.
 * Fixtures form a doubly linked list, live in the world's block allocator and have broad-phase
 * proxies only while the body is active. Changes of fixtures, type or fixed rotation can lead to
 * ResetMassData, which sums the fixtures and lets ComputeMassFromOverride apply the owner's
 * values. The sweep follows the centre of mass while m_xf places the body origin, so code that
 * moves one must refresh the other. Calls that add or remove fixtures, proxies or contacts do
 * nothing while the world is locked.
 */
#include "Runtime/Physics2D/Solver/Body/Body.h"

#include "Runtime/Physics2D/Solver/Contact/Contact.h"
#include "Runtime/Physics2D/Solver/World/World.h"

#include <new>
#include <vector>

p2Body::p2Body(const p2BodyDef* def, p2World* world) : m_type(def->type), m_world(world)
{
    if (def->bullet)
        m_flags |= e_bulletFlag;
    if (def->fixedRotation)
        m_flags |= e_fixedRotationFlag;
    if (def->allowSleep)
        m_flags |= e_autoSleepFlag;
    if (def->awake)
        m_flags |= e_awakeFlag;
    if (def->active)
        m_flags |= e_activeFlag;

    // With no fixtures yet the centre of mass is the origin, and the sweep starts and ends at the
    // same place, so it describes no motion.
    m_xf.p = def->position;
    m_xf.q.Set(def->angle);
    m_sweep.localCenter.SetZero();
    m_sweep.c0 = m_xf.p;
    m_sweep.c = m_xf.p;
    m_sweep.a0 = def->angle;
    m_sweep.a = def->angle;
    m_sweep.alpha0 = 0.0f;

    m_linearVelocity = def->linearVelocity;
    m_angularVelocity = def->angularVelocity;
    m_linearDamping = def->linearDamping;
    m_angularDamping = def->angularDamping;
    m_gravityScale = def->gravityScale;
    m_userData = def->userData;
    m_massSource = def->massSource;

    if (m_type == p2_dynamicBody)
    {
        // Stands in until a fixture brings mass, so a bare dynamic body already responds to forces
        // at its centre. Its inverse inertia stays zero until the first mass reset.
        m_mass = 1.0f;
        m_invMass = 1.0f;
    }
}

// A fixture without density adds no mass, so the reset is skipped for it.
p2Fixture* p2Body::CreateFixture(const p2FixtureDef* def)
{
    p2Fixture* fixture = AttachFixture(def);
    if (fixture != nullptr && fixture->m_density > 0.0f)
        ResetMassData();
    return fixture;
}

// Results are packed without gaps: if the second of three definitions has no shape, the first and
// third fixtures land in slots 0 and 1 and the return value is 2. The index of a fixture therefore
// need not match that of its definition.
int32 p2Body::CreateFixtures(const p2FixtureDef* defs, int32 count, p2Fixture** fixtures)
{
    // One mass reset for the set: each reset walks every fixture, so one per fixture would make a
    // many-piece shape quadratic. Nothing reads the mass in between, and the velocity corrections
    // of successive resets add up to that of the single one.
    int32 created = 0;
    bool massChanged = false;
    for (int32 i = 0; i < count; ++i)
    {
        p2Fixture* fixture = AttachFixture(&defs[i]);
        if (fixture == nullptr)
            continue;
        massChanged |= fixture->m_density > 0.0f;
        fixtures[created++] = fixture;
    }
    if (massChanged)
        ResetMassData();
    return created;
}

p2Fixture* p2Body::AttachFixture(const p2FixtureDef* def)
{
    if (m_world->IsLocked() || def->shape == nullptr)
        return nullptr;

    p2BlockAllocator* allocator = &m_world->m_blockAllocator;
    // Placement new on block-allocator memory; ReleaseFixture has to undo it with an explicit
    // destructor call and a Free of the same size.
    void* memory = allocator->Allocate(static_cast<int32>(sizeof(p2Fixture)));
    p2Fixture* fixture = new (memory) p2Fixture();
    fixture->Create(allocator, this, def);

    // An inactive body gets no proxies here; SetActive(true) creates them for every fixture in the
    // list.
    if (m_flags & e_activeFlag)
        fixture->CreateProxies(&m_world->m_contactManager.m_broadPhase, m_xf);

    // New fixtures go in at the head, so the list runs from newest to oldest.
    fixture->m_prev = nullptr;
    fixture->m_next = m_fixtureList;
    if (m_fixtureList != nullptr)
        m_fixtureList->m_prev = fixture;
    m_fixtureList = fixture;
    ++m_fixtureCount;
    fixture->m_body = this;

    m_world->m_flags |= p2World::e_newFixture;
    return fixture;
}

// The ownership test comes first, so a null pointer is never followed and a locked world keeps its
// list untouched.
void p2Body::DestroyFixture(p2Fixture* fixture)
{
    if (!OwnsUnlocked(fixture) || !Unlink(fixture))
        return;
    ReleaseFixture(fixture);
    ResetMassData();
}

void p2Body::DestroyFixtures(p2Fixture* const* fixtures, int32 count)
{
    // Every fixture of the set leaves the list before any is released; one named twice leaves once.
    std::vector<p2Fixture*> leaving;
    // A negative count would turn into a huge unsigned size, so it is clamped to zero.
    leaving.reserve(std::size_t(count > 0 ? count : 0));
    for (int32 i = 0; i < count; ++i)
        if (OwnsUnlocked(fixtures[i]) && Unlink(fixtures[i]))
            leaving.push_back(fixtures[i]);
    if (leaving.empty())
        return;
    for (p2Fixture* fixture : leaving)
        ReleaseFixture(fixture);
    ResetMassData();
}

bool p2Body::OwnsUnlocked(const p2Fixture* fixture) const
{
    return !m_world->IsLocked() && fixture != nullptr && fixture->m_body == this;
}

// A null m_prev means either the head or a fixture already taken out, and comparing with
// m_fixtureList tells the two apart. Clearing both links at the end is what makes a second call on
// the same fixture return false.
bool p2Body::Unlink(p2Fixture* fixture)
{
    // The fixture leaves through its own links, so removal costs the same on a body of thousands;
    // the others keep their order.
    if (fixture->m_prev == nullptr && m_fixtureList != fixture)
        return false;
    if (fixture->m_prev != nullptr)
        fixture->m_prev->m_next = fixture->m_next;
    else
        m_fixtureList = fixture->m_next;
    if (fixture->m_next != nullptr)
        fixture->m_next->m_prev = fixture->m_prev;
    fixture->m_prev = nullptr;
    fixture->m_next = nullptr;
    return true;
}

// Expects an unlinked fixture. Contacts go first because they refer to the fixture, then the
// proxies, then what the fixture itself holds, and last its memory. The mass is left stale, so
// callers finish with ResetMassData.
void p2Body::ReleaseFixture(p2Fixture* fixture)
{
    // Each destruction unlinks the contact from the fixture's list.
    while (fixture->m_contactList != nullptr)
        m_world->m_contactManager.Destroy(fixture->m_contactList);

    p2BlockAllocator* allocator = &m_world->m_blockAllocator;
    if (m_flags & e_activeFlag)
        fixture->DestroyProxies(&m_world->m_contactManager.m_broadPhase);
    fixture->Destroy(allocator);
    fixture->m_body = nullptr;
    fixture->~p2Fixture();
    allocator->Free(fixture, static_cast<int32>(sizeof(p2Fixture)));

    --m_fixtureCount;
}

// Rebuilds mass, inertia and centre from nothing on each call, so it can be repeated after any
// change without drift in the totals.
void p2Body::ResetMassData()
{
    m_mass = 0.0f;
    m_invMass = 0.0f;
    m_I = 0.0f;
    m_invI = 0.0f;
    m_sweep.localCenter.SetZero();

    if (m_type != p2_dynamicBody)
    {
        // Static and kinematic bodies keep zero inverse mass and inertia, and their centre falls
        // back to the body origin.
        m_sweep.c0 = m_xf.p;
        m_sweep.c = m_xf.p;
        m_sweep.a0 = m_sweep.a;
        return;
    }

    // Triggers and massless fixtures contribute nothing.
    p2Vec2 localCenter(0.0f, 0.0f);
    float summedI = 0.0f;
    for (p2Fixture* f = m_fixtureList; f != nullptr; f = f->m_next)
    {
        if (f->m_density == 0.0f || f->m_isSensor)
            continue;
        p2MassData massData;
        f->m_shape->ComputeMass(&massData, f->m_density);
        m_mass += massData.mass;
        // Weighted by mass and divided by the total below: mass 1 at x = 0 and mass 3 at x = 4
        // give 12 / 4 = 3.
        localCenter += massData.mass * massData.center;
        summedI += massData.I;
    }

    if (m_mass > 0.0f)
    {
        m_invMass = 1.0f / m_mass;
        localCenter *= m_invMass;
    }
    else
    {
        // No fixture carried mass, so a unit mass keeps the inverse finite.
        m_mass = 1.0f;
        m_invMass = 1.0f;
    }

    // The sum is passed by value because the callee overwrites m_mass. The centre goes by pointer,
    // as the override may replace it.
    ComputeMassFromOverride(m_mass, summedI, &localCenter);

    // Keep the velocity of the body origin when the centre of mass moves.
    p2Vec2 oldCenter = m_sweep.c;
    m_sweep.localCenter = localCenter;
    m_sweep.c0 = p2Mul(m_xf, m_sweep.localCenter);
    m_sweep.c = m_sweep.c0;
    // Adds the spin times the shift of the centre: with an angular velocity of 2 and a centre
    // moved by (1, 0), the linear velocity gains (0, 2).
    m_linearVelocity += p2Cross(m_angularVelocity, m_sweep.c - oldCenter);
}

// Sets mass, inertia and their inverses, and possibly the centre. summedI is taken about the body
// origin, and summedMass must be positive, which the caller ensures by substituting 1.
void p2Body::ComputeMassFromOverride(float summedMass, float summedI, p2Vec2* center)
{
    // Without a source the inertia and centre flags stay false, so only the fixtures' values
    // count. The negated comparison below also rejects a NaN mass.
    p2MassOverride mass;
    if (m_massSource != nullptr)
        mass = m_massSource->GetMassOverride();
    else
        mass.mass = summedMass;
    // A non-positive mass would make the inverse meaningless.
    if (!(mass.mass > 0.0f))
        mass.mass = summedMass;

    // Zero inverse inertia is what stops impulses from turning the body. The centre remains the
    // one summed from the fixtures.
    if (m_flags & e_fixedRotationFlag)
    {
        m_mass = mass.mass;
        m_invMass = 1.0f / m_mass;
        m_I = 0.0f;
        m_invI = 0.0f;
        return;
    }

    if (summedI > 0.0f)
    {
        // Shifts the inertia from the origin to the centre of mass. With mass 4, centre (3, 0) and
        // summedI 40 this gives 40 - 4 * 9 = 4; an override mass of 8 then doubles it to 8. It
        // must use the fixtures' own centre, so the override centre is applied only afterwards.
        float I = summedI - summedMass * p2Dot(*center, *center);
        float ratio = mass.mass / summedMass;
        m_mass = mass.mass;
        m_I = mass.inertiaSet ? mass.inertia : ratio * I;
        if (mass.centerSet)
            *center = mass.center;
        m_invI = m_I > 0.0f ? 1.0f / m_I : 0.0f;
        m_invMass = 1.0f / m_mass;
        return;
    }

    // No fixture supplied inertia, so there is nothing to scale; a unit value lets the body still
    // rotate.
    m_I = 1.0f;
    m_invI = 1.0f;
    m_mass = mass.mass;
    m_invMass = 1.0f / m_mass;
}

// Start and end of the sweep are both set to the new pose, and the fixtures are synchronized from
// that pose to itself, so the jump is not treated as travel across the space between.
void p2Body::SetTransform(const p2Vec2& position, float angle)
{
    if (m_world->IsLocked())
        return;

    m_xf.q.Set(angle);
    m_xf.p = position;
    m_sweep.c = p2Mul(m_xf, m_sweep.localCenter);
    m_sweep.a = angle;
    m_sweep.c0 = m_sweep.c;
    m_sweep.a0 = angle;

    p2BroadPhase* broadPhase = &m_world->m_contactManager.m_broadPhase;
    for (p2Fixture* f = m_fixtureList; f != nullptr; f = f->m_next)
        f->Synchronize(broadPhase, m_xf, m_xf);
}

void p2Body::DestroyContacts()
{
    p2ContactEdge* edge = m_contactList;
    while (edge != nullptr)
    {
        // Read before the destruction, since the edge may not outlive its contact.
        p2ContactEdge* next = edge->next;
        m_world->m_contactManager.Destroy(edge->contact);
        edge = next;
    }
    m_contactList = nullptr;
}

void p2Body::SetType(p2BodyType type)
{
    if (m_world->IsLocked() || m_type == type)
        return;

    // The type has to change first, because ResetMassData branches on it.
    m_type = type;
    ResetMassData();

    if (m_type == p2_staticBody)
    {
        // A static body must not keep moving: velocities go, and the sweep start joins its end so
        // that the fixtures are synchronized without any motion.
        m_linearVelocity.SetZero();
        m_angularVelocity = 0.0f;
        m_sweep.a0 = m_sweep.a;
        m_sweep.c0 = m_sweep.c;
        SynchronizeFixtures();
    }

    SetAwake(true);
    m_force.SetZero();
    m_torque = 0.0f;

    // Contacts were admitted under the old type, and ShouldCollide may answer differently now.
    // They are dropped, and touching the proxies lets the next pair update consider them again.
    DestroyContacts();

    p2BroadPhase* broadPhase = &m_world->m_contactManager.m_broadPhase;
    for (p2Fixture* f = m_fixtureList; f != nullptr; f = f->m_next)
        for (int32 i = 0; i < f->m_proxyCount; ++i)
            broadPhase->TouchProxy(f->m_proxies[i].proxyId);
}

void p2Body::SetActive(bool flag)
{
    // It creates or destroys proxies and contacts: never while the step walks them.
    if (m_world->IsLocked() || flag == IsActive())
        return;

    p2BroadPhase* broadPhase = &m_world->m_contactManager.m_broadPhase;
    if (flag)
    {
        m_flags |= e_activeFlag;
        for (p2Fixture* f = m_fixtureList; f != nullptr; f = f->m_next)
            f->CreateProxies(broadPhase, m_xf);
        return;
    }

    // The fixtures themselves stay attached, so a later activation can recreate their proxies at
    // the current transform.
    m_flags &= ~e_activeFlag;
    for (p2Fixture* f = m_fixtureList; f != nullptr; f = f->m_next)
        f->DestroyProxies(broadPhase);
    DestroyContacts();
}

void p2Body::SetFixedRotation(bool flag)
{
    if (flag == IsFixedRotation())
        return;
    if (flag)
        m_flags |= e_fixedRotationFlag;
    else
        m_flags &= ~e_fixedRotationFlag;
    // Cleared before the mass reset, so that a shift of the centre there adds no linear velocity.
    m_angularVelocity = 0.0f;
    ResetMassData();
}

// Only the change from asleep to awake resets the sleep timer and records the body in
// m_wokenBodies; waking an awake body does nothing. Putting it to sleep drops velocities and
// pending forces, so it does not resume old motion when woken.
void p2Body::SetAwake(bool flag)
{
    if (flag)
    {
        if ((m_flags & e_awakeFlag) == 0)
        {
            m_flags |= e_awakeFlag;
            m_sleepTime = 0.0f;
            if (m_world->m_wokenBodies != nullptr)
                m_world->m_wokenBodies->push_back(this);
        }
        return;
    }
    m_flags &= ~e_awakeFlag;
    m_sleepTime = 0.0f;
    m_linearVelocity.SetZero();
    m_angularVelocity = 0.0f;
    m_force.SetZero();
    m_torque = 0.0f;
}

void p2Body::SetBullet(bool flag)
{
    if (flag)
        m_flags |= e_bulletFlag;
    else
        m_flags &= ~e_bulletFlag;
}

void p2Body::SetSleepingAllowed(bool flag)
{
    if (flag)
    {
        m_flags |= e_autoSleepFlag;
        return;
    }
    m_flags &= ~e_autoSleepFlag;
    // A body that may no longer sleep must not remain asleep.
    SetAwake(true);
}

void p2Body::SetLinearVelocity(const p2Vec2& v)
{
    if (m_type == p2_staticBody)
        return;
    // A zero velocity is stored without waking the body, so stopping a sleeping body leaves it
    // asleep.
    if (p2Dot(v, v) > 0.0f)
        SetAwake(true);
    m_linearVelocity = v;
}

void p2Body::SetAngularVelocity(float w)
{
    if (m_type == p2_staticBody)
        return;
    if (w * w > 0.0f)
        SetAwake(true);
    m_angularVelocity = w;
}

bool p2Body::ReadyForPush(bool wake)
{
    if (m_type != p2_dynamicBody)
        return false;
    if (wake)
        SetAwake(true);
    return IsAwake();
}

void p2Body::ApplyForceToCenter(const p2Vec2& force, bool wake)
{
    if (ReadyForPush(wake))
        m_force += force;
}

void p2Body::ApplyLinearImpulse(const p2Vec2& impulse, const p2Vec2& point, bool wake)
{
    if (!ReadyForPush(wake))
        return;
    // An impulse changes velocity at once: with mass 2, an impulse of (4, 0) adds (2, 0). Applied
    // one unit above the centre, its cross product is -4, a clockwise turn scaled by the inverse
    // inertia.
    m_linearVelocity += m_invMass * impulse;
    m_angularVelocity += m_invI * p2Cross(point - m_sweep.c, impulse);
}

void p2Body::ApplyForce(const p2Vec2& force, const p2Vec2& point, bool wake)
{
    if (!ReadyForPush(wake))
        return;
    // Forces only accumulate here and leave the velocity alone; the offset from the centre of mass
    // adds the torque.
    m_force += force;
    m_torque += p2Cross(point - m_sweep.c, force);
}

void p2Body::ApplyTorque(float torque, bool wake)
{
    if (ReadyForPush(wake))
        m_torque += torque;
}

void p2Body::ApplyAngularImpulse(float impulse, bool wake)
{
    if (ReadyForPush(wake))
        m_angularVelocity += m_invI * impulse;
}

bool p2Body::ShouldCollide(const p2Body* other) const
{
    if (m_type == p2_staticBody && other->m_type == p2_staticBody)
        return false;

    // A joint between the two is in both bodies' lists, so they are walked side by side and the
    // shorter one ending settles it: the ground body holds every joint pinned to the world.
    const p2JointEdge* mine = m_jointList;
    const p2JointEdge* theirs = other->m_jointList;
    // The shared joint may sit at different depths in the two lists, so both edges are tested in
    // each round. Lists of 3 and 500 joints take at most 3 rounds.
    while (mine != nullptr && theirs != nullptr)
    {
        if ((mine->other == other && !mine->joint->m_collideConnected) ||
            (theirs->other == this && !theirs->joint->m_collideConnected))
            return false;
        mine = mine->next;
        theirs = theirs->next;
    }
    return true;
}

// Derives the origin from the centre of mass, rotation first because the offset is turned by it.
// At angle 0, a centre at (5, 2) with local centre (1, 0) puts the origin at (4, 2).
void p2Body::SynchronizeTransform()
{
    m_xf.q.Set(m_sweep.a);
    m_xf.p = m_sweep.c - p2Mul(m_xf.q, m_sweep.localCenter);
}

// Rebuilds the transform at the sweep start and hands each fixture both ends of the motion. m_xf
// must already match the sweep end, so SynchronizeTransform comes first after a move.
void p2Body::SynchronizeFixtures()
{
    p2Transform xf1;
    xf1.q.Set(m_sweep.a0);
    xf1.p = m_sweep.c0 - p2Mul(xf1.q, m_sweep.localCenter);

    p2BroadPhase* broadPhase = &m_world->m_contactManager.m_broadPhase;
    for (p2Fixture* f = m_fixtureList; f != nullptr; f = f->m_next)
        f->Synchronize(broadPhase, xf1, m_xf);
}

// Once the sweep start has moved to alpha, the end is pulled back onto it, which discards the rest
// of the motion. Proxies are not updated here; that takes a call to SynchronizeFixtures.
void p2Body::Advance(float alpha)
{
    m_sweep.Advance(alpha);
    m_sweep.c = m_sweep.c0;
    m_sweep.a = m_sweep.a0;
    SynchronizeTransform();
}
