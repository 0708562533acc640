#pragma once
// Small scene builders shared by the world, contact and joint tests.

#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/EdgeShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Physics2D/Solver/World/World.h"

#include <string>
#include <vector>

namespace p2test
{
constexpr float kStep = 1.0f / 60.0f;
constexpr int32 kVelocityIterations = 8;
constexpr int32 kPositionIterations = 3;

inline p2Body* AddBody(p2World& world, p2BodyType type, const p2Vec2& position, float angle = 0.0f)
{
    p2BodyDef def;
    def.type = type;
    def.position = position;
    def.angle = angle;
    return world.CreateBody(&def);
}

inline p2Fixture* AddBox(p2Body* body, float hx, float hy, float density = 1.0f, bool sensor = false,
                         float friction = 0.6f, float restitution = 0.0f)
{
    p2PolygonShape box;
    box.SetAsBox(hx, hy);
    p2FixtureDef def;
    def.shape = &box;
    def.density = density;
    def.isSensor = sensor;
    def.friction = friction;
    def.restitution = restitution;
    return body->CreateFixture(&def);
}

inline p2Fixture* AddCircle(p2Body* body, float radius, float density = 1.0f, bool sensor = false,
                            float friction = 0.6f, float restitution = 0.0f)
{
    p2CircleShape circle;
    circle.m_radius = radius;
    p2FixtureDef def;
    def.shape = &circle;
    def.density = density;
    def.isSensor = sensor;
    def.friction = friction;
    def.restitution = restitution;
    return body->CreateFixture(&def);
}

// A static ground box 40 wide whose top surface is at y = 0.
inline p2Body* AddGround(p2World& world)
{
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, -0.5f));
    AddBox(ground, 20.0f, 0.5f, 0.0f);
    return ground;
}

inline void StepWorld(p2World& world, int32 steps, float dt = kStep)
{
    for (int32 i = 0; i < steps; ++i)
        world.Step(dt, kVelocityIterations, kPositionIterations);
}

// Restores the initial tunables when a test changed them.
struct TunableGuard
{
    ~TunableGuard() { p2ResetTunables(); }
};

// Records every contact event as text, with the fixtures' sensor flag.
class RecordingListener : public p2ContactListener
{
public:
    void BeginContact(p2Contact* contact) override { Record("begin", contact); }
    void EndContact(p2Contact* contact) override { Record("end", contact); }
    void PreSolve(p2Contact* contact, const p2Manifold* oldManifold) override
    {
        (void)oldManifold;
        Record("pre", contact);
    }
    void PostSolve(p2Contact* contact, const p2ContactImpulse* impulse) override
    {
        lastImpulse = *impulse;
        Record("post", contact);
    }

    std::string Take()
    {
        std::string result;
        for (const std::string& e : events)
            result += result.empty() ? e : " " + e;
        events.clear();
        return result;
    }

    std::vector<std::string> events;
    p2ContactImpulse lastImpulse;

private:
    void Record(const char* what, p2Contact* contact)
    {
        (void)contact;
        events.push_back(what);
    }
};

// The world owner's rule: pairs of non-dynamic bodies only through sensors.
class DynamicOrSensorFilter : public p2ContactFilter
{
public:
    bool ShouldCollide(p2Fixture* fixtureA, p2Fixture* fixtureB) override
    {
        return p2DynamicOrSensorPair(fixtureA, fixtureB);
    }
};
// A crowded scene for the impact search: two tiers of boxes and balls made before the static
// ground (so the ground is the second body of every pair), a static ramp of edges, a sensor, a
// kinematic bar that sweeps through the row, and waves of bullets and fast bodies from above that
// land on bodies fallen asleep. The seed varies sizes, places and speeds.
class ImpactScene
{
public:
    ImpactScene(p2World& world, uint32 seed) : m_world(world), m_state(seed * 2654435761u + 1u)
    {
        for (int32 i = 0; i < 48; ++i)
        {
            float x = -12.0f + 0.52f * static_cast<float>(i) + Uniform(0.0f, 0.02f);
            float y = (i % 2 == 0 ? 0.25f : 0.75f) + Uniform(-0.01f, 0.01f);
            p2Body* body = AddBody(m_world, p2_dynamicBody, p2Vec2(x, y), Uniform(-0.05f, 0.05f));
            if (i % 3 == 0)
                AddCircle(body, 0.24f);
            else
                AddBox(body, 0.24f, 0.24f);
        }
        p2Body* ramp = AddBody(m_world, p2_staticBody, p2Vec2(14.0f, 0.0f));
        for (int32 i = 0; i < 6; ++i)
        {
            p2EdgeShape edge;
            edge.Set(p2Vec2(static_cast<float>(i), 0.3f * static_cast<float>(i)),
                             p2Vec2(static_cast<float>(i + 1), 0.3f * static_cast<float>(i + 1)));
            p2FixtureDef def;
            def.shape = &edge;
            ramp->CreateFixture(&def);
        }
        AddBox(AddBody(m_world, p2_staticBody, p2Vec2(-4.0f, 0.5f)), 1.5f, 0.5f, 0.0f, true);
        AddGround(m_world);
    }

    void Step(int32 index)
    {
        if (index == 50 || index == 90 || index == 120)
            Launch(index == 90 ? 12 : 8);
        if (index == 70)
        {
            p2Body* bar = AddBody(m_world, p2_kinematicBody, p2Vec2(-20.0f, 0.35f));
            AddBox(bar, 0.1f, 0.1f);
            bar->SetLinearVelocity(p2Vec2(Uniform(150.0f, 400.0f), 0.0f));
        }
        m_world.Step(kStep, kVelocityIterations, kPositionIterations);
    }

private:
    void Launch(int32 count)
    {
        for (int32 i = 0; i < count; ++i)
        {
            p2BodyDef def;
            def.type = p2_dynamicBody;
            def.bullet = i % 4 != 3;
            def.position = p2Vec2(Uniform(-13.0f, 18.0f), Uniform(3.0f, 9.0f));
            def.linearVelocity = p2Vec2(Uniform(-60.0f, 60.0f), Uniform(-500.0f, -120.0f));
            def.angularVelocity = Uniform(-20.0f, 20.0f);
            p2Body* body = m_world.CreateBody(&def);
            if (i % 2 == 0)
                AddCircle(body, Uniform(0.05f, 0.2f), 4.0f, false, 0.3f, 0.4f);
            else
                AddBox(body, Uniform(0.05f, 0.2f), Uniform(0.05f, 0.2f), 4.0f, false, 0.3f, 0.2f);
        }
    }

    float Uniform(float lo, float hi)
    {
        m_state = m_state * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(m_state >> 8) / 16777216.0f;
    }

    p2World& m_world;
    uint32 m_state;
};
} // namespace p2test
