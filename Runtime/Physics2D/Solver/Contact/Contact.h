#pragma once
// A contact between two fixture children whose fat boxes overlap: the
// pair's manifold, mixed material values and state flags. One subclass per
// pair of shape kinds computes the manifold.

#include "Runtime/Physics2D/Solver/Body/Fixture.h"
#include "Runtime/Physics2D/Solver/Geometry/Collision.h"

class p2Body;
class p2Contact;
class p2ContactListener;
class p2BlockAllocator;

inline float p2MixFriction(float friction1, float friction2)
{
    return std::sqrt(friction1 * friction2);
}

inline float p2MixRestitution(float restitution1, float restitution2)
{
    return restitution1 > restitution2 ? restitution1 : restitution2;
}

typedef p2Contact* p2ContactCreateFcn(p2Fixture* fixtureA, int32 indexA, p2Fixture* fixtureB, int32 indexB,
                                      p2BlockAllocator* allocator);
typedef void p2ContactDestroyFcn(p2Contact* contact, p2BlockAllocator* allocator);

struct p2ContactRegister
{
    p2ContactCreateFcn* createFcn = nullptr;
    p2ContactDestroyFcn* destroyFcn = nullptr;
    bool primary = false;
};

// One of the two list entries of a contact, in a body's contact list.
struct p2ContactEdge
{
    p2Body* other = nullptr;
    p2Contact* contact = nullptr;
    p2ContactEdge* prev = nullptr;
    p2ContactEdge* next = nullptr;
};

class p2Contact
{
public:
    enum Flags : uint32
    {
        e_islandFlag = 0x01,
        e_touchingFlag = 0x02,
        e_enabledFlag = 0x04,
        e_filterFlag = 0x08,
        e_toiFlag = 0x20
    };

    virtual void Evaluate(p2Manifold* manifold, const p2Transform& xfA, const p2Transform& xfB) = 0;
    virtual ~p2Contact() = default;

    // Null when the pair of shape kinds has no contact kind. Fixture A of the
    // result is always of the kind's primary shape type.
    static p2Contact* Create(p2Fixture* fixtureA, int32 indexA, p2Fixture* fixtureB, int32 indexB,
                             p2BlockAllocator* allocator);
    static void Destroy(p2Contact* contact, p2BlockAllocator* allocator);

    // Recomputes the manifold (or the sensor overlap), carries impulses over
    // by feature key and raises the listener's events.
    void Update(p2ContactListener* listener);

    p2Manifold* GetManifold() { return &m_manifold; }
    const p2Manifold* GetManifold() const { return &m_manifold; }
    void GetWorldManifold(p2WorldManifold* worldManifold) const;
    bool IsTouching() const { return (m_flags & e_touchingFlag) != 0; }
    bool IsEnabled() const { return (m_flags & e_enabledFlag) != 0; }
    void SetEnabled(bool flag);
    void FlagForFiltering() { m_flags |= e_filterFlag; }
    p2Contact* GetNext() { return m_next; }
    // The next contact in the list of one of this contact's two fixtures.
    p2Contact* GetNextOf(const p2Fixture* fixture) { return m_fixtureNext[fixture == m_fixtureA ? 0 : 1]; }
    p2Fixture* GetFixtureA() { return m_fixtureA; }
    const p2Fixture* GetFixtureA() const { return m_fixtureA; }
    p2Fixture* GetFixtureB() { return m_fixtureB; }
    const p2Fixture* GetFixtureB() const { return m_fixtureB; }
    int32 GetChildIndexA() const { return m_indexA; }
    int32 GetChildIndexB() const { return m_indexB; }
    float GetFriction() const { return m_friction; }
    float GetRestitution() const { return m_restitution; }
    float GetTangentSpeed() const { return m_tangentSpeed; }
    int32 GetTOICount() const { return m_toiCount; }

    uint32 m_flags = e_enabledFlag;
    p2Contact* m_prev = nullptr;
    p2Contact* m_next = nullptr;
    p2ContactEdge m_nodeA;
    p2ContactEdge m_nodeB;
    // Links in the contact lists of fixture A (index 0) and fixture B (index 1), so that a fixture
    // that leaves ends its own contacts without a walk of all its body's.
    p2Contact* m_fixturePrev[2] = {nullptr, nullptr};
    p2Contact* m_fixtureNext[2] = {nullptr, nullptr};
    p2Fixture* m_fixtureA;
    p2Fixture* m_fixtureB;
    int32 m_indexA;
    int32 m_indexB;
    p2Manifold m_manifold;
    int32 m_toiCount = 0;
    float m_toi = 0.0f;
    // While the world searches for impacts: the contact's place in the world's list, larger nearer
    // the head.
    std::int64_t m_listRank = 0;
    float m_friction;
    float m_restitution;
    float m_tangentSpeed = 0.0f;

protected:
    p2Contact(p2Fixture* fixtureA, int32 indexA, p2Fixture* fixtureB, int32 indexB);

private:
    static void InitializeRegisters();
    static void AddType(p2ContactCreateFcn* createFcn, p2ContactDestroyFcn* destroyFcn, p2Shape::Type type1,
                        p2Shape::Type type2);
    static p2ContactRegister s_registers[p2Shape::e_typeCount][p2Shape::e_typeCount];
    static bool s_initialized;
};
