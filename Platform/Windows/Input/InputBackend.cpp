/*
 * Turns window messages into the state that InputManager offers to the game. Keys and raw mouse
 * motion are buffered in the backend until Update hands them over, while mouse buttons, pointer
 * positions and typed characters go to InputManager as their message arrives. InitInput creates
 * the single backend and ShutdownInput deletes it; the functions that merely forward to it do
 * nothing without one. Mouse capture is counted outside the backend, from the first button press
 * to the last release. Losing focus drops the buffers, the held keys and the capture together.
 */
#include "Platform/Windows/Input/InputBackend.h"

#include "Platform/Linux/SystemInput.h"
#include "Platform/Windows/Input/KeyTables.h"
#include "Platform/Windows/Screen/ScreenManagerWin.h"
#include "Platform/Windows/ShellMessageIds.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"

#include <SDL_scancode.h>

#include <algorithm>
#include <cmath>

namespace
{
InputJoystickHooks g_JoystickHooks;
InputBackend* g_Backend = nullptr;
SDL_Window* g_CaptureWindow = nullptr;
// Number of presses not yet matched by a release; above 0 the mouse is captured for
// g_CaptureWindow.
int g_CaptureCount = 0;

// Codes 323 to 329 are the mouse buttons and everything below is treated as a keyboard key;
// SetActive relies on this split when it releases them, and leaves codes above 329 alone.
constexpr int kFirstMouseButtonKey = 323;
constexpr int kLastMouseButtonKey = 329;

// Presses on the same window nest. Left down, right down, left up leaves the count at 1, so a drag
// keeps its capture until the right button is released too. A press on another window gives up the
// old capture and starts again at 1.
void BeginMouseCapture(SDL_Window* window)
{
    if (g_CaptureWindow == window && g_CaptureCount > 0)
    {
        ++g_CaptureCount;
        return;
    }
    if (g_CaptureWindow != nullptr)
        GetSystemInputCalls().captureMouse(false);
    g_CaptureWindow = window;
    g_CaptureCount = 1;
    GetSystemInputCalls().captureMouse(true);
}

void EndMouseCapture()
{
    // A release can arrive after the capture was forgotten; it must not push the count below zero,
    // or the next press would not balance.
    if (g_CaptureCount <= 0)
        return;
    if (--g_CaptureCount == 0)
    {
        GetSystemInputCalls().captureMouse(false);
        g_CaptureWindow = nullptr;
    }
}

// Clears the bookkeeping only. Callers use it when the system has already taken the capture or
// after they have released it themselves.
void ForgetMouseCapture()
{
    g_CaptureWindow = nullptr;
    g_CaptureCount = 0;
}

// Capture is counted even without an InputManager, so presses and releases stay paired if one
// appears or goes away between them.
void SetMouseButton(SDL_Window* window, int keyCode, bool down)
{
    InputManager* input = InputManager::Get();
    if (down)
    {
        BeginMouseCapture(window);
        if (input != nullptr)
            input->SetKeyState(keyCode, true);
    }
    else
    {
        if (input != nullptr)
            input->SetKeyState(keyCode, false);
        EndMouseCapture();
    }
}

// The button number sits in the high word: 0x00010000 gives 326 and 0x00020000 gives 327. Any
// other number gives 0, which the caller skips.
int XButtonKeyCode(std::uintptr_t wParam)
{
    switch ((wParam >> 16) & 0xFFFF)
    {
    case 1:
        return 326;
    case 2:
        return 327;
    default:
        return 0;
    }
}

bool IsHeld(int scancode)
{
    return GetSystemInputCalls().isKeyHeld(scancode);
}
} // namespace

InputJoystickHooks& GetInputJoystickHooks()
{
    return g_JoystickHooks;
}

// Shutdown has usually run already by this point, so the joystick shutdown hook must tolerate
// repeated calls.
InputBackend::~InputBackend()
{
    Shutdown();
}

