/*
 * Builds the DXGI swap chain for a window and the colour and depth surfaces drawn with it, all
 * held in the shared gD3D11 state. SetResolutionD3D11 picks the sample count and decides whether
 * drawing goes straight into the swap-chain buffer or into separate textures, then makes or
 * adjusts the chain. CreateBackBufferViews wraps the chain's buffer, adds the intermediate,
 * resolve and depth surfaces that choice calls for, and binds eye 0. References to the buffer must
 * be gone before its size changes, so both SetResolutionD3D11 and ResizeD3D11SwapChain release the
 * views first and make them again afterwards.
 */
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11ContextState.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

// Asked only when a request carries an antiAliasing of -1. While it is null, such a request counts
// as 0 and ends up with one sample.
static D3D11QualityAntiAliasingQuery sQualityAntiAliasing = nullptr;

void SetD3D11QualityAntiAliasingQuery(D3D11QualityAntiAliasingQuery query)
{
    sQualityAntiAliasing = query;
}

// The surface that gets drawn into: the swap-chain buffer itself, or a separate texture when
// intermediateBackBuffer is set. The mask keeps the index at 0 or 1.
D3D11ColorSurface* GetBackBufferSurface(int eye)
{
    return &gD3D11.renderColor[eye & 1];
}

// The surface that holds the swap-chain buffer. The choice must stay the same as that of target in
// CreateBackBufferViews, which stores the buffer there.
D3D11ColorSurface* GetPresentSurface(int eye)
{
    return gD3D11.intermediateBackBuffer ? &gD3D11.windowColor[eye & 1] : &gD3D11.renderColor[eye & 1];
}

// With scaling, the samples must be resolved at render size first, since a Direct3D resolve cannot
// change the size. Without scaling, the window surface already has the right size and can take the
// result directly.
D3D11ColorSurface* GetResolveTarget(int eye)
{
    return gD3D11.scaledBackBuffer ? &gD3D11.resolveColor : &gD3D11.windowColor[eye & 1];
}

D3D11DepthSurface* GetBackBufferDepthSurfaceD3D11(int eye)
{
    return &gD3D11.depth[eye & 1];
}

bool IsBackBufferScaled()
{
    return gD3D11.scaledBackBuffer;
}

bool IsBackBufferIntermediate()
{
    return gD3D11.intermediateBackBuffer;
}

static DXGI_FORMAT BackBufferFormatForColorSpace()
{
    // In linear colour space the sRGB format makes the hardware encode on write; otherwise the
    // values are stored as they are.
    return IsActiveColorSpaceLinear() ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM;
}

// Fills in the record only and makes no platform object. Flags other than the sRGB one are kept,
// so a surface can be prepared again for a new resolution.
static void PrepareColorSurface(D3D11ColorSurface& surface, int width, int height, int samples, bool srgb)
{
    surface.width = width;
    surface.height = height;
    surface.samples = samples;
    surface.createFlags = srgb ? (surface.createFlags | kD3D11SurfaceSRGB) : (surface.createFlags & ~kD3D11SurfaceSRGB);
    surface.backBuffer = true;
    surface.format = 0;
}

// The largest supported sample count not above the request (at least 1).
static int ChooseSampleCount(int antiAliasing)
{
    int samples = antiAliasing;
    if (samples == -1)
        samples = sQualityAntiAliasing != nullptr ? sQualityAntiAliasing() : 0;
    // Bit n of the mask stands for n samples. With mask 0x16 (1, 2 and 4 samples), a request for 8
    // steps down through 7, 6 and 5 and stops at 4. One sample is accepted without looking at the
    // mask.
    while (samples > 1 && (gGraphicsCaps.d3d11.msaaSampleCountsRGBA8 & (1u << samples)) == 0)
        --samples;
    return samples < 1 ? 1 : samples;
}

