#pragma once
// A fixture attaches one shape to a body with its material values, its
// sensor flag and one broad-phase proxy per shape child.

#include "Runtime/Physics2D/Solver/Geometry/Shape.h"

class p2BlockAllocator;
class p2BroadPhase;
class p2Body;
class p2Fixture;
class p2Contact;

struct p2Filter
{
    uint16 categoryBits = 0x0001;
    uint16 maskBits = 0xFFFF;
    int16 groupIndex = 0;
};

struct p2FixtureDef
{
    const p2Shape* shape = nullptr;
    void* userData = nullptr;
    float friction = 0.0f;
    float restitution = 0.0f;
    float density = 0.0f;
    bool isSensor = false;
    p2Filter filter;
};

// The broad phase's user data: one per shape child.
struct p2FixtureProxy
{
    p2AABB aabb;
    p2Fixture* fixture = nullptr;
    int32 childIndex = 0;
    int32 proxyId = -1;
};

class p2Fixture
{
public:
    p2Shape::Type GetType() const { return m_shape->GetType(); }
    p2Shape* GetShape() { return m_shape; }
    const p2Shape* GetShape() const { return m_shape; }
    bool IsSensor() const { return m_isSensor; }
    const p2Filter& GetFilterData() const { return m_filter; }
    p2Body* GetBody() { return m_body; }
    const p2Body* GetBody() const { return m_body; }
    p2Fixture* GetNext() { return m_next; }
    const p2Fixture* GetNext() const { return m_next; }
    void* GetUserData() const { return m_userData; }
    float GetDensity() const { return m_density; }
    float GetFriction() const { return m_friction; }
    float GetRestitution() const { return m_restitution; }
    int32 GetProxyCount() const { return m_proxyCount; }
    const p2FixtureProxy& GetProxy(int32 index) const { return m_proxies[index]; }
    bool TestPoint(const p2Vec2& p) const;

    // Construction and teardown by the body.
    void Create(p2BlockAllocator* allocator, p2Body* body, const p2FixtureDef* def);
    void Destroy(p2BlockAllocator* allocator);
    void CreateProxies(p2BroadPhase* broadPhase, const p2Transform& xf);
    void DestroyProxies(p2BroadPhase* broadPhase);
    // Moves every proxy to the union of the child's boxes at xf1 and xf2.
    void Synchronize(p2BroadPhase* broadPhase, const p2Transform& xf1, const p2Transform& xf2);

    float m_density = 0.0f;
    p2Fixture* m_next = nullptr;
    // The body's list is linked both ways so that a fixture leaves it without a walk: the world's
    // ground body holds every collider without a rigid body, thousands in a large level.
    p2Fixture* m_prev = nullptr;
    p2Body* m_body = nullptr;
    p2Shape* m_shape = nullptr;
    float m_friction = 0.0f;
    float m_restitution = 0.0f;
    p2FixtureProxy* m_proxies = nullptr;
    // 0 while the body is inactive.
    int32 m_proxyCount = 0;
    // The newest contact that holds this fixture; the contacts link on through their fixture links.
    // A fixture that leaves ends these alone, not every contact of its body (the ground body holds
    // those of every collider without a rigid body).
    p2Contact* m_contactList = nullptr;
    p2Filter m_filter;
    bool m_isSensor = false;
    void* m_userData = nullptr;
};
