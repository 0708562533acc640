#pragma once

#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Particles/ParticleSystemModule.h"

#include <cstddef>
#include <cstdint>

class ParticleSystem;
class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

// Up to six other systems that emit on behalf of this system's particles: two from every living
// particle (birth), two when a particle collides, two when it dies. The module resolves its
// references and decides, each step, which particles start their birth sub-emitters; the core
// counts, queues and emits. Disabled by default.
class SubModule : public ParticleSystemModule
{
public:
    enum Kind
    {
        kBirth = 0,
        kCollision = 1,
        kDeath = 2,
        kKindCount = 3,
    };
    static constexpr int kSlotsPerKind = 2;

    SubModule() : ParticleSystemModule(false) {}

    void CheckConsistency() {}

    // Main thread. The systems of one kind's slots in slot order, skipping empty references and
    // references that resolve to nothing (loaded from their file when not in memory); answers how
    // many (0 to 2).
    int GetEmitters(int kind, ParticleSystem* out[kSlotsPerKind]) const;
    int GetBirthEmitters(ParticleSystem* out[kSlotsPerKind]) const { return GetEmitters(kBirth, out); }
    int GetCollisionEmitters(ParticleSystem* out[kSlotsPerKind]) const { return GetEmitters(kCollision, out); }
    int GetDeathEmitters(ParticleSystem* out[kSlotsPerKind]) const { return GetEmitters(kDeath, out); }
    int CountEmitters(int kind) const;
    // All six slots' systems in the order birth, birth 1, collision, collision 1, death, death 1,
    // duplicates kept; out is zeroed first.
    int GetAllEmitters(ParticleSystem* out[kKindCount * kSlotsPerKind]) const;

    // The update job, after integration: each particle of [from, to) whose age at the start of the
    // step lies inside a birth sub-emitter's active time (after its start delay, within its cycle)
    // starts that sub-emitter's emission for the step.
    void Update(ParticleSystem& system, const ParticleSystemState& st, ParticleSystemParticles& p, std::size_t from,
                std::size_t to, float deltaTime) const;

    PPtr<ParticleSystem> emitters[kKindCount][kSlotsPerKind];

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBase(transfer);
        transfer.Transfer(emitters[kBirth][0], "subEmitterBirth");
        transfer.Transfer(emitters[kBirth][1], "subEmitterBirth1");
        transfer.Transfer(emitters[kCollision][0], "subEmitterCollision");
        transfer.Transfer(emitters[kCollision][1], "subEmitterCollision1");
        transfer.Transfer(emitters[kDeath][0], "subEmitterDeath");
        transfer.Transfer(emitters[kDeath][1], "subEmitterDeath1");
    }
    static const char* GetTypeString() { return "SubModule"; }
};
