/*
 * Creates the Direct3D 9 device, resets it for mode changes, and builds the surfaces it draws
 * into. InitializeOrResetD3DDevice fills the shared presentation parameters from the best matching
 * device combination, then creates the device on the first call or resets it later, and finally
 * has the back-buffer surfaces made and bound. When render size and back-buffer size differ,
 * drawing goes to an offscreen colour surface that BlitOffscreenBackBuffer copies to the real one.
 * All steps share the D3D9Context, and surfaces must be released before the device is reset or
 * released.
 */
#include <cstring>

#include "Platform/Windows/PlayerErrors.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/AntiAliasingBudget.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Runtime/GfxDevice/D3D9/D3D9RenderSurfaces.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

// Presentation parameters ------------------------------------------------------------------------

static D3DFORMAT AlphaTwin(D3DFORMAT format)
{
    // Pairs a format that has unused bits with the one of equal layout that has alpha there. Other
    // formats come back unchanged, so they match only themselves in the scoring.
    switch (format)
    {
    case D3DFMT_X8R8G8B8:
        return D3DFMT_A8R8G8B8;
    case D3DFMT_X4R4G4B4:
        return D3DFMT_A4R4G4B4;
    case D3DFMT_X1R5G5B5:
        return D3DFMT_A1R5G5B5;
    default:
        return format;
    }
}

static bool HasAlpha(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_A2R10G10B10:
        return true;
    default:
        return false;
    }
}

static int BytesPerPixel(D3DFORMAT format)
{
    // Whole bytes only: 16 bits give 2 and 32 bits give 4.
    return GetD3D9FormatBitsPerPixel(format) / 8;
}

// Picks formats, interval and sample count from the listed combinations without touching the
// device or the context.
D3D9PresentChoice ChooseD3D9PresentParameters(const std::vector<D3D9DeviceCombo>& combos, D3DFORMAT desktopFormat,
                                              bool windowed, int vSyncCount, int antiAliasing, int renderWidth,
                                              int renderHeight)
{
    const D3D9DeviceCombo* best = nullptr;
    int bestScore = -1;
    for (const D3D9DeviceCombo& combo : combos)
    {
        // A windowed device shares the desktop's display mode, so only combinations for the
        // desktop format qualify; fullscreen may use another adapter format.
        if ((combo.windowed != 0) != windowed || (windowed && combo.adapterFormat != desktopFormat))
            continue;
        // Scores run from 0 to 3. On an X8R8G8B8 desktop, an A8R8G8B8 back buffer over the same
        // adapter format scores 3, while an X8R8G8B8 one scores 1.
        const int score = (combo.backBufferFormat == AlphaTwin(combo.adapterFormat) ? 1 : 0) +
                          (combo.adapterFormat == desktopFormat ? 1 : 0) + (HasAlpha(combo.backBufferFormat) ? 1 : 0);
        // The strict comparison keeps the earliest combination on a tie, so list order matters.
        if (score > bestScore)
        {
            best = &combo;
            bestScore = score;
        }
    }

    D3D9PresentChoice choice;
    if (best == nullptr)
    {
        // With no match, only the back-buffer format is set; the other fields keep the defaults of
        // D3D9PresentChoice.
        choice.backBufferFormat = desktopFormat;
        return choice;
    }
    choice.backBufferFormat = best->backBufferFormat;
    // The first depth format is the preferred one. This list and sampleCounts must each hold at
    // least one entry, as both are read without a check.
    choice.depthFormat = best->depthStencilFormats[0];
    // Direct3D 9 offers no interval of two for windowed devices.
    if (windowed && vSyncCount > 1)
        vSyncCount = 1;
    // Falls back step by step: a count of 2 without support for two uses one, and a count whose
    // interval is not offered at all ends at the default.
    const std::uint32_t allowed = best->presentationIntervals;
    if (vSyncCount >= 2 && (allowed & D3DPRESENT_INTERVAL_TWO) != 0)
        choice.presentationInterval = D3DPRESENT_INTERVAL_TWO;
    else if (vSyncCount >= 1 && (allowed & D3DPRESENT_INTERVAL_ONE) != 0)
        choice.presentationInterval = D3DPRESENT_INTERVAL_ONE;
    else if (vSyncCount == 0 && (allowed & D3DPRESENT_INTERVAL_IMMEDIATE) != 0)
        choice.presentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    else
        choice.presentationInterval = D3DPRESENT_INTERVAL_DEFAULT;

    // The count is limited by the memory needed at the render size before it is matched against
    // what the combination supports.
    const int limited =
        ClampAntiAliasingToVideoMemory(renderWidth, renderHeight, BytesPerPixel(choice.backBufferFormat),
                                       BytesPerPixel(desktopFormat), BytesPerPixel(choice.depthFormat), antiAliasing);
    // The last entry within the limit wins, which is the largest if the list ascends: with 1, 2,
    // 4, 8 and a limit of 6 the result is 4. If none fits, the first entry stays.
    choice.sampleCount = best->sampleCounts[0];
    if (limited > 1)
        for (int count : best->sampleCounts)
            if (count <= limited)
                choice.sampleCount = count;
    return choice;
}

