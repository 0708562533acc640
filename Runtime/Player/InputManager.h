#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/KeyNames.h"

#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

class InputManager;

enum InputAxisType : int
{
    kKeyOrMouseButton = 0,
    kMouseMovement = 1,
    kJoystickAxis = 2,
};

// A meta flag that the stored layout of the input axes carries on some fields.
constexpr std::uint32_t kInputAxisFieldMetaFlag = 0x0800;

// One named virtual axis: keys or mouse buttons that push it up and down, mouse movement, or a
// joystick axis. Several axes may share a name; queries by name combine them.
class InputAxis
{
public:
    InputAxis() = default;
    explicit InputAxis(const char* name) : m_Name(name) {}

    // The per-frame step. deltaTime is the scaled frame time, so key axes stand still while the
    // game is paused by a time scale of 0.
    void Update(float deltaTime, const InputManager& input);
    // The configuration dialog's label of the positive or the negative direction.
    EngineString GetDescriptiveName(bool negative) const;

    static const char* GetTypeString() { return "InputAxis"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);

    EngineString m_Name;
    EngineString descriptiveName;
    EngineString descriptiveNegativeName;
    int positiveButton = kKeyCodeNone;
    int negativeButton = kKeyCodeNone;
    int altPositiveButton = kKeyCodeNone;
    int altNegativeButton = kKeyCodeNone;
    int joyNum = 0;
    int type = kKeyOrMouseButton;
    float value = 0.0f;
    float rawValue = 0.0f;
    int axis = 0;
    float gravity = 0.0f;
    float dead = 0.001f;
    float sensitivity = 0.1f;
    bool snap = false;
    bool invert = false;

private:
    void UpdateJoystickAxis(const InputManager& input);
    void UpdateMouseAxis(const InputManager& input);
    void UpdateButtonAxis(float deltaTime, const InputManager& input);
};

// Buttons travel as key names: written from the code, read back through the name table. A name
// the stored data lacks leaves the current code.
template <typename TransferFunction>
void TransferKeyName(TransferFunction& transfer, int& keyCode, const char* fieldName)
{
    if constexpr (TransferFunction::kIsRemap)
        return;
    EngineString name;
    if constexpr (!TransferFunction::kIsReading)
        name = KeyCodeToKeyName(keyCode);
    transfer.Transfer(name, fieldName, kInputAxisFieldMetaFlag);
    if constexpr (TransferFunction::kIsReading)
    {
        if (transfer.DidReadLastField())
            keyCode = KeyNameToKeyCode(name);
    }
}

template <typename TransferFunction>
void InputAxis::Transfer(TransferFunction& transfer)
{
    transfer.DeclareVersion(3);
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(descriptiveName, "descriptiveName");
    transfer.Transfer(descriptiveNegativeName, "descriptiveNegativeName");
    TransferKeyName(transfer, negativeButton, "negativeButton");
    TransferKeyName(transfer, positiveButton, "positiveButton");
    TransferKeyName(transfer, altNegativeButton, "altNegativeButton");
    TransferKeyName(transfer, altPositiveButton, "altPositiveButton");
    transfer.Transfer(gravity, "gravity");
    transfer.Transfer(dead, "dead");
    transfer.Transfer(sensitivity, "sensitivity", kInputAxisFieldMetaFlag);
    transfer.Transfer(snap, "snap");
    transfer.Transfer(invert, "invert");
    transfer.AlignStream();
    transfer.Transfer(type, "type", kInputAxisFieldMetaFlag);
    transfer.Transfer(axis, "axis");
    transfer.Transfer(joyNum, "joyNum");
}

// The project's virtual axes and the frame-by-frame input state (class 13, manager slot 1): held,
// pressed and released keys as bit sets indexed by key code, mouse position and movement, the
// joysticks' axes, the text typed this frame and the input-method state. Platform code writes raw
// input; the player loop advances the axes once per frame and clears the per-frame parts at its
// end. Main thread only.
class InputManager : public GlobalGameManager
{
public:
    static constexpr int kKeyCount = kLastKeyCode + 1;
    // Row 0 combines every joystick; rows 1..11 are the joysticks themselves.
    static constexpr int kJoystickRows = 12;
    static constexpr int kJoystickAxes = 20;
    typedef std::bitset<kKeyCount> KeyBits;

    InputManager(MemoryLabel label, ObjectCreationMode mode);
    ~InputManager() override;

