/*
 * An in-memory display provider that answers from public fields, so a test can script a desktop
 * and change it between calls. The indexed getters read the vectors in order and return false past
 * the end, which lets a caller count up from zero until it fails. TestMode switches nothing; it
 * records the request and decides from the failure settings.
 */
#pragma once

#include "Platform/Linux/SystemDisplays.h"

#include <string>
#include <vector>

// A desktop described by a test: devices, monitors, modes and which mode switches fail.
class FakeDisplayProvider final : public SystemDisplayProvider
{
public:
    std::vector<SystemDisplayDeviceRecord> devices;
    std::vector<SystemMonitorRecord> monitors;
    std::vector<SystemDisplayModeRecord> modes;
    SystemDisplayModeRecord desktop{1920, 1080, 32, 60};
    bool desktopReadable = true;
    // Set on its own: adding displays does not widen it.
    SystemRect virtualScreen{0, 0, 1920, 1080};
    // Sizes whose test switch fails ("WxH"); every switch fails when failAll is set.
    std::vector<std::string> failingSizes;
    bool failAll = false;
    std::vector<SystemDisplayModeRecord> tested;

    // The shared name ties monitor to device. Tests that need an unmatched one push to the vectors
    // directly.
    void AddDisplay(const char* name, SystemRect rect)
    {
        devices.push_back({name, true, true});
        monitors.push_back({name, rect});
    }

    bool GetDevice(int index, SystemDisplayDeviceRecord& device) override
    {
        if (index < 0 || index >= static_cast<int>(devices.size()))
            return false;
        device = devices[index];
        return true;
    }
    bool GetMonitor(int index, SystemMonitorRecord& monitor) override
    {
        if (index < 0 || index >= static_cast<int>(monitors.size()))
            return false;
        monitor = monitors[index];
        return true;
    }
    bool GetMode(int index, SystemDisplayModeRecord& mode) override
    {
        if (index < 0 || index >= static_cast<int>(modes.size()))
            return false;
        mode = modes[index];
        return true;
    }
    bool GetDesktopMode(SystemDisplayModeRecord& mode) override
    {
        // Filled in even when desktopReadable is false, so only the return value tells of the
        // failure.
        mode = desktop;
        return desktopReadable;
    }
    bool TestMode(const SystemDisplayModeRecord& mode) override
    {
        // Recorded before the failure checks, so refused modes are listed too, in call order.
        tested.push_back(mode);
        if (failAll)
            return false;
        // Only the size is compared: "1920x1080" in failingSizes refuses that size whatever the
        // mode's other fields hold.
        const std::string size = std::to_string(mode.width) + "x" + std::to_string(mode.height);
        for (const std::string& failing : failingSizes)
            if (failing == size)
                return false;
        return true;
    }
    SystemRect GetVirtualScreen() override { return virtualScreen; }
};
