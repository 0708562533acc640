#pragma once

namespace NavigationClasses
{
// Supplies the navigation classes built so far to the class registry (before it is built):
// the layer table NavMeshLayers and the nav mesh asset NavMesh. Neither has class callbacks,
// so the order in which the module's classes are registered cannot be seen through them.
void SupplyClassImplementations();
} // namespace NavigationClasses