// Starts from a clean state by shutting down first, which means the joystick shutdown hook runs
// even before the first init. Any failure shuts down again, so no half-initialized backend is
// left.
bool InputBackend::Init(SDL_Window* window)
{
    Shutdown();
    m_Window = window;
    if (g_JoystickHooks.init != nullptr && !g_JoystickHooks.init(window))
    {
        Shutdown();
        return false;
    }
    if (!RegisterWindow(false, window))
    {
        Shutdown();
        return false;
    }
    PrintConsole("<RI> Input initialized.\r\n");
    return true;
}

void InputBackend::Shutdown()
{
    if (g_JoystickHooks.shutdown != nullptr)
        g_JoystickHooks.shutdown();
    m_Window = nullptr;
}

// Having no joystick hook is a success with an empty list, not an error.
bool InputBackend::GetJoystickNames(std::vector<std::string>& names)
{
    names.clear();
    return g_JoystickHooks.getJoystickNames == nullptr || g_JoystickHooks.getJoystickNames(names);
}

bool InputBackend::SetActive(bool active)
{
    if (active)
    {
        m_Active = true;
        // Motion gathered before the focus came back must not appear as a jump in the first active
        // frame.
        std::fill(m_MouseAccumulator, m_MouseAccumulator + 3, 0.0f);
        if (g_JoystickHooks.setActive != nullptr)
            g_JoystickHooks.setActive(true);
        return true;
    }
    if (g_JoystickHooks.setActive != nullptr)
        g_JoystickHooks.setActive(false);
    m_Active = false;
    // The key-up messages of keys held while the focus goes never come: every held key and button is
    // released, and scripts see the edges in the next frame.
    InputManager* input = InputManager::Get();
    // A key-down left in the queue would be replayed by the first Update after focus returns,
    // undoing the releases below.
    m_KeyEvents.clear();
    std::fill(m_MouseAccumulator, m_MouseAccumulator + 3, 0.0f);
    if (input != nullptr)
    {
        input->SetMouseDelta(0.0f, 0.0f, 0.0f);
        for (int code = kFirstMouseButtonKey; code <= kLastMouseButtonKey; ++code)
            input->SetKeyState(code, false);
        for (int code = 0; code < kFirstMouseButtonKey; ++code)
            input->SetKeyState(code, false);
    }
    // The window system takes the capture away with the focus.
    if (g_CaptureCount > 0)
        GetSystemInputCalls().captureMouse(false);
    ForgetMouseCapture();
    return true;
}

// The window is stored even when it is null; Update then skips the pointer query.
bool InputBackend::RegisterWindow(bool, SDL_Window* window)
{
    m_Window = window;
    if (window == nullptr)
    {
        ErrorString("<RI> Failed to register devices:\r\nThere is no window to take input from.");
        return false;
    }
    return true;
}

bool InputBackend::PollDevices()
{
    return g_JoystickHooks.pollDevices == nullptr || g_JoystickHooks.pollDevices();
}

// Runs once per frame, or with discard set to throw the buffered input away. The pointer position
// is refreshed even without focus; everything after it needs an active backend.
bool InputBackend::Update(bool discard)
{
    InputManager* input = InputManager::Get();
    if (!discard && m_Window != nullptr)
    {
        int screenX = 0, screenY = 0;
        float x = 0.0f, y = 0.0f;
        if (GetSystemInputCalls().getCursorPosition(screenX, screenY) &&
            ScreenToGamePosition(m_Window, screenX, screenY, x, y) && input != nullptr)
            input->SetMousePosition(x, y);
    }
    if (!m_Active)
        return true;
    // On failure the buffers are not cleared, so the motion and keys gathered so far are kept for
    // the next call.
    if (!PollDevices())
        return false;
    if (!discard && input != nullptr)
    {
        // Raw counts are halved and y changes sign: a motion of (10, 4) is reported as (5, -2).
        // The wheel passes unscaled.
        input->SetMouseDelta(m_MouseAccumulator[0] * 0.5f, m_MouseAccumulator[1] * -0.5f, m_MouseAccumulator[2]);
        // While a text field takes the keys, the events are dropped rather than postponed, since
        // the queue is cleared below either way.
        if (!(input->TextFieldTakesKeys() && input->GetTextFieldInput()))
        {
            // Replayed in arrival order, so a key pressed and released within one frame delivers
            // both changes.
            for (const KeyEvent& event : m_KeyEvents)
                input->SetKeyState(event.keyCode, event.down);
        }
    }
    // Called even when discarding, so that the joystick side can drop its own input too; a missing
    // InputManager counts as discarding.
    if (g_JoystickHooks.transfer != nullptr)
        g_JoystickHooks.transfer(discard || input == nullptr);
    std::fill(m_MouseAccumulator, m_MouseAccumulator + 3, 0.0f);
    m_KeyEvents.clear();
    return true;
}

