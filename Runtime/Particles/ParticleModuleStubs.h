#pragma once

#include "Runtime/Particles/ParticleSystemModule.h"

#include <cstdint>

// The modules a system holds whose behaviour is not built yet. Each is stored as its flag and
// alignment, starts disabled, and a system never runs a disabled module, so a stored record of
// any of them reads and writes in its place while the system behaves as without it.
template <typename Name>
class ParticleModuleStub : public ParticleSystemModule
{
public:
    ParticleModuleStub() : ParticleSystemModule(false) {}

    void CheckConsistency() {}

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBase(transfer);
    }
    static const char* GetTypeString() { return Name::kName; }
};

// The stored name of a module: its field and type name in the system's record.
#define MORVO_PARTICLE_MODULE_NAME(Module)                                 \
    struct Module##Name                                                   \
    {                                                                     \
        static constexpr const char* kName = #Module;                     \
    };
#define MORVO_PARTICLE_MODULE_STUB(Module)                                 \
    MORVO_PARTICLE_MODULE_NAME(Module)                                    \
    using Module = ParticleModuleStub<Module##Name>;

MORVO_PARTICLE_MODULE_STUB(ExternalForcesModule)

#undef MORVO_PARTICLE_MODULE_STUB

// The collision module's stand-in also keeps, in memory only, what the frame update reads from it:
// the collision kind, the quality that decides the raycast share, and whether messages are sent.
MORVO_PARTICLE_MODULE_NAME(CollisionModule)
class CollisionModule : public ParticleModuleStub<CollisionModuleName>
{
public:
    enum Type
    {
        kPlaneCollision = 0,
        kWorldCollision = 1,
    };

    int type = kPlaneCollision;
    int quality = 0;
    bool collisionMessages = false;
};

// The sub-emitter module's stand-in keeps, in memory only, the systems it names: two slots for
// each event kind, each the instance ID of a ParticleSystem or 0.
MORVO_PARTICLE_MODULE_NAME(SubModule)
class SubModule : public ParticleModuleStub<SubModuleName>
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

    std::int32_t emitters[kKindCount][kSlotsPerKind] = {};
};

#undef MORVO_PARTICLE_MODULE_NAME
