#pragma once
// Interfaces through which the owner of a world hears about contacts,
// filters pairs and receives query results.

#include "Runtime/Physics2D/Solver/Geometry/Collision.h"

class p2Fixture;
class p2Joint;
class p2Contact;

// Told about objects that are destroyed implicitly with their body.
class p2DestructionListener
{
public:
    virtual ~p2DestructionListener() = default;
    virtual void SayGoodbye(p2Fixture* fixture) = 0;
    virtual void SayGoodbye(p2Joint* joint) = 0;
};

// Decides whether two fixtures may get a contact.
class p2ContactFilter
{
public:
    virtual ~p2ContactFilter() = default;
    // Same non-zero group: the group's sign decides; otherwise each
    // fixture's mask must accept the other's category.
    virtual bool ShouldCollide(p2Fixture* fixtureA, p2Fixture* fixtureB);
};

// Solver impulses of a contact's points after a solve.
struct p2ContactImpulse
{
    float normalImpulses[p2_maxManifoldPoints] = {0.0f, 0.0f};
    float tangentImpulses[p2_maxManifoldPoints] = {0.0f, 0.0f};
    int32 count = 0;
};

// Contact events; they run inside the locked step, so a listener must not
// create or destroy bodies, fixtures or joints.
class p2ContactListener
{
public:
    virtual ~p2ContactListener() = default;
    virtual void BeginContact(p2Contact* contact) { (void)contact; }
    virtual void EndContact(p2Contact* contact) { (void)contact; }
    virtual void PreSolve(p2Contact* contact, const p2Manifold* oldManifold)
    {
        (void)contact;
        (void)oldManifold;
    }
    virtual void PostSolve(p2Contact* contact, const p2ContactImpulse* impulse)
    {
        (void)contact;
        (void)impulse;
    }
};

class p2QueryCallback
{
public:
    virtual ~p2QueryCallback() = default;
    // False ends the query.
    virtual bool ReportFixture(p2Fixture* fixture) = 0;
};

class p2RayCastCallback
{
public:
    virtual ~p2RayCastCallback() = default;
    // 0 ends the cast, a positive value clips the ray to that fraction, a
    // negative value ignores this fixture.
    virtual float ReportFixture(p2Fixture* fixture, const p2Vec2& point, const p2Vec2& normal, float fraction) = 0;
};
