/*
 * Turns raw key, mouse and joystick state into the values of named virtual axes, and answers
 * queries by key code or by axis name. Raw state is written through the setters; ProcessInput then
 * merges the joysticks and steps the axes, which read that state back from the manager;
 * EndOfFrameInput finally drops what belongs to one frame. Key edges and typed text therefore have
 * to be read before that last step. Held keys and joystick positions last until they are
 * overwritten or reset.
 */
#include "Runtime/Player/InputManager.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>

namespace
{
// Both cells may stay null; their users test them before the call.
ModalWindowQuery gModalWindowQuery = nullptr;
InputBackendFlush gInputBackendFlush = nullptr;

// The any-joystick button codes, which the first-key-down search skips.
constexpr int kFirstAnyJoystickButton = kFirstJoystickButtonKeyCode;
constexpr int kLastAnyJoystickButton = kFirstJoystickButtonKeyCode + kJoystickButtonsPerJoystick - 1;

bool IsValidKeyCode(int keyCode)
{
    return keyCode >= 0 && keyCode < InputManager::kKeyCount;
}

struct DefaultAxis
{
    const char* name;
    int type;
    const char* positive;
    const char* negative;
    const char* altPositive;
    const char* altNegative;
    // Units per second at which a key axis returns to 0 after release; the mouse and joystick
    // steps ignore it.
    float gravity;
    // Joystick deflection around 0 that reads as 0; the key and mouse steps ignore it.
    float dead;
    // Units per second for key axes, a plain factor for mouse and joystick axes.
    float sensitivity;
    bool snap;
    bool invert;
    // The joystick's axis index, or for mouse movement 0 for x, 1 for y and anything else for the
    // wheel.
    int axis;
};

// The axes a new project starts with: keyboard and mouse first, then the joystick entries of the
// same names.
const DefaultAxis kDefaultAxes[] = {
    {"Horizontal", kKeyOrMouseButton, "right", "left", "d", "a", 3.0f, 0.001f, 3.0f, true, false, 0},
    {"Vertical", kKeyOrMouseButton, "up", "down", "w", "s", 3.0f, 0.001f, 3.0f, true, false, 0},
    {"Fire1", kKeyOrMouseButton, "left ctrl", "", "mouse 0", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Fire2", kKeyOrMouseButton, "left alt", "", "mouse 1", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Fire3", kKeyOrMouseButton, "left cmd", "", "mouse 2", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Jump", kKeyOrMouseButton, "space", "", "", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Mouse X", kMouseMovement, "", "", "", "", 0.0f, 0.0f, 0.1f, false, false, 0},
    {"Mouse Y", kMouseMovement, "", "", "", "", 0.0f, 0.0f, 0.1f, false, false, 1},
    {"Mouse ScrollWheel", kMouseMovement, "", "", "", "", 0.0f, 0.0f, 0.1f, false, false, 2},
    {"Horizontal", kJoystickAxis, "", "", "", "", 0.0f, 0.19f, 1.0f, false, false, 0},
    {"Vertical", kJoystickAxis, "", "", "", "", 0.0f, 0.19f, 1.0f, false, true, 1},
    {"Fire1", kKeyOrMouseButton, "joystick button 0", "", "", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Fire2", kKeyOrMouseButton, "joystick button 1", "", "", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Fire3", kKeyOrMouseButton, "joystick button 2", "", "", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Jump", kKeyOrMouseButton, "joystick button 3", "", "", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
};

// Length first, then the bytes; no case folding.
bool AxisNameEquals(const EngineString& axisName, std::string_view name)
{
    return axisName.size() == name.size() && std::string_view(axisName) == name;
}
} // namespace

// --- InputAxis ---------------------------------------------------------------------------------

void InputAxis::Update(float deltaTime, const InputManager& input)
{
    // Undo last frame's inversion, so that the step works on the uninverted value.
    if (invert)
        value = -value;
    switch (type)
    {
    case kJoystickAxis:
        UpdateJoystickAxis(input);
        break;
    case kMouseMovement:
        UpdateMouseAxis(input);
        break;
    case kKeyOrMouseButton:
        UpdateButtonAxis(deltaTime, input);
        break;
    default:
        break;
    }
    // value carries over to the next frame and so is flipped back on entry; rawValue is written
    // afresh by each of the three steps and needs no undoing. An inverted key axis stored as -0.5
    // is stepped as 0.5, say to 0.56, and stored as -0.56.
    if (invert)
    {
        value = -value;
        rawValue = -rawValue;
    }
}

void InputAxis::UpdateJoystickAxis(const InputManager& input)
{
    const float position = input.GetJoystickPosition(joyNum, axis);
    rawValue = position;
    // Scaled and clamped first, then the dead zone is cut out and the rest stretched back over the
    // whole range, so the axis leaves 0 without a jump. With dead 0.19 and sensitivity 1, a
    // position of 0.1 gives 0, 0.19 gives 0, and 0.5 gives 0.31 / 0.81, about 0.38.
    value = position * sensitivity;
    if (value > 1.0f)
        value = 1.0f;
    else if (value < -1.0f)
        value = -1.0f;
    else if (-dead < value && value < dead)
        value = 0.0f;
    else if (dead >= 1.0f)
        // A dead zone of the whole range leaves only full deflection; rescaling would divide by 0.
        value = value > 0.0f ? 1.0f : -1.0f;
    else if (value > 0.0f)
        value = (value - dead) / (1.0f - dead);
    else
        value = (value + dead) / (1.0f - dead);
}

void InputAxis::UpdateMouseAxis(const InputManager& input)
{
    // Folding other axis numbers onto 2 also keeps the index inside the three movement values,
    // which GetMouseDelta does not check.
    const int index = axis == 0 ? 0 : (axis == 1 ? 1 : 2);
    const float delta = input.GetMouseDelta(index);
    rawValue = delta;
    // Neither clamped nor scaled by the frame time, as the movement is already the frame's: 12
    // units at sensitivity 0.1 give 1.2.
    value = sensitivity * delta;
}

void InputAxis::UpdateButtonAxis(float deltaTime, const InputManager& input)
{
    const bool positive = input.IsPressed(positiveButton) || input.IsPressed(altPositiveButton);
    const bool negative = input.IsPressed(negativeButton) || input.IsPressed(altNegativeButton);
    rawValue = 0.0f;
    // Opposite keys cancel in rawValue, while value stays where it was instead of falling back to
    // 0.
    if (positive && negative)
        return;
    if (positive)
    {
        // Snapping spends this frame on reaching 0; the climb starts with the next one.
        if (snap && value < 0.0f)
            value = 0.0f;
        else
        {
            value += sensitivity * deltaTime;
            // Still on the far side of 0, gravity helps the turn. With both rates 3 and a frame of
            // 0.02 s, -0.5 goes to -0.44 and then to -0.38.
            if (value < 0.0f)
                value += gravity * deltaTime;
        }
        // A sensitivity of 1000 adds 20 in a frame of 0.02 s, so with this limit such an axis acts
        // as an on/off switch.
        value = std::min(value, 1.0f);
        rawValue = 1.0f;
    }
    else if (negative)
    {
        if (snap && value > 0.0f)
            value = 0.0f;
        else
        {
            value -= sensitivity * deltaTime;
            if (value > 0.0f)
                value -= gravity * deltaTime;
        }
        value = std::max(value, -1.0f);
        rawValue = -1.0f;
    }
    else if (value > 0.0f)
        value = std::max(value - gravity * deltaTime, 0.0f);
    else if (value < 0.0f)
        value = std::min(value + gravity * deltaTime, 0.0f);
}

EngineString InputAxis::GetDescriptiveName(bool negative) const
{
    if (negative)
    {
        if (!descriptiveNegativeName.empty())
            return descriptiveNegativeName;
        EngineString label = descriptiveName.empty() ? m_Name : descriptiveName;
        label += " (-)";
        return label;
    }
    // Only the main negative button counts here, not the alternative one. An axis called
    // Horizontal with such a button is labelled "Horizontal (+)", one without it plain
    // "Horizontal".
    const bool hasNegative = negativeButton != kKeyCodeNone;
    if (descriptiveName.empty())
    {
        EngineString label = m_Name;
        if (hasNegative)
            label += " (+)";
        return label;
    }
    EngineString label = descriptiveName;
    // A separate negative name already tells the two directions apart, so the sign is left out.
    if (hasNegative && descriptiveNegativeName.empty())
        label += " (+)";
    return label;
}

// --- InputManager ------------------------------------------------------------------------------

InputManager::InputManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    MakeDefaultAxes();
}

