// Whole-world stepping: a 20-row box pyramid (210 bodies) and a field of
// 1,000 falling bodies. Each iteration is one step; the scene is rebuilt
// (outside the timing) when it has run its course. Counters give steps per
// second and the share of the step spent in each phase of the profile.

#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Physics2D/Solver/World/World.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr float kBenchStep = 1.0f / 60.0f;

// The centre lies at -0.5 with a half-height of 0.5, which puts the top surface at y = 0, the
// level both scenes stack from. The body is static because p2BodyDef defaults to that type.
void AddStaticGround(p2World& world, float halfWidth)
{
    p2BodyDef def;
    def.position = p2Vec2(0.0f, -0.5f);
    p2Body* ground = world.CreateBody(&def);
    p2PolygonShape box;
    box.SetAsBox(halfWidth, 0.5f);
    p2FixtureDef fd;
    fd.shape = &box;
    fd.friction = 0.6f;
    ground->CreateFixture(&fd);
}

// Rows hold 20, 19, down to 1 box, which adds up to the 210 bodies.
std::unique_ptr<p2World> BuildPyramid()
{
    auto world = std::make_unique<p2World>(p2Vec2(0.0f, -10.0f));
    // Sleeping would stop the work once the pyramid settles.
    world->SetAllowSleeping(false);
    AddStaticGround(*world, 40.0f);
    p2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    p2FixtureDef fd;
    fd.shape = &box;
    fd.density = 5.0f;
    fd.friction = 0.6f;
    const int32 rows = 20;
    for (int32 row = 0; row < rows; ++row)
    {
        int32 count = rows - row;
        // Centres each row on x = 0. The bottom row starts at -0.5 * 19 * 1.125 = -10.6875; a
        // spacing of 1.125 leaves gaps of 0.125 between boxes one unit wide.
        float x0 = -0.5f * static_cast<float>(count - 1) * 1.125f;
        for (int32 i = 0; i < count; ++i)
        {
            p2BodyDef def;
            def.type = p2_dynamicBody;
            // Boxes are one unit tall, so row 0 sits on the ground at 0.5 and each further row
            // starts exactly on top of the one below.
            def.position = p2Vec2(x0 + 1.125f * static_cast<float>(i), 0.5f + 1.0f * static_cast<float>(row));
            world->CreateBody(&def)->CreateFixture(&fd);
        }
    }
    return world;
}

std::unique_ptr<p2World> BuildFallingField()
{
    auto world = std::make_unique<p2World>(p2Vec2(0.0f, -10.0f));
    AddStaticGround(*world, 60.0f);
    p2PolygonShape box;
    box.SetAsBox(0.3f, 0.3f);
    p2CircleShape circle;
    circle.m_radius = 0.3f;
    p2FixtureDef fd;
    fd.density = 1.0f;
    fd.friction = 0.4f;
    for (int32 i = 0; i < 1000; ++i)
    {
        p2BodyDef def;
        def.type = p2_dynamicBody;
        // Ten layers of 100 bodies, shifted by 0, 0.1 or 0.2 in turn so that neighbouring layers
        // do not line up. Body 250 is in column 50 of layer 2: x = -50 + 50 + 0.2 = 0.2, y = 2 + 3
        // = 5.
        def.position = p2Vec2(-50.0f + 1.0f * static_cast<float>(i % 100) + 0.1f * static_cast<float>(i / 100 % 3),
                              2.0f + 1.5f * static_cast<float>(i / 100));
        def.angle = 0.01f * static_cast<float>(i);
        // Boxes and circles alternate. The casts give both branches one type, which the
        // conditional operator needs.
        fd.shape = (i % 2 == 0) ? static_cast<const p2Shape*>(&box) : static_cast<const p2Shape*>(&circle);
        world->CreateBody(&def)->CreateFixture(&fd);
    }
    return world;
}

// Sums of the per-step profile over a whole run, so the reported shares are weighted by how long
// each step took.
struct PhaseTotals
{
    double step = 0.0, collide = 0.0, solve = 0.0, solveInit = 0.0, solveVelocity = 0.0, solvePosition = 0.0,
           broadphase = 0.0, solveTOI = 0.0;

    void Add(const p2Profile& p)
    {
        step += p.step;
        collide += p.collide;
        solve += p.solve;
        solveInit += p.solveInit;
        solveVelocity += p.solveVelocity;
        solvePosition += p.solvePosition;
        broadphase += p.broadphase;
        solveTOI += p.solveTOI;
    }
};

void ReportPhases(benchmark::State& state, const PhaseTotals& totals, int64_t steps)
{
    state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    // Without a measured step time the divisions below would be by zero, so only the rate is
    // reported.
    if (steps == 0 || totals.step <= 0.0)
        return;
    state.counters["ms_per_step"] = totals.step / static_cast<double>(steps);
    // Each share is relative to the whole step: with 200 in step and 50 in solve, the factor is
    // 0.5 and solve reports 25.
    const double percent = 100.0 / totals.step;
    state.counters["pct_collide"] = totals.collide * percent;
    state.counters["pct_solve"] = totals.solve * percent;
    state.counters["pct_solveInit"] = totals.solveInit * percent;
    state.counters["pct_solveVelocity"] = totals.solveVelocity * percent;
    state.counters["pct_solvePosition"] = totals.solvePosition * percent;
    state.counters["pct_broadphase"] = totals.broadphase * percent;
    state.counters["pct_solveTOI"] = totals.solveTOI * percent;
}

// Drives one scene for as long as the library asks for iterations. The first build happens before
// the loop and so is not timed.
void RunScene(benchmark::State& state, std::unique_ptr<p2World> (*build)(), int32 stepsPerScene)
{
    std::unique_ptr<p2World> world = build();
    int32 sceneSteps = 0;
    int64_t steps = 0;
    PhaseTotals totals;
    for (auto _ : state)
    {
        // Checked before stepping, so a scene is rebuilt only when another step is really due.
        if (sceneSteps == stepsPerScene)
        {
            state.PauseTiming();
            // The new world is built before the assignment destroys the old one; both costs fall
            // inside the pause.
            world = build();
            sceneSteps = 0;
            state.ResumeTiming();
        }
        world->Step(kBenchStep, 8, 3);
        totals.Add(world->GetProfile());
        ++sceneSteps;
        ++steps;
    }
    ReportPhases(state, totals, steps);
}

void BM_WorldPyramid20Rows(benchmark::State& state)
{
    // 600 steps of 1/60 cover ten simulated seconds before the pyramid is rebuilt.
    RunScene(state, BuildPyramid, 600);
}
BENCHMARK(BM_WorldPyramid20Rows)->Unit(benchmark::kMillisecond);

void BM_WorldFallingField1000(benchmark::State& state)
{
    // 300 steps cover five simulated seconds, after which the bodies are put back in the air.
    RunScene(state, BuildFallingField, 300);
}
BENCHMARK(BM_WorldFallingField1000)->Unit(benchmark::kMillisecond);
} // namespace
