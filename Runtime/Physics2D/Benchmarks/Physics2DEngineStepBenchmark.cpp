// A 20-row pyramid of box colliders stepped through the engine's 2D fixed step (solver step,
// write-back into the Transforms, contact messages) against the same pyramid in a solver world of
// its own, stepped alone in the same run: the counters give both times per step and their ratio.
// Then 10,000 bodies driven by MovePosition every step against the same bodies given velocities
// directly. Each benchmark removes its game objects again, so neither times the other's bodies.

#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Benchmarks/Physics2DBenchmarkSupport.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Physics2D/Solver/World/World.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{
constexpr int kRows = 20;
constexpr float kSpacing = 1.125f;

float RowStart(int count)
{
    return -0.5f * static_cast<float>(count - 1) * kSpacing;
}

// Ground and pyramid as game objects; sleeping is off so every step writes every pose back.
std::vector<Morvo::GameObject*> BuildEnginePyramid()
{
    Physics2DManager::GetWorld()->SetAllowSleeping(false);
    Morvo::GameObject* ground = Morvo::GameObject::CreateWithComponents("Ground", "Transform", "BoxCollider2D", nullptr);
    std::vector<Morvo::GameObject*> objects{ground};
    static_cast<Transform*>(ground->GetTransformComponent())->SetPosition(Vector3f(0.0f, -0.5f, 0.0f));
    static_cast<BoxCollider2D*>(ground->FindComponentDerivedFrom(ClassID::BoxCollider2D))->SetSize(Vector2f(80.0f, 1.0f));
    for (int row = 0; row < kRows; ++row)
    {
        const int count = kRows - row;
        for (int i = 0; i < count; ++i)
        {
            Morvo::GameObject* box = Morvo::GameObject::CreateWithComponents("Box", "Transform", nullptr);
            static_cast<Transform*>(box->GetTransformComponent())
                ->SetPosition(Vector3f(RowStart(count) + kSpacing * static_cast<float>(i), 0.5f + static_cast<float>(row), 0.0f));
            Morvo::AddComponentByName(*box, "Rigidbody2D", nullptr);
            Morvo::AddComponentByName(*box, "BoxCollider2D", nullptr);
            objects.push_back(box);
        }
    }
    return objects;
}

// The same scene in a world of its own: unit boxes of mass 1 (density 1) with the colliders'
// default friction.
std::unique_ptr<p2World> BuildSolverPyramid()
{
    auto world = std::make_unique<p2World>(p2Vec2(0.0f, -9.81f));
    world->SetAllowSleeping(false);
    p2BodyDef groundDef;
    groundDef.position = p2Vec2(0.0f, -0.5f);
    p2PolygonShape groundShape;
    groundShape.SetAsBox(40.0f, 0.5f);
    p2FixtureDef groundFixture;
    groundFixture.shape = &groundShape;
    groundFixture.friction = 0.4f;
    world->CreateBody(&groundDef)->CreateFixture(&groundFixture);
    p2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    p2FixtureDef fixture;
    fixture.shape = &box;
    fixture.density = 1.0f;
    fixture.friction = 0.4f;
    for (int row = 0; row < kRows; ++row)
    {
        const int count = kRows - row;
        for (int i = 0; i < count; ++i)
        {
            p2BodyDef def;
            def.type = p2_dynamicBody;
            def.position = p2Vec2(RowStart(count) + kSpacing * static_cast<float>(i), 0.5f + static_cast<float>(row));
            world->CreateBody(&def)->CreateFixture(&fixture);
        }
    }
    return world;
}

void BM_EnginePyramid20RowsAgainstSolverAlone(benchmark::State& state)
{
    StartEngine();
    std::vector<Morvo::GameObject*> objects = BuildEnginePyramid();
    std::unique_ptr<p2World> solverWorld = BuildSolverPyramid();
    Physics2DManager* manager = Physics2DManager::Get();
    double engine = 0.0;
    double solver = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        manager->FixedUpdate();
        engine += Seconds(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        solverWorld->Step(0.02f, 8, 3);
        solver += Seconds(std::chrono::steady_clock::now() - start);
    }
    const double steps = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engine / steps * 1000.0;
    state.counters["solver_ms"] = solver / steps * 1000.0;
    state.counters["engine_over_solver"] = solver > 0.0 ? engine / solver : 0.0;
    DestroyAll(objects);
}
BENCHMARK(BM_EnginePyramid20RowsAgainstSolverAlone)->Unit(benchmark::kMillisecond)->Iterations(300);

// Bodies without colliders, gravity off: the step is integration and write-back, so the ratio
// shows what the drive (deferred velocity, restore after the step) adds.
void BM_MovePosition10000BodiesAgainstVelocities(benchmark::State& state)
{
    StartEngine();
    constexpr int kBodies = 10000;
    std::vector<Morvo::GameObject*> objects;
    std::vector<Rigidbody2D*> bodies;
    for (int i = 0; i < kBodies; ++i)
    {
        Morvo::GameObject* object = Morvo::GameObject::CreateWithComponents("Driven", "Transform", nullptr);
        static_cast<Transform*>(object->GetTransformComponent())
            ->SetPosition(Vector3f(static_cast<float>(i % 100) * 2.0f, static_cast<float>(i / 100) * 2.0f, 0.0f));
        Morvo::AddComponentByName(*object, "Rigidbody2D", nullptr);
        auto* rigidbody = static_cast<Rigidbody2D*>(object->FindComponentDerivedFrom(ClassID::Rigidbody2D));
        rigidbody->SetGravityScale(0.0f);
        objects.push_back(object);
        bodies.push_back(rigidbody);
    }
    Physics2DManager* manager = Physics2DManager::Get();
    double driven = 0.0;
    double direct = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (Rigidbody2D* rigidbody : bodies)
            rigidbody->MovePosition(rigidbody->GetPosition() + Vector2f(0.01f, 0.0f));
        manager->FixedUpdate();
        driven += Seconds(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        for (Rigidbody2D* rigidbody : bodies)
            rigidbody->SetVelocity(Vector2f(-0.5f, 0.0f));
        manager->FixedUpdate();
        direct += Seconds(std::chrono::steady_clock::now() - start);
    }
    const double steps = static_cast<double>(state.iterations());
    state.counters["move_position_ms"] = driven / steps * 1000.0;
    state.counters["velocity_ms"] = direct / steps * 1000.0;
    state.counters["move_position_over_velocity"] = direct > 0.0 ? driven / direct : 0.0;
    DestroyAll(objects);
}
BENCHMARK(BM_MovePosition10000BodiesAgainstVelocities)->Unit(benchmark::kMillisecond)->Iterations(50);
} // namespace

BENCHMARK_MAIN();
