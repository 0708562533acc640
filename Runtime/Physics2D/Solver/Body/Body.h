#pragma once
// A rigid body of the 2D world. Its mass may come from an owner-supplied
// mass source instead of its fixtures' densities.

#include "Runtime/Physics2D/Solver/Body/Fixture.h"

class p2World;
class p2Body;
class p2Joint;
class p2Contact;
struct p2JointEdge;
struct p2ContactEdge;

enum p2BodyType
{
    p2_staticBody = 0,
    p2_kinematicBody = 1,
    p2_dynamicBody = 2
};

// The owner's mass values for a dynamic body; consulted by ResetMassData.
struct p2MassOverride
{
    float mass = 1.0f;
    bool inertiaSet = false;
    float inertia = 0.0f;
    bool centerSet = false;
    p2Vec2 center;
};

class p2BodyMassSource
{
public:
    virtual ~p2BodyMassSource() = default;
    virtual p2MassOverride GetMassOverride() const = 0;
};

struct p2BodyDef
{
    p2BodyType type = p2_staticBody;
    p2Vec2 position;
    float angle = 0.0f;
    p2Vec2 linearVelocity;
    float angularVelocity = 0.0f;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    bool allowSleep = true;
    bool awake = true;
    bool fixedRotation = false;
    bool bullet = false;
    bool active = true;
    void* userData = nullptr;
    float gravityScale = 1.0f;
    // Null: the mass follows the fixtures' densities.
    const p2BodyMassSource* massSource = nullptr;
};

class p2Body
{
public:
    enum Flags : uint16
    {
        e_islandFlag = 0x0001,
        e_awakeFlag = 0x0002,
        e_autoSleepFlag = 0x0004,
        e_bulletFlag = 0x0008,
        e_fixedRotationFlag = 0x0010,
        e_activeFlag = 0x0020,
        e_toiFlag = 0x0040
    };

    p2Body(const p2BodyDef* def, p2World* world);
    ~p2Body() = default;

    // Null while the world is locked.
    p2Fixture* CreateFixture(const p2FixtureDef* def);
    // Ignored while the world is locked.
    void DestroyFixture(p2Fixture* fixture);
    // The same for a set of fixtures, with one mass reset for the whole set. CreateFixtures writes
    // the created fixtures to `fixtures` and returns how many (none while the world is locked);
    // DestroyFixtures takes distinct fixtures.
    int32 CreateFixtures(const p2FixtureDef* defs, int32 count, p2Fixture** fixtures);
    void DestroyFixtures(p2Fixture* const* fixtures, int32 count);

    // Teleports the body; no contact search. Ignored while locked.
    void SetTransform(const p2Vec2& position, float angle);
    // Both ignored while locked.
    void SetType(p2BodyType type);
    void SetActive(bool flag);
    void SetFixedRotation(bool flag);
    void SetAwake(bool flag);
    void SetBullet(bool flag);
    void SetSleepingAllowed(bool flag);
    void ResetMassData();

    // The body rule of pair filtering: never two static bodies, never two
    // bodies joined by a joint that does not let them collide.
    bool ShouldCollide(const p2Body* other) const;
    void SynchronizeFixtures();
    void SynchronizeTransform();
    // Moves the sweep start to step fraction alpha and the body with it.
    void Advance(float alpha);

