// MorvoEngine.GUIUtility: control IDs, the hot and keyboard controls, the mouse-used and
// text-field flags, the GUI nesting depth, the built-in skin and the system clipboard. Every call
// works on the global GUI state; without one (no GUI made yet) the calls read zeros and store
// nothing.
#include "Platform/Windows/ShellServices.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/IMGUI/IMGUIState.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Text/GUIStyle.h"

namespace
{
int GUIUtility_GetControlID(int hint, int focusType)
{
    // The state is looked up anew in each call and not cached, since it may not exist yet when
    // scripts first call in.
    IMGUIState* state = TryGetIMGUIState();
    // The hint and focus type go on untouched. Without a state the answer is 0, the same number
    // for each control that asks.
    return state != nullptr ? state->GetControlID(hint, focusType) : 0;
}

int GUIUtility_INTERNAL_CALL_Internal_GetNextControlID2(int hint, int focusType, const Rectf* rect)
{
    IMGUIState* state = TryGetIMGUIState();
    // The rectangle is passed on as the caller's pointer without a copy or a null test here, so
    // what a null means is up to GetControlIDWithRect.
    return state != nullptr ? state->GetControlIDWithRect(hint, focusType, rect) : 0;
}

int GUIUtility_GetPermanentControlID()
{
    IMGUIState* state = TryGetIMGUIState();
    return state != nullptr ? state->GetPermanentControlID() : 0;
}

int GUIUtility_Internal_GetHotControl()
{
    const IMGUIState* state = TryGetIMGUIState();
    // The hot control sits in the separate permanent part of the state, reached through a pointer.
    // That pointer is used without a test: a state is expected to have its permanent part from the
    // moment it can be looked up.
    return state != nullptr ? state->permanent->hotControl : 0;
}

void GUIUtility_Internal_SetHotControl(int id)
{
    // Without a state the ID is dropped, not remembered for later, so a get after such a set still
    // answers 0. The ID is not checked against the controls that exist.
    if (IMGUIState* state = TryGetIMGUIState())
        state->permanent->hotControl = id;
}

int GUIUtility_get_keyboardControl()
{
    // A scoped object that lasts for the whole call. It is made before the state is looked up and
    // destroyed after the return value has been read. It needs its name: an unnamed temporary
    // would end at the semicolon and cover nothing.
    const KeyboardStateAccess access;
    const IMGUIState* state = TryGetIMGUIState();
    return state != nullptr ? state->keyboard.keyboardControl : 0;
}

void GUIUtility_set_keyboardControl(int id)
{
    // The write is held inside the same access scope as the read in the getter; any further call
    // that touches state->keyboard should open with it too.
    const KeyboardStateAccess access;
    if (IMGUIState* state = TryGetIMGUIState())
        state->keyboard.keyboardControl = id;
}

void GUIUtility_SetDidGUIWindowsEatLastEvent(ManagedBool eaten)
{
    // This flag is kept by the GUI manager, not by the GUI state the control calls use, so it has
    // its own lookup and its own null test.
    if (IMGUIManager* manager = TryGetIMGUIManager())
        manager->SetDidGUIWindowsEatLastEvent(FromManagedBool(eaten));
}

MonoString* GUIUtility_get_systemCopyBuffer()
{
    return ManagedStringFromEngineString(GetClipboardText());
}

// A lone surrogate (a selection that ends inside a pair) goes as U+FFFD: refused, it used to take
// the whole text with it and empty the clipboard.
void GUIUtility_set_systemCopyBuffer(MonoString* text)
{
    // The converted text is a temporary that lives until the end of the full statement, so the
    // pointer from c_str() stays valid throughout the clipboard call. Splitting the line would
    // need a named string.
    SetClipboardText(EngineStringFromManaged(text).c_str());
}

// The skin is a script object among the built-in resources, kept once found by the style module.
MonoObject* GUIUtility_Internal_GetDefaultSkin(int)
{
    // The int parameter is part of the managed signature but has no influence on the result;
    // GetDefaultSkin takes no argument.
    Object* skin = GetDefaultSkin();
    return skin != nullptr ? WrapperForObject(skin) : nullptr;
}

// The player has the game skin alone.
MonoObject* GUIUtility_Internal_GetBuiltinSkin(int skin)
{
    // Skin 0 gives the same object as Internal_GetDefaultSkin; 1 or any other number gives null.
    // The 0 passed on just fills the unused parameter.
    return skin == 0 ? GUIUtility_Internal_GetDefaultSkin(0) : nullptr;
}

int GUIUtility_Internal_GetGUIDepth()
{
    const IMGUIState* state = TryGetIMGUIState();
    // A depth of 0 is also what a caller gets when there is no state, so the number alone does not
    // tell the two cases apart.
    return state != nullptr ? state->guiDepth : 0;
}

ManagedBool GUIUtility_get_mouseUsed()
{
    const IMGUIState* state = TryGetIMGUIState();
    // The null test comes first and cuts the expression short, so mouseUsed is read just when
    // there is a state. The field is an integer, and any value but 0 counts as used.
    return ToManagedBool(state != nullptr && state->mouseUsed != 0);
}

void GUIUtility_set_mouseUsed(ManagedBool used)
{
    // The flag is brought to exactly 1 or 0 on the way in, whatever non-zero value the managed
    // bool may carry.
    if (IMGUIState* state = TryGetIMGUIState())
        state->mouseUsed = FromManagedBool(used) ? 1 : 0;
}

ManagedBool GUIUtility_get_hasModalWindow()
{
    // The modal window question is asked under the same access scope as the keyboard control, so
    // the two see the state in the same way.
    const KeyboardStateAccess access;
    const IMGUIState* state = TryGetIMGUIState();
    return ToManagedBool(state != nullptr && state->HasModalWindow());
}

ManagedBool GUIUtility_get_textFieldInput()
{
    // The text-field flag belongs to the input manager, so it can be read and set while there is
    // no GUI state at all. Without an input manager it reads false and a set is dropped.
    const InputManager* input = InputManager::Get();
    return ToManagedBool(input != nullptr && input->GetTextFieldInput());
}

void GUIUtility_set_textFieldInput(ManagedBool value)
{
    if (InputManager* input = InputManager::Get())
        input->SetTextFieldInput(FromManagedBool(value));
}
} // namespace