    // Object-model reset: the default axes again, no composition text.
    void Reset() override;
    void CheckConsistency() override { ResetInputState(); }
    int GetClassIDVirtual() const override { return ClassID::InputManager; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The manager of slot 1; null before the global managers exist.
    static InputManager* Get();

    // The per-frame step: combines the joysticks into row 0, then updates every axis in order with
    // the frame's scaled delta time. The first form reads it from the time manager.
    void ProcessInput();
    void ProcessInput(float deltaTime);
    void ResetFrameState();
    void ResetInputState();
    void MakeDefaultAxes();

    // Codes outside 0..569 are ignored.
    void SetKeyState(int keyCode, bool down);
    const KeyBits& GetHeldKeys() const { return m_KeysHeld; }
    // The keys no longer held, each with its up edge for this frame.
    void ReleaseKeys(const KeyBits& keys);
    bool GetKey(int keyCode) const;
    bool GetKeyDown(int keyCode) const;
    bool GetKeyUp(int keyCode) const;
    bool AnyKey() const { return m_KeysHeld.any() || m_KeysDown.any(); }
    bool AnyKeyDown() const { return m_KeysDown.any(); }
    // The lowest code that went down this frame, skipping the any-joystick buttons.
    bool GetFirstKeyDown(int& keyCode) const;

    bool GetButton(std::string_view name) const;
    bool GetButtonDown(std::string_view name) const;
    bool GetButtonUp(std::string_view name) const;
    // The value of largest magnitude among the axes of that name; the first of equals wins.
    float GetAxis(std::string_view name) const;
    float GetAxisRaw(std::string_view name) const;

    float GetJoystickPosition(int row, int axisIndex) const;
    void SetJoystickPosition(int row, int axisIndex, float value);

    void SetMouseDelta(float x, float y, float wheel);
    float GetMouseDelta(int index) const { return m_MouseDelta[index]; }
    void SetMousePosition(float x, float y);
    float GetMousePositionX() const { return m_MousePosition[0]; }
    float GetMousePositionY() const { return m_MousePosition[1]; }

    EngineString& GetInputString() { return m_InputString; }
    EngineString& GetCompositionString() { return m_CompositionString; }
    void SetCompositionCursorPos(float x, float y);
    float GetCompositionCursorPos(int index) const { return m_CompositionCursorPos[index]; }

    bool GetTextFieldInput() const { return m_TextFieldInput; }
    void SetTextFieldInput(bool value) { m_TextFieldInput = value; }
    bool GetEatKeyPressOnTextFieldFocus() const { return m_EatKeyPressOnTextFieldFocus; }
    void SetEatKeyPressOnTextFieldFocus(bool value) { m_EatKeyPressOnTextFieldFocus = value; }
    int GetIMECompositionMode() const { return m_IMECompositionMode; }
    void SetIMECompositionMode(int mode) { m_IMECompositionMode = mode; }
    bool GetIMEIsSelected() const { return m_IMEIsSelected; }
    void SetIMEIsSelected(bool value) { m_IMEIsSelected = value; }
    bool GetQuitRequested() const { return m_QuitRequested; }
    void SetQuitRequested(bool value) { m_QuitRequested = value; }
    bool GetSimulateMouseWithTouches() const { return m_SimulateMouseWithTouches; }
    void SetSimulateMouseWithTouches(bool value) { m_SimulateMouseWithTouches = value; }

    // Keys go to a focused text field instead of the game.
    bool TextFieldTakesKeys() const;
    // Whether the input method should be on: by mode, or for a focused text field.
    bool ShouldEnableIME() const;

    std::vector<InputAxis>& GetAxes() { return m_Axes; }
    const std::vector<InputAxis>& GetAxes() const { return m_Axes; }

private:
    // The axes of that name, in list order.
    template <typename Visit>
    void ForEachAxisNamed(std::string_view name, Visit visit) const;
    bool IsPressed(int keyCode) const;

    std::vector<InputAxis> m_Axes;
    KeyBits m_KeysHeld;
    KeyBits m_KeysDown;
    KeyBits m_KeysUp;
    float m_MouseDelta[3] = {};
    float m_MousePosition[2] = {};
    float m_JoystickPositions[kJoystickRows][kJoystickAxes] = {};
    EngineString m_InputString;
    EngineString m_CompositionString;
    float m_CompositionCursorPos[2] = {};
    bool m_TextFieldInput = false;
    bool m_EatKeyPressOnTextFieldFocus = true;
    int m_IMECompositionMode = 0;
    bool m_IMEIsSelected = false;
    bool m_QuitRequested = false;
    bool m_SimulateMouseWithTouches = true;

    friend class InputAxis;
};

template <typename TransferFunction>
void InputManager::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    transfer.Transfer(m_Axes, "m_Axes", kInputAxisFieldMetaFlag);
}

Object* ProduceInputManager(MemoryLabel label, ObjectCreationMode mode);
// The input manager's class initialisation and clean-up: the key-name tables.
void InitializeInputManagerClass();
void CleanupInputManagerClass();

// The immediate-mode GUI answers whether a modal window is open; until it installs its query, none is.
typedef bool (*ModalWindowQuery)();
void SetModalWindowQuery(ModalWindowQuery query);

// The input back end's way to drop the events it has collected but not handed over yet.
typedef void (*InputBackendFlush)();
void SetInputBackendFlush(InputBackendFlush flush);

// Behind Input.ResetInputAxes, and run on level loads, pauses and focus changes: pending back-end
// events are dropped, then every axis, key and joystick value is cleared.
void ResetInputAxes(InputManager& input);

// The end of a frame: per-frame input and the event queue are cleared; a text field that took the
// keyboard during this frame (textFieldInputBeforeGUI was false) releases all held input.
void EndOfFrameInput(InputManager& input, bool textFieldInputBeforeGUI);
