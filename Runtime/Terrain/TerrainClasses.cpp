#include "Runtime/Terrain/TerrainClasses.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Terrain/TerrainData.h"

namespace TerrainClasses
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::TerrainData,
                           {static_cast<int>(sizeof(TerrainData)), &ProduceTerrainData, nullptr, nullptr, nullptr});
}
} // namespace TerrainClasses
