// MorvoEngine.Gizmos: gizmos are drawn while authoring only. The player registers the calls so
// scripts that use them load and run; drawing does nothing, and the colour and matrix read back as
// their defaults whatever was set.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"

namespace
{
void Gizmos_INTERNAL_get_color(ColorRGBA* color)
{
    *color = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
}

void Gizmos_INTERNAL_get_matrix(Matrix4x4f* matrix)
{
    *matrix = Matrix4x4f::identity;
}
} // namespace

#define GIZMOS_CALLS(CALL)                                                                                 \
    CALL("MorvoEngine.Gizmos::INTERNAL_CALL_DrawLine", NoOpBindings::DoesNothing)                         \
    CALL("MorvoEngine.Gizmos::INTERNAL_CALL_DrawWireSphere", NoOpBindings::DoesNothing)                   \
    CALL("MorvoEngine.Gizmos::INTERNAL_CALL_DrawSphere", NoOpBindings::DoesNothing)                       \
    CALL("MorvoEngine.Gizmos::INTERNAL_CALL_DrawWireCube", NoOpBindings::DoesNothing)                     \
    CALL("MorvoEngine.Gizmos::INTERNAL_CALL_DrawCube", NoOpBindings::DoesNothing)                         \
    CALL("MorvoEngine.Gizmos::INTERNAL_CALL_DrawIcon", NoOpBindings::DoesNothing)                         \
    CALL("MorvoEngine.Gizmos::INTERNAL_CALL_DrawGUITexture", NoOpBindings::DoesNothing)                   \
    CALL("MorvoEngine.Gizmos::INTERNAL_get_color", Gizmos_INTERNAL_get_color)                             \
    CALL("MorvoEngine.Gizmos::INTERNAL_set_color", NoOpBindings::DoesNothing)                             \
    CALL("MorvoEngine.Gizmos::INTERNAL_get_matrix", Gizmos_INTERNAL_get_matrix)                           \
    CALL("MorvoEngine.Gizmos::INTERNAL_set_matrix", NoOpBindings::DoesNothing)                            \
    CALL("MorvoEngine.Gizmos::INTERNAL_CALL_DrawFrustum", NoOpBindings::DoesNothing)

MORVO_DEFINE_BINDING_TABLE(g_GizmosBindings, GIZMOS_CALLS)