InputManager::~InputManager() = default;

InputManager* InputManager::Get()
{
    // The cast is unchecked: whatever sits in this slot must be an InputManager.
    return static_cast<InputManager*>(GetManagerFromContext(kInputManagerSlot));
}

Object* ProduceInputManager(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(InputManager, label)(label, mode);
}

void InitializeInputManagerClass()
{
    // The axes keep key codes, while the default table and the stored data hold key names; these
    // tables translate between them.
    BuildKeyNameTables();
}

void CleanupInputManagerClass()
{
    CleanupKeyNameTables();
}

void InputManager::Reset()
{
    // MakeDefaultAxes appends, so without this the list would hold the defaults twice. Key and
    // joystick state is left alone.
    m_Axes.clear();
    m_CompositionString.clear();
    MakeDefaultAxes();
}

void InputManager::MakeDefaultAxes()
{
    for (const DefaultAxis& entry : kDefaultAxes)
    {
        InputAxis axis(entry.name);
        axis.type = entry.type;
        axis.positiveButton = KeyNameToKeyCode(entry.positive);
        axis.negativeButton = KeyNameToKeyCode(entry.negative);
        axis.altPositiveButton = KeyNameToKeyCode(entry.altPositive);
        axis.altNegativeButton = KeyNameToKeyCode(entry.altNegative);
        axis.gravity = entry.gravity;
        axis.dead = entry.dead;
        axis.sensitivity = entry.sensitivity;
        axis.snap = entry.snap;
        axis.invert = entry.invert;
        axis.axis = entry.axis;
        // joyNum keeps its default 0, the combined row, so the joystick entries follow whichever
        // joystick is deflected furthest.
        m_Axes.push_back(axis);
    }
}

