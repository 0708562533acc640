#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/GlobalCallbacks.h"
#include "Runtime/Particles/Legacy/MeshParticleEmitter.h"
#include "Runtime/Particles/Legacy/ParticleAnimator.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Particles/Legacy/ParticleRenderer.h"
#include "Runtime/Particles/Legacy/WorldParticleCollider.h"
#include "Runtime/Player/PlayerLoop.h"

namespace LegacyParticles
{
namespace
{
// One after-load callback restarts all four generators: the process-wide callback arrays have few
// slots, and every legacy class shares the same restart.
void InitializeClasses()
{
    CallbackArray& afterLoad = GetGlobalCallbacks()[kAfterLevelLoadedCallbacks];
    afterLoad.Unregister(&ReseedRandoms);
    afterLoad.Register(&ReseedRandoms);
}

void CleanupClasses()
{
    GetGlobalCallbacks()[kAfterLevelLoadedCallbacks].Unregister(&ReseedRandoms);
}
} // namespace

void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::EllipsoidParticleEmitter,
                           {static_cast<int>(sizeof(EllipsoidParticleEmitter)), &ProduceEllipsoidParticleEmitter,
                            &InitializeClasses, nullptr, &CleanupClasses});
    SetClassImplementation(ClassID::MeshParticleEmitter,
                           {static_cast<int>(sizeof(MeshParticleEmitter)), &ProduceMeshParticleEmitter, nullptr, nullptr,
                            nullptr});
    SetClassImplementation(ClassID::ParticleAnimator, {static_cast<int>(sizeof(ParticleAnimator)),
                                                       &ProduceParticleAnimator, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::ParticleRenderer, {static_cast<int>(sizeof(ParticleRenderer)),
                                                       &ProduceParticleRenderer, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::WorldParticleCollider, {static_cast<int>(sizeof(WorldParticleCollider)),
                                                            &ProduceWorldParticleCollider, nullptr, nullptr, nullptr});
}

void InstallPlayerLoop()
{
    GetPlayerLoopServices().updateLegacyParticles = &UpdateLegacyParticles;
}
} // namespace LegacyParticles
