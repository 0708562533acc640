/*
 * Moves the player's window between sizes and between fullscreen and windowed mode for the
 * renderer in use. A request arrives at SetResolutionImmediate, SwitchForBackEnd does the
 * renderer's part through m_Setup, and OnResolutionChanged then tells the device, the hooks and
 * the stored preferences. A failed switch goes to FailSwitch, which tries to bring back the
 * earlier mode, and window resizes enter at OnWindowResized. The cursor's visibility and lock are
 * tracked here too, since what is shown depends on the mode.
 */
#include "Platform/Windows/Screen/ScreenManagerWin.h"

#include "Platform/Linux/SystemWindows.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"

#include <SDL.h>

const char kPrefScreenWidth[] = "Screenmanager Resolution Width";
const char kPrefScreenHeight[] = "Screenmanager Resolution Height";
const char kPrefScreenFullscreen[] = "Screenmanager Is Fullscreen mode";
const char kPrefScreenStereo[] = "Screenmanager Stereo 3D";

namespace
{
ScreenManagerWinHooks g_Hooks;

ScreenManager* ProduceScreenManagerWin()
{
    return MORVO_NEW(ScreenManagerWin, kMemDefault)();
}

GfxDevice* DeviceOrNull()
{
    return IsGfxDeviceCreated() ? &GetGfxDevice() : nullptr;
}

// The device's thread ownership around a reset, when there is a device.
struct DeviceOwnership
{
    // Set before the constructor's body runs and then kept, so acquire and release go to the same
    // device.
    GfxDevice* device = DeviceOrNull();
    DeviceOwnership()
    {
        if (device != nullptr)
            device->AcquireThreadOwnership();
    }
    ~DeviceOwnership()
    {
        if (device != nullptr)
            device->ReleaseThreadOwnership();
    }
};

void ReleaseRenderTexturesAndDynamicResources()
{
    ReleaseGraphicsResources(kReleaseRenderTextures);
    DeviceOwnership ownership;
    if (ownership.device != nullptr)
        ownership.device->ResetDynamicResources();
}
} // namespace

ScreenManagerWinHooks& GetScreenManagerWinHooks()
{
    return g_Hooks;
}

ScreenManagerWin::ScreenManagerWin() = default;

ScreenManagerWin::~ScreenManagerWin()
{
    if (GetScreenRendererKind() == kGfxRendererOpenGL && g_Hooks.glDropWindowContext != nullptr)
        g_Hooks.glDropWindowContext();
    // The grab is a state of the SDL window, not of this object, so it would otherwise outlast the
    // manager.
    if (m_CursorLocked && m_Window != nullptr)
        SDL_SetWindowGrab(m_Window, SDL_FALSE);
    m_Setup.SetWindow(nullptr);
}

bool ScreenManagerWin::SetWindow(SDL_Window* window)
{
    if (GetScreenRendererKind() == kGfxRendererOpenGL && g_Hooks.glDropWindowContext != nullptr)
        g_Hooks.glDropWindowContext();
    if (window == nullptr)
    {
        m_Setup.SetWindow(nullptr);
        m_OwnWindow.reset();
        m_Window = nullptr;
        return true;
    }
    m_OwnWindow = std::make_unique<SDLScreenWindow>(window);
    m_Window = window;
    m_Setup.SetWindow(m_OwnWindow.get());
    return true;
}

// The window is borrowed: m_OwnWindow is emptied and the setup gets the caller's pointer, which
// must stay valid until another one is set.
void ScreenManagerWin::SetScreenWindow(SystemScreenWindow* window, SDL_Window* systemWindow)
{
    m_OwnWindow.reset();
    m_Window = systemWindow;
    m_Setup.SetWindow(window);
}

bool ScreenManagerWin::UpdatePendingChanges()
{
    // The base applies a pending resolution, then a pending fullscreen-only toggle through
    // SetFullscreenImmediate, which keeps the current size.
    return ScreenManager::UpdatePendingChanges();
}

