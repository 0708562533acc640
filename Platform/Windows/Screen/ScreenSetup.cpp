/*
 * Chooses display modes, shapes the game window and drives a resolution switch through the back
 * end in use. ChangeResolution is the centre: it fills the mode list once, picks a mode, restyles
 * and positions the window, stores the new sizes and then asks Direct3D 9, Direct3D 11 or OpenGL
 * to follow, retrying with lesser settings on failure. The mode list is sorted so that a lower
 * index means a smaller mode, and the retries depend on that order. Two file-wide values are
 * shared by every setup object: the back-end hooks and the flag for a resize that came from the
 * window itself.
 */
#include "Platform/Windows/Screen/ScreenSetup.h"

#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/DisplayList.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>

namespace
{
// Hooks may be null. A missing reset hook counts as a failed switch, and a missing renderer hook
// falls back to the graphics device.
ScreenBackEndHooks g_BackEnds;
bool g_ResizingFromWindow = false;

// Smaller modes are left out of the list on both enumeration paths; the bit depth limit applies
// only to modes listed by the system.
constexpr int kMinModeWidth = 512;
constexpr int kMinModeHeight = 384;
constexpr int kMinModeBits = 15;
// Bits per pixel of the Direct3D 9 formats the modes are asked for, in asking order.
constexpr int kAdapterFormatBits[] = {32, 16, 16, 32};

// Gives -1 while there is neither a hook nor a device, which EnumerateDisplayModes takes as too
// early to list modes.
int RendererKind()
{
    if (g_BackEnds.rendererKind != nullptr)
        return g_BackEnds.rendererKind();
    return IsGfxDeviceCreated() ? static_cast<int>(GetGfxDevice().GetRenderer()) : -1;
}

// 0 and 1 are the system's ways of saying it does not know.
int KnownRefreshRate(int rate)
{
    return rate > 1 ? rate : 0;
}

// A popup window requested on the command line stays frameless even when windowed, see
// SetWindowStyle.
bool IsPopupWindowRequested()
{
    return GetPlayerCommandLineValues().popupWindow;
}
} // namespace

int GetScreenRendererKind()
{
    return RendererKind();
}

ScreenBackEndHooks& GetScreenBackEndHooks()
{
    return g_BackEnds;
}

// While this is set, ApplyWindowMode and SetWindowedSize leave the window's position and size
// alone, because the user has already given it both. The caller must clear it after the switch.
void SetResizingFromWindow(bool resizing)
{
    g_ResizingFromWindow = resizing;
}

bool IsResizingFromWindow()
{
    return g_ResizingFromWindow;
}

WinScreenSetup::WinScreenSetup()
{
    m_VirtualScreen = GetDisplayProvider().GetVirtualScreen();
    ReadDesktopMode();
}

// The offscreen objects are deleted only if the OpenGL path made some, so the other back ends make
// no OpenGL calls here.
WinScreenSetup::~WinScreenSetup()
{
    if (m_OffscreenFramebuffer != 0 || m_OffscreenColor != 0 || m_OffscreenDepth != 0)
        DestroyOffscreenFramebuffer();
}

// A failed query or an empty size is replaced by a default record, so no partly filled one is
// kept. The refresh rate is 0 when unknown.
void WinScreenSetup::ReadDesktopMode()
{
    SystemDisplayModeRecord desktop;
    if (!GetDisplayProvider().GetDesktopMode(desktop) || desktop.width <= 0 || desktop.height <= 0)
        desktop = SystemDisplayModeRecord{};
    m_DesktopWidth = desktop.width;
    m_DesktopHeight = desktop.height;
    m_DesktopBitsPerPixel = desktop.bitsPerPixel;
    m_DesktopRefreshRate = KnownRefreshRate(desktop.refreshRate);
}

// The pointer is kept without taking ownership. With null, or when the client size cannot be read,
// the previous render size stays.
void WinScreenSetup::SetWindow(SystemScreenWindow* window)
{
    m_Window = window;
    int width = 0, height = 0;
    if (window != nullptr && window->GetClientSize(width, height))
        SetRenderSize(width, height);
}

void WinScreenSetup::SetRenderSize(int width, int height)
{
    m_RenderWidth = width;
    m_RenderHeight = height;
}

