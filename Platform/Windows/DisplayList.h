#pragma once

#include "Platform/Linux/SystemDisplays.h"

// The inventory of the displays attached to the desktop, taken once at engine start: up to eight
// entries, sorted left to right, with the primary display flagged. The screen setup and the
// configuration dialog read it.

constexpr int kMaxDisplays = 8;
// Device names keep at most this many bytes (cut on a character boundary) and a terminator.
constexpr int kDisplayDeviceNameLength = 38;

struct DisplayInfo
{
    int index = 0;  // position in enumeration order
    int index2 = 0; // the same number, kept for the rendering side
    int width = 0;
    int height = 0;
    int renderingWidth = 0;
    int renderingHeight = 0;
    int left = 0;
    int top = 0;
    int renderingLeft = 0;
    int renderingTop = 0;
    char deviceName[kDisplayDeviceNameLength + 1] = {};
    bool hasMonitor = false;
    bool isPrimary = false;
    bool isFirst = false;
};

struct DisplayList
{
    DisplayInfo entries[kMaxDisplays];
    int count = 0;
    int primaryIndex = 0;
    // The virtual desktop's origin: the smallest left and top over all monitors.
    int smallestLeft = 0;
    int smallestTop = 0;
};

// Where displays come from; the SDL2 provider unless a test sets another (null restores SDL2).
void SetDisplayProvider(SystemDisplayProvider* provider);
SystemDisplayProvider& GetDisplayProvider();

// Rebuilds the list from the display provider.
void EnumerateDisplays();
// Records one monitor: the entry whose device name equals the monitor's gets its rectangle and
// hasMonitor; the virtual desktop's origin is lowered to it. A monitor of no listed device changes
// nothing but the origin.
void RecordDisplayMonitor(DisplayList& list, const SystemMonitorRecord& monitor);

const DisplayList& GetDisplayList();
int GetDisplayCount();
int GetPrimaryDisplayIndex();
// Null for an index outside 0 .. count - 1.
const DisplayInfo* GetDisplayInfo(int index);