// Device creation and mode changes --------------------------------------------------------------

static std::uint32_t ChooseBehaviourFlags()
{
    // Besides returning the creation flags, this records in the context whether vertex processing
    // is mixed, which the fixed-function code reads when it handles sphere maps.
    D3D9Context& context = GetD3D9Context();
    const D3D9DeviceCaps& caps = GetD3D9DeviceCaps();
    std::uint32_t flags = 0;
    context.mixedVertexProcessing = false;
    if (!caps.hasHardwareTL)
        flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    else if (caps.vertexShaderVersion < 0x101)
    {
        // Hardware transform with vertex shaders below 1.1 gets a mixed device, which can switch
        // to software processing where needed.
        flags = D3DCREATE_MIXED_VERTEXPROCESSING;
        context.mixedVertexProcessing = true;
    }
    else
        flags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    if (GetGfxThreadingMode() == kGfxRequestMultiThreaded)
        flags |= D3DCREATE_MULTITHREADED;
    // Without this flag Direct3D 9 may lower the calling thread's floating-point precision, which
    // would affect double arithmetic elsewhere in the program.
    return flags | D3DCREATE_FPU_PRESERVE;
}

static bool CreateNativeDevice(void* window)
{
    D3D9Context& context = GetD3D9Context();
    std::uint32_t adapter = context.adapter;
    D3DDEVTYPE type = context.deviceType;
    // A performance-analysis adapter only works with the reference device type on it.
    const std::uint32_t adapterCount = context.d3d->GetAdapterCount();
    D3DADAPTER_IDENTIFIER9 identifier = {};
    if (adapterCount > 0 && SUCCEEDED(context.d3d->GetAdapterIdentifier(adapterCount - 1, 0, &identifier)))
    {
        // Forces an end to the description so that strstr cannot run past the array.
        identifier.Description[sizeof(identifier.Description) - 1] = '\0';
        if (std::strstr(identifier.Description, "PerfHUD") != nullptr)
        {
            // Only the locals change; the context keeps its configured adapter and device type.
            adapter = adapterCount - 1;
            type = D3DDEVTYPE_REF;
        }
    }
    const std::uint32_t flags = ChooseBehaviourFlags();
    D3DPRESENT_PARAMETERS& params = context.presentParams;
    // The shared parameters are passed directly, so values the runtime fills in, such as a zero
    // windowed back-buffer size, are there for the caller to read afterwards.
    HRESULT result = context.d3d->CreateDevice(adapter, type, window, flags, &params, &context.device);
    if (FAILED(result) || context.device == nullptr)
    {
        context.device = nullptr;
        PrintConsole("d3d: creation params: flags=%x swap=%i vsync=%x w=%i h=%i fmt=%i bbcount=%i dsformat=%i pflags=%x\n",
                     flags, int(params.SwapEffect), params.PresentationInterval, int(params.BackBufferWidth),
                     int(params.BackBufferHeight), int(params.BackBufferFormat), int(params.BackBufferCount),
                     int(params.AutoDepthStencilFormat), params.Flags);
        PrintConsole("d3d: failed to create device [%s]\n", D3D9ErrorString(result));
        // A missing reference device ends the program with a message, while other failures return
        // false and leave the decision to the caller.
        if (type == D3DDEVTYPE_REF)
        {
            AppendPlayerError("Reference Rasterizer was requested but is not available.\nPlease make sure you have "
                              "DirectX SDK installed.");
            ShowFatalErrorAndExit("REFRAST not available");
        }
        return false;
    }
    context.wasWindowed = params.Windowed != 0;
    // With a null output pointer CreateQuery only reports support and creates no object, so there
    // is nothing to release.
    gGraphicsCaps.hasTimerQuery = context.device->CreateQuery(D3DQUERYTYPE_TIMESTAMPFREQ, nullptr) != D3DERR_NOTAVAILABLE &&
                                  context.device->CreateQuery(D3DQUERYTYPE_TIMESTAMP, nullptr) != D3DERR_NOTAVAILABLE;
    return true;
}

