// Steps that meet tens of thousands of contacts at once. A row of n boxes
// resting on one static ground fixture: the first step makes n contacts
// that all share the ground body (each new pair is checked against the
// pairs that already exist). Then a bullet falls on every 50th box: each
// impact is one sub-step of the impact search among all n contacts.
// Counters give microseconds per box, so a cost that grows with n shows as
// a rising figure.

#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Physics2D/Solver/World/World.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr float kFloodStep = 1.0f / 60.0f;

std::unique_ptr<p2World> BuildBoxRow(int32 count)
{
    auto world = std::make_unique<p2World>(p2Vec2(0.0f, -10.0f));
    world->SetAllowSleeping(false);
    p2PolygonShape box;
    box.SetAsBox(0.25f, 0.25f);
    p2FixtureDef fd;
    fd.shape = &box;
    fd.density = 1.0f;
    fd.friction = 0.6f;
    for (int32 i = 0; i < count; ++i)
    {
        p2BodyDef def;
        def.type = p2_dynamicBody;
        def.position = p2Vec2(-0.5f * static_cast<float>(count) + static_cast<float>(i) + 0.5f, 0.24f);
        world->CreateBody(&def)->CreateFixture(&fd);
    }
    // Made last, the ground is the second body of every pair the broad phase reports.
    p2BodyDef groundDef;
    groundDef.position = p2Vec2(0.0f, -0.5f);
    p2PolygonShape ground;
    ground.SetAsBox(0.5f * static_cast<float>(count) + 1.0f, 0.5f);
    p2FixtureDef groundFixture;
    groundFixture.shape = &ground;
    world->CreateBody(&groundDef)->CreateFixture(&groundFixture);
    return world;
}

void DropBullets(p2World& world, int32 count)
{
    p2CircleShape circle;
    circle.m_radius = 0.1f;
    p2FixtureDef fd;
    fd.shape = &circle;
    fd.density = 1.0f;
    for (int32 i = 0; i < count; i += 50)
    {
        p2BodyDef def;
        def.type = p2_dynamicBody;
        def.bullet = true;
        def.position = p2Vec2(-0.5f * static_cast<float>(count) + static_cast<float>(i) + 0.5f, 2.0f);
        def.linearVelocity = p2Vec2(0.0f, -300.0f);
        world.CreateBody(&def)->CreateFixture(&fd);
    }
}

void ReportPerBox(benchmark::State& state, double totalMs, int64_t count)
{
    const double runs = static_cast<double>(state.iterations());
    state.counters["us_per_box"] = totalMs * 1000.0 / runs / static_cast<double>(count);
}

void BM_FirstStepMakesAContactPerBox(benchmark::State& state)
{
    const int32 count = static_cast<int32>(state.range(0));
    double totalMs = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<p2World> world = BuildBoxRow(count);
        state.ResumeTiming();
        world->Step(kFloodStep, 8, 3);
        totalMs += world->GetProfile().step;
        benchmark::DoNotOptimize(world->GetContactCount());
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    ReportPerBox(state, totalMs, count);
}
BENCHMARK(BM_FirstStepMakesAContactPerBox)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_BulletImpactsAmongAllContacts(benchmark::State& state)
{
    const int32 count = static_cast<int32>(state.range(0));
    double totalMs = 0.0;
    double toiMs = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<p2World> world = BuildBoxRow(count);
        world->Step(kFloodStep, 8, 3);
        DropBullets(*world, count);
        state.ResumeTiming();
        world->Step(kFloodStep, 8, 3);
        totalMs += world->GetProfile().step;
        toiMs += world->GetProfile().solveTOI;
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    ReportPerBox(state, totalMs, count);
    state.counters["toi_ms"] = toiMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BulletImpactsAmongAllContacts)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
} // namespace
