#pragma once

// The table of loaded native plugins and the graphics-device and render events sent to them.
// Plugins are never unloaded; the table lives for the whole process. Main thread only.
#include "Runtime/Foundation/Strings/EngineString.h"

// Entry points a plugin exports by name: "MorvoSetGraphicsDevice" (device, renderer kind, event
// type) and "MorvoRenderEvent" (event id).
typedef void (*PluginSetGraphicsDeviceFunction)(void* device, int rendererKind, int eventType);
typedef void (*PluginRenderEventFunction)(int eventId);

enum PluginGraphicsDeviceEvent
{
    kPluginDeviceInitialize = 0,
    kPluginDeviceShutdown = 1,
    kPluginDeviceBeforeReset = 2,
    kPluginDeviceAfterReset = 3,
};

struct NativePluginEntry
{
    void* module;
    PluginSetGraphicsDeviceFunction setGraphicsDevice;
    PluginRenderEventFunction renderEvent;
};

// Lists the module once; a plugin registered after the device exists receives the initialise
// event at once.
void RegisterNativePlugin(void* module, PluginSetGraphicsDeviceFunction setGraphicsDevice,
                          PluginRenderEventFunction renderEvent);
int GetNativePluginCount();
const NativePluginEntry& GetNativePlugin(int index);
void SendGraphicsDeviceEventToPlugins(void* nativeDevice, int rendererKind, int eventType);
// Only while a graphics device exists; the device hands its real device over around each call.
void SendRenderEventToPlugins(int eventId);

// The managed runtime's plugin lookup: the plugin's path in the plugin folders, loaded and
// listed; the name unchanged when no file was found (nothing is loaded then); empty when the
// lookup answers nothing.
EngineString FindAndLoadNativePlugin(const char* name);