// Tries the newer factory first and falls back to the older one for mono. It reads
// backBufferFormat and swapChainSamples from gD3D11, so both must be set before the call.
static bool CreateSwapChainForWindow(const D3D11ResolutionRequest& request, std::uint32_t usage)
{
    if (gD3D11.factory2 != nullptr)
    {
        DXGI_SWAP_CHAIN_DESC1 desc = {};
        desc.Width = std::uint32_t(request.windowWidth);
        desc.Height = std::uint32_t(request.windowHeight);
        desc.Format = gD3D11.backBufferFormat;
        desc.Stereo = request.stereo ? 1 : 0;
        desc.SampleDesc = {std::uint32_t(gD3D11.swapChainSamples), 0};
        desc.BufferUsage = usage;
        // The flip model that stereo depends on needs at least two buffers; the discard model
        // works with one.
        desc.BufferCount = request.stereo ? 2 : 1;
        desc.Scaling = DXGI_SCALING_STRETCH;
        desc.SwapEffect = request.stereo ? DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL : DXGI_SWAP_EFFECT_DISCARD;
        desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
        desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        DXGI_SWAP_CHAIN_FULLSCREEN_DESC full = {};
        full.RefreshRate = {std::uint32_t(request.refreshRate), 1};
        // The chain starts windowed even for a fullscreen request; SetFullscreenState makes the
        // switch at the end, once the chain exists.
        full.Windowed = 1;
        if (SUCCEEDED(gD3D11.factory2->CreateSwapChainForHwnd(gD3D11.device, request.window, &desc, &full, nullptr,
                                                              &gD3D11.swapChain1)) &&
            gD3D11.swapChain1 != nullptr)
        {
            // swapChain and swapChain1 are two interfaces of one object, each with its own
            // reference, so ReleaseSwapChain has to release both.
            void* plain = nullptr;
            if (SUCCEEDED(gD3D11.swapChain1->QueryInterface(kIID_IDXGISwapChain, &plain)))
                gD3D11.swapChain = static_cast<IDXGISwapChain*>(plain);
        }
        // Without the plain interface the newer one is dropped too, so that the fallback below
        // starts with no chain attached to the window.
        if (gD3D11.swapChain == nullptr && gD3D11.swapChain1 != nullptr)
        {
            gD3D11.swapChain1->Release();
            gD3D11.swapChain1 = nullptr;
        }
    }
    if (gD3D11.swapChain == nullptr)
    {
        // Stereo needs the newer factory: no mono stand-in for it.
        if (request.stereo)
            return false;
        DXGI_SWAP_CHAIN_DESC desc = {};
        desc.BufferDesc = {std::uint32_t(request.windowWidth),
                           std::uint32_t(request.windowHeight),
                           {std::uint32_t(request.refreshRate), 1},
                           gD3D11.backBufferFormat,
                           DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED,
                           DXGI_MODE_SCALING_UNSPECIFIED};
        desc.SampleDesc = {std::uint32_t(gD3D11.swapChainSamples), 0};
        desc.BufferUsage = usage;
        desc.BufferCount = 1;
        desc.OutputWindow = request.window;
        desc.Windowed = 1;
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        if (FAILED(gD3D11.factory->CreateSwapChain(gD3D11.device, &desc, &gD3D11.swapChain)) ||
            gD3D11.swapChain == nullptr)
        {
            gD3D11.swapChain = nullptr;
            return false;
        }
    }
    // Keeps DXGI from reacting to Alt+Enter and from changing the window by itself, so fullscreen
    // changes come from the calls made here.
    gD3D11.factory->MakeWindowAssociation(request.window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
    if (request.fullscreen)
        gD3D11.swapChain->SetFullscreenState(1, gD3D11.output);
    return true;
}

static void ReleaseSwapChain()
{
    if (gD3D11.swapChain != nullptr)
    {
        // DXGI does not allow a chain to be released while it is fullscreen, so it goes back to
        // windowed first.
        gD3D11.swapChain->SetFullscreenState(0, nullptr);
        gD3D11.swapChain->Release();
    }
    if (gD3D11.swapChain1 != nullptr)
        gD3D11.swapChain1->Release();
    gD3D11.swapChain = nullptr;
    gD3D11.swapChain1 = nullptr;
}

bool SetResolutionD3D11(GfxDevice& device, const D3D11ResolutionRequest& request, D3D11ResolutionAnswer* answer)
{
    // Written before the first early exit, so the caller has an answer even when the result is
    // false.
    if (answer != nullptr)
        *answer = D3D11ResolutionAnswer{4, 4, 4, 0};
    if (gD3D11.device == nullptr || gD3D11.factory == nullptr)
        return false;
    // Comes before the settings change: the views belong to the old layout, and the buffer cannot
    // be resized while they hold it.
    ReleaseBackBufferViews();
    device.SetBackBufferSize(request.renderWidth, request.renderHeight);

    const int renderSamples = ChooseSampleCount(request.antiAliasing);
    const bool linear = IsActiveColorSpaceLinear();
    gD3D11.backBufferFormat = BackBufferFormatForColorSpace();

    int swapChainSamples = renderSamples;
    if (request.windowWidth == request.renderWidth && request.windowHeight == request.renderHeight)
    {
        gD3D11.scaledBackBuffer = false;
        // Flip-model chains cannot be multisampled, so stereo with more than one sample draws into
        // separate textures. At equal sizes with 4 samples, mono gets a 4-sample chain and no
        // intermediate, while stereo gets a 1-sample chain plus intermediate surfaces.
        gD3D11.intermediateBackBuffer = request.stereo && renderSamples != 1;
        swapChainSamples = gD3D11.intermediateBackBuffer ? 1 : renderSamples;
    }
    else
    {
        // Render and window sizes differ, for example 1280x720 shown in 1920x1080. The drawing
        // needs its own texture, and the samples belong to that texture instead of the chain.
        gD3D11.scaledBackBuffer = true;
        gD3D11.intermediateBackBuffer = true;
        swapChainSamples = 1;
    }
    // Resizing a chain cannot change its sample count, so a different count means making a new
    // chain below.
    if (gD3D11.swapChain != nullptr && gD3D11.swapChainSamples != swapChainSamples)
        ReleaseSwapChain();

    // These fields are stored before any chain or view is made, because CreateSwapChainForWindow
    // and CreateBackBufferViews read them from gD3D11.
    gD3D11.syncInterval = request.syncInterval;
    gD3D11.swapChainSamples = swapChainSamples;
    gD3D11.renderSamples = renderSamples;
    gD3D11.eyeCount = request.stereo ? 2 : 1;
    for (int eye = 0; eye < 2; ++eye)
    {
        PrepareColorSurface(gD3D11.renderColor[eye], request.renderWidth, request.renderHeight, renderSamples, linear);
        if (gD3D11.intermediateBackBuffer)
            PrepareColorSurface(gD3D11.windowColor[eye], request.windowWidth, request.windowHeight, swapChainSamples,
                                linear);
    }

    if (gD3D11.swapChain != nullptr)
    {
        DXGI_MODE_DESC mode = {std::uint32_t(request.windowWidth),
                               std::uint32_t(request.windowHeight),
                               {std::uint32_t(request.refreshRate), 1},
                               gD3D11.backBufferFormat,
                               DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED,
                               DXGI_MODE_SCALING_UNSPECIFIED};
        // ResizeTarget changes the window or display mode, not the buffers; ResizeD3D11SwapChain
        // is what resizes those.
        gD3D11.swapChain->ResizeTarget(&mode);
        gD3D11.swapChain->SetFullscreenState(request.fullscreen ? 1 : 0, request.fullscreen ? gD3D11.output : nullptr);
        if (request.fullscreen)
        {
            // After the switch, the mode is set once more with a zero refresh rate, which lets
            // DXGI choose the rate and avoids a mismatch with the one requested.
            mode.RefreshRate = {0, 0};
            gD3D11.swapChain->ResizeTarget(&mode);
        }
    }
    else
    {
        std::uint32_t usage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        // Needed for the shader view that CreateBackBufferViews puts on the buffer from the same
        // feature level upwards.
        if (gD3D11.device->GetFeatureLevel() >= D3D_FEATURE_LEVEL_10_0)
            usage |= DXGI_USAGE_SHADER_INPUT;
        if (!CreateSwapChainForWindow(request, usage))
            return false;
    }
    // Views are made only if the render surface has no texture yet, so existing ones are not
    // overwritten and leaked.
    if (gD3D11.renderColor[0].texture == nullptr)
        CreateBackBufferViews(device);
    return true;
}

void ResizeD3D11SwapChain(GfxDevice& device, void*, int width, int height)
{
    if (gD3D11.swapChain == nullptr)
        return;
    if (gD3D11.depth[0].texture != nullptr)
        ReleaseBackBufferViews();
    std::uint32_t bufferCount = 1;
    DXGI_SWAP_CHAIN_DESC1 desc = {};
    // The buffer count has to match how the chain was made: two for stereo, one otherwise. It is
    // read from the chain itself.
    if (gD3D11.swapChain1 != nullptr && SUCCEEDED(gD3D11.swapChain1->GetDesc1(&desc)) && desc.Stereo)
        bufferCount = 2;
    gD3D11.swapChain->ResizeBuffers(bufferCount, std::uint32_t(width), std::uint32_t(height),
                                    BackBufferFormatForColorSpace(), DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH);
    // Only the surface on the swap-chain buffer takes the new size. When a 1280x720 picture is
    // scaled into a window that becomes 1600x900, windowColor[0] changes and renderColor[0] stays
    // at 1280x720.
    D3D11ColorSurface& present = *GetPresentSurface(0);
    present.width = width;
    present.height = height;
    present.samples = gD3D11.swapChainSamples;
    present.format = 0;
    present.backBuffer = true;
    CreateBackBufferViews(device);
}

// Both render-target views of a swap-chain buffer: the primary one matching the surface's sRGB
// flag (key 0) and the opposite one (key 8).
static void CreateBackBufferRTVs(D3D11ColorSurface& surface, int eye)
{
    const bool srgb = (surface.createFlags & kD3D11SurfaceSRGB) != 0;
    for (int secondary = 0; secondary < 2; ++secondary)
    {
        D3D11_RENDER_TARGET_VIEW_DESC desc = {};
        // For an sRGB surface the first pass gives the sRGB format and the second the plain one;
        // for a surface without the flag it is the other way round.
        desc.Format = (srgb != (secondary == 1)) ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM;
        // A stereo chain's buffer is a texture array with one slice per eye, so each eye's view
        // covers just its own slice.
        if (gD3D11.eyeCount == 2)
        {
            desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
            desc.FirstArraySlice = std::uint32_t(eye);
            desc.ArraySize = 1;
        }
        else
            desc.ViewDimension = surface.samples > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
        ID3D11RenderTargetView* view = nullptr;
        if (FAILED(gD3D11.device->CreateRenderTargetView(surface.texture, &desc, &view)))
            view = nullptr;
        SetD3D11DebugName(view, FormatString(secondary ? "SwapChain-BackBuffer-RTVSec-%dx%d" : "SwapChain-BackBuffer-RTV-%dx%d",
                                             surface.width, surface.height));
        // Added even when creation failed, so key 0 or 8 may be filed with a null view.
        surface.renderTargetViews.push_back(D3D11RenderTargetViewEntry{secondary ? 8 : 0, view});
    }
}

static void SetupIntermediateSurface(GfxDevice& device, D3D11ColorSurface& surface)
{
    // The ID is made once and used again when the surface is rebuilt, until Reset clears it.
    if (surface.textureID == 0)
        surface.textureID = device.CreateTextureID();
    CreateColorSurfaceResources(surface);
    device.SetTextureParams(surface.textureID, kTexDim2D, 1, 1, 0, false, 0);
    surface.backBuffer = true;
}

// Expects the old objects to have been released: the texture pointers are overwritten here without
// a release.
void CreateBackBufferViews(GfxDevice& device)
{
    if (gD3D11.swapChain == nullptr)
        return;
    const int eyes = gD3D11.eyeCount;
    for (int eye = 0; eye < eyes; ++eye)
    {
        D3D11ColorSurface& target = gD3D11.intermediateBackBuffer ? gD3D11.windowColor[eye] : gD3D11.renderColor[eye];
        void* buffer = nullptr;
        // Both eyes fetch buffer 0, and each GetBuffer call adds a reference, so each surface can
        // release its own.
        if (FAILED(gD3D11.swapChain->GetBuffer(0, kIID_ID3D11Texture2D, &buffer)))
            buffer = nullptr;
        target.texture = static_cast<ID3D11Texture2D*>(buffer);
        SetD3D11DebugName(target.texture, FormatString("SwapChain-BackBuffer-Texture-%dx%d", target.width, target.height));
        if (target.texture != nullptr)
            CreateBackBufferRTVs(target, eye);
    }
    if (gD3D11.intermediateBackBuffer)
    {
        for (int eye = 0; eye < eyes; ++eye)
            SetupIntermediateSurface(device, gD3D11.renderColor[eye]);
        // The resolve surface copies the render size and format, but with one sample. It gets
        // resources only when scaling and multisampling come together.
        if (gD3D11.scaledBackBuffer && gD3D11.renderSamples > 1)
        {
            D3D11ColorSurface& resolve = gD3D11.resolveColor;
            const D3D11ColorSurface& render = gD3D11.renderColor[0];
            resolve.width = render.width;
            resolve.height = render.height;
            resolve.format = render.format;
            resolve.createFlags = render.createFlags;
            resolve.samples = 1;
            SetupIntermediateSurface(device, resolve);
        }
    }
    if (gD3D11.device->GetFeatureLevel() >= D3D_FEATURE_LEVEL_10_0)
    {
        for (int eye = 0; eye < eyes; ++eye)
        {
            D3D11ColorSurface& render = gD3D11.renderColor[eye];
            // Surfaces that already have a shader view keep it; this step fills in the missing
            // ones, such as on the swap-chain buffer.
            if (render.texture == nullptr || render.shaderView != nullptr)
                continue;
            D3D11_SHADER_RESOURCE_VIEW_DESC desc = {};
            desc.Format = gD3D11.backBufferFormat;
            desc.MipLevels = 1;
            // Only a stereo render surface that is the chain's buffer itself is an array;
            // intermediate surfaces are separate textures for each eye.
            if (gD3D11.eyeCount == 2 && !gD3D11.intermediateBackBuffer)
            {
                desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
                desc.FirstArraySlice = std::uint32_t(eye);
                desc.ArraySize = 1;
            }
            else
                desc.ViewDimension = render.samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
            if (FAILED(gD3D11.device->CreateShaderResourceView(render.texture, &desc, &render.shaderView)))
                render.shaderView = nullptr;
            SetD3D11DebugName(render.shaderView, FormatString("SwapChain-BackBuffer-SRV-%dx%d", render.width, render.height));
        }
    }
    for (int eye = 0; eye < eyes; ++eye)
    {
        D3D11DepthSurface& depth = gD3D11.depth[eye];
        const D3D11ColorSurface& render = gD3D11.renderColor[eye];
        // Depth follows the render surface, not the window, because colour and depth bound
        // together must agree in size and sample count.
        depth.width = render.width;
        depth.height = render.height;
        depth.samples = render.samples;
        depth.dimension = kTexDim2D;
        depth.backBuffer = true;
        depth.depthFormat = device.GetBackBufferDepthFormat();
        CreateDepthSurfaceResources(depth);
    }
    SetBackBufferAsRenderTarget(device, 0);
}

void ReleaseBackBufferViews()
{
    for (int eye = 0; eye < 2; ++eye)
    {
        gD3D11.depth[eye].ReleaseObjects();
        gD3D11.windowColor[eye].ReleaseObjects();
        gD3D11.renderColor[eye].ReleaseObjects();
    }
    gD3D11.resolveColor.ReleaseObjects();
    // The context holds references to bound views, and through them to the swap-chain buffer.
    // Unbinding lets go of these, without which ResizeBuffers would fail.
    if (gD3D11.context != nullptr)
        gD3D11.context->OMSetRenderTargets(0, nullptr, nullptr);
}

// Goes further than ReleaseBackBufferViews: Reset also forgets the texture IDs and sizes of the
// render and resolve surfaces, so the next setup asks for new IDs. The window surfaces are given
// no ID here, so releasing their objects is enough.
void ReleaseBackBufferSurfaces()
{
    for (int eye = 0; eye < 2; ++eye)
    {
        gD3D11.depth[eye].ReleaseObjects();
        gD3D11.windowColor[eye].ReleaseObjects();
        gD3D11.renderColor[eye].Reset();
    }
    gD3D11.resolveColor.Reset();
}

void SetBackBufferAsRenderTarget(GfxDevice& device, int eye)
{
    RenderSurfaceHandle color = &gD3D11.renderColor[eye & 1];
    device.SetRenderTargets(1, &color, &gD3D11.depth[eye & 1], 0, 0);
}