// UpdateUndoName and Internal_ExitGUI are bound to a function that does nothing: managed code
// calls them, and an entry has to exist for the call to resolve. No entry is marked AnyThread.
#define GUI_UTILITY_CALLS(CALL)                                                                              \
    CALL("MorvoEngine.GUIUtility::GetControlID", GUIUtility_GetControlID)                                   \
    CALL("MorvoEngine.GUIUtility::INTERNAL_CALL_Internal_GetNextControlID2",                                \
         GUIUtility_INTERNAL_CALL_Internal_GetNextControlID2)                                                \
    CALL("MorvoEngine.GUIUtility::GetPermanentControlID", GUIUtility_GetPermanentControlID)                 \
    CALL("MorvoEngine.GUIUtility::Internal_GetHotControl", GUIUtility_Internal_GetHotControl)               \
    CALL("MorvoEngine.GUIUtility::Internal_SetHotControl", GUIUtility_Internal_SetHotControl)               \
    CALL("MorvoEngine.GUIUtility::UpdateUndoName", NoOpBindings::DoesNothing)                               \
    CALL("MorvoEngine.GUIUtility::get_keyboardControl", GUIUtility_get_keyboardControl)                     \
    CALL("MorvoEngine.GUIUtility::set_keyboardControl", GUIUtility_set_keyboardControl)                     \
    CALL("MorvoEngine.GUIUtility::SetDidGUIWindowsEatLastEvent", GUIUtility_SetDidGUIWindowsEatLastEvent)   \
    CALL("MorvoEngine.GUIUtility::get_systemCopyBuffer", GUIUtility_get_systemCopyBuffer)                   \
    CALL("MorvoEngine.GUIUtility::set_systemCopyBuffer", GUIUtility_set_systemCopyBuffer)                   \
    CALL("MorvoEngine.GUIUtility::Internal_GetDefaultSkin", GUIUtility_Internal_GetDefaultSkin)             \
    CALL("MorvoEngine.GUIUtility::Internal_GetBuiltinSkin", GUIUtility_Internal_GetBuiltinSkin)             \
    CALL("MorvoEngine.GUIUtility::Internal_ExitGUI", NoOpBindings::DoesNothing)                             \
    CALL("MorvoEngine.GUIUtility::Internal_GetGUIDepth", GUIUtility_Internal_GetGUIDepth)                   \
    CALL("MorvoEngine.GUIUtility::get_mouseUsed", GUIUtility_get_mouseUsed)                                 \
    CALL("MorvoEngine.GUIUtility::set_mouseUsed", GUIUtility_set_mouseUsed)                                 \
    CALL("MorvoEngine.GUIUtility::get_hasModalWindow", GUIUtility_get_hasModalWindow)                       \
    CALL("MorvoEngine.GUIUtility::get_textFieldInput", GUIUtility_get_textFieldInput)                       \
    CALL("MorvoEngine.GUIUtility::set_textFieldInput", GUIUtility_set_textFieldInput)

MORVO_DEFINE_BINDING_TABLE(g_GUIUtilityBindings, GUI_UTILITY_CALLS)
