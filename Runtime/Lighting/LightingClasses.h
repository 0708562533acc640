#pragma once

// The registered classes of the lighting subsystem that exist so far (the light, the wind zone,
// render settings, skyboxes, light probes, flares, halos, projectors, and the lightmap settings and
// light probe groups that the texture library defines). They supply their implementations to the
// class registry before the registry is created, like the scene and player classes do.
namespace Lighting
{
// Supplies sizes, factories and class callbacks. Call before RegisterAllClasses;
// ClearClassImplementations undoes it.
void SupplyClassImplementations();
} // namespace Lighting
