/*
 * Keeps the process-wide pointers to the current and the back-end graphics device and decides
 * which device gets created. Command-line switches fill a small choice state; CreateGfxDevice
 * turns it and the machine's figures into creation flags, and ChooseDevice tries renderers in turn
 * through a replaceable client creator, which by default looks up a table of per-kind creator
 * functions. The choice must be set before CreateGfxDevice runs, since it is read there. Release
 * hooks, a projection conversion and the plugin callback list follow.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"

extern "C" __attribute__((visibility("default"))) int NvOptimusEnablement = 1;

static GfxDevice* gCurrentDevice = nullptr;
// Atomic because several threads may read it. The release store in SetBackEndGfxDevice pairs with
// the acquire loads, so a thread that sees the pointer also sees the device fully built.
static std::atomic<GfxDevice*> gBackEndDevice{nullptr};
static std::atomic<ThreadId> gBackEndThreadId{0};
static int gThreadingMode = 0;
static int gRequestedThreading = kGfxRequestAutomatic;
// -1 means nothing is forced; 0 cannot serve for that, as it is the OpenGL kind.
static int gForcedRenderer = -1;
static bool gUseReferenceDevice = false;

GfxDevice& GetGfxDevice()
{
    return *gCurrentDevice;
}

bool IsGfxDeviceCreated()
{
    return gCurrentDevice != nullptr;
}

void SetGfxDevice(GfxDevice* device)
{
    gCurrentDevice = device;
    // Property sheets resolve built-in values against the current device.
    SetBuiltinPropertyStorage(device != nullptr ? &device->GetBuiltinPropertyStorage() : nullptr);
}

// Without a registered back end the current device stands in for it, so a device created direct is
// reached through both accessors. One of the two must exist.
GfxDevice& GetBackEndGfxDevice()
{
    GfxDevice* backEnd = gBackEndDevice.load(std::memory_order_acquire);
    return backEnd != nullptr ? *backEnd : *gCurrentDevice;
}

// Also records the calling thread as the device's thread; a worker that takes the device over must
// call SetBackEndGfxDeviceThread itself.
void SetBackEndGfxDevice(GfxDevice* device)
{
    gBackEndDevice.store(device, std::memory_order_release);
    SetBackEndGfxDeviceThread();
}

void SetBackEndGfxDeviceThread()
{
    gBackEndThreadId.store(CurrentThreadId(), std::memory_order_release);
}

// With no back end registered there is no second thread to tell apart, so any caller counts as the
// device's thread.
bool IsRealGfxDeviceThread()
{
    if (gBackEndDevice.load(std::memory_order_acquire) == nullptr)
        return true;
    return gBackEndThreadId.load(std::memory_order_acquire) == CurrentThreadId();
}

// The device is picked once and kept in m_Device, so the destructor releases exactly what was
// acquired here even if the current device changes in between. Null means there is nothing to hand
// back.
GfxDeviceThreadOwnership::GfxDeviceThreadOwnership()
    : m_Device(gCurrentDevice != nullptr && !IsRealGfxDeviceThread() ? gCurrentDevice : nullptr)
{
    if (m_Device != nullptr)
        m_Device->AcquireThreadOwnership();
}

GfxDeviceThreadOwnership::~GfxDeviceThreadOwnership()
{
    if (m_Device != nullptr)
        m_Device->ReleaseThreadOwnership();
}

void SetGfxThreadingMode(int mode)
{
    gThreadingMode = mode;
}

int GetGfxThreadingMode()
{
    return gThreadingMode;
}

void DestroyGfxDevice()
{
    if (gCurrentDevice == nullptr)
        return;
    DeleteWithLabel(gCurrentDevice, kMemGfxDevice);
    gCurrentDevice = nullptr;
}

void DestroyBackEndGfxDevice()
{
    // The exchange empties the slot before the delete starts, so later loads of it no longer find
    // the dying device.
    GfxDevice* backEnd = gBackEndDevice.exchange(nullptr);
    DeleteWithLabel(backEnd, kMemGfxThread);
}

void ParseGfxDeviceSwitches(const GfxDeviceSwitches& s)
{
    // Here the first match wins, unlike the renderer switches below: direct beats single-threaded,
    // which beats multi-threaded. With none present the earlier request stays.
    if (s.forceGfxDirect)
        gRequestedThreading = kGfxRequestDirect;
    else if (s.forceGfxST)
        gRequestedThreading = kGfxRequestSingleThreaded;
    else if (s.forceGfxMT)
        gRequestedThreading = kGfxRequestMultiThreaded;

    // Each present switch overwrites the one before: the last of this order wins.
    if (s.forceD3D9)
        gForcedRenderer = kGfxRendererD3D9;
    if (s.forceOpenGL)
        gForcedRenderer = kGfxRendererOpenGL;
    if (s.forceD3D11)
        gForcedRenderer = kGfxRendererD3D11;
    if (s.forceGLES20)
        gForcedRenderer = kGfxRendererOpenGLES20;
    if (s.forceGLES30)
        gForcedRenderer = kGfxRendererOpenGLES30;

    if (s.forceD3D9Ref)
        gUseReferenceDevice = true;
}

void SetGfxDeviceChoice(int requestedThreading, int forcedRenderer, bool useReferenceDevice)
{
    gRequestedThreading = requestedThreading;
    gForcedRenderer = forcedRenderer;
    gUseReferenceDevice = useReferenceDevice;
}

int GetRequestedGfxThreading()
{
    return gRequestedThreading;
}

int GetForcedGfxRenderer()
{
    return gForcedRenderer;
}

bool GetUseReferenceGfxDevice()
{
    return gUseReferenceDevice;
}

void ResetGfxDeviceChoice()
{
    gRequestedThreading = kGfxRequestAutomatic;
    gForcedRenderer = -1;
    gUseReferenceDevice = false;
    gThreadingMode = 0;
}

// Creators ------------------------------------------------------------------------------------

enum { kGfxCreatorSlots = 12 };
static GfxDeviceCreator sDeviceCreators[kGfxCreatorSlots];

static GfxDevice* CreateNullGfxDeviceForChoice(bool)
{
    return CreateNullGfxDevice();
}

void ResetGfxDeviceCreators()
{
    for (GfxDeviceCreator& creator : sDeviceCreators)
        creator = nullptr;
    sDeviceCreators[kGfxRendererNull] = &CreateNullGfxDeviceForChoice;
}

// The platform's creators go in once, before the first creator is set or asked for: a creator a
// back end registers at start-up must not be wiped by the first device choice.
static void InitCreatorsOnce()
{
    static bool initialised = (ResetGfxDeviceCreators(), true);
    (void)initialised;
}

void SetGfxDeviceCreator(GfxDeviceRenderer kind, GfxDeviceCreator creator)
{
    InitCreatorsOnce();
    if (kind >= 0 && kind < kGfxCreatorSlots)
        sDeviceCreators[kind] = creator;
}

GfxDevice* CreateGfxDeviceOfKind(GfxDeviceRenderer kind, bool referenceDevice)
{
    InitCreatorsOnce();
    // Not every slot of the table can be asked for: kind 10 lies inside its 12 slots but answers
    // null, like an unknown number.
    switch (kind)
    {
    case kGfxRendererOpenGL:
    case kGfxRendererD3D9:
    case kGfxRendererD3D11:
    case kGfxRendererNull:
    case kGfxRendererOpenGLES20:
    case kGfxRendererOpenGLES30:
        break;
    default:
        return nullptr;
    }
    GfxDeviceCreator creator = sDeviceCreators[kind];
    return creator != nullptr ? creator(kind == kGfxRendererD3D9 && referenceDevice) : nullptr;
}

static GfxDevice* CreateDirectDeviceClient(GfxDeviceRenderer kind, UInt32 flags, UInt32)
{
    GfxDevice* device = CreateGfxDeviceOfKind(kind, (flags & kGfxCreationReferenceDevice) != 0);
    // The mode goes back to 0 only once a device exists, so a failed attempt leaves it alone.
    if (device != nullptr)
        SetGfxThreadingMode(0);
    return device;
}

static GfxDeviceClientCreator sClientCreator = &CreateDirectDeviceClient;

void SetGfxDeviceClientCreator(GfxDeviceClientCreator creator)
{
    sClientCreator = creator != nullptr ? creator : &CreateDirectDeviceClient;
}

GfxDevice* CreateGfxDeviceClient(GfxDeviceRenderer kind, UInt32 flags, UInt32 extraFlags)
{
    return sClientCreator(kind, flags, extraFlags);
}

// Choice ----------------------------------------------------------------------------------------

static void ConsoleSinkDefault(const char* text)
{
    PrintConsole("%s", text);
}

static void PlayerErrorSinkDefault(const char* text)
{
    ErrorString(text);
}

static GfxConsoleSink sConsole = &ConsoleSinkDefault;
static GfxPlayerErrorSink sPlayerError = &PlayerErrorSinkDefault;

void SetGfxSetupSinks(GfxConsoleSink console, GfxPlayerErrorSink playerError)
{
    sConsole = console != nullptr ? console : &ConsoleSinkDefault;
    sPlayerError = playerError != nullptr ? playerError : &PlayerErrorSinkDefault;
}

static const char kD3D9RefFailed[] = "Failed to initialize Direct3D 9 REF device.\r\nMake sure you have DX9 SDK installed.";
static const char kAllFailed[] =
    "Failed to initialize Direct3D 9.\r\nMake sure you have DirectX 9.0c installed, have drivers for your\r\n"
    "graphics card and have not disabled 3D acceleration\r\nin display settings.";

static bool KeepsThreadingWhenForced(int kind)
{
    return kind == kGfxRendererD3D9 || kind == kGfxRendererD3D11 || kind == kGfxRendererOpenGLES30;
}

static GfxDevice* ChooseDevice(const GfxDeviceCreationContext& context, UInt32 flags)
{
    if (gForcedRenderer >= 0)
    {
        char line[64];
        std::snprintf(line, sizeof(line), "Forcing GfxDevice: %d\n", gForcedRenderer);
        sConsole(line);
        // Kinds outside KeepsThreadingWhenForced, such as OpenGL, get the direct flag added:
        // threaded flags 1 become 1 | 4 = 5. A forced renderer that fails is not final; the
        // ordinary order below is tried next.
        UInt32 forcedFlags = KeepsThreadingWhenForced(gForcedRenderer) ? flags : (flags | kGfxCreationDirect);
        if (GfxDevice* device = CreateGfxDeviceClient(static_cast<GfxDeviceRenderer>(gForcedRenderer), forcedFlags, 0))
            return device;
    }
    if (context.useDX11)
        if (GfxDevice* device = CreateGfxDeviceClient(kGfxRendererD3D11, flags, 0))
            return device;
    if (GfxDevice* device = CreateGfxDeviceClient(kGfxRendererD3D9, flags, 0))
        return device;
    // A requested reference device is not swapped for another renderer: once Direct3D 9 fails, the
    // search ends here.
    if (gUseReferenceDevice)
    {
        sPlayerError(kD3D9RefFailed);
        return nullptr;
    }
    sConsole("D3D9 initialization failed\n");
    if (GfxDevice* device = CreateGfxDeviceClient(kGfxRendererD3D11, flags, 0))
        return device;
    sConsole("D3D11 initialization failed\n");
    sConsole("D3D9/D3D11 initialization failed, trying OpenGL\n");
    if (GfxDevice* device = CreateGfxDeviceClient(kGfxRendererOpenGL, flags, 0))
        return device;
    sPlayerError(kAllFailed);
    return nullptr;
}

bool CreateGfxDevice(const GfxDeviceCreationContext& context)
{
    // The automatic guess. A direct request leaves it standing, so four processors outside batch
    // mode and automation then give flags 1 | 4 = 5.
    bool threaded = context.logicalProcessorCount >= 2 && !context.batchMode && !context.automated;
    if (gRequestedThreading == kGfxRequestMultiThreaded)
        threaded = true;
    else if (gRequestedThreading == kGfxRequestSingleThreaded)
        threaded = false;

    UInt32 flags = threaded ? kGfxCreationThreaded : 0;
    if (gRequestedThreading == kGfxRequestDirect)
        flags |= kGfxCreationDirect;
    if (gUseReferenceDevice)
        flags |= kGfxCreationReferenceDevice;

    GfxDevice* device = ChooseDevice(context, flags);
    // A failed reference request leaves the current device and the caps as they were. An ordinary
    // failure goes on: it sets the current device to null, still finishes the caps and then
    // returns false.
    if (device == nullptr && gUseReferenceDevice)
        return false;
    SetGfxDevice(device);
    gGraphicsCaps.FinishDerivedFlags(context.physicalMemoryMB);
    return device != nullptr;
}

// Resources and projection ----------------------------------------------------------------------

static GfxResourceReleaseHook sReleaseHooks[3];

void SetGfxResourceReleaseHook(GfxResourceKinds kind, GfxResourceReleaseHook hook)
{
    switch (kind)
    {
    case kReleaseRenderTextures: sReleaseHooks[0] = hook; break;
    case kReleaseShaderPrograms: sReleaseHooks[1] = hook; break;
    case kReleaseTextures: sReleaseHooks[2] = hook; break;
    }
}

// Hooks are stored in bit order, slots 0 to 2, but run from slot 2 down: kinds 5 runs textures,
// then render textures. A kind without a hook is skipped.
void ReleaseGraphicsResources(UInt32 kinds)
{
    // Textures first, then programs, then render textures.
    if ((kinds & kReleaseTextures) && sReleaseHooks[2])
        sReleaseHooks[2]();
    if ((kinds & kReleaseShaderPrograms) && sReleaseHooks[1])
        sReleaseHooks[1]();
    if ((kinds & kReleaseRenderTextures) && sReleaseHooks[0])
        sReleaseHooks[0]();
}

void CalculateDeviceProjectionMatrix(float* m, bool glConventions, bool invertY)
{
    // OpenGL conventions leave the matrix untouched, whatever invertY says.
    if (glConventions)
        return;
    if (invertY)
        for (int c = 0; c < 4; ++c)
            m[c * 4 + 1] = -m[c * 4 + 1];
    // Row 2 becomes half of z plus half of w, which moves clip depth from -w..w to 0..w: with w =
    // 2, z = -2 gives 0 and z = 2 gives 2.
    for (int c = 0; c < 4; ++c)
        m[c * 4 + 2] = 0.5f * m[c * 4 + 2] + 0.5f * m[c * 4 + 3];
}

// Plugins -----------------------------------------------------------------------------------------

static std::vector<GfxPluginRenderEventCallback>& PluginEvents()
{
    // Built on first use, so a registration made from another source file's static initialiser
    // already finds the list.
    static std::vector<GfxPluginRenderEventCallback> events;
    return events;
}

void RegisterGfxPluginRenderEvent(GfxPluginRenderEventCallback callback)
{
    if (callback != nullptr)
        PluginEvents().push_back(callback);
}

void ClearGfxPluginRenderEvents()
{
    PluginEvents().clear();
}

int GetGfxPluginRenderEventCount()
{
    return static_cast<int>(PluginEvents().size());
}

// The index must lie between 0 and the count minus 1.
GfxPluginRenderEventCallback GetGfxPluginRenderEvent(int index)
{
    return PluginEvents()[index];
}