void InputManager::ProcessInput()
{
    const TimeManager* time = TimeManager::Get();
    // Without a time manager the step is 0: key axes stop ramping, while mouse and joystick axes
    // still follow their input.
    ProcessInput(time != nullptr ? time->GetDeltaTime() : 0.0f);
}

void InputManager::ProcessInput(float deltaTime)
{
    // Row 0 is rebuilt from nothing each time, so a value set there directly does not survive. Per
    // axis the largest deflection wins with its sign: 0.3 and -0.8 give -0.8, and equal magnitudes
    // keep the lower row.
    float* combined = m_JoystickPositions[0];
    std::fill(combined, combined + kJoystickAxes, 0.0f);
    for (int row = 1; row < kJoystickRows; ++row)
    {
        for (int axis = 0; axis < kJoystickAxes; ++axis)
        {
            const float position = m_JoystickPositions[row][axis];
            if (std::fabs(position) > std::fabs(combined[axis]))
                combined[axis] = position;
        }
    }
    // Has to follow the merge, since axes with joyNum 0 read row 0 and would otherwise see the
    // previous frame's mix.
    for (InputAxis& axis : m_Axes)
        axis.Update(deltaTime, *this);
}

void InputManager::ResetFrameState()
{
    // Only the edges go; m_KeysHeld stays, or a key kept down would seem released in the next
    // frame.
    m_KeysDown.reset();
    m_KeysUp.reset();
    std::fill(m_MouseDelta, m_MouseDelta + 3, 0.0f);
    m_InputString.clear();
}

