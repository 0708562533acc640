#pragma once

// The registered classes of the lighting subsystem that exist so far (the light and the wind zone). They supply
// their implementations to the class registry before the registry is created, like the scene and
// player classes do.
namespace Lighting
{
// Supplies size, factory and class callbacks of Light and WindZone. Call before RegisterAllClasses;
// ClearClassImplementations undoes it.
void SupplyClassImplementations();
} // namespace Lighting
