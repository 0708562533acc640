/*
 * Lists the rebindable axes, captures new input for them and keeps the bindings in the
 * preferences. FillInputList answers which axis and side each row shows; RebindEntry takes such a
 * row, has CaptureInput run the prompt, then changes the axis, the cell and the stored text.
 * LoadInputBindingsFromPreferences reads the same preferences back into the input manager's axes.
 * Rows refer to axes by index, so the order of the axes must not change while the list is in use.
 */
#include "Platform/Windows/Main/ConfigurationDialogInput.h"

#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/KeyNames.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace
{
// Each prefix runs straight into the axis name, so an axis named "Fire" uses "__Input Key PosFire"
// and "__Input Joystick Number Fire". The spaces at the end of the joystick prefixes are part of
// the key.
constexpr const char* kPrefKeyPos = "__Input Key Pos";
constexpr const char* kPrefKeyNeg = "__Input Key Neg";
constexpr const char* kPrefKeyAltPos = "__Input Key Alt Pos";
constexpr const char* kPrefKeyAltNeg = "__Input Key Alt Neg";
constexpr const char* kPrefJoystickNumber = "__Input Joystick Number ";
constexpr const char* kPrefJoystickAxis = "__Input Joystick Axis ";

// These two are checked only while a joystick axis is captured, where they end the capture; a key
// capture gives them no special treatment.
constexpr int kKeyEscape = 27;
constexpr int kKeyLeftMouse = 323;
// A joystick axis must move this far from where it rested when the capture began.
constexpr float kJoystickCaptureDistance = 0.3f;
constexpr int kCaptureWaitMilliseconds = 20;

// Axes with the same name share their preferences, so rebinding one also changes the others of its
// type at the next load.
EngineString PrefName(const char* prefix, const InputAxis& axis)
{
    return EngineString(prefix) + axis.m_Name;
}

// Axes of other types get no row in the list.
bool IsListedAxis(const InputAxis& axis)
{
    return axis.type == kKeyOrMouseButton || axis.type == kJoystickAxis;
}

EngineString JoystickText(const InputAxis& axis)
{
    char text[64];
    std::snprintf(text, sizeof(text), "Joystick %i axis %i", axis.joyNum, axis.axis);
    return EngineString(text);
}

// The button a row and column stand for.
int& ButtonOf(InputAxis& axis, bool negative, bool secondary)
{
    if (secondary)
        return negative ? axis.altNegativeButton : axis.altPositiveButton;
    return negative ? axis.negativeButton : axis.positiveButton;
}

// All four buttons are written even when one changed, so the stored set matches the axis as a
// whole.
void StoreKeyBindings(const InputAxis& axis)
{
    PlayerPrefsStore::SetString(PrefName(kPrefKeyPos, axis), KeyCodeToKeyName(axis.positiveButton));
    PlayerPrefsStore::SetString(PrefName(kPrefKeyNeg, axis), KeyCodeToKeyName(axis.negativeButton));
    PlayerPrefsStore::SetString(PrefName(kPrefKeyAltPos, axis), KeyCodeToKeyName(axis.altPositiveButton));
    PlayerPrefsStore::SetString(PrefName(kPrefKeyAltNeg, axis), KeyCodeToKeyName(axis.altNegativeButton));
}

void LoadKeyBinding(const char* prefix, const InputAxis& axis, int& button)
{
    const EngineString name = PlayerPrefsStore::GetString(PrefName(prefix, axis));
    // A missing preference and an unknown key name both end as 0, which leaves the button with the
    // value it had.
    const int keyCode = name.empty() ? 0 : KeyNameToKeyCode(name);
    if (keyCode != 0)
        button = keyCode;
}

// A stored decimal number within [0, limit); anything else leaves the value as it is.
void LoadJoystickNumber(const char* prefix, const InputAxis& axis, int limit, int& value)
{
    const EngineString text = PlayerPrefsStore::GetString(PrefName(prefix, axis));
    int parsed = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, parsed);
    // The whole text has to be a number: "12x" stops before the end, "-1" parses but is out of
    // range, and too many digits set the error code. The value is later used as a row or axis
    // number, hence the upper limit.
    if (!text.empty() && result.ec == std::errc() && result.ptr == end && parsed >= 0 && parsed < limit)
        value = parsed;
}

typedef float JoystickSnapshot[InputManager::kJoystickRows][InputManager::kJoystickAxes];

void TakeJoystickSnapshot(const InputManager& input, JoystickSnapshot& snapshot)
{
    for (int row = 0; row < InputManager::kJoystickRows; ++row)
        for (int axis = 0; axis < InputManager::kJoystickAxes; ++axis)
            snapshot[row][axis] = input.GetJoystickPosition(row, axis);
}