static bool ResetForModeChange(D3D9GfxDevice& device)
{
    D3D9Context& context = GetD3D9Context();
    // Remembered so that a scene open on entry can be reopened after the reset; Reset has to be
    // called outside a scene.
    const bool frameWasOpen = device.IsFrameOpen();
    if (frameWasOpen)
    {
        context.device->EndScene();
        device.SetFrameOpen(false);
    }
    // Reset fails while default-pool resources are still held, so the back-buffer surfaces are
    // released and event 2 is sent first. Event 3 follows once the reset call is over.
    ReleaseD3D9BackBufferSurfaces();
    SendD3D9DeviceEvent(2);
    // Reset can write to the structure it is given, so it works on a copy and the context keeps
    // the requested values.
    D3DPRESENT_PARAMETERS copy = context.presentParams;
    const HRESULT result = context.device->Reset(&copy);
    // A lost device does not count as a failed mode change: it is marked lost and the function
    // still returns true. Other errors return false before event 3 is sent.
    if (result == D3DERR_DEVICELOST)
        device.SetDeviceLost(true);
    else if (FAILED(result))
    {
        char message[128];
        std::snprintf(message, sizeof(message), "D3D device reset failed [%s]", D3D9ErrorString(result));
        ErrorString(message);
        return false;
    }
    SendD3D9DeviceEvent(3);
    context.wasWindowed = copy.Windowed != 0;
    // A scene cannot usefully be reopened on a lost device, so the frame then stays closed.
    if (frameWasOpen && !device.IsDeviceLost())
    {
        context.device->BeginScene();
        device.SetFrameOpen(true);
    }
    return true;
}

