// MorvoEngine.GUI: the GUI colours and flags that scripts' OnGUI code sets, tooltips, named
// controls, the natively handled label, button and toggle, and the windows. Every call works on the
// global GUI state; without one (no GUI made yet) reads answer white, zero or null and the rest
// does nothing.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/GUIContentConversion.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/IMGUI/IMGUIState.h"
#include "Runtime/IMGUI/Materials/GUIMaterials.h"
#include "Runtime/Mono/ScriptGUIRecords.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Shaders/Materials/Material.h"


namespace
{
// A control without a style (no skin loaded, IntPtr.Zero, or an address the style registry does
// not know) still behaves; it draws as a new style does.
const GUIStyle& StyleOrDefault(const PinnedGUIStyle& style)
{
    // The function returns a reference, so the fallback has to outlive the call; as a static it is
    // built on first use and then shared by the controls that have no style. The other branch
    // refers to what the pinned style gives, which is why callers keep the PinnedGUIStyle in a
    // named local until the control call has returned.
    static const GUIStyle fallback;
    return style.Get() != nullptr ? *style.Get() : fallback;
}

const ColorRGBA kWhite(1, 1, 1, 1);

void GUI_INTERNAL_get_color(ColorRGBA* value)
{
    const IMGUIState* state = TryGetIMGUIState();
    *value = state != nullptr ? state->color : kWhite;
}

void GUI_INTERNAL_set_color(const ColorRGBA* value)
{
    // The colour is assigned by value, so the state does not depend on the script's struct after
    // the call.
    if (IMGUIState* state = TryGetIMGUIState())
        state->color = *value;
}

void GUI_INTERNAL_get_backgroundColor(ColorRGBA* value)
{
    const IMGUIState* state = TryGetIMGUIState();
    *value = state != nullptr ? state->backgroundColor : kWhite;
}

void GUI_INTERNAL_set_backgroundColor(const ColorRGBA* value)
{
    if (IMGUIState* state = TryGetIMGUIState())
        state->backgroundColor = *value;
}

void GUI_INTERNAL_get_contentColor(ColorRGBA* value)
{
    const IMGUIState* state = TryGetIMGUIState();
    *value = state != nullptr ? state->contentColor : kWhite;
}

void GUI_INTERNAL_set_contentColor(const ColorRGBA* value)
{
    if (IMGUIState* state = TryGetIMGUIState())
        state->contentColor = *value;
}

ManagedBool GUI_get_changed()
{
    const IMGUIState* state = TryGetIMGUIState();
    // Any nonzero stored value counts as changed, although the setter below writes only 0 or 1.
    return ToManagedBool(state != nullptr && state->changed != 0);
}

void GUI_set_changed(ManagedBool value)
{
    if (IMGUIState* state = TryGetIMGUIState())
        state->changed = FromManagedBool(value) ? 1 : 0;
}

ManagedBool GUI_get_enabled()
{
    const IMGUIState* state = TryGetIMGUIState();
    // The null test is joined with "or" here, so a missing state reads as enabled, whereas
    // GUI_get_changed joins it with "and" and reads false.
    return ToManagedBool(state == nullptr || state->enabled != 0);
}

void GUI_set_enabled(ManagedBool value)
{
    if (IMGUIState* state = TryGetIMGUIState())
        state->enabled = FromManagedBool(value) ? 1 : 0;
}

int GUI_get_depth()
{
    const IMGUIState* state = TryGetIMGUIState();
    // 0 is also a depth that a script can set, so the answer does not tell whether a GUI state
    // exists.
    return state != nullptr ? state->depth : 0;
}

void GUI_set_depth(int depth)
{
    if (IMGUIState* state = TryGetIMGUIState())
        state->depth = depth;
}

MonoString* GUI_Internal_GetTooltip()
{
    const IMGUIState* state = TryGetIMGUIState();
    // ManagedFromUTF16 passes a null pointer through as null, so a script sees null both without a
    // GUI state and when the state has no tooltip to give.
    return state != nullptr ? ManagedFromUTF16(state->GetTooltip()) : nullptr;
}

void GUI_Internal_SetTooltip(MonoString* text)
{
    // A null string is converted to empty text, so SetTooltip is handed a string in either case.
    // The conversion copies the characters, so the state is not tied to the managed string's
    // memory.
    if (IMGUIState* state = TryGetIMGUIState())
        state->SetTooltip(UTF16FromManaged(text));
}

MonoString* GUI_Internal_GetMouseTooltip()
{
    const IMGUIState* state = TryGetIMGUIState();
    // Null has the same two causes as in GUI_Internal_GetTooltip. The table below offers no setter
    // for this one.
    return state != nullptr ? ManagedFromUTF16(state->GetMouseTooltip()) : nullptr;
}

// Labels react to nothing but the repaint; their tooltip is taken while they draw.
void GUI_INTERNAL_CALL_DoLabel(const Rectf* position, MonoObject* content, void* style)
{
    // Conversion runs before the state and event tests, so a null content logs its error on every
    // event and not just on the repaint. The control then carries on with empty content.
    GUIContent converted;
    GUIContentFromManaged(content, converted);
    IMGUIState* state = TryGetIMGUIState();
    // The state test must stay on the left, because CurrentEvent is called through that pointer.
    if (state == nullptr || state->CurrentEvent().type != Event::kRepaint)
        return;
    // Made only after the early return, so events that draw nothing do not look up a style.
    const PinnedGUIStyle pinned(style);
    DoLabel(*state, *position, converted, StyleOrDefault(pinned));
}

void GUI_InitializeGUIClipTexture()
{
    // Neither this call nor the two material getters below test for a GUI state.
    InitializeGUIClipTexture();
}

MonoObject* GUI_get_blendMaterial()
{
    return WrapperForObject(GetGUIBlendMaterial());
}

MonoObject* GUI_get_blitMaterial()
{
    return WrapperForObject(GetGUIBlitMaterial());
}

ManagedBool GUI_INTERNAL_CALL_DoButton(const Rectf* position, MonoObject* content, void* style)
{
    // The steps are those of the label but without its event filter: DoButton is called whatever
    // the current event is, and its answer goes back to the script.
    GUIContent converted;
    GUIContentFromManaged(content, converted);
    IMGUIState* state = TryGetIMGUIState();
    // Without a GUI state the button reports that it was not pressed.
    if (state == nullptr)
        return ToManagedBool(false);
    const PinnedGUIStyle pinned(style);
    return ToManagedBool(DoButton(*state, *position, converted, StyleOrDefault(pinned)));
}

void GUI_SetNextControlName(MonoString* name)
{
    // The converted string is a temporary that lives until the end of this statement, so the
    // pointer from c_str() holds for the call and no longer. A null name is passed as an empty
    // one.
    if (IMGUIState* state = TryGetIMGUIState())
        state->SetNextControlName(name != nullptr ? EngineStringFromManaged(name).c_str() : "");
}

MonoString* GUI_GetNameOfFocusedControl()
{
    // Made before the state is fetched and held until the function returns, so the lookup and the
    // read both fall within its lifetime. The calls that move the focus or reorder windows do the
    // same; keep it as their first line.
    const KeyboardStateAccess access;
    const IMGUIState* state = TryGetIMGUIState();
    // Without a state this is an empty name and not null, so the conversion below has a string to
    // work on in both cases.
    const std::string name = state != nullptr ? state->GetNameOfFocusedControl() : std::string();
    return ManagedStringFromEngineString(EngineString(name.c_str()));
}

void GUI_FocusControl(MonoString* name)
{
    const KeyboardStateAccess access;
    // Null and an empty string ask for the same thing here, since null is turned into "" before
    // the call.
    if (IMGUIState* state = TryGetIMGUIState())
        state->FocusControl(name != nullptr ? EngineStringFromManaged(name).c_str() : "");
}

ManagedBool GUI_INTERNAL_CALL_DoToggle(const Rectf* position, int id, ManagedBool value, MonoObject* content,
                                       void* style)
{
    // Differs from the button in that the script supplies the control id and the current value,
    // and gets the value after this event back.
    GUIContent converted;
    GUIContentFromManaged(content, converted);
    IMGUIState* state = TryGetIMGUIState();
    // Handing the value back unchanged keeps a script's setting when it assigns the result to the
    // variable it passed in; a plain false would switch it off.
    if (state == nullptr)
        return value;
    const PinnedGUIStyle pinned(style);
    return ToManagedBool(DoToggle(*state, *position, id, FromManagedBool(value), converted, StyleOrDefault(pinned)));
}

// Common path of the modal and the ordinary window. Style and skin stay managed objects and go to
// DoWindow as they are, unlike the controls above, which pin a native style.
Rectf DoScriptWindow(int id, const Rectf& clientRect, MonoObject* function, MonoObject* title, MonoObject* style,
                     MonoObject* skin, bool forceRect, bool modal)
{
    GUIContent converted;
    // A null title is logged as an error, and the window goes on with an empty one.
    GUIContentFromManaged(title, converted);
    IMGUIState* state = TryGetIMGUIState();
    // The script's own rectangle is returned, so storing the result does not move or collapse its
    // window.
    if (state == nullptr)
        return clientRect;
    return IMGUI::DoWindow(*state, id, clientRect, function, converted, style, skin, forceRect, modal);
}

Rectf GUI_INTERNAL_CALL_DoModalWindow(int id, const Rectf* clientRect, MonoObject* function, MonoObject* title,
                                      MonoObject* style, MonoObject* skin)
{
    // A modal window has its rectangle forced in every case; only the ordinary one lets the script
    // choose.
    return DoScriptWindow(id, *clientRect, function, title, style, skin, true, true);
}

Rectf GUI_INTERNAL_CALL_DoWindow(int id, const Rectf* clientRect, MonoObject* function, MonoObject* title,
                                 MonoObject* style, MonoObject* skin, ManagedBool forceRectOnLayout)
{
    return DoScriptWindow(id, *clientRect, function, title, style, skin, FromManagedBool(forceRectOnLayout), false);
}

void GUI_INTERNAL_CALL_DragWindow(const Rectf* position)
{
    // Acts on the state alone and takes no window id, so the window meant is not named by the
    // caller.
    if (IMGUIState* state = TryGetIMGUIState())
        IMGUI::DragWindow(*state, *position);
}

void GUI_BringWindowToFront(int windowID)
{
    const KeyboardStateAccess access;
    if (IMGUIState* state = TryGetIMGUIState())
        IMGUI::BringWindowToFront(*state, windowID);
}

void GUI_BringWindowToBack(int windowID)
{
    const KeyboardStateAccess access;
    if (IMGUIState* state = TryGetIMGUIState())
        IMGUI::BringWindowToBack(*state, windowID);
}

void GUI_FocusWindow(int windowID)
{
    const KeyboardStateAccess access;
    if (IMGUIState* state = TryGetIMGUIState())
        IMGUI::FocusWindow(*state, windowID);
}

void GUI_UnfocusWindow()
{
    // -1 stands for no window here. Going through GUI_FocusWindow also brings its keyboard access
    // and its state test.
    GUI_FocusWindow(-1);
}

// The window pass runs every window function: begun or ended again from inside one it would call
// that function again without end.
bool InsideWindowFunction(const IMGUIState& state)
{
    // The window list may not exist, so it is tested before currentWindow is read. Without a list,
    // the answer is that no window function is running.
    return state.keyboard.windows != nullptr && state.keyboard.windows->currentWindow != nullptr;
}

void GUI_Internal_BeginWindows()
{
    // The state is fetched and tested first, because InsideWindowFunction takes a reference.
    IMGUIState* state = TryGetIMGUIState();
    if (state == nullptr)
        return;
    if (InsideWindowFunction(*state))
    {
        // The refusal is logged and not raised as an exception, so the calling window function
        // runs on after it.
        ErrorString("GUI.BeginWindows cannot be called from inside a window function");
        return;
    }
    IMGUI::BeginWindows(*state, false, true);
}

void GUI_Internal_EndWindows()
{
    IMGUIState* state = TryGetIMGUIState();
    if (state == nullptr)
        return;
    // The same guard as in GUI_Internal_BeginWindows, needed separately because either call can be
    // made from inside a window function.
    if (InsideWindowFunction(*state))
    {
        ErrorString("GUI.EndWindows cannot be called from inside a window function");
        return;
    }
    IMGUI::EndWindows(*state, true);
}

} // namespace

