#pragma once

namespace NavigationClasses
{
// Supplies the navigation classes to the class registry (before it is built): the layer table
// NavMeshLayers, the nav mesh asset NavMesh, the scene's NavMeshSettings (whose class
// initialisation creates the navigation manager and whose clean-up destroys it), the
// OffMeshLink component and the NavMeshAgent component.
void SupplyClassImplementations();
} // namespace NavigationClasses
