/*
 * Hands the class registry one entry for each lighting class: the object size, the factory that
 * makes the object, and the class-wide set-up and clean-up callbacks, or null where a class has
 * none. Nothing is created here; the entries only store pointers. The light's clean-up is the one
 * callback written in this file, and it undoes state that belongs to no single light: the culling
 * hooks and the light manager's list.
 */
#include "Runtime/Lighting/LightingClasses.h"

#include "Runtime/Lighting/Flare.h"
#include "Runtime/Lighting/FlareManager.h"
#include "Runtime/Lighting/Halo.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightCullingHooks.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/Projector.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Lighting/WindZone.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Textures/Classes/LightmapSettings.h"

namespace Lighting
{
namespace
{
// Lights destroyed after clean-up find themselves unlisted; camera culls no longer reach them.
void CleanupLightClass()
{
    // The hooks go first, so no cull can come through them while the next line empties the list.
    RemoveCullingLightHooks();
    GetLightManager().UnlinkAll();
}
} // namespace

// Entries are filled by position: size, factory, set-up, a pointer that is null in every entry
// here, clean-up. A callback put one place too early or late still compiles if the signatures
// agree, so count the places when adding one.
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::WindZone, {static_cast<int>(sizeof(WindZone)), &ProduceWindZone, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::Light, {static_cast<int>(sizeof(Light)), &ProduceLight, &Light::InitializeClass,
                                            nullptr, &CleanupLightClass});
    // The two callbacks belong together: InitializeClass puts function pointers into the light
    // environment and CleanupClass takes them out again.
    SetClassImplementation(ClassID::RenderSettings,
                           {static_cast<int>(sizeof(RenderSettings)), &ProduceRenderSettings,
                            &RenderSettings::InitializeClass, nullptr, &RenderSettings::CleanupClass});
    SetClassImplementation(ClassID::Skybox, {static_cast<int>(sizeof(Skybox)), &ProduceSkybox, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::Flare, {static_cast<int>(sizeof(Flare)), &ProduceFlare, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::LensFlare, {static_cast<int>(sizeof(LensFlare)), &ProduceLensFlare,
                                                &LensFlare::InitializeClass, nullptr, &LensFlare::CleanupClass});
    SetClassImplementation(ClassID::FlareLayer,
                           {static_cast<int>(sizeof(FlareLayer)), &ProduceFlareLayer, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::HaloManager, {static_cast<int>(sizeof(HaloManager)), &ProduceHaloManager,
                                                  &HaloManager::InitializeClass, nullptr, &HaloManager::CleanupClass});
    SetClassImplementation(ClassID::Halo,
                           {static_cast<int>(sizeof(Halo)), &ProduceHalo, &Halo::InitializeClass, nullptr, nullptr});
    SetClassImplementation(ClassID::HaloLayer,
                           {static_cast<int>(sizeof(HaloLayer)), &ProduceHaloLayer, nullptr, nullptr, nullptr});
    // The set-up only registers renamed fields, so no clean-up stands against it.
    SetClassImplementation(ClassID::Projector, {static_cast<int>(sizeof(Projector)), &ProduceProjector,
                                                &Projector::InitializeClass, nullptr, nullptr});
    SetClassImplementation(ClassID::LightProbes,
                           {static_cast<int>(sizeof(LightProbes)), &ProduceLightProbes, nullptr, nullptr, nullptr});
    // The lightmap settings and probe groups live with the textures; the lighting classes bring
    // them into the player together with the probes the settings refer to.
    SetClassImplementation(ClassID::LightmapSettings, {static_cast<int>(sizeof(LightmapSettings)),
                                                       &ProduceLightmapSettings, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::LightProbeGroup, {static_cast<int>(sizeof(LightProbeGroup)),
                                                      &ProduceLightProbeGroup, nullptr, nullptr, nullptr});
}
} // namespace Lighting