void WinScreenSetup::SetWindowSize(int width, int height)
{
    m_WindowWidth = width;
    m_WindowHeight = height;
}

// Returns the index of the size, adding it if new, or -1 when the player settings do not support
// its aspect ratio. Each size appears once, and its rates and depths gather in the variants.
int WinScreenSetup::FindOrAddDisplayMode(int width, int height)
{
    for (std::size_t i = 0; i < m_Modes.size(); ++i)
        if (m_Modes[i].width == width && m_Modes[i].height == height)
            return static_cast<int>(i);
    const PlayerSettings* settings = PlayerSettings::Get();
    if (settings != nullptr && !settings->IsSupportedAspectRatio(width, height))
        return -1;
    m_Modes.push_back(DisplayMode{width, height, {}});
    return static_cast<int>(m_Modes.size()) - 1;
}

// Runs to the end once; a call before the renderer is known leaves the list unfilled, so a later
// call can still do the work.
void WinScreenSetup::EnumerateDisplayModes()
{
    if (m_ModesEnumerated || RendererKind() < 0)
        return;
    m_Modes.clear();
    SystemDisplayProvider& provider = GetDisplayProvider();
    // Both paths add modes through this, so the size limit, the aspect check and the merging of
    // equal sizes are the same for each.
    const auto accept = [this](const SystemDisplayModeRecord& mode, int bits) {
        if (mode.width < kMinModeWidth || mode.height < kMinModeHeight)
            return;
        const int index = FindOrAddDisplayMode(mode.width, mode.height);
        if (index >= 0)
            m_Modes[index].variants.push_back(DisplayModeVariant{KnownRefreshRate(mode.refreshRate), bits});
    };

    // Direct3D 9 lists modes per adapter and pixel format, so the depth comes from the format
    // table and not from the mode record. The two 16-bit formats can add the same variant twice,
    // which the sets in RefreshRateForMode absorb.
    if (RendererKind() == kGfxRendererD3D9 && g_BackEnds.adapterMode != nullptr)
    {
        const int adapter = GetPlayerCommandLineValues().d3d9AdapterOrdinal;
        for (int format = 0; format < 4; ++format)
        {
            SystemDisplayModeRecord mode;
            for (int i = 0; g_BackEnds.adapterMode(adapter, format, i, mode); ++i)
                accept(mode, kAdapterFormatBits[format]);
        }
        SystemDisplayModeRecord desktop;
        // The adapter's own desktop replaces the one read at construction, since the chosen
        // adapter may drive another monitor.
        if (g_BackEnds.adapterDesktopMode != nullptr && g_BackEnds.adapterDesktopMode(adapter, desktop) &&
            desktop.width > 0 && desktop.height > 0)
        {
            m_DesktopWidth = desktop.width;
            m_DesktopHeight = desktop.height;
            m_DesktopBitsPerPixel = desktop.bitsPerPixel;
            m_DesktopRefreshRate = KnownRefreshRate(desktop.refreshRate);
        }
        // The desktop is added directly, past the size and aspect checks, so that a switch still
        // has a mode to try when everything else was refused.
        if (m_Modes.empty() && m_DesktopWidth > 0 && m_DesktopHeight > 0)
            m_Modes.push_back(
                DisplayMode{m_DesktopWidth, m_DesktopHeight, {{m_DesktopRefreshRate, m_DesktopBitsPerPixel}}});
    }
    else
    {
        SystemDisplayModeRecord mode;
        for (int i = 0; provider.GetMode(i, mode); ++i)
        {
            // The cheap limits come first, so the system is asked to test only modes that could be
            // kept.
            if (mode.width < kMinModeWidth || mode.height < kMinModeHeight || mode.bitsPerPixel < kMinModeBits ||
                !provider.TestMode(mode))
                continue;
            accept(mode, mode.bitsPerPixel);
        }
        if (m_Modes.empty())
        {
            // The desktop is read again before it is used as the only mode. Its variant has rate
            // 0, so RefreshRateForMode answers 0 for it.
            ReadDesktopMode();
            // A desktop the system cannot describe gives no mode at all rather than a 0 x 0 one.
            if (m_DesktopWidth > 0 && m_DesktopHeight > 0)
                m_Modes.push_back(DisplayMode{m_DesktopWidth, m_DesktopHeight, {{0, m_DesktopBitsPerPixel}}});
        }
        ReadDesktopMode();
    }
    // Sorting must follow the last addition and precede any use of an index, because it moves the
    // entries.
    SortModes();
    PrintDesktopSummary(*this);
    m_ModesEnumerated = true;
}