void InputManager::ResetInputState()
{
    for (InputAxis& axis : m_Axes)
    {
        axis.value = 0.0f;
        axis.rawValue = 0.0f;
    }
    // Held keys vanish without an up edge, and a further down report for a key still physically
    // pressed counts as a new press.
    m_KeysHeld.reset();
    m_KeysDown.reset();
    m_KeysUp.reset();
    for (float(&row)[kJoystickAxes] : m_JoystickPositions)
        std::fill(row, row + kJoystickAxes, 0.0f);
    std::fill(m_MouseDelta, m_MouseDelta + 3, 0.0f);
}

void InputManager::SetKeyState(int keyCode, bool down)
{
    if (!IsValidKeyCode(keyCode))
        return;
    // The edges compare against the old held state, so that is updated last. Repeated down reports
    // give a single edge, and a tap within one frame leaves both a down and an up edge.
    if (down && !m_KeysHeld[keyCode])
        m_KeysDown[keyCode] = true;
    else if (!down && m_KeysHeld[keyCode])
        m_KeysUp[keyCode] = true;
    m_KeysHeld[keyCode] = down;
}

void InputManager::ReleaseKeys(const KeyBits& keys)
{
    m_KeysHeld &= ~keys;
    // Each key in the set gets an up edge, whether it was held or not.
    m_KeysUp |= keys;
}

bool InputManager::IsPressed(int keyCode) const
{
    // The down edge counts too, so that a key pressed and released within one frame still reads as
    // pressed for that frame.
    return IsValidKeyCode(keyCode) && (m_KeysHeld[keyCode] || m_KeysDown[keyCode]);
}

bool InputManager::GetKey(int keyCode) const
{
    return IsPressed(keyCode);
}

bool InputManager::GetKeyDown(int keyCode) const
{
    return IsValidKeyCode(keyCode) && m_KeysDown[keyCode];
}

bool InputManager::GetKeyUp(int keyCode) const
{
    return IsValidKeyCode(keyCode) && m_KeysUp[keyCode];
}

bool InputManager::GetFirstKeyDown(int& keyCode) const
{
    for (int code = 0; code < kKeyCount; ++code)
    {
        // The bit after the jump is read without a new range check, so the skipped block must not
        // be the last one in the key range.
        if (code == kFirstAnyJoystickButton)
            code = kLastAnyJoystickButton + 1;
        if (m_KeysDown[code])
        {
            keyCode = code;
            return true;
        }
    }
    // keyCode is left untouched when nothing went down.
    return false;
}

template <typename Visit>
void InputManager::ForEachAxisNamed(std::string_view name, Visit visit) const
{
    for (const InputAxis& axis : m_Axes)
    {
        if (AxisNameEquals(axis.m_Name, name))
            visit(axis);
    }
}

bool InputManager::GetButton(std::string_view name) const
{
    bool pressed = false;
    ForEachAxisNamed(name, [&](const InputAxis& axis) {
        // Axes of any type are asked here, whereas the two edge queries below consider key axes
        // only.
        pressed = pressed || IsPressed(axis.positiveButton) || IsPressed(axis.negativeButton) ||
                  IsPressed(axis.altPositiveButton) || IsPressed(axis.altNegativeButton);
    });
    return pressed;
}

bool InputManager::GetButtonDown(std::string_view name) const
{
    bool down = false;
    ForEachAxisNamed(name, [&](const InputAxis& axis) {
        if (axis.type == kKeyOrMouseButton)
            down = down || GetKeyDown(axis.positiveButton) || GetKeyDown(axis.negativeButton) ||
                   GetKeyDown(axis.altPositiveButton) || GetKeyDown(axis.altNegativeButton);
    });
    return down;
}

