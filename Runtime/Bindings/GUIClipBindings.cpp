// MorvoEngine.GUIClip: the clip stack and the GUI matrix of the global GUI state, changed for the
// current event. Without a GUI state (none made yet) the calls read zeros and change nothing.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/IMGUIState.h"

namespace
{
// The rectangle and both offsets arrive by pointer and are dereferenced only when there is a GUI
// state.
void GUIClip_INTERNAL_CALL_Push(const Rectf* screenRect, const Vector2f* scrollOffset, const Vector2f* renderOffset,
                                ManagedBool resetOffset)
{
    // Push, Pop, Reapply and SetMatrix change the clip and are handed the current event along with
    // it; the reading calls go without one.
    if (IMGUIState* state = TryGetIMGUIState())
        state->clip.Push(state->CurrentEvent(), *screenRect, *scrollOffset, *renderOffset, FromManagedBool(resetOffset));
}

void GUIClip_Pop()
{
    // Takes back a push, so scripts have to keep the two balanced.
    if (IMGUIState* state = TryGetIMGUIState())
        state->clip.Pop(state->CurrentEvent());
}

Rectf GUIClip_GetTopRect()
{
    const IMGUIState* state = TryGetIMGUIState();
    return state != nullptr ? state->clip.GetTopRect() : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
}

// Without a GUI state nothing is clipped away.
ManagedBool GUIClip_get_enabled()
{
    const IMGUIState* state = TryGetIMGUIState();
    return ToManagedBool(state == nullptr || state->clip.GetEnabled());
}

void GUIClip_INTERNAL_CALL_Unclip_Vector2(Vector2f* position)
{
    // The argument is both input and result. Without a GUI state it is overwritten with (0, 0) and
    // not left alone, so a caller cannot count on getting its own point back.
    const IMGUIState* state = TryGetIMGUIState();
    *position = state != nullptr ? state->clip.UnclipPoint(*position) : Vector2f(0.0f, 0.0f);
}

Rectf GUIClip_get_topmostRect()
{
    const IMGUIState* state = TryGetIMGUIState();
    return state != nullptr ? state->clip.GetTopmostRect() : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
}

void GUIClip_INTERNAL_CALL_Unclip_Rect(Rectf* rect)
{
    // In and out through the same rectangle, as with the point; without a GUI state its size is
    // zeroed along with its position.
    const IMGUIState* state = TryGetIMGUIState();
    *rect = state != nullptr ? state->clip.UnclipRect(*rect) : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
}

void GUIClip_INTERNAL_CALL_Clip_Vector2(Vector2f* absolutePosition)
{
    // The opposite direction to Unclip. The parameter's name fits the value on entry; on return
    // the same variable holds the answer of ClipPoint.
    const IMGUIState* state = TryGetIMGUIState();
    *absolutePosition = state != nullptr ? state->clip.ClipPoint(*absolutePosition) : Vector2f(0.0f, 0.0f);
}

void GUIClip_INTERNAL_CALL_Internal_Clip_Rect(Rectf* absoluteRect)
{
    // Rectangle version of the call above, with the same reuse of the argument for the result.
    const IMGUIState* state = TryGetIMGUIState();
    *absoluteRect = state != nullptr ? state->clip.ClipRect(*absoluteRect) : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
}

void GUIClip_Reapply()
{
    // Takes no new rectangle or matrix: it works from what the clip already holds and the current
    // event.
    if (IMGUIState* state = TryGetIMGUIState())
        state->clip.Reapply(state->CurrentEvent());
}

Matrix4x4f GUIClip_GetMatrix()
{
    const IMGUIState* state = TryGetIMGUIState();
    // Identity and not a zero matrix: a zero matrix would send every point to the origin, while
    // identity leaves points where they are.
    return state != nullptr ? state->clip.GetMatrix() : Matrix4x4f::identity;
}

void GUIClip_INTERNAL_CALL_SetMatrix(const Matrix4x4f* matrix)
{
    if (IMGUIState* state = TryGetIMGUIState())
        state->clip.SetMatrix(state->CurrentEvent(), *matrix);
}

Rectf GUIClip_get_visibleRect()
{
    const IMGUIState* state = TryGetIMGUIState();
    // Read straight from a field of the clip, where the other rectangles come from its methods.
    return state != nullptr ? state->clip.visibleRect : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
}

void GUIClip_Internal_GetAbsoluteMousePosition(Vector2f* position)
{
    // Purely an output, unlike the clip and unclip calls: what the caller had in it is not read.
    const IMGUIState* state = TryGetIMGUIState();
    *position = state != nullptr ? state->clip.GetAbsoluteMousePosition() : Vector2f(0.0f, 0.0f);
}
} // namespace

// Ties the managed names to the functions above, which have internal linkage; one left out here
// could not be reached through the table.
#define GUI_CLIP_CALLS(CALL)                                                                                 \
    CALL("MorvoEngine.GUIClip::INTERNAL_CALL_Push", GUIClip_INTERNAL_CALL_Push)                             \
    CALL("MorvoEngine.GUIClip::Pop", GUIClip_Pop)                                                           \
    CALL("MorvoEngine.GUIClip::GetTopRect", GUIClip_GetTopRect)                                             \
    CALL("MorvoEngine.GUIClip::get_enabled", GUIClip_get_enabled)                                           \
    CALL("MorvoEngine.GUIClip::INTERNAL_CALL_Unclip_Vector2", GUIClip_INTERNAL_CALL_Unclip_Vector2)         \
    CALL("MorvoEngine.GUIClip::get_topmostRect", GUIClip_get_topmostRect)                                   \
    CALL("MorvoEngine.GUIClip::INTERNAL_CALL_Unclip_Rect", GUIClip_INTERNAL_CALL_Unclip_Rect)               \
    CALL("MorvoEngine.GUIClip::INTERNAL_CALL_Clip_Vector2", GUIClip_INTERNAL_CALL_Clip_Vector2)             \
    CALL("MorvoEngine.GUIClip::INTERNAL_CALL_Internal_Clip_Rect", GUIClip_INTERNAL_CALL_Internal_Clip_Rect) \
    CALL("MorvoEngine.GUIClip::Reapply", GUIClip_Reapply)                                                   \
    CALL("MorvoEngine.GUIClip::GetMatrix", GUIClip_GetMatrix)                                               \
    CALL("MorvoEngine.GUIClip::INTERNAL_CALL_SetMatrix", GUIClip_INTERNAL_CALL_SetMatrix)                   \
    CALL("MorvoEngine.GUIClip::get_visibleRect", GUIClip_get_visibleRect)                                   \
    CALL("MorvoEngine.GUIClip::Internal_GetAbsoluteMousePosition", GUIClip_Internal_GetAbsoluteMousePosition)

// Must follow the functions, since the expanded list refers to them.
MORVO_DEFINE_BINDING_TABLE(g_GUIClipBindings, GUI_CLIP_CALLS)
