/*
 * Loads Direct3D 9, finds out which display, back-buffer, depth and multisample formats work
 * together, and keeps the results in one context that the rest of the back end reads.
 * InitializeD3D goes from library to Direct3D object to adapter to the list of combinations, and
 * CleanupD3D undoes this in reverse. The remaining functions are small helpers around the same
 * context: accessors, plugin events, format sizes, error texts, and the making and releasing of
 * surfaces.
 */
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"

#include <cstdio>
#include <cstring>

#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/AntiAliasingBudget.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Runtime/GfxDevice/D3DLibraryLoader.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

// The accessors below hand out these statics by reference, so a change made through GetD3D9Context
// is seen at once by GetD3DDevice and the others.
static D3D9Context sContext;
static D3D9DeviceCaps sDeviceCaps;
static D3D9DeviceEventSink sEventSink = nullptr;

D3D9Context& GetD3D9Context()
{
    return sContext;
}
D3D9DeviceCaps& GetD3D9DeviceCaps()
{
    return sDeviceCaps;
}
// Starts as null, so code that may run without a device has to test the result, as PrepareForDraw
// does.
IDirect3DDevice9* GetD3DDevice()
{
    return sContext.device;
}
IDirect3D9* GetD3DObject()
{
    return sContext.d3d;
}
// This is not the desktop format but the first display format EnumerateCombos accepted. It is
// X8R8G8B8 before the enumeration, or when no mode was accepted.
D3DFORMAT GetD3DAdapterFormat()
{
    return sContext.firstAdapterFormat;
}

void SetD3D9DeviceEventSink(D3D9DeviceEventSink sink)
{
    sEventSink = sink;
}
// Passes the device the context holds at this moment, so the order of sending an event and
// changing the device matters. Without a sink the event is dropped.
void SendD3D9DeviceEvent(int eventType)
{
    if (sEventSink != nullptr)
        sEventSink(sContext.device, kGfxRendererD3D9, eventType);
}

// Format helpers --------------------------------------------------------------------------------

