#pragma once

#include "Platform/Linux/SystemScreenWindow.h"
#include "Platform/Windows/Screen/ScreenSetup.h"
#include "Runtime/Player/ScreenManager.h"

#include <memory>

struct SDL_Window;

// The desktop screen manager: the game window's display state (through WinScreenSetup), the
// resolution and fullscreen switch for the active graphics back end, the user's resizes, the
// system cursor (shown, hidden, locked at the window's centre) and the preferences that remember
// the screen size and mode for the next start.

// Preference names the manager writes after every switch and resize.
extern const char kPrefScreenWidth[];
extern const char kPrefScreenHeight[];
extern const char kPrefScreenFullscreen[];
extern const char kPrefScreenStereo[];

// Steps of a switch that belong to layers built elsewhere; empty cells are skipped.
struct ScreenManagerWinHooks
{
    // The camera registry's window rectangle (0, 0, width, height).
    void (*setCameraWindowRect)(int width, int height) = nullptr;
    // The device's screen-size callback with the four back-buffer values.
    void (*deviceScreenSizeChanged)(int width, int height, const int backBuffer[4]) = nullptr;
    // The input back end's fullscreen state and focus.
    void (*setInputFullscreen)(SDL_Window* window, bool fullscreen) = nullptr;
    void (*inputGainedFocus)() = nullptr;
    // The OpenGL back end: forget the window's context (before the window changes), make its main
    // context current again, set up the context of the window (false on failure), and recreate its
    // textures after a new context. The switch then reloads every shader itself, through the
    // device's shader-program release.
    void (*glDropWindowContext)() = nullptr;
    void (*glActivateMainContext)() = nullptr;
    bool (*glSetupWindowContext)(SDL_Window* window, int width, int height, int antiAliasing) = nullptr;
    void (*glRecreateResources)() = nullptr;
};
ScreenManagerWinHooks& GetScreenManagerWinHooks();

class ScreenManagerWin : public ScreenManager
{
public:
    ScreenManagerWin();
    ~ScreenManagerWin() override;

    // The game window (null forgets it); its client size becomes the render size. Answers true.
    bool SetWindow(SDL_Window* window);
    SDL_Window* GetWindow() const { return m_Window; }
    // The SDL side of the window given to SetWindow (null for one put in with SetScreenWindow).
    SDLScreenWindow* GetSDLScreenWindow() const { return m_OwnWindow.get(); }
    // The window as the setup drives it (tests put a recorder in); the manager does not own it.
    void SetScreenWindow(SystemScreenWindow* window, SDL_Window* systemWindow);

    bool UpdatePendingChanges() override;
    bool SetResolutionImmediate(int width, int height, bool fullscreen, int refreshRate) override;
    dynamic_array<Resolution> GetResolutions() const override;
    Resolution GetCurrentResolution() const override;
    bool GetShowCursor() const override { return m_RequestedShowCursor; }
    void SetShowCursor(bool show) override;
    bool GetLockCursor() const override { return m_CursorLocked; }
    void SetLockCursor(bool lock) override;
    int GetWidth() const override { return m_Setup.GetRenderWidth(); }
    int GetHeight() const override { return m_Setup.GetRenderHeight(); }
    bool IsFullscreen() const override { return m_Setup.IsFullscreen(); }
    bool IsStereoscopic() const override { return m_Setup.IsStereo(); }

    // The user finished resizing the window to this client size; false when it was ignored.
    bool OnWindowResized(int width, int height);
    void OnResolutionChanged(int width, int height, bool fullscreen, const int backBuffer[4]);
    // Before the OpenGL back end swaps: the offscreen framebuffer, when one is in use, is drawn.
    void PresentOffscreen();

    // Whether a switch that fails after every fallback ends the process (the start-up switch) or
    // goes back to the mode before it and logs the reason (a script's or the user's switch).
    void SetSwitchFailuresFatal(bool fatal) { m_SwitchFailuresFatal = fatal; }
    bool IsSwitching() const { return m_Switching; }
    bool IsCursorShown() const { return m_CursorShown; }
    const float* GetRenderScale() const { return m_RenderScale; }
    WinScreenSetup& GetSetup() { return m_Setup; }

private:
    bool SwitchForBackEnd(int kind, int width, int height, bool fullscreen, bool stereo, int refreshRate,
                          int backBuffer[4]);
    bool FailSwitch(bool previousFullscreen, int previousWidth, int previousHeight);

    WinScreenSetup m_Setup;
    std::unique_ptr<SDLScreenWindow> m_OwnWindow;
    SDL_Window* m_Window = nullptr;
    float m_RenderScale[2] = {1.0f, 1.0f};
    bool m_Switching = false;
    bool m_RequestedShowCursor = true;
    bool m_CursorShown = true;
    bool m_CursorLocked = false;
    bool m_SwitchFailuresFatal = false;
    bool m_SetupFailed = false; // the last failure was the OpenGL context's
};

// The manager the player made, when it is this kind (null otherwise).
ScreenManagerWin* GetScreenManagerWin();
// Installs the factory, so the engine's start-up makes this manager.
void InstallScreenManagerWin();
