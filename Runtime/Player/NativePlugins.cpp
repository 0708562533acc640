/*
 * Keeps the process-wide list of plugin modules with their optional entry points and forwards
 * device and render events to them. FindAndLoadNativePlugin resolves a name, loads the library and
 * passes it to RegisterNativePlugin; the Send functions then walk the list and skip entry points
 * that are null.
 */
#include "Runtime/Player/NativePlugins.h"

#include "Platform/Windows/PluginPath.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

#include <dlfcn.h>
#include <vector>

namespace
{
std::vector<NativePluginEntry>& Plugins()
{
    static std::vector<NativePluginEntry> plugins;
    return plugins;
}
} // namespace

void RegisterNativePlugin(void* module, PluginSetGraphicsDeviceFunction setGraphicsDevice,
                          PluginRenderEventFunction renderEvent)
{
    // Loading the same library again gives the same dlopen handle, so repeated lookups of one
    // plugin add no second entry and send no second initialise event.
    for (const NativePluginEntry& entry : Plugins())
    {
        if (entry.module == module)
            return;
    }
    Plugins().push_back({module, setGraphicsDevice, renderEvent});
    if (IsGfxDeviceCreated() && setGraphicsDevice != nullptr)
    {
        GfxDevice& device = GetGfxDevice();
        setGraphicsDevice(device.GetNativeGfxDevice(), static_cast<int>(device.GetRenderer()), kPluginDeviceInitialize);
    }
}

int GetNativePluginCount()
{
    return static_cast<int>(Plugins().size());
}

const NativePluginEntry& GetNativePlugin(int index)
{
    // The index is not checked; it must lie in 0 to GetNativePluginCount() - 1.
    return Plugins()[static_cast<std::size_t>(index)];
}

void SendGraphicsDeviceEventToPlugins(void* nativeDevice, int rendererKind, int eventType)
{
    for (const NativePluginEntry& entry : Plugins())
    {
        if (entry.setGraphicsDevice != nullptr)
            entry.setGraphicsDevice(nativeDevice, rendererKind, eventType);
    }
}

void SendRenderEventToPlugins(int eventId)
{
    if (!IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetBackEndGfxDevice();
    for (const NativePluginEntry& entry : Plugins())
    {
        if (entry.renderEvent == nullptr)
            continue;
        device.BeforePluginEvent();
        entry.renderEvent(eventId);
        device.AfterPluginEvent();
    }
}

EngineString FindAndLoadNativePlugin(const char* name)
{
    if (name == nullptr)
        return EngineString();
    const EngineString path = FindPluginPath(name);
    // An unchanged name means that no file was found, so there is nothing to load.
    if (path.empty() || path == EngineString(name))
        return path;
    // RTLD_NOW resolves undefined symbols here, so a missing dependency fails the load and not a
    // later call. After a failed load nothing is listed, but the path is still returned.
    if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        auto setGraphicsDevice =
            reinterpret_cast<PluginSetGraphicsDeviceFunction>(::dlsym(module, "MorvoSetGraphicsDevice"));
        auto renderEvent = reinterpret_cast<PluginRenderEventFunction>(::dlsym(module, "MorvoRenderEvent"));
        RegisterNativePlugin(module, setGraphicsDevice, renderEvent);
    }
    return path;
}
