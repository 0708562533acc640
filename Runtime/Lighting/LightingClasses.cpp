#include "Runtime/Lighting/LightingClasses.h"

#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/WindZone.h"
#include "Runtime/Objects/ClassRegistry.h"

namespace Lighting
{
namespace
{
// Lights destroyed after clean-up find themselves unlisted.
void CleanupLightClass()
{
    GetLightManager().UnlinkAll();
}
} // namespace

void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::WindZone, {static_cast<int>(sizeof(WindZone)), &ProduceWindZone, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::Light, {static_cast<int>(sizeof(Light)), &ProduceLight, &Light::InitializeClass,
                                            nullptr, &CleanupLightClass});
}
} // namespace Lighting
