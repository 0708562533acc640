// The frame update of 1,000 systems of 1,000 particles each (one step per frame, gravity on,
// emission off so the counts hold). Counters:
//   ns_per_particle_step            one worker: frame time over the particles stepped
//   ratio_7_to_1_workers            the same frame on 7 workers over 1 worker (below 1: it scales)
//   ratio_update_to_streaming_copy  one worker's frame over a plain copy of the bytes a step
//                                   touches (position, velocity, animated velocity, lifetime)
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Particles/ParticleSystem.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace
{
constexpr int kSystems = 1000;
constexpr int kParticles = 1000;

ParticleFrameInputs FrameInputs()
{
    ParticleFrameInputs inputs;
    inputs.deltaTime = 1.0f / 60.0f;
    inputs.hasPhysicsGravity = true;
    inputs.physicsGravity = Vector3f(0.0f, -9.81f, 0.0f);
    return inputs;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TimedFrame(JobScheduler& scheduler)
{
    ParticleSystem::SetJobScheduler(&scheduler);
    const auto start = std::chrono::steady_clock::now();
    ParticleSystem::BeginUpdateAll();
    ParticleSystem::EndUpdateAll();
    return Seconds(start);
}

// The systems, made once for every run of the benchmark (the runtime stays up until exit).
const std::vector<ParticleSystem*>& Systems()
{
    static const std::vector<ParticleSystem*> systems = [] {
        InitializeRuntime();
        SceneObjects::SupplyClassImplementations();
        Particles::SupplyClassImplementations();
        InitializeObjectRuntime();
        InitializeManagerContextClassIDs();
        ParticleSystem::SetFrameInputsSource(&FrameInputs);
        std::vector<ParticleSystem*> made;
        for (int s = 0; s < kSystems; ++s)
        {
            Morvo::GameObject* gameObject = Morvo::CreateGameObject("system");
            auto* system = static_cast<ParticleSystem*>(
                Morvo::AddComponentUnchecked(*gameObject, ClassID::ParticleSystem, nullptr, nullptr));
            system->GetEmissionModule().SetEnabled(false);
            system->GetInitialModule().GetStartLifetime().SetScalar(1e5f);
            system->GetInitialModule().GetStartSpeed().SetScalar(1.0f);
            system->GetInitialModule().SetGravityModifier(1.0f);
            system->Play();
            system->Emit(kParticles);
            made.push_back(system);
        }
        return made;
    }();
    return systems;
}

void BM_ParticleUpdate1000x1000(benchmark::State& state)
{
    const std::vector<ParticleSystem*>& systems = Systems();
    // The bytes one step reads and writes, copied plainly.
    const std::size_t bytesPerParticle = 3 * sizeof(Vector3f) + sizeof(float);
    std::vector<std::uint8_t> from(bytesPerParticle * kParticles * kSystems, 1), to(from.size());

    JobScheduler one(1);
    JobScheduler seven(7);
    double oneSeconds = 0.0, sevenSeconds = 0.0, copySeconds = 0.0;
    for (auto _ : state)
    {
        const double seconds = TimedFrame(one);
        oneSeconds += seconds;
        state.SetIterationTime(seconds);
        sevenSeconds += TimedFrame(seven);
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        copySeconds += Seconds(start);
    }
    const double steps = static_cast<double>(state.iterations()) * kSystems * kParticles;
    state.counters["ns_per_particle_step"] = oneSeconds * 1e9 / steps;
    state.counters["ratio_7_to_1_workers"] = oneSeconds > 0.0 ? sevenSeconds / oneSeconds : 0.0;
    state.counters["ratio_update_to_streaming_copy"] = copySeconds > 0.0 ? oneSeconds / copySeconds : 0.0;
    state.counters["particles_alive"] = static_cast<double>(systems.front()->GetParticleCount());
    ParticleSystem::SetJobScheduler(nullptr);
}
BENCHMARK(BM_ParticleUpdate1000x1000)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
