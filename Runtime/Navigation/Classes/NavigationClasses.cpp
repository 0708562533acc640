/*
 * Fills the class registry's entries for the navigation types, each with an instance size, a
 * producer function and optional class-level callbacks. Only the settings entry uses the clean-up
 * callback as well, which ties the navigation manager's lifetime to that class.
 */
#include "Runtime/Navigation/Classes/NavigationClasses.h"

#include "Runtime/Navigation/Classes/NavMeshAgent.h"
#include "Runtime/Navigation/Classes/NavMeshAsset.h"
#include "Runtime/Navigation/Classes/NavMeshLayers.h"
#include "Runtime/Navigation/Classes/NavMeshManager.h"
#include "Runtime/Navigation/Classes/NavMeshObstacle.h"
#include "Runtime/Navigation/Classes/NavMeshSettings.h"
#include "Runtime/Navigation/Classes/OffMeshLink.h"
#include "Runtime/Objects/ClassRegistry.h"

namespace NavigationClasses
{
void SupplyClassImplementations()
{
    // The size and the producer in an entry must belong to the same class, as nothing here checks
    // one against the other.
    SetClassImplementation(ClassID::NavMeshLayers,
                           {static_cast<int>(sizeof(NavMeshLayers)), &ProduceNavMeshLayers, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::NavMesh, {static_cast<int>(sizeof(NavMesh)), &ProduceNavMesh, nullptr, nullptr, nullptr});
    // The navigation manager lives from the settings class's initialisation to its clean-up.
    SetClassImplementation(ClassID::NavMeshSettings,
                           {static_cast<int>(sizeof(NavMeshSettings)), &ProduceNavMeshSettings,
                            &NavMeshManager::CreateManager, nullptr, &NavMeshManager::DestroyManager});
    SetClassImplementation(ClassID::OffMeshLink,
                           {static_cast<int>(sizeof(OffMeshLink)), &ProduceOffMeshLink, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::NavMeshAgent, {static_cast<int>(sizeof(NavMeshAgent)), &ProduceNavMeshAgent,
                                                   &NavMeshAgent::InitializeClass, nullptr, nullptr});
    // InitializeClass registers the obstacle's transform and velocity message callbacks. Without
    // it, moving objects would neither update their crowd position nor be flagged for carving.
    SetClassImplementation(ClassID::NavMeshObstacle,
                           {static_cast<int>(sizeof(NavMeshObstacle)), &ProduceNavMeshObstacle,
                            &NavMeshObstacle::InitializeClass, nullptr, nullptr});
}
} // namespace NavigationClasses