// Only queues changes; InputManager sees them at the next Update. One message can queue two events
// where a key has both a side and a combined meaning.
void InputBackend::HandleKeyMessage(SDL_Window*, std::uint32_t, std::uintptr_t wParam, std::intptr_t lParam)
{
    const bool down = (lParam & kShellKeyReleaseBit) == 0;
    const bool extended = (lParam & kShellKeyExtendedBit) != 0;
    switch (wParam)
    {
    case kVirtualKeyReturn:
        // The extended bit tells the keypad's Enter (271) from the main Return (13).
        m_KeyEvents.push_back({extended ? 271 : 13, down});
        break;
    // Windows key messages do not mark the right Shift with the extended bit, so the keyboard is
    // asked instead. Releasing left while right stays down queues 304 up and 303 down.
    case kVirtualKeyShift:
        // Either Shift reports both, as they are now.
        m_KeyEvents.push_back({304, IsHeld(SDL_SCANCODE_LSHIFT)});
        m_KeyEvents.push_back({303, IsHeld(SDL_SCANCODE_RSHIFT)});
        break;
    case kVirtualKeyControl:
        if (extended)
        {
            m_KeyEvents.push_back({305, down});
            break;
        }
        // A left Control while Alt is held is the half that keyboards with AltGr send with it.
        if ((lParam & kShellKeyAltHeldBit) != 0)
            m_KeyEvents.push_back({313, down});
        m_KeyEvents.push_back({306, down});
        break;
    case kVirtualKeyAlt:
        if (extended)
        {
            // The extended Alt sets 313 as well as 307, so a test for either code sees it.
            m_KeyEvents.push_back({313, down});
            m_KeyEvents.push_back({307, down});
        }
        else
            m_KeyEvents.push_back({308, down});
        break;
    default:
        // The limit comes before the narrowing to int; otherwise a value such as 0x100000041 would
        // be cut to 0x41 and pass for a real key. Unmapped keys give 0 and queue nothing.
        if (const int code = VirtualKeyToKeyCode(static_cast<int>(std::min<std::uintptr_t>(wParam, 256))))
            m_KeyEvents.push_back({code, down});
        break;
    }
}

// Adds to the accumulator instead of overwriting it, since several motion messages can arrive
// between two updates.
std::intptr_t InputBackend::HandleRawInput(SDL_Window*, std::uint32_t, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (wParam == kShellRawMotion)
    {
        m_MouseAccumulator[0] += static_cast<float>(ShellRawMotionX(lParam));
        m_MouseAccumulator[1] += static_cast<float>(ShellRawMotionY(lParam));
    }
    else if (wParam == kShellRawWheel)
    {
        // A notch counts 1, whatever the device's step.
        m_MouseAccumulator[2] += static_cast<float>(std::clamp<std::intptr_t>(lParam, -1, 1));
    }
    return 0;
}

// A second call is ignored until ShutdownInput. When Init fails the backend is deleted again, so
// IsInputInitialized is true only after a successful start.
void InitInput(SDL_Window* window)
{
    if (g_Backend != nullptr)
        return;
    PrintConsole("<RI> Initializing input.\r\n");
    g_Backend = new InputBackend;
    if (!g_Backend->Init(window))
    {
        delete g_Backend;
        g_Backend = nullptr;
        PrintConsole("<RI> Input initialization failed.\r\n");
    }
}

