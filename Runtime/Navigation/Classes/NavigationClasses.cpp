#include "Runtime/Navigation/Classes/NavigationClasses.h"

#include "Runtime/Navigation/Classes/NavMeshAsset.h"
#include "Runtime/Navigation/Classes/NavMeshLayers.h"
#include "Runtime/Objects/ClassRegistry.h"

namespace NavigationClasses
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::NavMeshLayers,
                           {static_cast<int>(sizeof(NavMeshLayers)), &ProduceNavMeshLayers, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::NavMesh, {static_cast<int>(sizeof(NavMesh)), &ProduceNavMesh, nullptr, nullptr, nullptr});
}
} // namespace NavigationClasses