// The Direct3D and OpenGL cases add their reason to the player error text before they return
// false; FailSwitch logs it.
bool ScreenManagerWin::SwitchForBackEnd(int kind, int width, int height, bool fullscreen, bool stereo, int refreshRate,
                                        int backBuffer[4])
{
    const PlayerSettings* settings = PlayerSettings::Get();
    switch (kind)
    {
    case kGfxRendererD3D9:
    {
        // Direct3D 9 cannot reset a device while default-pool resources such as render targets
        // exist, so these go before the mode change.
        ReleaseRenderTexturesAndDynamicResources();
        // A fullscreen window that keeps the desktop's mode, when render textures can scale to it.
        const bool borderless = gGraphicsCaps.hasRenderToTexture && settings != nullptr && settings->d3d9FullscreenMode == 1;
        DeviceOwnership ownership;
        // The flag after fullscreen is true only for fullscreen that is not borderless: a
        // fullscreen request with d3d9FullscreenMode 1 and render-to-texture support passes true
        // and false, and without that support true and true.
        if (!m_Setup.ChangeResolution(kScreenBackEndDirect3D9, width, height, fullscreen, fullscreen && !borderless,
                                      stereo, refreshRate, backBuffer, m_RenderScale))
        {
            AppendPlayerError("Screen: could not switch resolution (%ix%i fs=%i hz=%i)", width, height, fullscreen ? 1 : 0,
                              refreshRate);
            return false;
        }
        return true;
    }
    case kGfxRendererD3D11:
    {
        ReleaseRenderTexturesAndDynamicResources();
        // Overrides a windowed request, so the error text below then reports fs=1 too.
        if (settings != nullptr && settings->d3d11ForceExclusiveMode)
            fullscreen = true;
        DeviceOwnership ownership;
        if (!m_Setup.ChangeResolution(kScreenBackEndDirect3D11, width, height, fullscreen, false, stereo, refreshRate,
                                      backBuffer, m_RenderScale))
        {
            AppendPlayerError("Screen: DX11 could not switch resolution (%ix%i fs=%i hz=%i)", width, height,
                              fullscreen ? 1 : 0, refreshRate);
            return false;
        }
        return true;
    }
    case kGfxRendererOpenGL:
    {
        bool switched;
        {
            // The inner block ends the ownership before the render textures are released and the
            // context hooks run.
            DeviceOwnership ownership;
            switched = m_Setup.ChangeResolution(kScreenBackEndOpenGL, width, height, fullscreen, false, stereo, refreshRate,
                                                backBuffer, m_RenderScale);
        }
        if (!switched)
        {
            AppendPlayerError("Screen: could not switch resolution (%ix%i fs=%i hz=%i)", width, height, fullscreen ? 1 : 0,
                              refreshRate);
            return false;
        }
        ReleaseGraphicsResources(kReleaseRenderTextures);
        if (g_Hooks.glActivateMainContext != nullptr)
            g_Hooks.glActivateMainContext();
        const QualitySettings* quality = QualitySettings::Get();
        // With the offscreen framebuffer active the window's context is asked for 1 sample,
        // whatever the quality level says. Without quality settings the request is 0.
        const int antiAliasing =
            m_Setup.IsOffscreenActive() ? 1 : (quality != nullptr ? quality->GetCurrent().antiAliasing : 0);
        if (g_Hooks.glSetupWindowContext != nullptr &&
            !g_Hooks.glSetupWindowContext(m_Window, m_Setup.GetRenderWidth(), m_Setup.GetRenderHeight(), antiAliasing))
        {
            AppendPlayerError("Screen: could not setup GL for resolution (%ix%i fs=%i hz=%i window=%i)", width, height,
                              fullscreen ? 1 : 0, refreshRate, m_Window != nullptr ? int(SDL_GetWindowID(m_Window)) : 0);
            // Tells FailSwitch that the mode change worked but the context setup did not, which
            // selects its heading.
            m_SetupFailed = true;
            return false;
        }
        if (g_Hooks.glRecreateResources != nullptr)
            g_Hooks.glRecreateResources();
        // Programs made for the window's earlier context are not trusted on the new one: every
        // shader is parsed again (the device's shader-program release reloads them).
        ReleaseGraphicsResources(kReleaseShaderPrograms);
        return true;
    }
    case kGfxRendererOpenGLES20:
    case kGfxRendererOpenGLES20Desktop:
    case kGfxRendererOpenGLES30:
        // Only the size is used here: fullscreen, stereo and the refresh rate have no effect for
        // these renderers.
        return m_Setup.SetWindowedSize(width, height);
    case kGfxRendererNull:
    case -1:
        return true;
    default:
        // Logged but counted as a success, so the caller goes on as after a completed switch.
        ErrorString("Unknown graphics device?");
        return true;
    }
}