bool IsInputInitialized()
{
    return g_Backend != nullptr;
}

InputBackend* GetInputBackend()
{
    return g_Backend;
}

void RetargetInput(SDL_Window* window)
{
    if (g_Backend == nullptr)
        return;
    g_Backend->RegisterWindow(false, window);
    // With an active backend this discards motion and keys collected for the former window; the
    // frame state is then reset so their edges do not show either.
    g_Backend->Update(true);
    if (InputManager* input = InputManager::Get())
        input->ResetFrameState();
}

// There are no mouse trails to turn off here: only the window is registered again.
void SetInputFullscreen(SDL_Window* window, bool fullscreen)
{
    if (g_Backend != nullptr)
        g_Backend->RegisterWindow(fullscreen, window);
}

// Pausing maps to discard: input that arrives meanwhile is thrown away each frame, not saved up
// for the resume.
void UpdateInput(bool paused)
{
    if (g_Backend != nullptr)
        g_Backend->Update(paused);
}

void InputGainedFocus()
{
    if (g_Backend != nullptr)
        g_Backend->SetActive(true);
}

void InputLostFocus()
{
    if (g_Backend != nullptr)
        g_Backend->SetActive(false);
}

void FlushInputBackend()
{
    if (g_Backend != nullptr)
        g_Backend->Update(true);
}

bool GetJoystickNames(std::vector<std::string>& names)
{
    names.clear();
    return g_Backend != nullptr && g_Backend->GetJoystickNames(names);
}

void ShutdownInput()
{
    if (g_Backend != nullptr)
    {
        g_Backend->Shutdown();
        delete g_Backend;
        g_Backend = nullptr;
    }
    // Outside the test above because mouse button messages take the capture whether or not a
    // backend exists.
    if (g_CaptureCount > 0)
        GetSystemInputCalls().captureMouse(false);
    ForgetMouseCapture();
}

int GetMouseCaptureCount()
{
    return g_CaptureCount;
}

// Scales client pixels to render pixels and turns the y axis upward. With scale 1 and height 600,
// client (100, 50) becomes (100, 549), the top row 0 becomes 599 and the bottom row 599 becomes 0.
// For an invisible window it answers false and leaves x and y as they were.
bool ClientToGamePosition(SDL_Window* window, int clientX, int clientY, float& x, float& y)
{
    if (!GetSystemInputCalls().isWindowVisible(window))
        return false;
    float scaleX = 1.0f, scaleY = 1.0f;
    if (ScreenManagerWin* windows = GetScreenManagerWin())
    {
        scaleX = windows->GetRenderScale()[0];
        scaleY = windows->GetRenderScale()[1];
    }
    const ScreenManager* screen = ScreenManager::Get();
    const int height = screen != nullptr ? screen->GetHeight() : 0;
    // Truncated to whole pixels before the flip: 101 at scale 0.5 gives 50.
    const int scaledX = static_cast<int>(static_cast<float>(clientX) * scaleX);
    const int scaledY = static_cast<int>(static_cast<float>(clientY) * scaleY);
    x = static_cast<float>(scaledX);
    y = static_cast<float>(height - scaledY - 1);
    return true;
}

// Subtracts the client area's screen origin and leaves scaling and flipping to
// ClientToGamePosition, so polled positions and mouse-move messages agree.
bool ScreenToGamePosition(SDL_Window* window, int screenX, int screenY, float& x, float& y)
{
    if (!GetSystemInputCalls().isWindowVisible(window))
        return false;
    int originX = 0, originY = 0;
    if (!GetSystemInputCalls().getClientOrigin(window, originX, originY))
    {
        ErrorString("<I.Mouse> Failed to convert screen coordinates to client:\r\nThe window has no position.");
        return false;
    }
    return ClientToGamePosition(window, screenX - originX, screenY - originY, x, y);
}

