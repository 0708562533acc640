// MorvoEngine.GUISettings: how fast text cursors flash, from the system's caret blink time.
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/GUISettingsBindings.h"

namespace
{
float GUISettings_Internal_GetCursorFlashSpeed()
{
    return CursorFlashSpeedForBlinkTime(SystemCaretBlinkTime());
}
} // namespace

// X11 keeps no system-wide caret blink time; the common desktop default stands in for it.
std::uint32_t SystemCaretBlinkTime()
{
    return 530;
}

// A blink time of 0 means the caret does not blink: no flashes, rather than an infinite rate.
float CursorFlashSpeedForBlinkTime(std::uint32_t blinkMilliseconds)
{
    return blinkMilliseconds != 0 ? 1000.0f / static_cast<float>(blinkMilliseconds) : 0.0f;
}

#define GUI_SETTINGS_CALLS(CALL)                                                                             \
    CALL("MorvoEngine.GUISettings::Internal_GetCursorFlashSpeed", GUISettings_Internal_GetCursorFlashSpeed)

MORVO_DEFINE_BINDING_TABLE(g_GUISettingsBindings, GUI_SETTINGS_CALLS)
