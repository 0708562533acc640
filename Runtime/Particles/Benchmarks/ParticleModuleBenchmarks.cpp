// The per-step cost of the lifetime modules: 200 systems of about 1,000 particles (lifetime 1 s,
// 1,000 births a second, one step per frame, gravity on), each frame also filling the render data.
// The core systems run only the initial and emission modules; the others also the shape (cone),
// velocity, force, limit velocity, colour, colour by speed, size, size by speed, rotation, rotation
// by speed and texture sheet modules, with curves and gradients. Counters:
//   ns_per_particle_step_core         frame time over particles stepped, core systems
//   ns_per_particle_step_all_modules  the same with every module on
//   ratio_all_modules_to_core         the second over the first, measured in the same run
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
#include <vector>

namespace
{
constexpr int kSystems = 200;

ParticleFrameInputs FrameInputs()
{
    ParticleFrameInputs inputs;
    inputs.deltaTime = 1.0f / 60.0f;
    inputs.hasPhysicsGravity = true;
    inputs.physicsGravity = Vector3f(0.0f, -9.81f, 0.0f);
    return inputs;
}

void SetLine(MinMaxCurve& curve, float from, float to)
{
    Keyframe keys[2] = {Keyframe(0.0f, from), Keyframe(1.0f, to)};
    keys[0].inSlope = keys[0].outSlope = keys[1].inSlope = keys[1].outSlope = to - from;
    curve.GetMaxCurve().Assign(keys, keys + 2);
    curve.SetState(MinMaxCurve::kCurve);
    curve.RebuildOptimized();
}

void SetRedToBlue(MinMaxGradient& gradient)
{
    Gradient& g = gradient.GetMaxGradient();
    g.GetKey(0) = ColorRGBA8(255, 0, 0, 255);
    g.GetKey(1) = ColorRGBA8(0, 0, 255, 0);
    gradient.SetState(MinMaxGradient::kGradient);
}

void EnableEveryModule(ParticleSystem& system)
{
    system.GetShapeModule().SetEnabled(true);
    VelocityModule& velocity = system.GetVelocityModule();
    velocity.SetEnabled(true);
    SetLine(velocity.GetY(), 0.0f, 2.0f);
    ForceModule& force = system.GetForceModule();
    force.SetEnabled(true);
    force.GetX().SetScalar(0.5f);
    ClampVelocityModule& clamp = system.GetClampVelocityModule();
    clamp.SetEnabled(true);
    SetLine(clamp.GetMagnitude(), 4.0f, 1.0f);
    clamp.SetDampen(0.2f);
    system.GetColorModule().SetEnabled(true);
    SetRedToBlue(system.GetColorModule().GetGradient());
    system.GetColorBySpeedModule().SetEnabled(true);
    SetRedToBlue(system.GetColorBySpeedModule().GetGradient());
    system.GetSizeModule().SetEnabled(true);
    SetLine(system.GetSizeModule().GetCurve(), 1.0f, 0.0f);
    system.GetSizeBySpeedModule().SetEnabled(true);
    SetLine(system.GetSizeBySpeedModule().GetCurve(), 0.5f, 1.0f);
    system.GetRotationModule().SetEnabled(true);
    SetLine(system.GetRotationModule().GetCurve(), 0.0f, 3.0f);
    system.GetRotationBySpeedModule().SetEnabled(true);
    system.GetUVModule().SetEnabled(true);
    system.GetUVModule().SetTiles(4, 4);
    SetLine(system.GetUVModule().GetFrameOverTime(), 0.0f, 1.0f);
}

struct Sets
{
    std::vector<ParticleSystem*> core;
    std::vector<ParticleSystem*> full;
};

// Both sets, made once for every run of the benchmark (the runtime stays up until exit).
Sets& Systems()
{
    static Sets sets = [] {
        InitializeRuntime();
        SceneObjects::SupplyClassImplementations();
        Particles::SupplyClassImplementations();
        InitializeObjectRuntime();
        InitializeManagerContextClassIDs();
        ParticleSystem::SetFrameInputsSource(&FrameInputs);
        Sets made;
        for (int s = 0; s < 2 * kSystems; ++s)
        {
            Morvo::GameObject* gameObject = Morvo::CreateGameObject("system");
            auto* system = static_cast<ParticleSystem*>(
                Morvo::AddComponentUnchecked(*gameObject, ClassID::ParticleSystem, nullptr, nullptr));
            system->GetEmissionModule().GetRate().SetScalar(1000.0f);
            system->GetInitialModule().GetStartLifetime().SetScalar(1.0f);
            system->GetInitialModule().GetStartSpeed().SetScalar(2.0f);
            system->GetInitialModule().SetGravityModifier(1.0f);
            system->GetInitialModule().SetMaxNumParticles(2000);
            const bool full = s % 2 == 1;
            system->GetShapeModule().SetEnabled(false);
            if (full)
                EnableEveryModule(*system);
            system->Play();
            (full ? made.full : made.core).push_back(system);
        }
        return made;
    }();
    return sets;
}

// One frame of the given set (the other paused), render data included; the seconds taken and the
// particles stepped.
double TimedFrame(const std::vector<ParticleSystem*>& run, const std::vector<ParticleSystem*>& rest,
                  ParticleDrawData& draw, double& particles)
{
    for (ParticleSystem* system : rest)
        system->Pause();
    for (ParticleSystem* system : run)
        system->Play();
    const auto start = std::chrono::steady_clock::now();
    ParticleSystem::BeginUpdateAll();
    ParticleSystem::EndUpdateAll();
    for (ParticleSystem* system : run)
    {
        const std::size_t count = system->GetParticleStorage().array_size();
        system->PrepareRenderData(draw, 0, count);
        particles += static_cast<double>(count);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ParticleModules200Systems(benchmark::State& state)
{
    Sets& sets = Systems();
    JobScheduler one(1);
    ParticleSystem::SetJobScheduler(&one);
    ParticleDrawData draw;
    // Warm both sets up to their steady count.
    for (int frame = 0; frame < 70; ++frame)
    {
        double ignored = 0.0;
        TimedFrame(sets.core, sets.full, draw, ignored);
        TimedFrame(sets.full, sets.core, draw, ignored);
    }
    double coreSeconds = 0.0, fullSeconds = 0.0, coreParticles = 0.0, fullParticles = 0.0;
    for (auto _ : state)
    {
        const double core = TimedFrame(sets.core, sets.full, draw, coreParticles);
        coreSeconds += core;
        const double full = TimedFrame(sets.full, sets.core, draw, fullParticles);
        fullSeconds += full;
        state.SetIterationTime(core + full);
    }
    const double coreNs = coreParticles > 0.0 ? coreSeconds * 1e9 / coreParticles : 0.0;
    const double fullNs = fullParticles > 0.0 ? fullSeconds * 1e9 / fullParticles : 0.0;
    state.counters["ns_per_particle_step_core"] = coreNs;
    state.counters["ns_per_particle_step_all_modules"] = fullNs;
    state.counters["ratio_all_modules_to_core"] = coreNs > 0.0 ? fullNs / coreNs : 0.0;
    state.counters["particles_per_system"] = fullParticles / static_cast<double>(state.iterations() * kSystems);
    ParticleSystem::SetJobScheduler(nullptr);
}
BENCHMARK(BM_ParticleModules200Systems)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
