#pragma once

#include "Platform/Linux/SystemWindows.h"
#include "Runtime/Foundation/Strings/EngineString.h"

// What the system knows about displays and their modes, behind one interface: SDL2 in the player,
// fakes in tests (several monitors, odd layouts, switches that fail). Every answer comes from the
// system and may be odd: callers check sizes and counts themselves.

struct SystemDisplayDeviceRecord
{
    EngineString name;
    bool attachedToDesktop = false;
    // The device's current settings can be read (a device without them is skipped).
    bool hasCurrentSettings = false;
};

struct SystemMonitorRecord
{
    EngineString deviceName; // the name of the display device the monitor belongs to
    SystemRect rect;         // on the virtual desktop
};

struct SystemDisplayModeRecord
{
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int refreshRate = 0; // Hz; 0 or 1 mean the system does not say
};

class SystemDisplayProvider
{
public:
    virtual ~SystemDisplayProvider() = default;

    // Display devices by index 0, 1, ...; false past the last one.
    virtual bool GetDevice(int index, SystemDisplayDeviceRecord& device) = 0;
    // Monitors in the order the desktop lists them; false past the last one.
    virtual bool GetMonitor(int index, SystemMonitorRecord& monitor) = 0;
    // The modes of the primary display by index; false past the last one.
    virtual bool GetMode(int index, SystemDisplayModeRecord& mode) = 0;
    // The primary display's current mode; false when it cannot be read.
    virtual bool GetDesktopMode(SystemDisplayModeRecord& mode) = 0;
    // Whether the display could be switched to the mode (nothing is switched).
    virtual bool TestMode(const SystemDisplayModeRecord& mode) = 0;
    // The rectangle that holds every monitor.
    virtual SystemRect GetVirtualScreen() = 0;
};

// The provider over SDL2's video subsystem (started on first use). Device names are SDL's display
// names, made unique with " #n" (n the display's number from 1) where two displays share one, so
// that monitors match their devices. A mode can be set when the display lists it.
SystemDisplayProvider& GetSDLDisplayProvider();