// Appends one code point to the frame's typed text as UTF-8. Of the control characters below 0x20
// only backspace, line feed and carriage return are let in; tab is not.
void AppendCharToInputString(std::uint32_t character)
{
    InputManager* input = InputManager::Get();
    if (input == nullptr)
        return;
    const bool accepted = character >= 0x20 || character == 8 || character == 10 || character == 13;
    // Surrogates and values past 0x10FFFF have no valid UTF-8 form. Refusing them here also
    // guarantees that four bytes are enough.
    if (!accepted || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF))
        return;
    char bytes[4];
    int count = 0;
    if (character < 0x80)
        bytes[count++] = static_cast<char>(character);
    else if (character < 0x800)
    {
        bytes[count++] = static_cast<char>(0xC0 | (character >> 6));
        bytes[count++] = static_cast<char>(0x80 | (character & 0x3F));
    }
    else if (character < 0x10000)
    {
        // For example, 0x20AC is written as E2 82 AC: the top 4 bits, then two groups of 6.
        bytes[count++] = static_cast<char>(0xE0 | (character >> 12));
        bytes[count++] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (character & 0x3F));
    }
    else
    {
        bytes[count++] = static_cast<char>(0xF0 | (character >> 18));
        bytes[count++] = static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (character & 0x3F));
    }
    input->GetInputString().append(bytes, static_cast<std::size_t>(count));
}

// The result is 0 for every message; handled is the separate answer, and only the vertical wheel
// sets it.
std::intptr_t HandleInputWindowMessage(SDL_Window* window, std::uint32_t message, std::uintptr_t wParam,
                                       std::intptr_t lParam, bool& handled)
{
    handled = false;
    InputManager* input = InputManager::Get();
    switch (message)
    {
    case kShellInput:
        return g_Backend != nullptr ? g_Backend->HandleRawInput(window, message, wParam, lParam) : 0;
    case kShellKeyDown:
    case kShellKeyUp:
    case kShellSysKeyDown:
    case kShellSysKeyUp:
        if (g_Backend != nullptr)
            g_Backend->HandleKeyMessage(window, message, wParam, lParam);
        return 0;
    case kShellChar:
        AppendCharToInputString(static_cast<std::uint32_t>(wParam));
        return 0;
    case kShellMouseMove:
    {
        float x = 0.0f, y = 0.0f;
        // The coordinates are read as signed because a captured pointer can be left of or above
        // the client area, where they are negative.
        if (input != nullptr && ClientToGamePosition(window, ShellSignedLow(lParam), ShellSignedHigh(lParam), x, y))
            input->SetMousePosition(x, y);
        return 0;
    }
    case kShellLeftButtonDown:
    // A double-click message takes the place of the second press. It has to count as one, or the
    // release that follows would have no press to match in the capture count.
    case kShellLeftButtonDoubleClick:
        SetMouseButton(window, 323, true);
        return 0;
    case kShellLeftButtonUp:
        SetMouseButton(window, 323, false);
        return 0;
    case kShellRightButtonDown:
    case kShellRightButtonDoubleClick:
        SetMouseButton(window, 324, true);
        return 0;
    case kShellRightButtonUp:
        SetMouseButton(window, 324, false);
        return 0;
    case kShellMiddleButtonDown:
    case kShellMiddleButtonDoubleClick:
        SetMouseButton(window, 325, true);
        return 0;
    case kShellMiddleButtonUp:
        SetMouseButton(window, 325, false);
        return 0;
    case kShellXButtonDown:
    case kShellXButtonDoubleClick:
    case kShellXButtonUp:
        if (const int code = XButtonKeyCode(wParam))
            SetMouseButton(window, code, message != kShellXButtonUp);
        return 0;
    case kShellMouseWheel:
        // The wheel itself arrives as raw input.
        handled = true;
        return 0;
    case kShellCaptureChanged:
        // No release call is made, as the capture is already gone. Button-up messages that still
        // follow clear their key state and find the count at 0.
        ForgetMouseCapture();
        return 0;
    case kShellMouseEnter:
    case kShellMouseLeave:
        // This flag decides whether the cursor manager applies its cursor.
        if (ScreenManager* screen = ScreenManager::Get())
            screen->SetCursorInsideWindow(message == kShellMouseEnter);
        return 0;
    default:
        return 0;
    }
}
