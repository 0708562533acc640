// The fixed step of 1,000 rigid bodies through the engine (kit step, write-back to the Transforms,
// interpolation, report delivery) against the kit step alone on the same world, in the same run:
// the counters give both times per step and their ratio.

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Physics/Benchmarks/PhysicsBenchmarkWorld.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsSettings.h"
#include "Runtime/Physics/PhysicsStepping.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace
{
constexpr int kBodies = 1000;
// Columns per side, so one level holds 25 x 25 = 625 boxes: the 1,000 bodies fill the first level
// and put the other 375 on a second.
constexpr int kColumns = 25;

// A floor and columns of boxes standing on it; every other body interpolates. Nothing sleeps, so
// every step writes every pose back.
void BuildScene()
{
    PhysicsSettings::SetSleepVelocity(PhysicsKitHost::GetKit(), 0.0f);
    PhysicsSettings::SetSleepAngularVelocity(PhysicsKitHost::GetKit(), 0.0f);
    Morvo::GameObject* floor = Morvo::GameObject::CreateWithComponents("Floor", "Transform", "BoxCollider", nullptr);
    static_cast<BoxCollider*>(floor->FindComponentDerivedFrom(ClassID::BoxCollider))->SetSize(Vector3f(200, 1, 200));
    for (int i = 0; i < kBodies; ++i)
    {
        Morvo::GameObject* box = Morvo::GameObject::CreateWithComponents("Box", "Transform", nullptr);
        // Body 700 gets column 75 and level 1. Column 75 is place 0 in row 3, so the body stands
        // at x = -36, y = 2.1, z = -27. The columns span -36 to 36 on both axes, well inside the
        // 200-unit floor.
        const int column = i % (kColumns * kColumns);
        const int level = i / (kColumns * kColumns);
        static_cast<Transform*>(box->GetTransformComponent())
            ->SetPosition(Vector3f((column % kColumns) * 3.0f - 36.0f, 1.0f + level * 1.1f, (column / kColumns) * 3.0f - 36.0f));
        Morvo::AddComponentByName(*box, "Rigidbody", nullptr);
        Morvo::AddComponentByName(*box, "BoxCollider", nullptr);
        auto* body = static_cast<Rigidbody*>(box->FindComponentDerivedFrom(ClassID::Rigidbody));
        body->SetInterpolation(i % 2);
        // A slow push along z gives each body some motion of its own besides settling under
        // gravity.
        body->SetVelocity(Vector3f(0.0f, 0.0f, 0.5f));
    }
}

double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void BM_EngineFixedStepAgainstKitStep(benchmark::State& state)
{
    // The library may call this function more than once in a process. Without the flag a second
    // call would put another 1,000 bodies in the same places.
    static bool started = false;
    if (!started)
    {
        StartPhysicsBenchmarkWorld();
        BuildScene();
        started = true;
    }
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    double engine = 0.0;
    double kitOnly = 0.0;
    int awake = 0;
    for (auto _ : state)
    {
        // Counted before the clocks start and set to zero in each iteration, so the counter shows
        // the last iteration's number and not a sum. It should equal kBodies; a lower value would
        // mean that some bodies slept and the step had less to do.
        awake = 0;
        dynamic_array<Object*> bodies(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID::Rigidbody, &bodies, false);
        for (Object* body : bodies)
            awake += static_cast<Rigidbody*>(body)->IsSleeping() ? 0 : 1;
        // The engine step and the kit step below advance the same scene one after the other, so
        // each pair meets nearly the same contacts. The world therefore moves on by two steps per
        // iteration.
        auto start = std::chrono::steady_clock::now();
        PhysicsStepping::FixedUpdate();
        PhysicsStepping::InterpolateRigidbodies();
        engine += Seconds(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        // These three calls make up one kit step and must stay in this order; the results are
        // fetched before the next engine step touches the scene. Nothing here writes Transforms or
        // delivers reports, which is the difference being measured.
        kit->Simulate(scene, 0.02f);
        kit->FlushStream(scene);
        kit->FetchResults(scene);
        kitOnly += Seconds(std::chrono::steady_clock::now() - start);
    }
    const double steps = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engine / steps * 1000.0;
    state.counters["kit_ms"] = kitOnly / steps * 1000.0;
    // A zero kit time gives a ratio of 0 instead of a division by zero.
    state.counters["ratio"] = kitOnly > 0.0 ? engine / kitOnly : 0.0;
    state.counters["awake"] = awake;
}
BENCHMARK(BM_EngineFixedStepAgainstKitStep)->Unit(benchmark::kMillisecond)->Iterations(100);
} // namespace