// The joystick axis (joysticks 1 and up) that moved furthest from the snapshot, at least the
// capture distance; the first one wins a tie.
bool FindMovedJoystickAxis(const InputManager& input, const JoystickSnapshot& baseline, CapturedInput& captured)
{
    float largest = 0.0f;
    for (int row = 1; row < InputManager::kJoystickRows; ++row)
        for (int axis = 0; axis < InputManager::kJoystickAxes; ++axis)
        {
            // Measured from the resting position, not from zero: an axis that rests at -1.0 and
            // reads -0.9 has moved 0.1 and is ignored, while at -0.5 it has moved 0.5 and counts.
            const float moved = std::fabs(input.GetJoystickPosition(row, axis) - baseline[row][axis]);
            // The strict comparison with the largest movement is what keeps the first axis on a
            // tie.
            if (moved >= kJoystickCaptureDistance && moved > largest)
            {
                largest = moved;
                captured.joystick = row;
                captured.joystickAxis = axis;
            }
        }
    // Relies on the caller passing a captured record whose joystick is still -1; CaptureInput
    // resets it.
    return captured.joystick != -1;
}

EngineString PromptText(const InputAxis& axis, bool negative)
{
    const EngineString name = axis.GetDescriptiveName(negative);
    if (axis.type == kJoystickAxis)
        return "Move the joystick axis for:\r\n" + name + " or press escape";
    return "Press a button or key for:\r\n" + name;
}

// The capture's loop: the prompt's input reaches the input manager through the back end until a
// key goes down or a joystick axis moves far enough.
bool WaitForCapturedInput(ConfigDialogView& view, InputManager& input, bool joystick, CapturedInput& captured)
{
    JoystickSnapshot baseline;
    bool haveBaseline = false;
    // The first round does not wait, so the resting positions are taken as soon as the prompt is
    // open.
    while (view.PumpPrompt(haveBaseline ? kCaptureWaitMilliseconds : 0))
    {
        // Has to come before the reads below, which would otherwise see the positions and keys of
        // the previous round.
        UpdateInput(false);
        if (!haveBaseline)
        {
            // Taken after the first update, so it holds current positions. In this round each axis
            // is compared with itself, so no movement can be found yet.
            TakeJoystickSnapshot(input, baseline);
            haveBaseline = true;
        }
        if (!joystick)
        {
            int keyCode = 0;
            if (input.GetFirstKeyDown(keyCode))
            {
                captured.keyCode = keyCode;
                return false;
            }
            // Skips the joystick checks below, including the one for Escape.
            continue;
        }
        if (FindMovedJoystickAxis(input, baseline, captured))
        {
            input.ResetInputState();
            return true;
        }
        if (input.GetKeyDown(kKeyEscape) || input.GetKeyDown(kKeyLeftMouse))
            return false;
    }
    // The prompt was closed or the shell asked the player to close; the captured record is still
    // empty.
    return false;
}
} // namespace

// For display only: StoreKeyBindings writes the plain KeyCodeToKeyName text, because loading has
// to turn it back into a code.
EngineString InputKeyText(int keyCode)
{
    switch (keyCode)
    {
    case 323:
        return EngineString("Left Mouse");
    case 324:
        return EngineString("Right Mouse");
    case 325:
        return EngineString("Middle Mouse");
    default:
        return KeyCodeToKeyName(keyCode);
    }
}

std::vector<ConfigInputRowSide> FillInputList(ConfigDialogView& view)
{
    view.SetColumns({EngineString("Control"), EngineString("Primary"), EngineString("Secondary")});
    std::vector<ConfigInputRowSide> sides;
    std::vector<ConfigInputRow> rows;
    InputManager* input = InputManager::Get();
    if (input != nullptr)
    {
        const std::vector<InputAxis>& axes = input->GetAxes();
        for (int index = 0; index < static_cast<int>(axes.size()); ++index)
        {
            const InputAxis& axis = axes[index];
            if (!IsListedAxis(axis))
                continue;
            // The positive side comes first, and the negative row is left out when the axis has no
            // negative button.
            for (bool negative : {false, true})
            {
                if (negative && axis.negativeButton == kKeyCodeNone)
                    break;
                // Has to stay paired with the push into rows, because a double click's row number
                // indexes this vector. If axis 0 has both sides and axis 1 only the positive one,
                // the rows are 0 positive, 0 negative, 1 positive. The index also counts axes that
                // are not listed.
                sides.push_back({index, negative});
                if (axis.type == kJoystickAxis)
                    rows.push_back({axis.GetDescriptiveName(negative), JoystickText(axis), EngineString()});
                else
                    rows.push_back({axis.GetDescriptiveName(negative),
                                    InputKeyText(negative ? axis.negativeButton : axis.positiveButton),
                                    InputKeyText(negative ? axis.altNegativeButton : axis.altPositiveButton)});
            }
        }
    }
    view.SetRows(rows);
    return sides;
}

