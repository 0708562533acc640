#pragma once

#include "Platform/Linux/SystemDisplays.h"
#include "Platform/Linux/SystemScreenWindow.h"

#include <cstdint>
#include <utility>
#include <vector>

// The part of the platform screen manager that talks to the system about displays and the game
// window: the display modes that may be offered, the mode and refresh rate closest to a request,
// the resolution change for the active back end with its fixed fallbacks, the window's style, size
// and place on the selected monitor, and, for OpenGL in fullscreen, the offscreen framebuffer that
// is stretched onto the window at present.

struct DisplayModeVariant
{
    int refreshRate = 0; // Hz, 0 unknown
    int bitsPerPixel = 0;
};

struct DisplayMode
{
    int width = 0;
    int height = 0;
    std::vector<DisplayModeVariant> variants;
};

enum ScreenBackEnd
{
    kScreenBackEndDirect3D9,
    kScreenBackEndDirect3D11,
    kScreenBackEndOpenGL,
};

// Bits of ApplyWindowMode's steps.
enum ScreenWindowSteps
{
    kScreenStepPosition = 1,
    kScreenStepPositionFullscreen = 2,
    kScreenStepStyle = 4,
};

constexpr std::uint32_t kResizableWindowStyle = 0x00CF0000u;
constexpr std::uint32_t kFixedWindowStyle = 0x00CA0000u;

// What a Direct3D device reset is given by a switch.
struct ScreenDeviceReset
{
    SystemScreenWindow* window = nullptr;
    int windowWidth = 0;
    int windowHeight = 0;
    int renderWidth = 0;
    int renderHeight = 0;
    int refreshRate = 0;
    bool exclusive = false;
    bool stereo = false;
    int vSyncCount = 0;
    int antiAliasing = 0;
};

// The back ends' parts of the mode list and the switch; empty cells until those back ends fill them.
struct ScreenBackEndHooks
{
    // The device's renderer kind, -1 without a device; an empty cell asks the graphics device.
    int (*rendererKind)() = nullptr;
    // Direct3D 9 adapter modes: mode `index` of format `format` (0 X8R8G8B8, 1 X1R5G5B5, 2 R5G6B5,
    // 3 A2R10G10B10) on the adapter; false past the last.
    bool (*adapterMode)(int adapter, int format, int index, SystemDisplayModeRecord& mode) = nullptr;
    bool (*adapterDesktopMode)(int adapter, SystemDisplayModeRecord& mode) = nullptr;
    // Device resets; the four back-buffer values may be overwritten.
    bool (*resetDirect3D9)(const ScreenDeviceReset& reset, int backBuffer[4]) = nullptr;
    bool (*resetDirect3D11)(const ScreenDeviceReset& reset, int backBuffer[4]) = nullptr;
    // A user resize of a Direct3D 11 window: the swap chain's buffers take the new size.
    void (*resizeDirect3D11)(SystemScreenWindow* window, int width, int height) = nullptr;
};
ScreenBackEndHooks& GetScreenBackEndHooks();
// The renderer kind through the cell above (-1 without a device).
int GetScreenRendererKind();

// Set by the window procedure while it reports a size change the user made, so that the switch
// does not move the window again.
void SetResizingFromWindow(bool resizing);
bool IsResizingFromWindow();

class WinScreenSetup
{
public:
    // Reads the virtual screen and the desktop mode from the display provider.
    WinScreenSetup();
    ~WinScreenSetup();
    WinScreenSetup(const WinScreenSetup&) = delete;
    WinScreenSetup& operator=(const WinScreenSetup&) = delete;

    // Takes the window's client size as the render size (a null window only clears it).
    void SetWindow(SystemScreenWindow* window);
    SystemScreenWindow* GetWindow() const { return m_Window; }
    void SetRenderSize(int width, int height);
    // The window's client size the offscreen framebuffer is stretched onto (the switch sets it; a
    // user resize of a fullscreen window changes it).
    void SetWindowSize(int width, int height);

    // Builds the mode list once, when a graphics device exists.
    void EnumerateDisplayModes();
    // The mode with that size, else a new one; -1 when the aspect-ratio filter refuses the size.
    int FindOrAddDisplayMode(int width, int height);
    int FindClosestDisplayMode(int width, int height, bool fullscreen) const;
    int RefreshRateForMode(int index, int requested) const;
    std::vector<std::pair<int, int>> GetModeSizes();

    bool ChangeResolution(ScreenBackEnd backEnd, int width, int height, bool fullscreen, bool exclusive, bool stereo,
                          int refreshRate, int backBuffer[4], float scale[2]);
    bool SetWindowedSize(int width, int height);
    void ApplyWindowMode(bool previousFullscreen, bool fullscreen, bool exclusive, int width, int height, int steps);
    void SetWindowStyle(bool fullscreen);
    static std::uint32_t GetWindowedStyle();
    void PositionWindow(int width, int height, bool fullscreen, bool exclusive);
    SystemRect GetSelectedMonitorRect() const;
    // No desktop-composition service to ask here: nothing to do.
    void EnableDwmNonClientRendering() {}

    // OpenGL only; the GL calls go to the current context.
    bool CreateOffscreenFramebuffer(int width, int height);
    void DestroyOffscreenFramebuffer();
    void DeactivateOffscreenFramebuffer();
    void PresentOffscreenFramebuffer();
    bool IsOffscreenActive() const { return m_OffscreenActive; }
    unsigned GetOffscreenFramebuffer() const { return m_OffscreenFramebuffer; }

    const std::vector<DisplayMode>& GetModes() const { return m_Modes; }
    bool AreModesEnumerated() const { return m_ModesEnumerated; }
    int GetDesktopWidth() const { return m_DesktopWidth; }
    int GetDesktopHeight() const { return m_DesktopHeight; }
    int GetDesktopRefreshRate() const { return m_DesktopRefreshRate; }
    SystemRect GetVirtualScreen() const { return m_VirtualScreen; }
    int GetRenderWidth() const { return m_RenderWidth; }
    int GetRenderHeight() const { return m_RenderHeight; }
    int GetWindowWidth() const { return m_WindowWidth; }
    int GetWindowHeight() const { return m_WindowHeight; }
    bool IsFullscreen() const { return m_Fullscreen; }
    bool IsStereo() const { return m_Stereo; }

private:
    void ReadDesktopMode();
    void SortModes();
    bool AttemptOpenGLSwitch(int index, bool fullscreen, int width, int height);

    std::vector<DisplayMode> m_Modes;
    SystemScreenWindow* m_Window = nullptr;
    bool m_ModesEnumerated = false;
    int m_DesktopWidth = 0;
    int m_DesktopHeight = 0;
    int m_DesktopBitsPerPixel = 0;
    SystemRect m_VirtualScreen;
    int m_DesktopRefreshRate = 0;
    int m_RenderWidth = 0;
    int m_WindowWidth = 0;
    int m_RenderHeight = 0;
    int m_WindowHeight = 0;
    bool m_Fullscreen = false;
    bool m_Stereo = false;
    bool m_OffscreenActive = false;
    unsigned m_OffscreenFramebuffer = 0;
    unsigned m_OffscreenColor = 0;
    unsigned m_OffscreenDepth = 0;
};

// "desktop: %ix%i %iHz; virtual: %ix%i at %i,%i\n", as the mode enumeration prints it.
void PrintDesktopSummary(const WinScreenSetup& setup);