    p2BodyType GetType() const { return m_type; }
    const p2Transform& GetTransform() const { return m_xf; }
    const p2Vec2& GetPosition() const { return m_xf.p; }
    float GetAngle() const { return m_sweep.a; }
    const p2Vec2& GetWorldCenter() const { return m_sweep.c; }
    const p2Vec2& GetLocalCenter() const { return m_sweep.localCenter; }
    const p2Sweep& GetSweep() const { return m_sweep; }
    const p2Vec2& GetLinearVelocity() const { return m_linearVelocity; }
    float GetAngularVelocity() const { return m_angularVelocity; }
    void SetLinearVelocity(const p2Vec2& v);
    void SetAngularVelocity(float w);
    void ApplyForceToCenter(const p2Vec2& force, bool wake);
    void ApplyLinearImpulse(const p2Vec2& impulse, const p2Vec2& point, bool wake);
    // Like the two above, dynamic bodies only: wake first when asked, apply only when then awake.
    void ApplyForce(const p2Vec2& force, const p2Vec2& point, bool wake);
    void ApplyTorque(float torque, bool wake);
    void ApplyAngularImpulse(float impulse, bool wake);
    float GetMass() const { return m_mass; }
    float GetInertia() const { return m_I + m_mass * p2Dot(m_sweep.localCenter, m_sweep.localCenter); }
    float GetInverseMass() const { return m_invMass; }
    float GetInverseInertia() const { return m_invI; }
    float GetSleepTime() const { return m_sleepTime; }
    bool IsAwake() const { return (m_flags & e_awakeFlag) != 0; }
    bool IsActive() const { return (m_flags & e_activeFlag) != 0; }
    bool IsBullet() const { return (m_flags & e_bulletFlag) != 0; }
    bool IsFixedRotation() const { return (m_flags & e_fixedRotationFlag) != 0; }
    bool IsSleepingAllowed() const { return (m_flags & e_autoSleepFlag) != 0; }
    p2Vec2 GetWorldPoint(const p2Vec2& localPoint) const { return p2Mul(m_xf, localPoint); }
    p2Vec2 GetLocalPoint(const p2Vec2& worldPoint) const { return p2MulT(m_xf, worldPoint); }
    p2Vec2 GetWorldVector(const p2Vec2& localVector) const { return p2Mul(m_xf.q, localVector); }
    p2Fixture* GetFixtureList() { return m_fixtureList; }
    const p2Fixture* GetFixtureList() const { return m_fixtureList; }
    int32 GetFixtureCount() const { return m_fixtureCount; }
    p2JointEdge* GetJointList() { return m_jointList; }
    p2ContactEdge* GetContactList() { return m_contactList; }
    p2Body* GetNext() { return m_next; }
    const p2Body* GetNext() const { return m_next; }
    p2World* GetWorld() { return m_world; }
    void* GetUserData() const { return m_userData; }
    int32 GetIslandIndex() const { return m_islandIndex; }

    p2BodyType m_type;
    uint16 m_flags = 0;
    int32 m_islandIndex = 0;
    p2Transform m_xf;
    p2Sweep m_sweep;
    p2Vec2 m_linearVelocity;
    float m_angularVelocity = 0.0f;
    p2Vec2 m_force;
    float m_torque = 0.0f;
    p2World* m_world;
    p2Body* m_prev = nullptr;
    p2Body* m_next = nullptr;
    p2Fixture* m_fixtureList = nullptr;
    int32 m_fixtureCount = 0;
    p2JointEdge* m_jointList = nullptr;
    p2ContactEdge* m_contactList = nullptr;
    float m_mass = 0.0f, m_invMass = 0.0f;
    // About the centre of mass.
    float m_I = 0.0f, m_invI = 0.0f;
    float m_linearDamping = 0.0f;
    float m_angularDamping = 0.0f;
    float m_gravityScale = 1.0f;
    float m_sleepTime = 0.0f;
    void* m_userData = nullptr;
    const p2BodyMassSource* m_massSource = nullptr;

private:
    // Fixture creation without the mass reset.
    p2Fixture* AttachFixture(const p2FixtureDef* def);
    // Destruction: refused while the world is locked and for fixtures of another body; the
    // fixtures leave the list first, then each loses its contacts and proxies and is freed.
    bool OwnsUnlocked(const p2Fixture* fixture) const;
    // False when the fixture is no longer in the list.
    bool Unlink(p2Fixture* fixture);
    void ReleaseFixture(p2Fixture* fixture);
    void DestroyContacts();
    // Forces and impulses move dynamic bodies only: wake first when asked; true when then awake.
    bool ReadyForPush(bool wake);
    void ComputeMassFromOverride(float summedMass, float summedI, p2Vec2* center);
};