bool CaptureInput(ConfigDialogView& view, const ConfigInputRowSide& row, CapturedInput& captured)
{
    captured = CapturedInput();
    InputManager* input = InputManager::Get();
    if (input == nullptr || row.axis >= static_cast<int>(input->GetAxes().size()))
        return false;
    const InputAxis& axis = input->GetAxes()[row.axis];
    const bool joystick = axis.type == kJoystickAxis;
    // Nothing has been redirected or disabled yet, so a prompt that fails to open needs no
    // undoing.
    if (!view.OpenPrompt(PromptText(axis, row.negative)))
        return false;
    // From here to the wait the input moves to the prompt and the dialog is disabled, so that it
    // takes no clicks meanwhile. The lines after the wait undo this, and the back end leaves the
    // prompt's window before that window is closed.
    RetargetInput(view.GetPromptWindow());
    InputGainedFocus();
    view.SetEnabled(kConfigDialog, false);
    const bool caught = WaitForCapturedInput(view, *input, joystick, captured);
    view.SetEnabled(kConfigDialog, true);
    InputLostFocus();
    RetargetInput(view.GetWindow());
    view.ClosePrompt();
    return caught;
}

void RebindEntry(ConfigDialogView& view, const ConfigInputRowSide& row, int rowIndex, int column)
{
    InputManager* input = InputManager::Get();
    // Column 0 holds the control's name and cannot be rebound.
    if (input == nullptr || row.axis >= static_cast<int>(input->GetAxes().size()) || (column != 1 && column != 2))
        return;
    const bool joystick = input->GetAxes()[row.axis].type == kJoystickAxis;
    // Joystick axes have one binding, and their "Secondary" cell is empty.
    if (joystick && column == 2)
        return;
    CapturedInput captured;
    const bool caught = CaptureInput(view, row, captured);
    // The capture pumps the window system: the axes may have moved in memory since.
    if (row.axis >= static_cast<int>(input->GetAxes().size()))
        return;
    // Looked up by index again after the capture; a reference taken before it could dangle.
    InputAxis& axis = input->GetAxes()[row.axis];
    if (joystick)
    {
        if (!caught)
            return;
        axis.joyNum = captured.joystick;
        axis.axis = captured.joystickAxis;
        view.SetCell(rowIndex, 1, JoystickText(axis));
        // Stored as decimal text, the form that LoadJoystickNumber parses.
        PlayerPrefsStore::SetString(PrefName(kPrefJoystickNumber, axis), std::to_string(axis.joyNum));
        PlayerPrefsStore::SetString(PrefName(kPrefJoystickAxis, axis), std::to_string(axis.axis));
        return;
    }
    // A key capture is judged by the key code, which stays -1 when the prompt ended without a key.
    if (captured.keyCode < 0)
        return;
    // For the negative side and column 2 this sets altNegativeButton; for the positive side and
    // column 1, positiveButton.
    ButtonOf(axis, row.negative, column == 2) = captured.keyCode;
    view.SetCell(rowIndex, column, InputKeyText(captured.keyCode));
    StoreKeyBindings(axis);
}

void LoadInputBindingsFromPreferences()
{
    InputManager* input = InputManager::Get();
    if (input == nullptr)
        return;
    for (InputAxis& axis : input->GetAxes())
    {
        if (axis.type == kJoystickAxis)
        {
            // The limits are exclusive, so a stored number equal to the row or axis count is
            // ignored and the axis keeps its own.
            LoadJoystickNumber(kPrefJoystickNumber, axis, InputManager::kJoystickRows, axis.joyNum);
            LoadJoystickNumber(kPrefJoystickAxis, axis, InputManager::kJoystickAxes, axis.axis);
            continue;
        }
        if (axis.type != kKeyOrMouseButton)
            continue;
        // Each button is loaded on its own, so one bad or absent name does not affect the other
        // three.
        LoadKeyBinding(kPrefKeyPos, axis, axis.positiveButton);
        LoadKeyBinding(kPrefKeyNeg, axis, axis.negativeButton);
        LoadKeyBinding(kPrefKeyAltPos, axis, axis.altPositiveButton);
        LoadKeyBinding(kPrefKeyAltNeg, axis, axis.altNegativeButton);
    }
}
