// A level of n swinging bodies, each pinned by a hinge to the static ground body (as a joint
// without a connected body is), next to n boxes resting on one ground fixture. The first step
// checks every new box-ground pair against the joints between the two bodies; then every hinge is
// destroyed and made again, as a script that changes each hinge's motor in a frame does. Counters
// give microseconds per box and per hinge, so a cost that grows with n shows as a rising figure.

#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Physics2D/Solver/Joint/RevoluteJoint.h"
#include "Runtime/Physics2D/Solver/World/World.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{
struct PinnedLevel
{
    std::unique_ptr<p2World> world = std::make_unique<p2World>(p2Vec2(0.0f, -10.0f));
    p2Body* ground = nullptr;
    std::vector<p2Joint*> hinges;
};

p2Body* AddBoxBody(p2World& world, p2BodyType type, const p2Vec2& position, float hx, float hy)
{
    p2BodyDef def;
    def.type = type;
    def.position = position;
    p2Body* body = world.CreateBody(&def);
    p2PolygonShape box;
    box.SetAsBox(hx, hy);
    p2FixtureDef fd;
    fd.shape = &box;
    fd.density = 1.0f;
    body->CreateFixture(&fd);
    return body;
}

p2Joint* PinToGround(p2World& world, p2Body* body, p2Body* ground)
{
    p2RevoluteJointDef def;
    def.bodyA = body;
    def.bodyB = ground;
    def.localAnchorA = p2Vec2(0.0f, 0.5f);
    def.localAnchorB = body->GetPosition() + p2Vec2(0.0f, 0.5f);
    def.enableMotor = true;
    def.maxMotorTorque = 10.0f;
    return world.CreateJoint(&def);
}

PinnedLevel BuildPinnedLevel(int32 count)
{
    PinnedLevel level;
    p2World& world = *level.world;
    const float half = 0.5f * static_cast<float>(count);
    for (int32 i = 0; i < count; ++i)
        AddBoxBody(world, p2_dynamicBody, p2Vec2(-half + static_cast<float>(i), 0.24f), 0.25f, 0.25f);
    level.ground = AddBoxBody(world, p2_staticBody, p2Vec2(0.0f, -0.5f), half + 1.0f, 0.5f);
    for (int32 i = 0; i < count; ++i)
    {
        p2Body* swinging = AddBoxBody(world, p2_dynamicBody, p2Vec2(static_cast<float>(i), 10.0f), 0.1f, 0.5f);
        level.hinges.push_back(PinToGround(world, swinging, level.ground));
    }
    return level;
}

double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void BM_PinnedHingesBesideRestingBoxes(benchmark::State& state)
{
    const int32 count = static_cast<int32>(state.range(0));
    double firstStep = 0.0;
    double remake = 0.0;
    for (auto _ : state)
    {
        PinnedLevel level = BuildPinnedLevel(count);
        auto start = std::chrono::steady_clock::now();
        level.world->Step(1.0f / 60.0f, 8, 3);
        firstStep += Seconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        for (p2Joint*& hinge : level.hinges)
        {
            p2Body* swinging = hinge->GetBodyA();
            level.world->DestroyJoint(hinge);
            hinge = PinToGround(*level.world, swinging, level.ground);
        }
        remake += Seconds(std::chrono::steady_clock::now() - start);
        benchmark::DoNotOptimize(level.world->GetJointCount());
    }
    const double runs = static_cast<double>(state.iterations()) * static_cast<double>(count);
    state.counters["first_step_us_per_box"] = firstStep / runs * 1e6;
    state.counters["remake_us_per_hinge"] = remake / runs * 1e6;
}
BENCHMARK(BM_PinnedHingesBesideRestingBoxes)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
} // namespace
