// Empty tables of the audio module's classes whose binding sources are not built yet. A class's
// line goes when its own binding source defines its table.
#include "Runtime/Bindings/Modules/Audio/AudioBindings.h"

namespace Bindings::Audio
{
MORVO_PENDING_BINDING_TABLE(AudioLowPassFilter)
} // namespace Bindings::Audio