// Returns false even when the earlier mode is back, because the requested one was not reached. It
// restores through SwitchForBackEnd and not through SetResolutionImmediate, so a second failure
// cannot lead back here.
bool ScreenManagerWin::FailSwitch(bool previousFullscreen, int previousWidth, int previousHeight)
{
    const char* heading = m_SetupFailed ? "Couldn't setup OpenGL for the requested monitor resolution"
                                        : "Couldn't switch to requested monitor resolution";
    m_SetupFailed = false;
    if (m_SwitchFailuresFatal)
        ShowFatalErrorAndExit(heading);
    // A game that asked for a mode the machine cannot show keeps running in the mode it had.
    ErrorString(FormatString("%s\n%s", heading, GetPlayerErrorText().CStr()));
    // Emptied so that a failed restore logs only its own reasons.
    ClearPlayerErrorText();
    // Without an earlier size there is no mode to go back to.
    if (previousWidth > 0 && previousHeight > 0)
    {
        int backBuffer[4] = {4, 4, 4, 0};
        if (SwitchForBackEnd(GetScreenRendererKind(), previousWidth, previousHeight, previousFullscreen, m_Setup.IsStereo(),
                             0, backBuffer))
            OnResolutionChanged(GetWidth(), GetHeight(), IsFullscreen(), backBuffer);
        else
        {
            ErrorString(FormatString("The previous screen mode could not be restored either\n%s", GetPlayerErrorText().CStr()));
            ClearPlayerErrorText();
            // A failed OpenGL restore can set the flag again; left set, it would give a later
            // mode-change failure the heading for a context failure.
            m_SetupFailed = false;
        }
    }
    SetShowCursor(m_RequestedShowCursor);
    m_Switching = false;
    return false;
}

bool ScreenManagerWin::SetResolutionImmediate(int width, int height, bool fullscreen, int refreshRate)
{
    const PlayerSettings* settings = PlayerSettings::Get();
    bool stereo = false;
    // Stereo needs the device's support, the player setting and the stored preference, which
    // counts as on when nothing is stored.
    if (gGraphicsCaps.hasStereo && settings != nullptr && settings->m_Stereoscopic3D)
        stereo = PlayerPrefsStore::GetInt(kPrefScreenStereo, 1) != 0;
    m_RenderScale[0] = m_RenderScale[1] = 1.0f;
    // While this is set, OnWindowResized returns false for renderers other than Direct3D 11 and
    // OpenGL, so a resize reported during the switch does not start another one.
    m_Switching = true;
    // Read before the switch, which changes what these calls report; FailSwitch and the fullscreen
    // comparison below need the old values.
    const bool previousFullscreen = IsFullscreen();
    const int previousWidth = GetWidth();
    const int previousHeight = GetHeight();
    int backBuffer[4] = {4, 4, 4, 0};
    const int kind = GetScreenRendererKind();
    // The device gets the requested size first; OnResolutionChanged later sends it the size that
    // was reached.
    if (GfxDevice* device = DeviceOrNull())
        device->SetBackBufferSize(width, height);

    if (!SwitchForBackEnd(kind, width, height, fullscreen, stereo, refreshRate, backBuffer))
        return FailSwitch(previousFullscreen, previousWidth, previousHeight);

    if (GfxDevice* device = DeviceOrNull())
    {
        const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        device->Clear(kGfxClearColor | kGfxClearDepth | kGfxClearStencil, black, 1.0f, 0);
    }
    if (previousFullscreen != IsFullscreen())
    {
        if (g_Hooks.setInputFullscreen != nullptr)
            g_Hooks.setInputFullscreen(m_Window, IsFullscreen());
        // A window without input focus is given it. One that already has it will see no focus
        // change, so the hook is called directly.
        if (m_Window != nullptr && (SDL_GetWindowFlags(m_Window) & SDL_WINDOW_INPUT_FOCUS) == 0)
            SDL_SetWindowInputFocus(m_Window);
        else if (g_Hooks.inputGainedFocus != nullptr)
            g_Hooks.inputGainedFocus();
    }
    OnResolutionChanged(GetWidth(), GetHeight(), IsFullscreen(), backBuffer);
    SetShowCursor(m_RequestedShowCursor);
    m_Switching = false;
    return true;
}

