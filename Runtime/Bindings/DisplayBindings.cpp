// MorvoEngine.Display: this player has no extra displays, so every call does nothing.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"

namespace
{
// Answers false whatever the four arguments are; they remain in the signature because the managed
// call passes them.
ManagedBool Display_ActivateDisplayImpl(int, int, int, int)
{
    return 0;
}
} // namespace

// Each name stays bound even though nothing happens, because Mono raises an exception when a
// script calls an internal call that has no native function.
#define DISPLAY_CALLS(CALL)                                                            \
    CALL("MorvoEngine.Display::GetSystemExtImpl", NoOpBindings::DoesNothing)           \
    CALL("MorvoEngine.Display::GetRenderingExtImpl", NoOpBindings::DoesNothing)        \
    CALL("MorvoEngine.Display::GetRenderingBuffersImpl", NoOpBindings::DoesNothing)    \
    CALL("MorvoEngine.Display::SetRenderingResolutionImpl", NoOpBindings::DoesNothing) \
    CALL("MorvoEngine.Display::ActivateDisplayImpl", Display_ActivateDisplayImpl)

MORVO_DEFINE_BINDING_TABLE(g_DisplayBindings, DISPLAY_CALLS)
