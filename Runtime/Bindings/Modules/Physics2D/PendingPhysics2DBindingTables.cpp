// Empty tables of the 2D physics module's classes whose binding sources are not built yet. A class's
// line goes when its own binding source defines its table.
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindings.h"

namespace Bindings::Physics2D
{
} // namespace Bindings::Physics2D
