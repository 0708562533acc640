// Empty tables of the terrain module's classes whose binding sources are not built yet. A class's
// line goes when its own binding source defines its table.
#include "Runtime/Bindings/Modules/Terrain/TerrainBindings.h"

namespace Bindings::Terrain
{
MORVO_PENDING_BINDING_TABLE(Terrain)
MORVO_PENDING_BINDING_TABLE(Tree)
MORVO_PENDING_BINDING_TABLE(TerrainData)
MORVO_PENDING_BINDING_TABLE(WindZone)
} // namespace Bindings::Terrain
