#include "Runtime/Terrain/TerrainClasses.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainModule.h"
#include "Runtime/Terrain/Tree.h"

namespace TerrainClasses
{
void SupplyClassImplementations()
{
    // The class start-up installs the terrain module the rest of the engine reaches terrains through.
    SetClassImplementation(ClassID::TerrainData, {static_cast<int>(sizeof(TerrainData)), &ProduceTerrainData,
                                                  &TerrainModule::Install, nullptr, &TerrainModule::Uninstall});
    SetClassImplementation(ClassID::Tree, {static_cast<int>(sizeof(Tree)), &ProduceTree, &Tree::InitializeClass,
                                           nullptr, nullptr});
}
} // namespace TerrainClasses
