// MorvoEngine.GUILayoutUtility: the window rects that automatic layout reads and moves. Without a
// GUI state (no GUI made yet) rects read empty and moves do nothing.
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/IMGUI/IMGUIState.h"

namespace
{
Rectf GUILayoutUtility_Internal_GetWindowRect(int windowID)
{
    // Declared first and so destroyed last: the state lookup and the window read both fall within
    // its lifetime. Keep it above TryGetIMGUIState.
    const KeyboardStateAccess access;
    IMGUIState* state = TryGetIMGUIState();
    return state != nullptr ? IMGUI::GetWindowRect(*state, windowID) : Rectf();
}

void GUILayoutUtility_INTERNAL_CALL_Internal_MoveWindow(int windowID, const Rectf* rect)
{
    const KeyboardStateAccess access;
    // The rect pointer is read only when there is a state to move the window in.
    if (IMGUIState* state = TryGetIMGUIState())
        IMGUI::MoveWindow(*state, windowID, *rect);
}

Rectf GUILayoutUtility_GetWindowsBounds()
{
    const KeyboardStateAccess access;
    // The state is looked up afresh on each call and not kept, so the answer changes from an empty
    // rect once a GUI state exists.
    IMGUIState* state = TryGetIMGUIState();
    return state != nullptr ? IMGUI::GetWindowsBounds(*state) : Rectf();
}
} // namespace

// Only the move takes its rect by pointer; the two getters return theirs by value.
#define GUI_LAYOUT_UTILITY_CALLS(CALL)                                                                       \
    CALL("MorvoEngine.GUILayoutUtility::Internal_GetWindowRect", GUILayoutUtility_Internal_GetWindowRect)   \
    CALL("MorvoEngine.GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow",                                 \
         GUILayoutUtility_INTERNAL_CALL_Internal_MoveWindow)                                                 \
    CALL("MorvoEngine.GUILayoutUtility::GetWindowsBounds", GUILayoutUtility_GetWindowsBounds)

MORVO_DEFINE_BINDING_TABLE(g_GUILayoutUtilityBindings, GUI_LAYOUT_UTILITY_CALLS)
