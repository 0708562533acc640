#pragma once

namespace TerrainClasses
{
// Supplies the terrain asset TerrainData to the class registry (before it is built); its class
// start-up installs the terrain module.
void SupplyClassImplementations();
} // namespace TerrainClasses
