/*
 * Ties the particle components to the rest of the engine. SupplyClassImplementations gives the
 * class registry the size, producer and class callbacks of four components,
 * ParticleSystem::InitializeClass subscribes systems to mesh messages, and InstallPlayerLoop hands
 * the static begin and end update pair to the player loop. The same pair also runs after a level
 * load, through a hook that then passes control to whichever hook was installed before it.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Particles/LineRenderer.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Particles/TrailRenderer.h"

namespace
{
void ShapeMeshModified(Object* receiver, int, MessageData&)
{
    static_cast<ParticleSystem*>(receiver)->OnShapeMeshModified();
}

void ShapeMeshDeleted(Object* receiver, int, MessageData&)
{
    static_cast<ParticleSystem*>(receiver)->OnShapeMeshDeleted();
}
} // namespace

void ParticleSystem::InitializeClass()
{
    // Both handlers cast their receiver without a check, which holds because they are registered
    // under this class ID.
    RegisterMessageCallback(ClassID::ParticleSystem, kOnDidModifyMesh, &ShapeMeshModified, 0);
    RegisterMessageCallback(ClassID::ParticleSystem, kOnDidModifyMeshDelete, &ShapeMeshDeleted, ClassID::Mesh);
}

namespace Particles
{
namespace
{
void (*g_ChainedAfterLevelLoaded)() = nullptr;

// The post-load housekeeping: what the load awoke starts its frame at once.
void AfterLevelLoaded()
{
    // Run back to back, so the chained hook below is called after EndUpdateAll has returned.
    ParticleSystem::BeginUpdateAll();
    ParticleSystem::EndUpdateAll();
    if (g_ChainedAfterLevelLoaded != nullptr)
        g_ChainedAfterLevelLoaded();
}
} // namespace

void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::ParticleSystem,
                           {static_cast<int>(sizeof(ParticleSystem)), &ProduceParticleSystem, &ParticleSystem::InitializeClass,
                            nullptr, nullptr});
    SetClassImplementation(ClassID::ParticleSystemRenderer, {static_cast<int>(sizeof(ParticleSystemRenderer)),
                                                             &ProduceParticleSystemRenderer, &ParticleSystemRenderer::InitializeClass, nullptr,
                                                             &ParticleSystemRenderer::CleanupClass});
    SetClassImplementation(ClassID::LineRenderer, {static_cast<int>(sizeof(LineRenderer)), &ProduceLineRenderer,
                                                   &LineRenderer::InitializeClass, nullptr, nullptr});
    SetClassImplementation(ClassID::TrailRenderer, {static_cast<int>(sizeof(TrailRenderer)), &ProduceTrailRenderer,
                                                    &TrailRenderer::InitializeClass, nullptr, nullptr});
}

void InstallPlayerLoop()
{
    PlayerLoopServices& services = GetPlayerLoopServices();
    services.updateParticleSystems = &ParticleSystem::BeginUpdateAll;
    services.syncParticleJobs = &ParticleSystem::EndUpdateAll;
    LevelLoadHooks hooks = GetLevelLoadHooks();
    // A second install stops here: otherwise AfterLevelLoaded would be stored as its own chained
    // hook and would call itself without end.
    if (hooks.afterLevelLoaded == &AfterLevelLoaded)
        return;
    // One field of the fetched hooks is replaced and the whole set written back, so the other
    // hooks stay as they were.
    g_ChainedAfterLevelLoaded = hooks.afterLevelLoaded;
    hooks.afterLevelLoaded = &AfterLevelLoaded;
    SetLevelLoadHooks(hooks);
}
} // namespace Particles
