#pragma once

#include "Runtime/Foundation/Threads/CurrentThread.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;

// Process-wide accessors of the device.
GfxDevice& GetGfxDevice();
bool IsGfxDeviceCreated();
void SetGfxDevice(GfxDevice* device);
GfxDevice& GetBackEndGfxDevice();
void SetBackEndGfxDevice(GfxDevice* device);
void SetBackEndGfxDeviceThread();
bool IsRealGfxDeviceThread();
void SetGfxThreadingMode(int mode);
int GetGfxThreadingMode();
void DestroyGfxDevice();
void DestroyBackEndGfxDevice();

// Holds the real device for the calling thread over a span when another thread (the render worker)
// has it, through the device the engine talks to: its client hands the real device over and takes
// it back at the end. Nothing happens on the device's own thread or before a device exists.
class GfxDeviceThreadOwnership
{
public:
    GfxDeviceThreadOwnership();
    ~GfxDeviceThreadOwnership();
    GfxDeviceThreadOwnership(const GfxDeviceThreadOwnership&) = delete;
    GfxDeviceThreadOwnership& operator=(const GfxDeviceThreadOwnership&) = delete;

private:
    GfxDevice* m_Device;
};

// Creation flags of the device client.
enum GfxCreationFlags : UInt32
{
    kGfxCreationThreaded = 1,
    kGfxCreationReferenceDevice = 2,
    kGfxCreationDirect = 4,
};

enum GfxRequestedThreading : int
{
    kGfxRequestDirect = 0,
    kGfxRequestMultiThreaded = 1,
    kGfxRequestSingleThreaded = 2,
    kGfxRequestAutomatic = 3,
};

// Which graphics switches the command line holds (the shell's parser fills it).
struct GfxDeviceSwitches
{
    bool forceGfxDirect = false;
    bool forceGfxST = false;
    bool forceGfxMT = false;
    bool forceD3D9 = false;
    bool forceOpenGL = false;
    bool forceD3D11 = false;
    bool forceGLES20 = false;
    bool forceGLES30 = false;
    bool forceD3D9Ref = false;
};

// Reads the switches in their precedence order into the choice state below.
void ParseGfxDeviceSwitches(const GfxDeviceSwitches& switches);
// The choice state itself, for callers that resolved the switches already (batch mode sets the
// forced renderer to 4). -1 forces nothing.
void SetGfxDeviceChoice(int requestedThreading, int forcedRenderer, bool useReferenceDevice);
int GetRequestedGfxThreading();
int GetForcedGfxRenderer();
bool GetUseReferenceGfxDevice();
// Back to the start state (3, -1, false) and no device (tests, shut-down).
void ResetGfxDeviceChoice();

// What device choice needs from the rest of the player, as plain values.
struct GfxDeviceCreationContext
{
    int logicalProcessorCount = 1;
    bool batchMode = false;
    bool automated = false;
    // Player settings exist and ask for Direct3D 11.
    bool useDX11 = false;
    // PhysicalMemoryInMB; 0 when the system gives no figure.
    int physicalMemoryMB = 0;
};

// Creators, injectable per kind. Each answers null when its API cannot be initialised.
typedef GfxDevice* (*GfxDeviceCreator)(bool referenceDevice);
void SetGfxDeviceCreator(GfxDeviceRenderer kind, GfxDeviceCreator creator);
// Puts the creators of this platform back: the null device; the Direct3D kinds fail cleanly;
// the OpenGL kinds fail until their back ends register.
void ResetGfxDeviceCreators();

// The device client creation (kind, flags, extra flags) -> device as the main thread sees it.
// Until the recording client registers its own, the real device is created direct.
typedef GfxDevice* (*GfxDeviceClientCreator)(GfxDeviceRenderer kind, UInt32 flags, UInt32 extraFlags);
void SetGfxDeviceClientCreator(GfxDeviceClientCreator creator);
GfxDevice* CreateGfxDeviceClient(GfxDeviceRenderer kind, UInt32 flags, UInt32 extraFlags);

// Where progress lines and the player error text go; both default to the console and the
// player's error text.
typedef void (*GfxConsoleSink)(const char* text);
typedef void (*GfxPlayerErrorSink)(const char* text);
void SetGfxSetupSinks(GfxConsoleSink console, GfxPlayerErrorSink playerError);

GfxDevice* CreateGfxDeviceOfKind(GfxDeviceRenderer kind, bool referenceDevice);
bool CreateGfxDevice(const GfxDeviceCreationContext& context);

// Graphics resources to release around a device reset, bits: 1 render textures, 2 shader
// programs, 4 textures. The layers above register what each kind does.
enum GfxResourceKinds : UInt32
{
    kReleaseRenderTextures = 1,
    kReleaseShaderPrograms = 2,
    kReleaseTextures = 4,
};
typedef void (*GfxResourceReleaseHook)();
void SetGfxResourceReleaseHook(GfxResourceKinds kind, GfxResourceReleaseHook hook);
void ReleaseGraphicsResources(UInt32 kinds);

// Converts an engine projection matrix (column-major) in place into the device convention.
void CalculateDeviceProjectionMatrix(float* m, bool glConventions, bool invertY);

// Native plugins' render-event callbacks, called in registration order.
typedef void (*GfxPluginRenderEventCallback)(int eventId);
void RegisterGfxPluginRenderEvent(GfxPluginRenderEventCallback callback);
void ClearGfxPluginRenderEvents();
template <typename F>
void ForEachGfxPluginRenderEvent(F&& visit);
int GetGfxPluginRenderEventCount();
GfxPluginRenderEventCallback GetGfxPluginRenderEvent(int index);

template <typename F>
void ForEachGfxPluginRenderEvent(F&& visit)
{
    for (int i = 0; i < GetGfxPluginRenderEventCount(); ++i)
        visit(GetGfxPluginRenderEvent(i));
}

// Asks switchable-graphics drivers to run the process on the discrete GPU.
extern "C" int NvOptimusEnablement;
