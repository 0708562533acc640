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
} // namespace p2test