// Two entries have no function above: get_usePageScrollbars is bound to a fixed true, and
// InternalRepaintEditorWindow to a call that does nothing. The rest name functions of the unnamed
// namespace, which other source files cannot reach by name, so a new function needs its line here.
#define GUI_CALLS(CALL)                                                                                      \
    CALL("MorvoEngine.GUI::INTERNAL_get_color", GUI_INTERNAL_get_color)                                     \
    CALL("MorvoEngine.GUI::INTERNAL_set_color", GUI_INTERNAL_set_color)                                     \
    CALL("MorvoEngine.GUI::INTERNAL_get_backgroundColor", GUI_INTERNAL_get_backgroundColor)                 \
    CALL("MorvoEngine.GUI::INTERNAL_set_backgroundColor", GUI_INTERNAL_set_backgroundColor)                 \
    CALL("MorvoEngine.GUI::INTERNAL_get_contentColor", GUI_INTERNAL_get_contentColor)                       \
    CALL("MorvoEngine.GUI::INTERNAL_set_contentColor", GUI_INTERNAL_set_contentColor)                       \
    CALL("MorvoEngine.GUI::get_changed", GUI_get_changed)                                                   \
    CALL("MorvoEngine.GUI::set_changed", GUI_set_changed)                                                   \
    CALL("MorvoEngine.GUI::get_enabled", GUI_get_enabled)                                                   \
    CALL("MorvoEngine.GUI::set_enabled", GUI_set_enabled)                                                   \
    CALL("MorvoEngine.GUI::get_depth", GUI_get_depth)                                                       \
    CALL("MorvoEngine.GUI::set_depth", GUI_set_depth)                                                       \
    CALL("MorvoEngine.GUI::Internal_GetTooltip", GUI_Internal_GetTooltip)                                   \
    CALL("MorvoEngine.GUI::Internal_SetTooltip", GUI_Internal_SetTooltip)                                   \
    CALL("MorvoEngine.GUI::Internal_GetMouseTooltip", GUI_Internal_GetMouseTooltip)                         \
    CALL("MorvoEngine.GUI::INTERNAL_CALL_DoLabel", GUI_INTERNAL_CALL_DoLabel)                               \
    CALL("MorvoEngine.GUI::InitializeGUIClipTexture", GUI_InitializeGUIClipTexture)                         \
    CALL("MorvoEngine.GUI::get_blendMaterial", GUI_get_blendMaterial)                                       \
    CALL("MorvoEngine.GUI::get_blitMaterial", GUI_get_blitMaterial)                                         \
    CALL("MorvoEngine.GUI::INTERNAL_CALL_DoButton", GUI_INTERNAL_CALL_DoButton)                             \
    CALL("MorvoEngine.GUI::SetNextControlName", GUI_SetNextControlName)                                     \
    CALL("MorvoEngine.GUI::GetNameOfFocusedControl", GUI_GetNameOfFocusedControl)                           \
    CALL("MorvoEngine.GUI::FocusControl", GUI_FocusControl)                                                 \
    CALL("MorvoEngine.GUI::INTERNAL_CALL_DoToggle", GUI_INTERNAL_CALL_DoToggle)                             \
    CALL("MorvoEngine.GUI::get_usePageScrollbars", NoOpBindings::ReturnsTrue)                               \
    CALL("MorvoEngine.GUI::InternalRepaintEditorWindow", NoOpBindings::DoesNothing)                         \
    CALL("MorvoEngine.GUI::INTERNAL_CALL_DoModalWindow", GUI_INTERNAL_CALL_DoModalWindow)                   \
    CALL("MorvoEngine.GUI::INTERNAL_CALL_DoWindow", GUI_INTERNAL_CALL_DoWindow)                             \
    CALL("MorvoEngine.GUI::INTERNAL_CALL_DragWindow", GUI_INTERNAL_CALL_DragWindow)                         \
    CALL("MorvoEngine.GUI::BringWindowToFront", GUI_BringWindowToFront)                                     \
    CALL("MorvoEngine.GUI::BringWindowToBack", GUI_BringWindowToBack)                                       \
    CALL("MorvoEngine.GUI::FocusWindow", GUI_FocusWindow)                                                   \
    CALL("MorvoEngine.GUI::UnfocusWindow", GUI_UnfocusWindow)                                               \
    CALL("MorvoEngine.GUI::Internal_BeginWindows", GUI_Internal_BeginWindows)                               \
    CALL("MorvoEngine.GUI::Internal_EndWindows", GUI_Internal_EndWindows)

// Placed last because expanding the list needs every function it names to be declared already.
MORVO_DEFINE_BINDING_TABLE(g_GUIBindings, GUI_CALLS)
