#pragma once

// The classes of the cameras subsystem that exist so far. They supply their implementations to
// the class registry before the registry is created, like the scene and player classes do.
namespace CameraClasses
{
// Supplies size and factory of GraphicsSettings, and the scene settings class callbacks that
// make the culling scene and hook it into the player loop. Call before RegisterAllClasses;
// ClearClassImplementations undoes it.
void SupplyClassImplementations();
} // namespace CameraClasses
