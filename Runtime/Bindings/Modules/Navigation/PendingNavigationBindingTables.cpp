// Empty tables of the navigation module's classes whose binding sources are not built yet. A class's
// line goes when its own binding source defines its table.
#include "Runtime/Bindings/Modules/Navigation/NavigationBindings.h"

namespace Bindings::Navigation
{
MORVO_PENDING_BINDING_TABLE(OffMeshLinkData)
MORVO_PENDING_BINDING_TABLE(NavMesh)
MORVO_PENDING_BINDING_TABLE(OffMeshLink)
MORVO_PENDING_BINDING_TABLE(NavMeshPath)
MORVO_PENDING_BINDING_TABLE(NavMeshAgent)
MORVO_PENDING_BINDING_TABLE(NavMeshObstacle)
} // namespace Bindings::Navigation
