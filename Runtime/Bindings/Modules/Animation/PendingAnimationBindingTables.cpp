// Empty tables of the animation module's classes whose binding sources are not built yet. A class's
// line goes when its own binding source defines its table.
#include "Runtime/Bindings/Modules/Animation/AnimationBindings.h"

namespace Bindings::Animation
{
MORVO_PENDING_BINDING_TABLE(AnimatorOverrideController)
} // namespace Bindings::Animation