// Landscape and square modes come first, then portrait ones, each group by rising width and then
// height. 1024x768, 1280x720, 1280x1024 and 720x1280 end up in exactly that order.
void WinScreenSetup::SortModes()
{
    std::stable_sort(m_Modes.begin(), m_Modes.end(), [](const DisplayMode& a, const DisplayMode& b) {
        const bool aPortrait = a.width < a.height;
        const bool bPortrait = b.width < b.height;
        if (aPortrait != bPortrait)
            return !aPortrait;
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
}

void PrintDesktopSummary(const WinScreenSetup& setup)
{
    const SystemRect virtualScreen = setup.GetVirtualScreen();
    PrintConsole("desktop: %ix%i %iHz; virtual: %ix%i at %i,%i\n", setup.GetDesktopWidth(), setup.GetDesktopHeight(),
                 setup.GetDesktopRefreshRate(), virtualScreen.width, virtualScreen.height, virtualScreen.x,
                 virtualScreen.y);
}

// Picks the mode with the lowest cost, based on the sum of the width and height differences, or -1
// for an empty list. For 1280x720 on a 1920x1080 desktop, 1366x768 costs 86 + 48 = 134 and beats
// 1024x768 at 256 + 48 = 304. On a tie the earlier, smaller mode wins.
int WinScreenSetup::FindClosestDisplayMode(int width, int height, bool fullscreen) const
{
    int best = -1;
    std::int64_t bestCost = 0;
    for (std::size_t i = 0; i < m_Modes.size(); ++i)
    {
        const DisplayMode& mode = m_Modes[i];
        // The 64-bit arithmetic keeps extreme requested sizes from overflowing the differences and
        // the factors below.
        const std::int64_t distance = std::llabs(static_cast<std::int64_t>(width) - mode.width) +
                                      std::llabs(static_cast<std::int64_t>(height) - mode.height);
        std::int64_t cost;
        // Fullscreen may fill the desktop exactly, and larger modes cost eight times as much.
        // Windowed needs a mode strictly smaller than the desktop both ways; otherwise 1048576 is
        // added, which puts even an exact match behind the modes that fit.
        if (fullscreen)
            cost = mode.width <= m_DesktopWidth && mode.height <= m_DesktopHeight ? distance : 8 * distance;
        else
            cost = mode.width < m_DesktopWidth && mode.height < m_DesktopHeight ? distance : distance + 0x100000;
        // Portrait modes cost sixteen times as much, so one is chosen mainly when it matches
        // exactly, at cost 0, or nothing else is near.
        if (mode.width < mode.height)
            cost *= 16;
        if (best < 0 || cost < bestCost)
        {
            best = static_cast<int>(i);
            bestCost = cost;
        }
    }
    return best;
}

// Gives the rate closest to the requested one among those offered at every colour depth of the
// mode. With 60 Hz at 16 and 32 bits but 75 Hz at 16 only, a request for 75 gives 60. A bad index,
// or no rate that covers all depths, gives 0.
int WinScreenSetup::RefreshRateForMode(int index, int requested) const
{
    if (index < 0 || index >= static_cast<int>(m_Modes.size()))
        return 0;
    std::map<int, std::set<int>> depthsByRate;
    std::set<int> allDepths;
    for (const DisplayModeVariant& variant : m_Modes[index].variants)
    {
        depthsByRate[variant.refreshRate].insert(variant.bitsPerPixel);
        allDepths.insert(variant.bitsPerPixel);
    }
    // A request of 0 means the desktop's rate. If that is unknown too, the distance is measured
    // from 0 and the lowest rate wins.
    if (requested == 0)
        requested = m_DesktopRefreshRate;
    int best = 0;
    std::int64_t bestDistance = -1;
    for (const auto& [rate, depths] : depthsByRate)
    {
        if (!std::includes(depths.begin(), depths.end(), allDepths.begin(), allDepths.end()))
            continue;
        const std::int64_t distance = std::llabs(static_cast<std::int64_t>(requested) - rate);
        // The map runs from low to high, so of two equally distant rates the lower one is kept.
        if (bestDistance < 0 || distance < bestDistance)
        {
            best = rate;
            bestDistance = distance;
        }
    }
    return best;
}

// The sizes come in the sorted order of the mode list. The result is empty while the renderer is
// still unknown.
std::vector<std::pair<int, int>> WinScreenSetup::GetModeSizes()
{
    EnumerateDisplayModes();
    std::vector<std::pair<int, int>> sizes;
    sizes.reserve(m_Modes.size());
    for (const DisplayMode& mode : m_Modes)
        sizes.emplace_back(mode.width, mode.height);
    return sizes;
}

// A negative preference selects the primary display, and a number past the end selects the last: 3
// with two displays gives 1.
SystemRect WinScreenSetup::GetSelectedMonitorRect() const
{
    int index = PlayerPrefsStore::GetInt("MorvoSelectMonitor", -1);
    if (index < 0)
        index = GetPrimaryDisplayIndex();
    const int count = GetDisplayCount();
    if (index < 0)
        index = 0;
    if (index >= count)
        index = count - 1;
    const DisplayInfo* display = GetDisplayInfo(index);
    // Without any display (the system listed none) the desktop mode stands for the monitor.
    if (display == nullptr || display->width <= 0 || display->height <= 0)
        return SystemRect{0, 0, m_DesktopWidth, m_DesktopHeight};
    return SystemRect{display->left, display->top, display->width, display->height};
}

std::uint32_t WinScreenSetup::GetWindowedStyle()
{
    const PlayerSettings* settings = PlayerSettings::Get();
    return settings != nullptr && settings->resizableWindow ? kResizableWindowStyle : kFixedWindowStyle;
}

// Changes only the bits that concern the frame and keeps the rest of the current style. Call it
// before PositionWindow, which works out the outer size from the style in force.
void WinScreenSetup::SetWindowStyle(bool fullscreen)
{
    if (m_Window == nullptr)
        return;
    const std::uint32_t base = GetWindowedStyle();
    const std::uint32_t current = m_Window->GetStyle();
    std::uint32_t style;
    if (fullscreen || IsPopupWindowRequested())
        style = (current & ~0x00050000u & ~base) | kWindowStylePopup;
    else
        style = (current & 0x7FFAFFFFu) | base;
    m_Window->SetStyle(style);
}

// Centres the window on the selected monitor, or on the desktop at the origin for an exclusive
// switch. An outer size of 1296x759 on a 1920x1080 monitor at 1920,0 lands at x = 312 + 1920 =
// 2232 and y = 160.
void WinScreenSetup::PositionWindow(int width, int height, bool fullscreen, bool exclusive)
{
    if (m_Window == nullptr)
        return;
    const SystemRect area = exclusive ? SystemRect{0, 0, m_DesktopWidth, m_DesktopHeight} : GetSelectedMonitorRect();
    // Borderless fullscreen covers the monitor whatever size was asked for.
    if (fullscreen && !exclusive)
    {
        width = area.width;
        height = area.height;
    }
    int outerWidth = width, outerHeight = height;
    m_Window->AdjustToOuterSize(m_Window->GetStyle(), outerWidth, outerHeight);
    int x, y;
    // A window larger than the monitor in either direction is centred over the whole virtual
    // screen.
    if (!fullscreen && (outerWidth > area.width || outerHeight > area.height))
    {
        x = (m_VirtualScreen.width - outerWidth) / 2 + m_VirtualScreen.x;
        y = (m_VirtualScreen.height - outerHeight) / 2 + m_VirtualScreen.y;
    }
    else
    {
        x = (area.width - outerWidth) / 2 + area.x;
        y = (area.height - outerHeight) / 2 + area.y;
    }
    // A minimised or maximised window goes back to its normal placement before it receives the
    // fullscreen rectangle.
    if (fullscreen && !m_Window->IsNormalPlacement())
        m_Window->RestoreNormalPlacement();
    m_Window->SetOuterRect(x, y, outerWidth, outerHeight);
}

// Applies the steps picked by the bits in steps, and returns early when neither the mode nor the
// size changes. It compares with the stored render size, so callers must store the new size only
// afterwards.
void WinScreenSetup::ApplyWindowMode(bool previousFullscreen, bool fullscreen, bool exclusive, int width, int height,
                                     int steps)
{
    if (previousFullscreen == fullscreen && width == m_RenderWidth && height == m_RenderHeight)
        return;
    if (!fullscreen)
    {
        width = std::min(width, m_VirtualScreen.width);
        height = std::min(height, m_VirtualScreen.height);
    }
    if (m_Window == nullptr)
        return;
    if ((steps & kScreenStepStyle) != 0)
        SetWindowStyle(fullscreen);
    if ((steps & kScreenStepPosition) != 0)
    {
        if (fullscreen && (steps & kScreenStepPositionFullscreen) != 0)
            PositionWindow(width, height, fullscreen, exclusive);
        else if (!fullscreen && !IsResizingFromWindow())
        {
            PositionWindow(width, height, fullscreen, exclusive);
            EnableDwmNonClientRendering();
        }
    }
    m_Window->BringToForeground();
}

// The render size is stored last, because the test at the top needs the old one to see whether the
// window has to change.
bool WinScreenSetup::SetWindowedSize(int width, int height)
{
    if (width != m_RenderWidth || height != m_RenderHeight)
    {
        const int windowWidth = std::min(width, m_VirtualScreen.width);
        const int windowHeight = std::min(height, m_VirtualScreen.height);
        if (m_Window != nullptr)
        {
            SetWindowStyle(false);
            if (!IsResizingFromWindow())
            {
                PositionWindow(windowWidth, windowHeight, false, false);
                EnableDwmNonClientRendering();
            }
            m_Window->BringToForeground();
        }
    }
    SetRenderSize(width, height);
    return true;
}

// Tests the display mode and then decides where frames are drawn. It reads the stored window size,
// so ChangeResolution must have set that first.
bool WinScreenSetup::AttemptOpenGLSwitch(int index, bool fullscreen, int width, int height)
{
    SystemDisplayModeRecord mode{width, height, 32, 0};
    if (index >= 0 && index < static_cast<int>(m_Modes.size()))
    {
        mode.width = m_Modes[index].width;
        mode.height = m_Modes[index].height;
        mode.refreshRate = RefreshRateForMode(index, 0);
    }
    if (!GetDisplayProvider().TestMode(mode))
        return false;
    // Frames render at the render size; a fullscreen window larger than that is filled from the
    // offscreen framebuffer at present.
    if (fullscreen && (m_WindowWidth > width || m_WindowHeight > height))
        CreateOffscreenFramebuffer(width, height);
    else
        DeactivateOffscreenFramebuffer();
    return true;
}

// Tries the request and then lesser settings until the back end accepts one. backBuffer is filled
// by the Direct3D hooks and left untouched by OpenGL. When it returns false, the stored sizes and
// mode are those of the last attempt, so the caller has to restore the earlier ones.
bool WinScreenSetup::ChangeResolution(ScreenBackEnd backEnd, int width, int height, bool fullscreen, bool exclusive,
                                      bool stereo, int refreshRate, int backBuffer[4], float scale[2])
{
    EnumerateDisplayModes();
    const SystemRect monitor = GetSelectedMonitorRect();
    const bool previousFullscreen = m_Fullscreen;
    // Without exclusive mode the index stays 0, so the fallback has no lower mode to step to.
    int index = exclusive ? FindClosestDisplayMode(width, height, fullscreen) : 0;
    const int initialIndex = index;
    const QualitySettings* quality = QualitySettings::Get();
    const int vSyncCount = quality != nullptr ? quality->GetCurrent().vSyncCount : 0;
    const int antiAliasing = quality != nullptr ? quality->GetCurrent().antiAliasing : 0;

    for (;;)
    {
        int attemptWidth = width, attemptHeight = height, attemptRate = 0;
        // An exclusive switch without any mode to switch to cannot succeed.
        bool possible = true;
        if (exclusive)
        {
            if (index >= 0 && index < static_cast<int>(m_Modes.size()))
            {
                attemptWidth = m_Modes[index].width;
                attemptHeight = m_Modes[index].height;
                attemptRate = RefreshRateForMode(index, refreshRate);
            }
            else
                possible = false;
        }
        else if (fullscreen)
        {
            // Borderless fullscreen renders at no more than the monitor's size, while windowed
            // sizes are limited by the whole virtual screen.
            attemptWidth = std::min(width, monitor.width);
            attemptHeight = std::min(height, monitor.height);
        }
        else
        {
            attemptWidth = std::min(width, m_VirtualScreen.width);
            attemptHeight = std::min(height, m_VirtualScreen.height);
        }
        // A damaged preference or a script may ask for nothing or less: scripts, the device and the
        // stored preferences would all get a screen of no or negative size.
        attemptWidth = std::max(attemptWidth, 1);
        attemptHeight = std::max(attemptHeight, 1);

        int windowWidth = attemptWidth, windowHeight = attemptHeight;
        // The scale is render size over monitor size, so 1280x720 on a 2560x1440 monitor gives 0.5
        // and 0.5. It is reset on each pass so that no value from a failed attempt remains.
        scale[0] = scale[1] = 1.0f;
        if (fullscreen && !exclusive && monitor.width > 0 && monitor.height > 0)
        {
            windowWidth = monitor.width;
            windowHeight = monitor.height;
            scale[0] = static_cast<float>(attemptWidth) / static_cast<float>(monitor.width);
            scale[1] = static_cast<float>(attemptHeight) / static_cast<float>(monitor.height);
        }
        // This runs before the new sizes are stored, because ApplyWindowMode compares against the
        // old render size. The sizes in turn must be stored before the OpenGL attempt reads them.
        ApplyWindowMode(previousFullscreen, fullscreen, exclusive, windowWidth, windowHeight,
                        kScreenStepPosition | kScreenStepPositionFullscreen | kScreenStepStyle);
        m_Stereo = stereo;
        SetRenderSize(attemptWidth, attemptHeight);
        m_WindowWidth = windowWidth;
        m_WindowHeight = windowHeight;
        m_Fullscreen = fullscreen;

        bool switched = false;
        if (possible)
        {
            ScreenDeviceReset reset;
            reset.window = m_Window;
            reset.windowWidth = windowWidth;
            reset.windowHeight = windowHeight;
            reset.renderWidth = attemptWidth;
            reset.renderHeight = attemptHeight;
            reset.refreshRate = attemptRate;
            reset.stereo = stereo;
            reset.vSyncCount = vSyncCount;
            reset.antiAliasing = antiAliasing;
            switch (backEnd)
            {
                case kScreenBackEndDirect3D9:
                    reset.exclusive = exclusive;
                    switched = g_BackEnds.resetDirect3D9 != nullptr && g_BackEnds.resetDirect3D9(reset, backBuffer);
                    break;
                case kScreenBackEndDirect3D11:
                {
                    const PlayerSettings* settings = PlayerSettings::Get();
                    // The player setting can force exclusive mode on the Direct3D 11 device even
                    // though the window was laid out as borderless.
                    reset.exclusive = exclusive || (settings != nullptr && settings->d3d11ForceExclusiveMode);
                    switched = g_BackEnds.resetDirect3D11 != nullptr && g_BackEnds.resetDirect3D11(reset, backBuffer);
                    break;
                }
                case kScreenBackEndOpenGL:
                    switched = AttemptOpenGLSwitch(index, fullscreen, attemptWidth, attemptHeight);
                    break;
            }
        }
        if (switched)
            return true;

        AppendPlayerError("Switching to resolution %dx%d failed, trying lower one", attemptWidth, attemptHeight);
        // Smaller modes are tried first, then stereo is given up, then fullscreen, each time
        // starting again from the first choice. From index 2 in stereo fullscreen that means 2, 1,
        // 0 with stereo, 2, 1, 0 without, and 2 once windowed. Each step lowers the index or
        // clears a flag, so the loop ends.
        if (fullscreen && index - 1 >= 0)
            --index;
        else if (stereo)
        {
            stereo = false;
            index = initialIndex;
        }
        else if (fullscreen)
        {
            fullscreen = false;
            index = initialIndex;
        }
        else
        {
            AppendPlayerError("All resolution switches have failed");
            return false;
        }
    }
}
