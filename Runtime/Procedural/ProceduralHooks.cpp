/*
 * Connects the procedural system to the class registry, the player loop, the loader and the
 * material code by handing each of them function pointers. The registry's callbacks create and
 * destroy the system, while the hooks look it up on each call and so may run before it exists or
 * after it is gone. During a load the hooks follow one order: start, repeated main-thread steps,
 * then the wait at the end.
 */
#include "Runtime/Procedural/ProceduralHooks.h"

#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Procedural/ProceduralArchive.h"
#include "Runtime/Procedural/ProceduralLinking.h"
#include "Runtime/Procedural/ProceduralMaterial.h"
#include "Runtime/Procedural/ProceduralTexture.h"
#include "Runtime/Procedural/ProceduralSystem.h"

namespace
{
// The system links its batches through the archive's packing.
void CreateSystemWithLinker()
{
    CreateProceduralSystem();
    if (ProceduralSystem* system = GetProceduralSystem())
        system->SetBatchLinkFunction(&PackProceduralPackages);
}

// A material instance of a procedural material is that material's clone.
Material* CloneProceduralMaterial(Material& source)
{
    ProceduralMaterial* material = dynamic_cast<ProceduralMaterial*>(&source);
    return material != nullptr ? material->Clone() : nullptr;
}
} // namespace

namespace Procedural
{
// Only the archive class carries the create and destroy callbacks, so the system exists once
// however many material and texture classes are registered.
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::ProceduralArchive, {static_cast<int>(sizeof(ProceduralArchive)), &ProduceProceduralArchive,
                                                        nullptr, &CreateSystemWithLinker, &DestroyProceduralSystem});
    SetClassImplementation(ClassID::ProceduralMaterial, {static_cast<int>(sizeof(ProceduralMaterial)),
                                                         &ProduceProceduralMaterial, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::ProceduralTexture, {static_cast<int>(sizeof(ProceduralTexture)),
                                                        &ProduceProceduralTexture, nullptr, nullptr, nullptr});
}

void InstallHooks()
{
    GetPlayerLoopServices().updateProcedural = &PlayerLoopStep;
    SetLoaderProceduralHooks({&LoadStarted, &LoaderMainThreadStep, &LoadEnded});
    SetProceduralTextureReloadHook(&ProceduralMaterial::RefreshAllProceduralTextures);
    SetProceduralMaterialCloner(&CloneProceduralMaterial);
}

// Clears the same four places that InstallHooks fills. The system itself is not destroyed here.
void UninstallHooks()
{
    GetPlayerLoopServices().updateProcedural = nullptr;
    SetLoaderProceduralHooks({});
    SetProceduralTextureReloadHook(nullptr);
    SetProceduralMaterialCloner(nullptr);
}

void PlayerLoopStep()
{
    if (ProceduralSystem* system = GetProceduralSystem())
        system->Update(false);
}

// Materials remember the counter's value when they are made, so raising it at the start separates
// this load's materials from earlier ones.
void LoadStarted()
{
    if (ProceduralSystem* system = GetProceduralSystem())
        system->IncrementLoadCounter();
}

// The loader runs the system only while materials of its current load are in flight.
void LoaderMainThreadStep(bool stopAll)
{
    ProceduralSystem* system = GetProceduralSystem();
    if (system != nullptr && !system->IsCurrentLoadDone())
        system->Update(stopAll);
}

// The loading thread waits here until the load's materials are generated and uploaded.
void LoadEnded()
{
    if (ProceduralSystem* system = GetProceduralSystem())
        system->WaitForAll(nullptr);
}
} // namespace Procedural