void ScreenManagerWin::OnResolutionChanged(int width, int height, bool fullscreen, const int backBuffer[4])
{
    GfxDevice* device = DeviceOrNull();
    if (device != nullptr)
        device->InvalidateState();
    if (g_Hooks.setCameraWindowRect != nullptr)
        g_Hooks.setCameraWindowRect(width, height);
    if (g_Hooks.deviceScreenSizeChanged != nullptr)
        g_Hooks.deviceScreenSizeChanged(width, height, backBuffer);
    if (device != nullptr)
    {
        device->SetInvertProjectionMatrix(false);
        device->SetBackBufferSize(width, height);
    }
    // FailSwitch gets here too after a successful restore, so the stored preferences then hold the
    // restored mode and not the one that failed.
    PlayerPrefsStore::SetInt(kPrefScreenWidth, width);
    PlayerPrefsStore::SetInt(kPrefScreenHeight, height);
    PlayerPrefsStore::SetInt(kPrefScreenFullscreen, fullscreen ? 1 : 0);
}

// Direct3D 11 resizes its buffers, OpenGL only updates sizes, and the other renderers run a whole
// switch. Fullscreen is handled apart in each, because the render size must not follow the window
// there.
bool ScreenManagerWin::OnWindowResized(int width, int height)
{
    const int kind = GetScreenRendererKind();
    GfxDevice* device = DeviceOrNull();
    if (kind == kGfxRendererD3D11)
    {
        if (IsFullscreen())
            return true;
        if (device != nullptr)
            device->SetBackBufferSize(width, height);
        if (GetScreenBackEndHooks().resizeDirect3D11 != nullptr)
        {
            DeviceOwnership ownership;
            GetScreenBackEndHooks().resizeDirect3D11(m_Setup.GetWindow(), width, height);
        }
    }
    else if (kind != kGfxRendererOpenGL)
    {
        if (m_Switching)
            return false;
        if (IsFullscreen())
        {
            width = GetWidth();
            height = GetHeight();
        }
        SetResolutionImmediate(width, height, IsFullscreen(), GetCurrentResolution().refreshRate);
        return true;
    }
    else if (IsFullscreen())
    {
        // The render size stays; the offscreen framebuffer is stretched onto the new window size.
        m_Setup.SetWindowSize(width, height);
        // Made again with the same render size: with 1280x720 rendered and the window now
        // 1920x1080, the framebuffer stays 1280x720 and only the window size held by the setup
        // changes.
        if (m_Setup.IsOffscreenActive())
            m_Setup.CreateOffscreenFramebuffer(m_Setup.GetRenderWidth(), m_Setup.GetRenderHeight());
        return true;
    }
    else if (device != nullptr)
        device->SetBackBufferSize(width, height);
    // Reached only in windowed mode with Direct3D 11 or OpenGL, as the other paths have returned;
    // that is why fullscreen is passed on as false.
    m_Setup.SetRenderSize(width, height);
    m_Setup.SetWindowSize(width, height);
    // No mode switch ran, so there are no back-buffer values to pass on, and the hook gets -1 in
    // each cell.
    const int noBackBuffer[4] = {-1, -1, -1, -1};
    OnResolutionChanged(width, height, false, noBackBuffer);
    return true;
}

