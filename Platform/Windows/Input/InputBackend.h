#pragma once

// The desktop input back end: one object, made for the game window when input starts, that
// collects keys, mouse motion and the wheel from the window's messages and hands them to the input
// manager once per frame. Mouse buttons, the pointer position and typed text go to the input
// manager at once. The joysticks take part through cells. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

// The joystick half of the back end; empty cells are skipped (no joysticks).
struct InputJoystickHooks
{
    // Enumerates the joysticks; false stops the start.
    bool (*init)(SDL_Window* window) = nullptr;
    void (*shutdown)() = nullptr;
    // Losing the focus releases every joystick button and axis.
    void (*setActive)(bool active) = nullptr;
    // Reads the devices; false keeps the frame's events for the next one.
    bool (*pollDevices)() = nullptr;
    // Hands the joysticks' axes and buttons to the input manager (or drops them when discarding).
    void (*transfer)(bool discard) = nullptr;
    bool (*getJoystickNames)(std::vector<std::string>& names) = nullptr;
};
InputJoystickHooks& GetInputJoystickHooks();

class InputBackend
{
public:
    struct KeyEvent
    {
        int keyCode;
        bool down;
    };

    InputBackend() = default;
    ~InputBackend();
    InputBackend(const InputBackend&) = delete;
    InputBackend& operator=(const InputBackend&) = delete;

    bool Init(SDL_Window* window);
    void Shutdown();
    bool GetJoystickNames(std::vector<std::string>& names);
    bool SetActive(bool active);
    bool RegisterWindow(bool background, SDL_Window* window);
    // Hands the collected input to the input manager (or drops it when discarding).
    bool Update(bool discard);
    void HandleKeyMessage(SDL_Window* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    std::intptr_t HandleRawInput(SDL_Window* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    bool PollDevices();

    bool IsActive() const { return m_Active; }
    SDL_Window* GetWindow() const { return m_Window; }
    const std::vector<KeyEvent>& GetKeyEvents() const { return m_KeyEvents; }

private:
    float m_MouseAccumulator[3] = {};
    std::vector<KeyEvent> m_KeyEvents;
    SDL_Window* m_Window = nullptr;
    bool m_Active = false;
};

// The shell's calls.
void InitInput(SDL_Window* window);
bool IsInputInitialized();
InputBackend* GetInputBackend();
void RetargetInput(SDL_Window* window);
void SetInputFullscreen(SDL_Window* window, bool fullscreen);
// Once before every frame; paused: what arrived is dropped.
void UpdateInput(bool paused);
void InputGainedFocus();
void InputLostFocus();
// The input manager's reset of every axis first drops what the back end collected.
void FlushInputBackend();
bool GetJoystickNames(std::vector<std::string>& names);
void ShutdownInput();

// The input part of the window procedure for the game window: keys, raw motion and the wheel go to
// the back end, typed characters, buttons and the pointer to the input manager. Answers the result
// and sets handled when the procedure must return it without further handling.
std::intptr_t HandleInputWindowMessage(SDL_Window* window, std::uint32_t message, std::uintptr_t wParam,
                                       std::intptr_t lParam, bool& handled);

// A point in desktop coordinates as a game position: render-scaled, origin at the bottom-left
// pixel. False for a hidden window or when the window system cannot place it.
bool ScreenToGamePosition(SDL_Window* window, int screenX, int screenY, float& x, float& y);
// The same from client coordinates.
bool ClientToGamePosition(SDL_Window* window, int clientX, int clientY, float& x, float& y);

// Appends one character (a Unicode code point) to the input manager's text of the frame, as UTF-8:
// 0x20 and above (surrogates and values past U+10FFFF excepted), 8, 10 and 13; others are dropped.
void AppendCharToInputString(std::uint32_t character);

// The mouse capture that button presses take: capture count and window, for tests.
int GetMouseCaptureCount();
