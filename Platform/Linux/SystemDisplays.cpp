/*
 * Answers questions about displays, monitors and modes by asking SDL2 anew on each call; the
 * provider holds no data of its own. Each query first makes sure the video subsystem runs, then
 * checks its index against SDL's current count, so a display that was unplugged ends the
 * enumeration earlier. Devices and monitors are both SDL displays and share index and name, which
 * is how callers pair them. Mode queries refer to SDL's display 0.
 */
#include "Platform/Linux/SystemDisplays.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>

namespace
{
int BitsOfFormat(Uint32 format)
{
    return static_cast<int>(SDL_BITSPERPIXEL(format));
}

void FromSDLMode(const SDL_DisplayMode& source, SystemDisplayModeRecord& mode)
{
    mode.width = source.w;
    mode.height = source.h;
    mode.bitsPerPixel = BitsOfFormat(source.format);
    mode.refreshRate = source.refresh_rate;
}

class SDLDisplayProvider final : public SystemDisplayProvider
{
public:
    bool GetDevice(int index, SystemDisplayDeviceRecord& device) override
    {
        if (!SystemStartVideo() || index < 0 || index >= SDL_GetNumVideoDisplays())
            return false;
        device.name = UniqueName(index);
        device.attachedToDesktop = true;
        SDL_DisplayMode mode;
        // The mode itself is not used; the call just shows whether the settings can be read.
        device.hasCurrentSettings = SDL_GetCurrentDisplayMode(index, &mode) == 0;
        return true;
    }

    bool GetMonitor(int index, SystemMonitorRecord& monitor) override
    {
        if (!SystemStartVideo() || index < 0 || index >= SDL_GetNumVideoDisplays())
            return false;
        SDL_Rect bounds{};
        // A display whose bounds cannot be read is still reported, with an empty rectangle.
        // Answering false would look like the end of the list and hide the monitors after it.
        if (SDL_GetDisplayBounds(index, &bounds) != 0)
            bounds = SDL_Rect{};
        monitor.deviceName = UniqueName(index);
        monitor.rect = SystemRect{bounds.x, bounds.y, bounds.w, bounds.h};
        return true;
    }

    bool GetMode(int index, SystemDisplayModeRecord& mode) override
    {
        if (!SystemStartVideo() || index < 0 || index >= SDL_GetNumDisplayModes(0))
            return false;
        SDL_DisplayMode source;
        if (SDL_GetDisplayMode(0, index, &source) != 0)
            return false;
        FromSDLMode(source, mode);
        return true;
    }

    bool GetDesktopMode(SystemDisplayModeRecord& mode) override
    {
        SDL_DisplayMode source;
        if (!SystemStartVideo() || SDL_GetDesktopDisplayMode(0, &source) != 0)
            return false;
        FromSDLMode(source, mode);
        return true;
    }

    bool TestMode(const SystemDisplayModeRecord& mode) override
    {
        if (!SystemStartVideo())
            return false;
        const int count = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < count; ++i)
        {
            SDL_DisplayMode source;
            if (SDL_GetDisplayMode(0, i, &source) != 0 || source.w != mode.width || source.h != mode.height)
                continue;
            // A format that counts 24 bits satisfies a deeper request, since 32-bit pixels with an
            // unused byte are counted as 24. A request for 32 therefore accepts a 24-bit mode and
            // skips a 16-bit one.
            if (mode.bitsPerPixel > BitsOfFormat(source.format) && BitsOfFormat(source.format) != 24)
                continue;
            // Rates are compared only when both sides state one; 0 or 1 on either side matches any
            // rate.
            if (mode.refreshRate > 1 && source.refresh_rate > 1 && source.refresh_rate != mode.refreshRate)
                continue;
            return true;
        }
        // The desktop's own mode can always be kept, even where the driver lists no modes.
        SDL_DisplayMode desktop;
        return SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w == mode.width && desktop.h == mode.height;
    }

    SystemRect GetVirtualScreen() override
    {
        SystemRect all;
        if (!SystemStartVideo())
            return all;
        // The union starts from the first usable display and not from the origin, which need not
        // be covered. Displays at (-1920,0) sized 1920x1080 and at (0,0) sized 2560x1440 give x
        // -1920, right 2560 and bottom 1440, so the result is 4480x1440.
        bool first = true;
        int right = 0, bottom = 0;
        for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i)
        {
            SDL_Rect bounds;
            if (SDL_GetDisplayBounds(i, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0)
                continue;
            if (first)
            {
                all = SystemRect{bounds.x, bounds.y, 0, 0};
                right = bounds.x + bounds.w;
                bottom = bounds.y + bounds.h;
                first = false;
                continue;
            }
            all.x = std::min(all.x, bounds.x);
            all.y = std::min(all.y, bounds.y);
            right = std::max(right, bounds.x + bounds.w);
            bottom = std::max(bottom, bounds.y + bounds.h);
        }
        all.width = right - all.x;
        all.height = bottom - all.y;
        return all;
    }

private:
    static EngineString NameOf(int index)
    {
        const char* name = SDL_GetDisplayName(index);
        return name != nullptr && name[0] != '\0' ? EngineString(name) : EngineString("Display");
    }

    static EngineString UniqueName(int index)
    {
        const EngineString name = NameOf(index);
        bool shared = false;
        // Every display sharing a name gets a number, the first one too: "Panel" at indices 0 and
        // 2 becomes "Panel #1" and "Panel #3". The number depends on the index alone, so GetDevice
        // and GetMonitor arrive at the same name.
        for (int i = 0; i < SDL_GetNumVideoDisplays() && !shared; ++i)
            shared = i != index && NameOf(i) == name;
        if (!shared)
            return name;
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), " #%d", index + 1);
        EngineString unique = name;
        unique += suffix;
        return unique;
    }
};
} // namespace

SystemDisplayProvider& GetSDLDisplayProvider()
{
    static SDLDisplayProvider provider;
    return provider;
}
