// MorvoEngine.Cursor: a script's cursor image, applied at once; a null or destroyed texture brings
// the default cursor back.
#include "Platform/Windows/Input/CursorManager.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Textures/Classes/Texture2D.h"

namespace
{
void Cursor_INTERNAL_CALL_SetCursor(MonoObject* texture, const Vector2f* hotspot, int mode)
{
    SetCursorImage(ResolveOptional<Texture2D>(texture), *hotspot, mode);
}
} // namespace

#define CURSOR_CALLS(CALL) CALL("MorvoEngine.Cursor::INTERNAL_CALL_SetCursor", Cursor_INTERNAL_CALL_SetCursor)

MORVO_DEFINE_BINDING_TABLE(g_CursorBindings, CURSOR_CALLS)
