// Empty tables of the 3D physics module's classes whose binding sources are not built yet. A class's
// line goes when its own binding source defines its table.
#include "Runtime/Bindings/Modules/Physics/PhysicsBindings.h"

namespace Bindings::Physics
{
MORVO_PENDING_BINDING_TABLE(Joint)
MORVO_PENDING_BINDING_TABLE(HingeJoint)
MORVO_PENDING_BINDING_TABLE(SpringJoint)
MORVO_PENDING_BINDING_TABLE(CharacterJoint)
MORVO_PENDING_BINDING_TABLE(ConfigurableJoint)
MORVO_PENDING_BINDING_TABLE(CharacterController)
} // namespace Bindings::Physics