bool InitializeOrResetD3DDevice(GfxDevice* gfxDevice, void* window, int backBufferWidth, int backBufferHeight,
                                int renderWidth, int renderHeight, int refreshRate, bool fullscreen, int vSyncCount,
                                int antiAliasing, int* outColorBytes, int* outDesktopBytes, int* outDepthBytes,
                                int* outSamples)
{
    *outColorBytes = *outDesktopBytes = *outDepthBytes = 4;
    *outSamples = 0;
    D3D9Context& context = GetD3D9Context();
    D3D9GfxDevice* device = static_cast<D3D9GfxDevice*>(gfxDevice);
    // On this early return the outputs already hold their defaults: 4 bytes for each format and 0
    // samples.
    if (context.d3d == nullptr || device == nullptr)
        return false;
    renderWidth = renderWidth < 1 ? 1 : renderWidth;
    renderHeight = renderHeight < 1 ? 1 : renderHeight;

    // The desktop mode is read only if the last mode was windowed. After fullscreen the adapter
    // would report the program's own mode, so the earlier reading is kept.
    if (context.wasWindowed)
    {
        const HRESULT result = context.d3d->GetAdapterDisplayMode(context.adapter, &context.desktopMode);
        if (FAILED(result))
        {
            PrintConsole("d3d initialize: failed to get adapter display mode [%s]\n", D3D9ErrorString(result));
            return false;
        }
    }

    D3DPRESENT_PARAMETERS& params = context.presentParams;
    params = D3DPRESENT_PARAMETERS();
    params.BackBufferWidth = std::uint32_t(backBufferWidth);
    params.BackBufferHeight = std::uint32_t(backBufferHeight);
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.hDeviceWindow = window;
    params.Windowed = fullscreen ? 0 : 1;
    // Direct3D creates no depth surface of its own; CreateBackBufferSurfaces makes it, taking the
    // format from AutoDepthStencilFormat.
    params.EnableAutoDepthStencil = 0;
    // Direct3D 9 requires a refresh rate of zero for windowed devices.
    params.FullScreen_RefreshRateInHz = fullscreen ? std::uint32_t(refreshRate) : 0;
    context.depthBound = true;

    if (fullscreen && GetD3D9DeviceCaps().hasBuggyFullscreenAA)
        antiAliasing = 1;
    // Rendering at 1280x720 for a 1920x1080 back buffer goes offscreen. The presented buffer is
    // then single-sampled, because the antialiasing belongs to the offscreen surface.
    context.renderOffscreen = renderWidth != backBufferWidth || renderHeight != backBufferHeight;
    const int presentAntiAliasing = context.renderOffscreen ? 1 : antiAliasing;

    const D3D9PresentChoice choice =
        ChooseD3D9PresentParameters(context.combos, context.desktopMode.Format, !fullscreen, vSyncCount,
                                    presentAntiAliasing, renderWidth, renderHeight);
    params.BackBufferFormat = choice.backBufferFormat;
    params.AutoDepthStencilFormat = choice.depthFormat;
    params.PresentationInterval = choice.presentationInterval;
    // Direct3D's multisample types are numbered by their sample count, with 0 for none, which is
    // why the sample output can be taken straight from this field.
    params.MultiSampleType = SampleCountToMultisampleType(choice.sampleCount);
    params.MultiSampleQuality = 0;

    *outColorBytes = GetD3D9FormatBitsPerPixel(choice.backBufferFormat) / 8;
    *outDesktopBytes = GetD3D9FormatBitsPerPixel(context.desktopMode.Format) / 8;
    *outDepthBytes = GetD3D9FormatBitsPerPixel(choice.depthFormat) / 8;
    *outSamples = int(params.MultiSampleType == D3DMULTISAMPLE_NONMASKABLE ? params.MultiSampleQuality
                                                                           : params.MultiSampleType);
    context.boundDepthFormat = choice.depthFormat;
    device->SetCurrentTargetSize(backBufferWidth, backBufferHeight);
    const int depthBits = GetD3D9FormatBitsPerPixel(choice.depthFormat);
    // A 16-bit depth format gives 1, a 32-bit one gives 2, and all other sizes give 0.
    const int depthKind = depthBits == 16 ? 1 : depthBits == 32 ? 2 : 0;
    device->SetBackBufferDepthFormat(depthKind);
    // If the current global device is a different object from the one being set up, it has to
    // learn the same depth kind.
    if (IsGfxDeviceCreated() && &GetGfxDevice() != device)
        GetGfxDevice().SetBackBufferDepthFormat(depthKind);

    // The first call creates the native device and later calls reset it. On failure the surface
    // records below are left untouched.
    if (context.device == nullptr)
    {
        if (!CreateNativeDevice(window))
            return false;
    }
    else if (!ResetForModeChange(*device))
        return false;

    context.deviceWindow = window;
    // Without offscreen rendering both names refer to the same record, and the render size written
    // below equals the back-buffer size.
    RenderSurfaceD3D9& presented = context.renderOffscreen ? context.realBackBuffer : context.backBufferColor;
    presented.width = int(params.BackBufferWidth);
    presented.height = int(params.BackBufferHeight);
    context.backBufferColor.width = renderWidth;
    context.backBufferColor.height = renderHeight;
    context.backBufferColor.samples = antiAliasing;
    context.backBufferColor.format = 0;
    context.backBufferColor.createFlags = 0;
    context.backBufferColor.dim = 2;
    // A lost device cannot supply surfaces yet, so they are skipped here although the call still
    // succeeds.
    if (!device->IsDeviceLost())
        CreateBackBufferSurfaces(device);
    return true;
}