const char* D3D9ErrorString(HRESULT result)
{
    struct Entry
    {
        HRESULT result;
        const char* text;
    };
    static const Entry kEntries[] = {
        {D3DOK_NOAUTOGEN, "no mipmap autogen"},
        {D3DERR_WRONGTEXTUREFORMAT, "wrong texture format"},
        {D3DERR_UNSUPPORTEDCOLOROPERATION, "unsupported color op"},
        {D3DERR_UNSUPPORTEDCOLORARG, "unsupported color arg"},
        {D3DERR_UNSUPPORTEDALPHAOPERATION, "unsupported alpha op"},
        {D3DERR_UNSUPPORTEDALPHAARG, "unsupported alpha arg"},
        {D3DERR_TOOMANYOPERATIONS, "too many texture operations"},
        {D3DERR_CONFLICTINGTEXTUREFILTER, "conflicting texture filters"},
        {D3DERR_UNSUPPORTEDFACTORVALUE, "unsupported factor value"},
        {D3DERR_CONFLICTINGRENDERSTATE, "conflicting render states"},
        {D3DERR_UNSUPPORTEDTEXTUREFILTER, "unsupported texture filter"},
        {D3DERR_CONFLICTINGTEXTUREPALETTE, "conflicting texture palettes"},
        {D3DERR_DRIVERINTERNALERROR, "internal driver error"},
        {D3DERR_NOTFOUND, "requested item not found"},
        {D3DERR_MOREDATA, "more data than fits into buffer"},
        {D3DERR_DEVICELOST, "device lost"},
        {D3DERR_DEVICENOTRESET, "device not reset"},
        {D3DERR_NOTAVAILABLE, "queried technique not available"},
        {D3DERR_OUTOFVIDEOMEMORY, "out of VRAM"},
        {D3DERR_INVALIDDEVICE, "invalid device"},
        {D3DERR_INVALIDCALL, "invalid call"},
        {D3DERR_DRIVERINVALIDCALL, "driver invalid call"},
        {D3DERR_WASSTILLDRAWING, "was still drawing"},
        {S_OK, "S_OK"},
        {E_FAIL, "E_FAIL"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {E_OUTOFMEMORY, "out of memory"},
    };
    for (const Entry& entry : kEntries)
        if (entry.result == result)
            return entry.text;
    // One buffer, overwritten by the next unknown code: callers print the text at once.
    static char unknown[64];
    // HRESULT is signed and failures are negative, hence the cast: an unlisted E_NOTIMPL reads
    // "unknown error, code 0x80004001".
    std::snprintf(unknown, sizeof(unknown), "unknown error, code 0x%X", unsigned(result));
    return unknown;
}

// The result is in bits because block-compressed formats can take less than a byte per pixel: DXT1
// stores 16 pixels in 8 bytes, which is 4 bits. Dividing by 8 to get bytes therefore gives 0 for
// DXT1.
int GetD3D9FormatBitsPerPixel(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_UNKNOWN:
    case kD3D9FormatNULL:
        return 0;
    case D3DFMT_DXT1:
        return 4;
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_DXT3:
    case D3DFMT_DXT5:
        return 8;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8L8:
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D15S1:
    case D3DFMT_D16:
    case D3DFMT_L16:
    case D3DFMT_R16F:
    case kD3D9FormatDF16:
        return 16;
    case D3DFMT_R8G8B8:
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_R32F:
    case kD3D9FormatINTZ:
    case kD3D9FormatRAWZ:
        return 32;
    case D3DFMT_A16B16G16R16F:
        return 64;
    case D3DFMT_A32B32G32R32F:
        return 128;
    default:
        break;
    }
    // An unlisted format is logged and counted as 32 bits, so size calculations can go on with a
    // plausible number.
    char message[64];
    std::snprintf(message, sizeof(message), "Unknown D3D format %x", unsigned(format));
    ErrorString(message);
    return 32;
}

// Formats without stencil, colour formats included, give 0. INTZ counts as 8 because it is a
// 24-bit depth format with 8 bits of stencil that can be read as a texture.
int GetD3D9StencilBits(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_D24S8:
    case kD3D9FormatINTZ:
        return 8;
    case D3DFMT_D24X4S4:
        return 4;
    case D3DFMT_D15S1:
        return 1;
    default:
        return 0;
    }
}

// From 2 to 16 the enumeration's values equal the sample count, so 4 becomes
// D3DMULTISAMPLE_4_SAMPLES by a cast. The value 1 means "non-maskable" in Direct3D, which is why a
// count of 1 must become NONE and not be cast.
D3DMULTISAMPLE_TYPE SampleCountToMultisampleType(int samples)
{
    if (samples <= 1)
        return D3DMULTISAMPLE_NONE;
    if (samples <= 16)
        return D3DMULTISAMPLE_TYPE(samples);
    ErrorString("Unknown sample count");
    return D3DMULTISAMPLE_NONE;
}

// On failure, or without a device, both pointers of the result are null, so callers test the
// surface. The texture stays null on success too, since a plain depth surface has none.
D3D9TextureAndSurface CreateD3D9DepthStencilSurface(IDirect3DDevice9* device, int width, int height, D3DFORMAT format,
                                                    D3DMULTISAMPLE_TYPE multisampleType, std::uint32_t quality,
                                                    bool discard)
{
    D3D9TextureAndSurface result;
    if (device == nullptr)
        return result;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->CreateDepthStencilSurface(std::uint32_t(width), std::uint32_t(height), format, multisampleType,
                                                 quality, discard ? 1 : 0, &surface, nullptr)))
        return result;
    result.surface = surface;
    // The driver allocates this memory, so it is only recorded here, under the surface's address.
    // A 1024x768 D24S8 surface counts as 1024 * 768 * 4 = 3145728 bytes.
    if (surface != nullptr)
        RegisterExternalAllocation(surface, std::size_t(width) * height * (GetD3D9FormatBitsPerPixel(format) / 8),
                                   nullptr, __FILE__, __LINE__);
    return result;
}

