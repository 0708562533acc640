#pragma once

#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Particles/ParticleSystemModule.h"

#include <cstddef>

class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

// One wind zone as a system's update job sees it for a frame: taken on the main thread, where the
// zones and their transforms may be read.
struct WindZoneSnapshot
{
    Vector3f position{0.0f, 0.0f, 0.0f};
    // The zone's forward axis in the world.
    Vector3f direction{0.0f, 0.0f, 1.0f};
    int mode = 0;
    float radius = 0.0f;
    // The main wind with this frame's pulse.
    float force = 0.0f;
};

// The scene's wind zones push the particles: directional zones everywhere, spherical zones toward
// their centre, fading to nothing at the radius. Disabled by default.
class ExternalForcesModule : public ParticleSystemModule
{
public:
    ExternalForcesModule() : ParticleSystemModule(false) {}

    void CheckConsistency() {}

    // Main thread: a snapshot of every zone in the wind-zone list, the zone activated longest ago
    // first, with the pulse at the given game time. Zones whose values are not finite, and
    // spherical zones of radius 0 or below, push nothing and are left out.
    void PreUpdate(const ParticleSystemReadOnlyState& ro, ParticleSystemState& st, double time) const;
    // The update job: the snapshot's winds on particles [from, to) for one step.
    void Update(const ParticleSystemReadOnlyState& ro, const ParticleSystemState& st, ParticleSystemParticles& p,
                std::size_t from, std::size_t to, float deltaTime) const;
    // Main thread, after the jobs.
    static void FreeWindSnapshot(ParticleSystemState& st);

    // The pulsing wind of a zone at a game time: main × (pulse × magnitude + 1).
    static float PulsedForce(float windMain, float pulseMagnitude, float pulseFrequency, double time);

    float GetMultiplier() const { return m_Multiplier; }
    void SetMultiplier(float multiplier) { m_Multiplier = multiplier; }

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBase(transfer);
        transfer.Transfer(m_Multiplier, "multiplier");
    }
    static const char* GetTypeString() { return "ExternalForcesModule"; }

private:
    float m_Multiplier = 1.0f;
};