void CreateBackBufferSurfaces(GfxDevice* gfxDevice)
{
    D3D9Context& context = GetD3D9Context();
    IDirect3DDevice9* native = context.device;
    if (native == nullptr)
        return;
    RenderSurfaceD3D9& backBufferTarget = context.renderOffscreen ? context.realBackBuffer : context.backBufferColor;
    // After creation or a reset, target 0 is the swap chain's back buffer, so this must run before
    // another target is bound. The call also adds a reference, which the record holds until the
    // surfaces are released.
    native->GetRenderTarget(0, &backBufferTarget.m_Surface);
    if (context.renderOffscreen)
    {
        context.backBufferColor.colorSurface = true;
        CreateNativeColorSurface(context.backBufferColor);
        // A multisampled scene needs a single-sampled surface of the same size, so that
        // BlitOffscreenBackBuffer can resolve first and scale afterwards.
        if (context.backBufferColor.samples >= 2)
        {
            context.resolveColor.width = context.backBufferColor.width;
            context.resolveColor.height = context.backBufferColor.height;
            context.resolveColor.format = context.backBufferColor.format;
            context.resolveColor.samples = 1;
            context.resolveColor.colorSurface = true;
            CreateNativeColorSurface(context.resolveColor);
        }
    }
    if (context.backBufferColor.m_Surface == nullptr)
    {
        ErrorString("Failed to create D3D backbuffer");
        return;
    }
    context.backBufferColor.colorSurface = true;
    D3DSURFACE_DESC desc = {};
    // Depth and colour surfaces must agree in multisampling to be bound together, so the depth
    // surface takes type and quality from the colour surface as actually created.
    context.backBufferColor.m_Surface->GetDesc(&desc);
    // The format chosen with the presentation parameters: the bound depth format may name a render
    // texture's depth (or none) by the time a lost device is reset.
    const D3D9TextureAndSurface depth =
        CreateD3D9DepthStencilSurface(native, context.backBufferColor.width, context.backBufferColor.height,
                                      context.presentParams.AutoDepthStencilFormat, desc.MultiSampleType,
                                      desc.MultiSampleQuality, true);
    if (depth.surface != nullptr)
    {
        context.backBufferDepth.m_Texture = depth.texture;
        context.backBufferDepth.m_Surface = depth.surface;
        context.backBufferDepth.width = context.backBufferColor.width;
        context.backBufferDepth.height = context.backBufferColor.height;
        context.backBufferDepth.format = 1;
        context.backBufferDepth.colorSurface = false;
    }
    context.realBackBuffer.backBuffer = true;
    context.backBufferColor.backBuffer = true;
    context.backBufferDepth.backBuffer = true;
    // The native surfaces are new: whatever was bound before is gone.
    ForgetRenderTargetsD3D9();
    // The handles are addresses of context members and stay the same across a reset, although the
    // native surfaces behind them are new.
    RenderSurfaceHandle color = &context.backBufferColor;
    gfxDevice->SetRenderTargets(1, &color, &context.backBufferDepth, 0, -1);
    // Direct3D 9 starts with depth testing off when it has not created the depth surface itself,
    // so it is switched on here.
    native->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
}

void BlitOffscreenBackBuffer()
{
    D3D9Context& context = GetD3D9Context();
    // The real back buffer's record receives a surface only when rendering offscreen; without one
    // there is nothing to copy.
    if (context.device == nullptr || context.backBufferColor.m_Surface == nullptr ||
        context.realBackBuffer.m_Surface == nullptr)
        return;
    IDirect3DSurface9* source = context.backBufferColor.m_Surface;
    if (context.backBufferColor.samples >= 2 && context.resolveColor.m_Surface != nullptr)
    {
        // Source and destination have the same size here, so this step only merges the samples and
        // needs no filtering between pixels.
        context.device->StretchRect(source, nullptr, context.resolveColor.m_Surface, nullptr, D3DTEXF_POINT);
        source = context.resolveColor.m_Surface;
    }
    // This step changes the size from render to back buffer, so it filters linearly.
    context.device->StretchRect(source, nullptr, context.realBackBuffer.m_Surface, nullptr, D3DTEXF_LINEAR);
}

void CleanupD3DDevice()
{
    D3D9Context& context = GetD3D9Context();
    // Clearing both fields at the end makes a second call return here without releasing anything
    // twice.
    if (context.device == nullptr || context.deviceWindow == nullptr)
        return;
    // The surfaces belong to the device, so their references are dropped before the device's own.
    ReleaseD3D9BackBufferSurfaces();
    context.device->Release();
    context.device = nullptr;
    context.deviceWindow = nullptr;
}
