/*
 * Connects the legacy particle classes to the engine: it supplies size, factory and class hooks
 * for five component classes and gives the player loop its per-frame entry point. The ellipsoid
 * emitter's hooks manage the after-load callback that restarts the shared generators, while the
 * mesh emitter's hooks publish the accessors through which a mesh filter reads and sets the
 * emitter's mesh reference. The other three classes pass null hooks.
 */
#include "Runtime/Meshes/Renderers/MeshFilter.h"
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
    // Removing the callback before adding it keeps a repeated initialization from taking a second
    // slot.
    afterLoad.Unregister(&ReseedRandoms);
    afterLoad.Register(&ReseedRandoms);
}

void CleanupClasses()
{
    GetGlobalCallbacks()[kAfterLevelLoadedCallbacks].Unregister(&ReseedRandoms);
}

// A mesh filter hands its mesh to the mesh emitter on its game object.
PPtr<Mesh> GetEmitterMesh(Component& emitter)
{
    // The cast is unchecked, so the caller must pass a component that really is a
    // MeshParticleEmitter.
    return static_cast<MeshParticleEmitter&>(emitter).GetMeshReference();
}

void SetEmitterMesh(Component& emitter, PPtr<Mesh> mesh)
{
    static_cast<MeshParticleEmitter&>(emitter).SetMeshReference(mesh);
}

// The table has static storage, so the pointer handed out stays valid until cleanup replaces it
// with null.
const MeshEmitterHooks kMeshEmitterHooks = {&GetEmitterMesh, &SetEmitterMesh};

void InitializeMeshEmitterClass()
{
    SetMeshEmitterHooks(&kMeshEmitterHooks);
}

void CleanupMeshEmitterClass()
{
    SetMeshEmitterHooks(nullptr);
}
} // namespace

void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::EllipsoidParticleEmitter,
                           {static_cast<int>(sizeof(EllipsoidParticleEmitter)), &ProduceEllipsoidParticleEmitter,
                            &InitializeClasses, nullptr, &CleanupClasses});
    SetClassImplementation(ClassID::MeshParticleEmitter,
                           {static_cast<int>(sizeof(MeshParticleEmitter)), &ProduceMeshParticleEmitter,
                            &InitializeMeshEmitterClass, nullptr, &CleanupMeshEmitterClass});
    SetClassImplementation(ClassID::ParticleAnimator, {static_cast<int>(sizeof(ParticleAnimator)),
                                                       &ProduceParticleAnimator, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::ParticleRenderer, {static_cast<int>(sizeof(ParticleRenderer)),
                                                       &ProduceParticleRenderer, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::WorldParticleCollider, {static_cast<int>(sizeof(WorldParticleCollider)),
                                                            &ProduceWorldParticleCollider, nullptr, nullptr, nullptr});
}

void InstallPlayerLoop()
{
    // From here on the loop reaches the emitters through this pointer; the function fetches the
    // delta time itself.
    GetPlayerLoopServices().updateLegacyParticles = &UpdateLegacyParticles;
}
} // namespace LegacyParticles
