/*
 * Runs the player's main window as a pair: an SDL window and a shell window that point at each
 * other. The shell's event source polls SDL, translates each event into shell messages and posts
 * them to the shell window. MainWindowProc then handles size, focus, paint and closing, and passes
 * what remains to the input layers through CommonTail. The handlers share the player shell state,
 * whose running, hasFocus and quitDone flags decide what a message may still do. The class must be
 * registered before CreateMainWindow, and HandleDestroy cuts both pointers before the SDL window
 * goes.
 */
#include "Platform/Windows/Main/MainWindow.h"

#include "Platform/Linux/SystemWindows.h"
#include "Platform/Windows/Input/CursorManager.h"
#include "Platform/Windows/Input/GuiEvents.h"
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Input/InputEventTranslation.h"
#include "Platform/Windows/Input/InputMethod.h"
#include "Platform/Windows/Main/PlayerShellState.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/PlayerWindows.h"
#include "Platform/Windows/Screen/GLContext.h"
#include "Platform/Windows/Screen/ScreenManagerWin.h"
#include "Platform/Windows/SingleInstance.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstring>
#include <vector>

const char kMainWindowClassName[] = "MorvoWndClass";

namespace
{
// Names the SDL window's data slot holding its shell window. CreateMainWindow fills it and
// HandleDestroy empties it; the opposite pointer is in the shell window's long.
const char kShellWindowKey[] = "morvo.shell";
MainWindowHooks g_Hooks;

ShellWindow* ShellWindowOf(SDL_Window* window)
{
    return window != nullptr ? static_cast<ShellWindow*>(SDL_GetWindowData(window, kShellWindowKey)) : nullptr;
}

// The player window class's procedure: everything goes to the shell window's procedure.
std::intptr_t PlayerClassProcedure(SDL_Window* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    return SendShellMessage(ShellWindowOf(window), message, wParam, lParam);
}

bool IsMinimized(SDL_Window* window)
{
    return window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0;
}

void PostToWindow(SDL_Window* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    // An SDL window with no shell window attached has no receiver, so its events are dropped.
    // Others are posted, and take effect when the queue is dispatched.
    if (ShellWindow* shell = ShellWindowOf(window))
        PostShellMessage(shell, message, wParam, lParam);
}

// Input events of a window that no longer exists (or of none) are dropped here.
void PostInputMessages(SDL_Window* window, const SDL_Event& event)
{
    ShellWindow* shell = ShellWindowOf(window);
    // Tested before translating, so events of other windows do not reach the shared translator.
    if (shell == nullptr)
        return;
    std::vector<InputWindowMessage> messages;
    GetInputEventTranslator().Translate(event, messages);
    // One event can yield several messages; posting keeps the translator's order.
    for (const InputWindowMessage& message : messages)
        PostShellMessage(shell, message.message, message.wParam, message.lParam);
}

void TranslateWindowEvent(SDL_Window* window, const SDL_WindowEvent& event)
{
    switch (event.event)
    {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        // The low half carries the activation state and the high half the minimized flag.
        // MainWindowProc takes them apart again and passes the flag to HandleActivation.
        PostToWindow(window, kShellActivate, MakeShellParam(kShellActive, IsMinimized(window) ? 1 : 0), 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        PostToWindow(window, kShellActivate, MakeShellParam(kShellInactive, IsMinimized(window) ? 1 : 0), 0);
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        // Sent without a size: the procedure skips the resize for this kind, so a minimized window
        // does not shrink the screen to 0 x 0.
        PostToWindow(window, kShellSize, kShellSizeMinimized, 0);
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
    {
        // SDL's maximized and restored events carry no size, so it is asked for here and packed
        // with the width low and the height high.
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        PostToWindow(window, kShellSize,
                     event.event == SDL_WINDOWEVENT_MAXIMIZED ? kShellSizeMaximized : kShellSizeRestored,
                     MakeShellParam(width, height));
        break;
    }
    case SDL_WINDOWEVENT_RESIZED:
        // The window system reports a size the user (or the window manager) made once it is done.
        PostToWindow(window, kShellExitSizeMove, 0, 0);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        PostToWindow(window, kShellClose, 0, 0);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        PostToWindow(window, kShellPaint, 0, 0);
        break;
    default:
        break;
    }
}

ScreenManagerWin* WindowsScreen()
{
    return GetScreenManagerWin();
}

void HandleDeactivation(ShellWindow* window)
{
    PlayerShellState& state = GetPlayerShellState();
    const PlayerSettings* settings = PlayerSettings::Get();
    const bool visibleInBackground = settings != nullptr && settings->visibleInBackground;
    ScreenManager* screen = ScreenManager::Get();
    // Cursor lock and pause change only on a real loss of focus, and no longer once the window is
    // being destroyed. The minimising and the focus notices below run for each deactivation.
    if (state.hasFocus && !state.quitDone)
    {
        if (screen != nullptr)
            screen->SetAllowCursorLock(false);
        if (!RunInBackgroundEnabled())
            SetPlayerPauseState(kPlayerPausing);
    }
    if (screen != nullptr && screen->IsFullscreen() && !visibleInBackground)
    {
        if (SDL_Window* sdl = GetMainSDLWindow(window))
        {
            // A hook takes the place of SDL's call; it does not run in addition to it.
            if (g_Hooks.minimizeWindow != nullptr)
                g_Hooks.minimizeWindow(sdl);
            else
                SDL_MinimizeWindow(sdl);
        }
    }
    SendApplicationFocus(false);
    if (g_Hooks.inputLostFocus != nullptr)
        g_Hooks.inputLostFocus();
    // Cleared at the end because the first test in this function needs the value from before the
    // message.
    state.hasFocus = false;
}

void HandleActivation(bool minimized)
{
    PlayerShellState& state = GetPlayerShellState();
    ScreenManager* screen = ScreenManager::Get();
    // A repeated activation does not set the pause state again, so a pause made while the window
    // has focus survives it.
    if (!state.hasFocus && screen != nullptr)
    {
        SetPlayerPauseState(kPlayerRunning);
        screen->SetAllowCursorLock(true);
    }
    // A window activated while minimized counts as focused, but input and scripts are not told
    // yet. A later activation with the flag clear then sends those notices and leaves the pause
    // state as it is.
    if (!minimized)
    {
        if (g_Hooks.inputGainedFocus != nullptr)
            g_Hooks.inputGainedFocus();
        SendApplicationFocus(true);
    }
    state.hasFocus = true;
}

// The last frame again while paused: the window system lost what was drawn.
void RepaintWhilePaused()
{
    const PlayerShellState& state = GetPlayerShellState();
    if (!state.running || GetPlayerPauseState() != kPlayerPaused || !IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    device.BeginFrame();
    // An invalid device state skips just the drawing. EndFrame and PresentFrame still run, so each
    // BeginFrame has its match.
    if (device.IsValidState())
    {
        const PlayerLoopServices& services = GetPlayerLoopServices();
        if (services.renderCameras != nullptr)
            services.renderCameras();
        if (services.guiRepaint != nullptr)
            services.guiRepaint();
    }
    device.EndFrame();
    device.PresentFrame();
}

void HandleClose(ShellWindow* window)
{
    // A refused quit leaves the window and the game as they were.
    if (!RequestPlayerQuit(false))
        return;
    // The OpenGL device's contexts belong to the window: the device goes first.
    if (IsGfxDeviceCreated() && GetGfxDevice().GetRenderer() == kGfxRendererOpenGL)
        PlayerShutdown();
    // Destroying the window brings kShellDestroy to MainWindowProc, so the class is unregistered
    // afterwards.
    DestroyShellWindow(window);
    UnregisterMainWindowClass();
}

// The window's last message: the loop ends, and the SDL window and every reference to it go.
void HandleDestroy(ShellWindow* window)
{
    PlayerShellState& state = GetPlayerShellState();
    // Also stops a focus loss during the destruction from pausing the player, as
    // HandleDeactivation checks this flag.
    state.quitDone = true;
    state.running = false;
    PostShellQuitMessage(0);
    // Fetched first, since clearing the shell window's long below loses the pointer.
    SDL_Window* sdl = GetMainSDLWindow(window);
    if (ScreenManagerWin* screen = WindowsScreen(); screen != nullptr && screen->GetWindow() == sdl)
        screen->SetWindow(nullptr);
    if (state.singleInstance != nullptr)
        state.singleInstance->SetInstanceWindow(nullptr);
    if (state.mainWindow == window)
        state.mainWindow = nullptr;
    // From here GetMainSDLWindow answers null for this window, so a late message cannot reach the
    // SDL window destroyed below.
    SetShellWindowLong(window, 0);
    if (sdl != nullptr)
    {
        SDL_SetWindowData(sdl, kShellWindowKey, nullptr);
        // Must come before DestroyPlayerWindow, while the pointer still names a live window.
        ForgetGLWindow(sdl);
        DestroyPlayerWindow(sdl);
    }
}

bool IsButtonDown(std::uint32_t message)
{
    return message == kShellLeftButtonDown || message == kShellRightButtonDown || message == kShellMiddleButtonDown;
}

// The input layers' share of every message the switch above leaves: keys, the mouse and text while
// the player runs, the GUI's events, the cursor, and the input method (also while not running).
std::intptr_t CommonTail(ShellWindow* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    SDL_Window* sdl = GetMainSDLWindow(window);
    std::intptr_t imeResult = 0;
    // A click first commits an open composition, so its text counts as typed before the click.
    const bool click = IsButtonDown(message);
    // The result is ignored because the click must still reach the input layers. The last test in
    // this function leaves clicks out, so the input method sees each one once.
    if (click)
        HandleImeMessage(sdl, message, wParam, lParam, imeResult);
    if (GetPlayerShellState().running)
    {
        bool handled = false;
        const std::intptr_t result = HandleInputWindowMessage(sdl, message, wParam, lParam, handled);
        // Queued whether or not the input back end handled the message, so the GUI gets its events
        // either way.
        QueueInputEvent(message, wParam, lParam);
        // The cursor's answer wins over the back end's: 1 is returned even when handled is set.
        if (HandleCursorMessage(message))
            return 1;
        if (handled)
            return result;
    }
    // Reached while the player is not running, or when neither the back end nor the cursor took
    // the message.
    if (!click && HandleImeMessage(sdl, message, wParam, lParam, imeResult))
        return imeResult;
    return 0;
}
} // namespace

MainWindowHooks& GetMainWindowHooks()
{
    return g_Hooks;
}

bool RegisterMainWindowClass()
{
    // Each half is registered only if it is missing, so a second call answers true without
    // registering anything again.
    if (!IsShellWindowClassRegistered(kMainWindowClassName) &&
        !RegisterShellWindowClass(kMainWindowClassName, &MainWindowProc))
        return false;
    PlayerWindowClass existing;
    if (FindPlayerWindowClass(kMainWindowClassName, existing))
        return true;
    return RegisterPlayerWindowClass(kMainWindowClassName, &PlayerClassProcedure, kMainWindowClassStyle) != 0;
}

void UnregisterMainWindowClass()
{
    UnregisterPlayerWindowClass(kMainWindowClassName);
    UnregisterShellWindowClass(kMainWindowClassName);
}

SDL_Window* GetMainSDLWindow(const ShellWindow* window)
{
    // The long holds the pointer as an integer. It is set by kShellCreate and zeroed by
    // HandleDestroy, and zero reads as null.
    return reinterpret_cast<SDL_Window*>(GetShellWindowLong(window));
}

ShellWindow* CreateMainWindow()
{
    PlayerShellState& state = GetPlayerShellState();
    const PlayerSettings* settings = PlayerSettings::Get();
    const char* title = settings != nullptr ? settings->productName.CStr() : "";
    const SystemRect rect{SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 240};
    SDL_Window* sdl = CreatePlayerWindow(kMainWindowClassName, "", rect, nullptr);
    if (sdl == nullptr)
    {
        AppendPlayerError("%s", SDL_GetError());
        ShowFatalErrorAndExit("Failed to create window");
    }
    // The SDL window goes along as the creation parameter. MainWindowProc receives it as lParam of
    // kShellCreate and stores it, which makes GetMainSDLWindow work.
    ShellWindow* window = CreateShellWindow(kMainWindowClassName, title, sdl);
    if (window == nullptr)
    {
        DestroyPlayerWindow(sdl);
        ShowFatalErrorAndExit("Failed to create window");
    }
    // The way back from SDL window to shell window; events for the window are dropped until this
    // is set.
    SDL_SetWindowData(sdl, kShellWindowKey, window);
    state.mainWindow = window;
    SDL_SetWindowMinimumSize(sdl, kMainWindowMinimumSize, kMainWindowMinimumSize);
    // No screen saver or monitor power-down while the game shows.
    SDL_DisableScreenSaver();

    ScreenManagerWin* screen = WindowsScreen();
    // A plain screen manager, as used in batch mode, is no ScreenManagerWin and ends the start-up
    // here too. The code below uses screen unchecked and relies on this call not returning.
    if (screen == nullptr || !screen->SetWindow(sdl))
        ShowFatalErrorAndExit("Failed to initialize OpenGL");
    // Shown by the player main once the start-up is done, not by the start-up switch's placement.
    if (SDLScreenWindow* screenWindow = screen->GetSDLScreenWindow())
        screenWindow->SetShowOnPlacement(false);
    screen->GetSetup().SetWindowStyle(false);
    SDL_SetWindowTitle(sdl, title);

    if (state.singleInstance != nullptr)
        state.singleInstance->SetInstanceWindow(sdl);
    // The window is named before the signals are installed, so the first request already has a
    // receiver.
    SetShellCloseRequestWindow(window);
    InstallShellCloseRequestSignals();
    return window;
}

void DestroyMainWindow()
{
    // Null if a close has already destroyed the window, since HandleDestroy clears it; the window
    // is then not destroyed twice.
    ShellWindow* window = GetPlayerShellState().mainWindow;
    // The close-request signals stay with the shell: a request during the rest of the clean-up joins
    // the quit under way instead of killing the process halfway through it.
    if (window != nullptr)
        DestroyShellWindow(window);
    UnregisterMainWindowClass();
    // An empty source ends the polling of SDL and of the other copies' requests through this
    // file's functions.
    SetShellEventSource(ShellEventSource());
}

std::intptr_t MainWindowProc(ShellWindow* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    PlayerShellState& state = GetPlayerShellState();
    // Another copy of the game asking who this is gets the identity message back.
    if (state.singleInstance != nullptr)
    {
        // Asked before the switch, so an identity message reaches no other handler. Zero means the
        // message was something else.
        if (const std::uint32_t identity = state.singleInstance->AnswerIdentityMessage(message))
            return identity;
    }
    switch (message)
    {
    case kShellCreate:
        SetShellWindowLong(window, lParam);
        return 0;
    case kShellDestroy:
        // The tail still runs after this, with a null SDL window and running already false, so
        // just the input method sees the message.
        HandleDestroy(window);
        break;
    case kShellSize:
        if (wParam != kShellSizeMinimized)
            OnMainWindowResized(window, ShellParamLow(lParam), ShellParamHigh(lParam));
        break;
    case kShellActivate:
        if (ShellParamLow(static_cast<std::intptr_t>(wParam)) == kShellInactive)
            HandleDeactivation(window);
        else
            HandleActivation(ShellParamHigh(static_cast<std::intptr_t>(wParam)) != 0);
        break;
    case kShellPaint:
        RepaintWhilePaused();
        return 0;
    case kShellClose:
        HandleClose(window);
        // Returns without the tail, as the window may be gone by now.
        return 0;
    case kShellEraseBackground:
        return 1;
    case kShellWindowPosChanging:
        return 0;
    case kShellSysKeyDown:
        // The repeat bit is set on the key-downs a held key produces, so holding the keys switches
        // the mode once. Returning 0 keeps this key press from the input layers.
        if (wParam == kShellKeyReturn && (lParam & kShellKeyRepeatBit) == 0)
        {
            // At once, as the user expects from the key, not deferred to the end of the frame.
            if (ScreenManager* screen = ScreenManager::Get())
                screen->SetFullscreenImmediate(!screen->IsFullscreen());
            return 0;
        }
        break;
    case kShellSysCommand:
    {
        // The low four bits are not part of the command and would spoil the comparison: 0x1233
        // becomes 0x1230. The three commands below are swallowed by answering 0.
        const std::uintptr_t command = wParam & 0xFFF0;
        if (command == kShellCommandKeyMenu || command == kShellCommandScreenSave || command == kShellCommandMonitorPower)
            return 0;
        break;
    }
    case kShellExitSizeMove:
        if (SDL_Window* sdl = GetMainSDLWindow(window))
        {
            int width = 0, height = 0;
            // Reads the size now instead of the one in the event. If resizes to 800 x 600 and then
            // 1024 x 768 are both waiting, both messages read 1024 x 768, and in a window the
            // second finds nothing to change once the first has been applied.
            SDL_GetWindowSize(sdl, &width, &height);
            OnMainWindowResized(window, width, height);
        }
        break;
    default:
        break;
    }
    // Messages whose case ends in a break come here as well, so size and focus changes also pass
    // through the input layers.
    return CommonTail(window, message, wParam, lParam);
}

void OnMainWindowResized(ShellWindow* window, int width, int height)
{
    ScreenManagerWin* screen = WindowsScreen();
    if (screen == nullptr)
        return;
    // Drops the echo of a size the screen manager already has. In fullscreen the size is passed on
    // even when it is equal.
    if (!screen->IsFullscreen() && screen->GetWidth() == width && screen->GetHeight() == height)
        return;
    // A shell window whose SDL window is gone or is not the one the screen manager uses must not
    // resize the screen.
    if (screen->GetWindow() == nullptr || screen->GetWindow() != GetMainSDLWindow(window))
        return;
    // Saved and put back instead of simply cleared, so a nested call does not end the flag of the
    // outer one.
    const bool previous = IsResizingFromWindow();
    SetResizingFromWindow(true);
    screen->OnWindowResized(width, height);
    SetResizingFromWindow(previous);
}

void TranslateWindowSystemEvent(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_WINDOWEVENT:
        TranslateWindowEvent(SDL_GetWindowFromID(event.window.windowID), event.window);
        // Entering and leaving matter to the input layers too. TranslateWindowEvent has no case
        // for them, so they are posted once, from here.
        if (event.window.event == SDL_WINDOWEVENT_ENTER || event.window.event == SDL_WINDOWEVENT_LEAVE)
            PostInputMessages(SDL_GetWindowFromID(event.window.windowID), event);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        PostInputMessages(SDL_GetWindowFromID(event.key.windowID), event);
        break;
    case SDL_TEXTINPUT:
        PostInputMessages(SDL_GetWindowFromID(event.text.windowID), event);
        break;
    case SDL_TEXTEDITING:
        PostInputMessages(SDL_GetWindowFromID(event.edit.windowID), event);
        break;
    case SDL_MOUSEMOTION:
        PostInputMessages(SDL_GetWindowFromID(event.motion.windowID), event);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        PostInputMessages(SDL_GetWindowFromID(event.button.windowID), event);
        break;
    case SDL_MOUSEWHEEL:
        PostInputMessages(SDL_GetWindowFromID(event.wheel.windowID), event);
        break;
    default:
        // SDL_QUIT is no second way to quit: closing goes through the window's close message.
        break;
    }
}

namespace
{
void PumpWindowSystemEvents()
{
    // In batch mode SDL's video is not started, yet requests from other copies of the game must
    // still be answered below.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
    {
        SDL_Event event;
        // Empties SDL's queue in one go, so the messages are posted in the order the events came.
        while (SDL_PollEvent(&event) == 1)
            TranslateWindowSystemEvent(event);
    }
    if (SingleInstance* instance = GetPlayerShellState().singleInstance)
        instance->ProcessIncomingRequests(nullptr, nullptr);
}

// Answers how many descriptors were written, or -1 when the window system's connection is not
// known. With a listening instance and X11 the result is 2, the listener first; with the offscreen
// driver it is 1.
int WindowSystemDescriptors(int* descriptors, int capacity)
{
    int count = 0;
    if (SingleInstance* instance = GetPlayerShellState().singleInstance;
        instance != nullptr && instance->GetListenDescriptor() >= 0 && count < capacity)
        descriptors[count++] = instance->GetListenDescriptor();
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return count;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)
        return count; // nothing arrives from outside the process
    if (std::strcmp(driver, "x11") == 0)
    {
        SDL_SysWMinfo info;
        // SDL_GetWindowWMInfo needs the caller's SDL version in the structure before the call.
        SDL_VERSION(&info.version);
        SDL_Window* window = GetMainSDLWindow(GetPlayerShellState().mainWindow);
        // Without a main window, or with no room left in the array, X11 also falls through to -1,
        // even if the listener has already been written.
        if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 &&
            count < capacity)
        {
            descriptors[count++] = ConnectionNumber(info.info.x11.display);
            return count;
        }
    }
    // A window system whose connection is not known here: the wait looks again now and then.
    return -1;
}
} // namespace

void InstallMainWindowEventSource()
{
    // Both functions cope with a missing main window, so the source can be installed before
    // CreateMainWindow, as the player's start-up does.
    ShellEventSource source;
    source.pump = &PumpWindowSystemEvents;
    source.waitDescriptors = &WindowSystemDescriptors;
    SetShellEventSource(source);
}