// Direct3D 9 refuses to reset a device while render targets or depth surfaces in the default pool
// are still referenced, so all four records have to let go.
void ReleaseD3D9BackBufferSurfaces()
{
    ReleaseNativeSurface(sContext.resolveColor);
    ReleaseNativeSurface(sContext.backBufferColor);
    ReleaseNativeSurface(sContext.realBackBuffer);
    ReleaseNativeSurface(sContext.backBufferDepth);
}

// Library and combinations ----------------------------------------------------------------------

static bool Contains(const std::vector<D3DFORMAT>& formats, D3DFORMAT format)
{
    for (D3DFORMAT f : formats)
        if (f == format)
            return true;
    return false;
}

// Tests the format the driver reports for a mode, which is why the list is wider than the four
// formats that are asked for.
static bool IsDisplayModeFormat(D3DFORMAT format)
{
    static const D3DFORMAT kFormats[] = {D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,    D3DFMT_R5G6B5,
                                         D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4,    D3DFMT_X4R4G4B4,
                                         D3DFMT_A2B10G10R10, D3DFMT_A2R10G10B10};
    for (D3DFORMAT f : kFormats)
        if (f == format)
            return true;
    return false;
}

// Rebuilds the list in two passes: first the display formats that have at least one usable mode,
// then each of them with each back-buffer format, full screen and windowed. A combination is kept
// when the device type supports it and some depth format fits.
static void EnumerateCombos()
{
    IDirect3D9* d3d = sContext.d3d;
    const std::uint32_t adapter = sContext.adapter;
    const D3DDEVTYPE type = sContext.deviceType;
    sContext.combos.clear();

    // The order counts: the first format with a usable mode becomes firstAdapterFormat, and
    // combinations are listed in the same order.
    static const D3DFORMAT kDisplayFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_A2R10G10B10};
    std::vector<D3DFORMAT> adapterFormats;
    for (D3DFORMAT displayFormat : kDisplayFormats)
    {
        const std::uint32_t count = d3d->GetAdapterModeCount(adapter, displayFormat);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            D3DDISPLAYMODE mode = {};
            if (FAILED(d3d->EnumAdapterModes(adapter, displayFormat, i, &mode)))
                continue;
            // Both dimensions must reach the minimum: 640x480 counts, 640x360 does not.
            if (mode.Width < 512 || mode.Height < 384 || !IsDisplayModeFormat(mode.Format))
                continue;
            if (!Contains(adapterFormats, mode.Format))
                adapterFormats.push_back(mode.Format);
        }
    }
    sContext.firstAdapterFormat = adapterFormats.empty() ? D3DFMT_X8R8G8B8 : adapterFormats[0];

    D3DCAPS9 caps = {};
    // The list was cleared above, so a failure here leaves it empty, and InitializeD3D reports
    // that no video modes are available.
    if (FAILED(d3d->GetDeviceCaps(adapter, type, &caps)))
        return;

    static const D3DFORMAT kBackBufferFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10,
                                                   D3DFMT_R5G6B5,   D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5};
    static const D3DFORMAT kDepthFormats[] = {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D24X4S4,
                                              D3DFMT_D16,   D3DFMT_D15S1, D3DFMT_D32};
    for (D3DFORMAT adapterFormat : adapterFormats)
        for (D3DFORMAT backBufferFormat : kBackBufferFormats)
            for (int windowed = 0; windowed < 2; ++windowed)
            {
                if (FAILED(d3d->CheckDeviceType(adapter, type, adapterFormat, backBufferFormat, windowed)))
                    continue;
                D3D9DeviceCombo combo;
                combo.adapterFormat = adapterFormat;
                combo.backBufferFormat = backBufferFormat;
                combo.windowed = std::uint32_t(windowed);
                combo.presentationIntervals = caps.PresentationIntervals;
                // Two questions are needed: whether the adapter can make such a depth surface at
                // all, and whether it can be used together with this back-buffer format.
                for (D3DFORMAT depth : kDepthFormats)
                    if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                                         D3DRTYPE_SURFACE, depth)) &&
                        SUCCEEDED(d3d->CheckDepthStencilMatch(adapter, type, adapterFormat, backBufferFormat, depth)))
                        combo.depthStencilFormats.push_back(depth);
                if (combo.depthStencilFormats.empty())
                    continue;
                // 0 stands for no multisampling and needs no check, so the list is never empty.
                // The loop starts at 2 because 1 is the non-maskable type; a card with 2, 4 and 8
                // samples gives {0, 2, 4, 8}.
                combo.sampleCounts.push_back(0);
                for (int n = 2; n <= 16; ++n)
                    if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(adapter, type, backBufferFormat, windowed,
                                                                  D3DMULTISAMPLE_TYPE(n), nullptr)))
                        combo.sampleCounts.push_back(n);
                sContext.combos.push_back(std::move(combo));
            }
}