bool InputManager::GetButtonUp(std::string_view name) const
{
    bool up = false;
    ForEachAxisNamed(name, [&](const InputAxis& axis) {
        // One released button is enough, even while another button of the same name is still held.
        if (axis.type == kKeyOrMouseButton)
            up = up || GetKeyUp(axis.positiveButton) || GetKeyUp(axis.negativeButton) ||
                 GetKeyUp(axis.altPositiveButton) || GetKeyUp(axis.altNegativeButton);
    });
    return up;
}

float InputManager::GetAxis(std::string_view name) const
{
    float result = 0.0f;
    ForEachAxisNamed(name, [&](const InputAxis& axis) {
        // The sign survives the comparison: a keyboard axis at 0.4 and a joystick axis at -0.7
        // give -0.7. An unknown name gives 0.
        if (std::fabs(axis.value) > std::fabs(result))
            result = axis.value;
    });
    return result;
}

float InputManager::GetAxisRaw(std::string_view name) const
{
    float result = 0.0f;
    ForEachAxisNamed(name, [&](const InputAxis& axis) {
        // Only key axes have their ramp bypassed; a joystick axis answers with its dead zone and
        // sensitivity applied.
        const float raw = axis.type == kKeyOrMouseButton ? axis.rawValue : axis.value;
        if (std::fabs(raw) > std::fabs(result))
            result = raw;
    });
    return result;
}

float InputManager::GetJoystickPosition(int row, int axisIndex) const
{
    // The indices can come straight from an axis's stored joyNum and axis, so a bad one reads as a
    // centred stick.
    if (row < 0 || row >= kJoystickRows || axisIndex < 0 || axisIndex >= kJoystickAxes)
        return 0.0f;
    return m_JoystickPositions[row][axisIndex];
}

void InputManager::SetJoystickPosition(int row, int axisIndex, float value)
{
    if (row < 0 || row >= kJoystickRows || axisIndex < 0 || axisIndex >= kJoystickAxes)
        return;
    m_JoystickPositions[row][axisIndex] = value;
}

void InputManager::SetMouseDelta(float x, float y, float wheel)
{
    // Replaces rather than adds, so a caller with several movements in a frame has to sum them
    // first.
    m_MouseDelta[0] = x;
    m_MouseDelta[1] = y;
    m_MouseDelta[2] = wheel;
}

void InputManager::SetMousePosition(float x, float y)
{
    m_MousePosition[0] = x;
    m_MousePosition[1] = y;
}

void InputManager::SetCompositionCursorPos(float x, float y)
{
    m_CompositionCursorPos[0] = x;
    m_CompositionCursorPos[1] = y;
}

bool InputManager::TextFieldTakesKeys() const
{
    // The flag starts out true, and while it is set the modal-window query is not run.
    return m_EatKeyPressOnTextFieldFocus || (gModalWindowQuery != nullptr && gModalWindowQuery());
}

bool InputManager::ShouldEnableIME() const
{
    // Mode 0 follows the text field, 1 is on, and any other value is off.
    if (m_IMECompositionMode == 0)
        return m_TextFieldInput;
    return m_IMECompositionMode == 1;
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(InputManager)

// --- Free functions ----------------------------------------------------------------------------

void SetModalWindowQuery(ModalWindowQuery query)
{
    gModalWindowQuery = query;
}

void SetInputBackendFlush(InputBackendFlush flush)
{
    gInputBackendFlush = flush;
}

void ResetInputAxes(InputManager& input)
{
    // Flushed before the clearing, so that events collected earlier cannot bring the old key state
    // back afterwards.
    if (gInputBackendFlush != nullptr)
        gInputBackendFlush();
    input.ResetInputState();
}

void EndOfFrameInput(InputManager& input, bool textFieldInputBeforeGUI)
{
    input.ResetFrameState();
    InputEventQueue::Get().Clear();
    // True only in the frame where the flag turns from false to true. Keys held at that moment are
    // dropped without an up edge; a field that had the keyboard before the GUI ran causes no
    // reset.
    if (input.GetTextFieldInput() && !textFieldInputBeforeGUI)
        input.ResetInputState();
}
