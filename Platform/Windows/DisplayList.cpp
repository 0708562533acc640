#include "Platform/Windows/DisplayList.h"

#include <algorithm>
#include <cstring>

namespace
{
DisplayList g_Displays;
SystemDisplayProvider* g_Provider = nullptr;

// Copies at most kDisplayDeviceNameLength bytes, never splitting a UTF-8 sequence.
void CopyDeviceName(char (&destination)[kDisplayDeviceNameLength + 1], const EngineString& name)
{
    std::size_t length = std::min<std::size_t>(name.size(), kDisplayDeviceNameLength);
    if (length < name.size())
    {
        // Step back over continuation bytes to the start of the cut character.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(destination, name.c_str(), length);
    destination[length] = '\0';
}
} // namespace

void SetDisplayProvider(SystemDisplayProvider* provider)
{
    g_Provider = provider;
}

SystemDisplayProvider& GetDisplayProvider()
{
    return g_Provider != nullptr ? *g_Provider : GetSDLDisplayProvider();
}

void RecordDisplayMonitor(DisplayList& list, const SystemMonitorRecord& monitor)
{
    // Entries keep cut names: a monitor's name is cut the same way before it is compared.
    char name[kDisplayDeviceNameLength + 1];
    CopyDeviceName(name, monitor.deviceName);
    for (int i = 0; i < kMaxDisplays && name[0] != '\0'; ++i)
    {
        DisplayInfo& entry = list.entries[i];
        if (std::strcmp(entry.deviceName, name) != 0)
            continue;
        // A rectangle with a negative size is the system's error, not a monitor of that size.
        entry.width = entry.renderingWidth = std::max(monitor.rect.width, 0);
        entry.height = entry.renderingHeight = std::max(monitor.rect.height, 0);
        entry.left = entry.renderingLeft = monitor.rect.x;
        entry.top = entry.renderingTop = monitor.rect.y;
        entry.hasMonitor = true;
        break;
    }
    list.smallestLeft = std::min(list.smallestLeft, monitor.rect.x);
    list.smallestTop = std::min(list.smallestTop, monitor.rect.y);
}

void EnumerateDisplays()
{
    g_Displays = DisplayList();
    SystemDisplayProvider& provider = GetDisplayProvider();

    SystemDisplayDeviceRecord device;
    for (int deviceIndex = 0; g_Displays.count < kMaxDisplays && provider.GetDevice(deviceIndex, device); ++deviceIndex)
    {
        if (!device.attachedToDesktop || !device.hasCurrentSettings)
            continue;
        const int n = g_Displays.count++;
        DisplayInfo& entry = g_Displays.entries[n];
        entry.index = entry.index2 = n;
        entry.isFirst = n == 0;
        CopyDeviceName(entry.deviceName, device.name);
    }

    SystemMonitorRecord monitor;
    for (int monitorIndex = 0; provider.GetMonitor(monitorIndex, monitor); ++monitorIndex)
        RecordDisplayMonitor(g_Displays, monitor);

    std::stable_sort(g_Displays.entries, g_Displays.entries + g_Displays.count,
                     [](const DisplayInfo& a, const DisplayInfo& b) {
                         return a.left != b.left ? a.left < b.left : a.top < b.top;
                     });

    if (g_Displays.count == 0)
        return;
    // A device without a monitor also sits at (0, 0); it is never taken for the primary display.
    int primary = 0;
    for (int i = 0; i < g_Displays.count; ++i)
    {
        const DisplayInfo& entry = g_Displays.entries[i];
        if (entry.hasMonitor && entry.left == 0 && entry.top == 0)
        {
            primary = i;
            break;
        }
    }
    g_Displays.primaryIndex = primary;
    g_Displays.entries[primary].isPrimary = true;
    g_Displays.entries[primary].hasMonitor = true;
}

const DisplayList& GetDisplayList()
{
    return g_Displays;
}

int GetDisplayCount()
{
    return g_Displays.count;
}

int GetPrimaryDisplayIndex()
{
    return g_Displays.primaryIndex;
}

const DisplayInfo* GetDisplayInfo(int index)
{
    return index >= 0 && index < g_Displays.count ? &g_Displays.entries[index] : nullptr;
}