void ScreenManagerWin::PresentOffscreen()
{
    if (m_Setup.IsOffscreenActive())
        m_Setup.PresentOffscreenFramebuffer();
}

dynamic_array<Resolution> ScreenManagerWin::GetResolutions() const
{
    WinScreenSetup& setup = const_cast<WinScreenSetup&>(m_Setup);
    dynamic_array<Resolution> resolutions;
    const std::vector<std::pair<int, int>> sizes = setup.GetModeSizes();
    for (std::size_t index = 0; index < sizes.size(); ++index)
    {
        // Each size is matched to a display mode to learn its refresh rate, so the result has one
        // entry per size and not one per mode.
        const int mode = setup.FindClosestDisplayMode(sizes[index].first, sizes[index].second, true);
        resolutions.push_back(Resolution{sizes[index].first, sizes[index].second, setup.RefreshRateForMode(mode, 0)});
    }
    return resolutions;
}

Resolution ScreenManagerWin::GetCurrentResolution() const
{
    // In fullscreen the render size counts, in a window the desktop's: an 800x600 window on a
    // 1920x1080 desktop gives 1920x1080.
    if (IsFullscreen())
        return Resolution{m_Setup.GetRenderWidth(), m_Setup.GetRenderHeight(), m_Setup.GetDesktopRefreshRate()};
    return Resolution{m_Setup.GetDesktopWidth(), m_Setup.GetDesktopHeight(), m_Setup.GetDesktopRefreshRate()};
}

void ScreenManagerWin::SetShowCursor(bool show)
{
    // The request is kept apart from what is shown, because the outcome also depends on the mode
    // and the pointer's place; a switch calls this again with the kept value. With show false in a
    // window and the pointer outside it, visible is still true.
    m_RequestedShowCursor = show;
    // In a window the system cursor is hidden only over the client area.
    const bool visible = show || (!IsFullscreen() && !GetCursorInsideWindow());
    if (visible == m_CursorShown)
        return;
    m_CursorShown = visible;
    // A locked cursor stays hidden whatever is asked; unlocking shows what was asked last.
    if (!m_CursorLocked && SystemStartVideo())
        SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void ScreenManagerWin::SetLockCursor(bool lock)
{
    const bool locked = lock && GetAllowCursorLock();
    if (locked == m_CursorLocked)
        return;
    // Set before the video check, so the lock state is remembered even if SDL video cannot start;
    // the SDL calls are then left out.
    m_CursorLocked = locked;
    if (!SystemStartVideo())
        return;
    if (locked)
    {
        SystemRect rect;
        // Centres the pointer before the grab: a window of 800x600 at 100,50 puts it at 500,350.
        if (m_Window != nullptr && SystemGetWindowRect(m_Window, rect))
            SDL_WarpMouseGlobal(rect.x + rect.width / 2, rect.y + rect.height / 2);
        if (m_Window != nullptr)
            SDL_SetWindowGrab(m_Window, SDL_TRUE);
        SDL_ShowCursor(SDL_DISABLE);
    }
    else
    {
        if (m_Window != nullptr)
            SDL_SetWindowGrab(m_Window, SDL_FALSE);
        SDL_ShowCursor(m_CursorShown ? SDL_ENABLE : SDL_DISABLE);
    }
}

ScreenManagerWin* GetScreenManagerWin()
{
    // Gives null when there is no manager or when it is of another class, so callers have to
    // check.
    return dynamic_cast<ScreenManagerWin*>(ScreenManager::Get());
}

void InstallScreenManagerWin()
{
    SetScreenManagerFactory(&ProduceScreenManagerWin);
}
