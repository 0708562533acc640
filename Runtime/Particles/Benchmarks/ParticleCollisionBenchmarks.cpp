// World collision of 10,000 particles bouncing on a static floor through the physics module's
// raycast service over Bullet: quality 1 (a budget of 1,000 rays a frame, the rest answered by the
// voxel cache) against quality 0 (a ray per particle every step), in the same run. Counters:
//   rays_per_frame_quality1, rays_per_frame_quality0   rays each cast per frame
//   ns_per_particle_quality1, ns_per_particle_quality0 the frame's update over the particle count
//   ratio_quality1_to_quality0_time                    below 1: the cache pays
//   ratio_quality1_to_quality0_rays
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Physics/Benchmarks/PhysicsBenchmarkWorld.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
constexpr int kParticles = 10000;
constexpr int kQualityOneBudget = 1000;
constexpr float kDeltaTime = 1.0f / 60.0f;

ParticleFrameInputs FrameInputs()
{
    ParticleFrameInputs inputs;
    inputs.deltaTime = kDeltaTime;
    inputs.hasPhysicsGravity = true;
    inputs.physicsGravity = Vector3f(0.0f, -9.81f, 0.0f);
    return inputs;
}

// Two systems over one floor, made once per process: particles spread over 20 × 20 units, 0 to 2
// above the floor, bouncing without loss for ever.
std::vector<ParticleSystem*>& Systems()
{
    static std::vector<ParticleSystem*> systems;
    if (!systems.empty())
        return systems;
    // Supplied before the world starts the object runtime, which registers the classes.
    Particles::SupplyClassImplementations();
    StartPhysicsBenchmarkWorld();
    ParticleSystem::SetFrameInputsSource(&FrameInputs);
    Morvo::GameObject* floor = Morvo::GameObject::CreateWithComponents("floor", "Transform", nullptr);
    auto* floorTransform = static_cast<Transform*>(floor->GetTransformComponent());
    floorTransform->SetPosition(Vector3f(0.0f, -0.5f, 0.0f));
    floorTransform->SetLocalScale(Vector3f(100.0f, 1.0f, 100.0f));
    Morvo::AddComponentByName(*floor, "BoxCollider", nullptr);
    for (int quality : {1, 0})
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject("system");
        auto* system = static_cast<ParticleSystem*>(
            Morvo::AddComponentUnchecked(*gameObject, ClassID::ParticleSystem, nullptr, nullptr));
        system->Stop();
        system->Clear();
        system->GetEmissionModule().SetEnabled(false);
        system->GetInitialModule().SetMaxNumParticles(kParticles);
        system->GetInitialModule().SetGravityModifier(1.0f);
        system->GetReadOnlyState().moveWithTransform = false;
        CollisionModule& collision = system->GetCollisionModule();
        collision.SetEnabled(true);
        collision.type = CollisionModule::kWorldCollision;
        collision.quality = quality;
        system->Play();
        Rand random(7);
        for (int i = 0; i < kParticles; ++i)
        {
            ParticleSystemParticle record{};
            record.position = Vector3f(random.GetFloat() * 20.0f - 10.0f, random.GetFloat() * 2.0f,
                                       random.GetFloat() * 20.0f - 10.0f);
            record.velocity = Vector3f(0.0f, -1.0f, 0.0f);
            record.size = 1.0f;
            record.lifetime = record.startLifetime = 1e6f;
            system->EmitParticle(record);
        }
        systems.push_back(system);
    }
    return systems;
}

struct FrameResult
{
    double seconds = 0.0;
    int rays = 0;
};

// One frame of one system on this thread, with the budget the frame update would give it.
FrameResult TimedFrame(ParticleSystem& system, int budget)
{
    const auto start = std::chrono::steady_clock::now();
    system.PreUpdate(kDeltaTime, false);
    system.Update(kDeltaTime, false, false, budget);
    const int left = system.GetState().rayBudget;
    system.PostUpdate();
    FrameResult result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.rays = budget - left;
    return result;
}

void BM_ParticleWorldCollision10000(benchmark::State& state)
{
    std::vector<ParticleSystem*>& systems = Systems();
    double seconds[2] = {0.0, 0.0};
    double rays[2] = {0.0, 0.0};
    for (auto _ : state)
    {
        const FrameResult one = TimedFrame(*systems[0], kQualityOneBudget);
        const FrameResult zero = TimedFrame(*systems[1], kParticles);
        state.SetIterationTime(one.seconds);
        seconds[0] += one.seconds;
        seconds[1] += zero.seconds;
        rays[0] += one.rays;
        rays[1] += zero.rays;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["rays_per_frame_quality1"] = rays[0] / frames;
    state.counters["rays_per_frame_quality0"] = rays[1] / frames;
    state.counters["ns_per_particle_quality1"] = seconds[0] * 1e9 / (frames * kParticles);
    state.counters["ns_per_particle_quality0"] = seconds[1] * 1e9 / (frames * kParticles);
    state.counters["ratio_quality1_to_quality0_time"] = seconds[1] > 0.0 ? seconds[0] / seconds[1] : 0.0;
    state.counters["ratio_quality1_to_quality0_rays"] = rays[1] > 0.0 ? rays[0] / rays[1] : 0.0;
    state.counters["particles_alive"] = static_cast<double>(systems[0]->GetParticleCount());
}
BENCHMARK(BM_ParticleWorldCollision10000)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
