#pragma once

namespace TerrainClasses
{
// Supplies the terrain asset TerrainData to the class registry (before it is built).
void SupplyClassImplementations();
} // namespace TerrainClasses