static void UnloadLibrary()
{
    D3DFreeLibrary(sContext.library);
    sContext.library = nullptr;
}

bool InitializeD3D(D3DDEVTYPE deviceType)
{
    sContext.deviceType = deviceType;
    sContext.library = D3DLoadLibrary("d3d9.dll");
    if (sContext.library == nullptr)
    {
        PrintConsole("d3d: no D3D9 installed\n");
        return false;
    }
    // The entry point is looked up at run time, so a missing library or function ends in a console
    // message and a false result.
    auto create = reinterpret_cast<Direct3DCreate9Function>(D3DGetProcAddress(sContext.library, "Direct3DCreate9"));
    if (create == nullptr)
    {
        PrintConsole("d3d: Direct3DCreate9 not found\n");
        UnloadLibrary();
        return false;
    }
    sContext.d3d = create(D3D_SDK_VERSION);
    if (sContext.d3d == nullptr)
    {
        PrintConsole("d3d: no 9.0c available\n");
        UnloadLibrary();
        return false;
    }
    // An ordinal outside the adapter list falls back to the default adapter: with two adapters, 1
    // is taken and 2 becomes 0.
    const int requested = GetPlayerCommandLineValues().d3d9AdapterOrdinal;
    sContext.adapter = requested >= 0 && std::uint32_t(requested) < sContext.d3d->GetAdapterCount()
                           ? std::uint32_t(requested)
                           : 0;
    HRESULT result = sContext.d3d->GetAdapterDisplayMode(sContext.adapter, &sContext.desktopMode);
    if (FAILED(result))
    {
        PrintConsole("d3d: failed to get adapter mode (adapter %d error 0x%08x)\n", int(sContext.adapter),
                     unsigned(result));
        // From here on the Direct3D object exists, so failures go through CleanupD3D, which
        // releases it, and not just through UnloadLibrary.
        CleanupD3D();
        return false;
    }
    const D3DFORMAT format = sContext.desktopMode.Format;
    // Asks for windowed rendering (the last argument) with the desktop's own format as both
    // display and back buffer.
    if (FAILED(sContext.d3d->CheckDeviceType(sContext.adapter, deviceType, format, format, 1)))
    {
        PrintConsole("d3d: no support for this device type (accelerated/ref)\n");
        CleanupD3D();
        return false;
    }
    EnumerateCombos();
    if (sContext.combos.empty())
    {
        PrintConsole("d3d: no video modes available\n");
        return false;
    }
    return true;
}

// The object's code lives in the library, so it must be released before the library is unloaded.
// The device is not touched here and has to be gone already for the same reason.
void CleanupD3D()
{
    sContext.combos.clear();
    if (sContext.d3d != nullptr)
        sContext.d3d->Release();
    sContext.d3d = nullptr;
    UnloadLibrary();
}
