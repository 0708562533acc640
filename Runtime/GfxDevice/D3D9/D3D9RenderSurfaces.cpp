/*
 * Creates, binds and releases the Direct3D 9 surfaces behind render textures and the back buffer.
 * The create functions fill a record and let the native creators attach the texture or surface it
 * needs; a failure frees the record and gives null. Binding resolves back-buffer placeholders to
 * the real records, sets the native targets, then notes the result in sBound, which later calls
 * compare against to skip repeated work. Releasing a record that is still bound switches to the
 * back buffer first.
 */
#include "Runtime/GfxDevice/D3D9/D3D9RenderSurfaces.h"

#include <algorithm>
#include <cstdio>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D9/D3D9Caps.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/TextureFormat.h"

namespace
{
enum { kMaxColorTargets = 4 };
struct BoundTargets
{
    // Slots from colorCount on stay null, so a reader may index any of the four without checking
    // the count.
    RenderSurfaceD3D9* colors[kMaxColorTargets] = {};
    int colorCount = 0;
    RenderSurfaceD3D9* depth = nullptr;
    int mipLevel = 0;
    // -1 means no particular face; ColorTargetSurface clamps it to face 0 when the target is a
    // cube.
    int cubeFace = -1;
    // The native-backed surfaces the placeholders stand for, recorded when the back buffer is bound.
    RenderSurfaceD3D9* realBackBufferColor = nullptr;
    // Set and cleared together with the colour record, so the placeholders resolve to a pair that
    // was bound together or to nothing.
    RenderSurfaceD3D9* realBackBufferDepth = nullptr;
};
// Holds plain pointers and no references. A record must therefore leave this state before it is
// freed, which ReleaseNativeSurface sees to.
BoundTargets sBound;

// The placeholder carries no native surface or texture; its address is its identity, and the
// backBuffer flag marks it as the main target.
RenderSurfaceD3D9 MakePlaceholder(bool color)
{
    RenderSurfaceD3D9 surface;
    surface.samples = 1;
    surface.backBuffer = true;
    surface.colorSurface = color;
    surface.dim = 2;
    return surface;
}

// Compares against what SetRenderTargetsD3D9 stored. While the back buffer is bound, that is the
// placeholders, so asking for the placeholders again matches, while passing the real back-buffer
// records does not and binds them anew.
bool SameAsBound(int count, RenderSurfaceD3D9** colors, RenderSurfaceD3D9* depth, int mipLevel, int cubeFace)
{
    if (count != sBound.colorCount || depth != sBound.depth || mipLevel != sBound.mipLevel ||
        cubeFace != sBound.cubeFace)
        return false;
    for (int i = 0; i < count; ++i)
        if (colors[i] != sBound.colors[i])
            return false;
    return true;
}

// A texture is never sampled while it is rendered into.
void UnbindFromSamplers(const RenderSurfaceD3D9& surface)
{
    if (surface.textureID != 0)
        if (D3D9GfxDevice* device = GetRealD3D9GfxDevice())
            device->UnbindTextureEverywhere(surface.textureID);
}

void ReportFailure(const char* message, HRESULT result)
{
    // snprintf cuts a longer message at 255 characters and still ends it with a null.
    char text[256];
    std::snprintf(text, sizeof(text), "%s [%s]", message, D3D9ErrorString(result));
    ErrorString(text);
}

// Makes the texture ID lead to the native texture. Records without an ID or without a texture have
// nothing to look up and are passed over.
void EnterIntoTextureTable(const RenderSurfaceD3D9& surface)
{
    if (surface.textureID == 0 || surface.m_Texture == nullptr)
        return;
    if (D3D9GfxDevice* device = GetRealD3D9GfxDevice())
        device->Textures().SetNativeTexture(surface.textureID, surface.m_Texture);
}

D3DFORMAT RenderTextureD3DFormat(int format)
{
    // The range test comes before the table access. A format out of range and a table entry of
    // zero or below both come out as D3DFMT_UNKNOWN.
    const int entry = format >= 0 && format < kRenderTextureFormatCount ? D3D9RenderTextureFormats[format] : -1;
    return entry > 0 ? D3DFORMAT(entry) : D3DFMT_UNKNOWN;
}

bool CreateColorRenderTarget(IDirect3DDevice9* device, RenderSurfaceD3D9& s)
{
    D3DFORMAT format;
    D3DMULTISAMPLE_TYPE multisample = D3DMULTISAMPLE_NONE;
    // A target without colour still needs a surface in slot 0, so it takes the NULL format where
    // the device has it and an ordinary 32-bit format elsewhere. Multisampling is looked up for
    // real colour formats only.
    if ((s.createFlags & kD3D9SurfaceNoColor) != 0)
        format = GetD3D9DeviceCaps().hasNULL ? kD3D9FormatNULL : D3DFMT_A8R8G8B8;
    else
    {
        format = RenderTextureD3DFormat(s.format);
        multisample = FindSupportedMultisampleType(s.samples, format);
    }
    IDirect3DSurface9* surface = nullptr;
    // An unknown format is turned into an error here without asking the device, so it takes the
    // same reporting path as a failed call.
    HRESULT result = format != D3DFMT_UNKNOWN
                         ? device->CreateRenderTarget(std::uint32_t(s.width), std::uint32_t(s.height), format,
                                                      multisample, 0, 0, &surface, nullptr)
                         : D3DERR_INVALIDCALL;
    if (FAILED(result) || surface == nullptr)
    {
        ReportFailure("RenderTexture creation error: CreateRenderTarget failed", FAILED(result) ? result : E_FAIL);
        return false;
    }
    s.m_Surface = surface;
    // D3DMULTISAMPLE_NONE is 0, hence the maximum with 1. A 1024 by 768 target with 32 bits per
    // pixel and 4 samples counts 1024 * 768 * 4 * 4 = 12582912 bytes.
    const std::size_t bytes = std::size_t(s.width) * std::size_t(s.height) *
                              std::size_t(GetD3D9FormatBitsPerPixel(format) / 8) * std::size_t(std::max(int(multisample), 1));
    RegisterExternalAllocation(surface, bytes, nullptr, __FILE__, __LINE__);
    return true;
}

bool CreateColorTexture(IDirect3DDevice9* device, RenderSurfaceD3D9& s)
{
    std::uint32_t usage = D3DUSAGE_RENDERTARGET;
    std::uint32_t mips = 1;
    // With automatic mips the level count stays 1, because Direct3D 9 accepts only 0 or 1 levels
    // together with D3DUSAGE_AUTOGENMIPMAP; the driver keeps the lower levels itself. Otherwise
    // the chain is allocated explicitly so that each level can be bound as a target.
    if ((s.createFlags & kD3D9SurfaceMipMaps) != 0 && !IsDepthRenderTextureFormat(s.format))
    {
        if ((s.createFlags & kD3D9SurfaceAutoMips) != 0)
            usage |= D3DUSAGE_AUTOGENMIPMAP;
        else
            mips = std::uint32_t(CalculateMipCount(s.width, s.height, 1));
    }
    if (s.dim == 2)
    {
        IDirect3DTexture9* texture = nullptr;
        const HRESULT result = device->CreateTexture(std::uint32_t(s.width), std::uint32_t(s.height), mips, usage,
                                                     RenderTextureD3DFormat(s.format), D3DPOOL_DEFAULT, &texture, nullptr);
        if (FAILED(result) || texture == nullptr)
        {
            ReportFailure("RenderTexture creation error: CreateTexture failed", FAILED(result) ? result : E_FAIL);
            return false;
        }
        s.m_Texture = texture;
        // GetSurfaceLevel adds a reference of its own, so the record owns both the texture and its
        // top level, and ReleaseNativeSurface releases both.
        texture->GetSurfaceLevel(0, &s.m_Surface);
        return true;
    }
    if (s.dim == 4)
    {
        // Cube render textures are always A8R8G8B8; their faces are taken at bind time.
        IDirect3DCubeTexture9* texture = nullptr;
        const HRESULT result = device->CreateCubeTexture(std::uint32_t(s.width), mips, usage, D3DFMT_A8R8G8B8,
                                                         D3DPOOL_DEFAULT, &texture, nullptr);
        if (FAILED(result) || texture == nullptr)
        {
            ReportFailure("RenderTexture creation error: CreateCubeTexture failed", FAILED(result) ? result : E_FAIL);
            return false;
        }
        // m_Surface stays null for a cube, as no single face could stand for the whole texture.
        s.m_Texture = texture;
        return true;
    }
    ErrorString("RenderTexture creation error: D3D9 only supports 2D or CUBE textures");
    return false;
}

// The surface to render into for a colour record: a cube face or a level of its texture (with a
// reference the caller releases), else the record's own surface.
IDirect3DSurface9* ColorTargetSurface(RenderSurfaceD3D9& s, int mipLevel, int cubeFace, bool& taken, HRESULT& result)
{
    taken = false;
    result = S_OK;
    // A null return with S_OK means that the record has no native surface at all; the caller
    // reports that as E_FAIL.
    if (s.m_Texture == nullptr)
        return s.m_Surface;
    IDirect3DSurface9* surface = nullptr;
    // The face is clamped to 0..5, so the -1 of a caller that names no face selects face 0. The
    // cast relies on dim telling which kind of texture the creation code stored.
    if (s.dim == 4)
        result = static_cast<IDirect3DCubeTexture9*>(s.m_Texture)
                     ->GetCubeMapSurface(D3DCUBEMAP_FACES(std::clamp(cubeFace, 0, 5)), std::uint32_t(mipLevel),
                                         &surface);
    else
        result = static_cast<IDirect3DTexture9*>(s.m_Texture)->GetSurfaceLevel(std::uint32_t(mipLevel), &surface);
    taken = surface != nullptr;
    return FAILED(result) ? nullptr : surface;
}

// Sets slots 0 to count - 1 and then clears those the previous binding used beyond them. The size
// outputs come from the last colour record that is not null and keep their old values when there
// is none.
void BindColorTargets(IDirect3DDevice9* device, int count, RenderSurfaceD3D9** colors, int mipLevel, int cubeFace,
                      int* outWidth, int* outHeight)
{
    for (int i = 0; i < count; ++i)
    {
        RenderSurfaceD3D9* color = colors[i];
        if (color == nullptr)
        {
            device->SetRenderTarget(std::uint32_t(i), nullptr);
            continue;
        }
        // The texture leaves the samplers before it becomes a target, since Direct3D 9 does not
        // define reading a texture that is being rendered into.
        UnbindFromSamplers(*color);
        bool taken = false;
        HRESULT result = S_OK;
        IDirect3DSurface9* surface = ColorTargetSurface(*color, mipLevel, cubeFace, taken, result);
        if (surface != nullptr)
        {
            result = device->SetRenderTarget(std::uint32_t(i), surface);
            if (FAILED(result))
                ReportFailure("RenderTexture error: failed to set render target", result);
        }
        else
            ReportFailure("RenderTexture error: failed to retrieve color surface", FAILED(result) ? result : E_FAIL);
        // The device holds its own reference to a bound target, so the one taken for a face or
        // level can go at once. The record's own surface was not referenced here and must not be
        // released.
        if (taken && surface != nullptr)
            surface->Release();
        *outWidth = color->width;
        *outHeight = color->height;
    }
    // Reads the previous count, so this has to run before SetRenderTargetsD3D9 stores the new one.
    // Going from 3 colour targets to 1 clears slots 1 and 2; otherwise drawing would still write
    // to them.
    for (int i = count; i < sBound.colorCount; ++i)
        device->SetRenderTarget(std::uint32_t(i), nullptr);
}

void BindDepthTarget(IDirect3DDevice9* device, RenderSurfaceD3D9* depth)
{
    D3D9Context& context = GetD3D9Context();
    // A depth record of kind 0 exists without a native surface, so it takes the same path as a
    // null pointer and leaves no depth buffer bound.
    if (depth != nullptr && depth->m_Surface != nullptr)
    {
        UnbindFromSamplers(*depth);
        const HRESULT result = device->SetDepthStencilSurface(depth->m_Surface);
        if (FAILED(result))
            ReportFailure("RenderTexture error: failed to set depth stencil", result);
        // The format is read from the native surface, because the record's own format field holds
        // a depth kind and not a D3DFORMAT.
        D3DSURFACE_DESC desc = {};
        depth->m_Surface->GetDesc(&desc);
        context.depthBound = true;
        context.boundDepthFormat = desc.Format;
        return;
    }
    device->SetDepthStencilSurface(nullptr);
    context.depthBound = false;
    context.boundDepthFormat = D3DFMT_UNKNOWN;
}
} // namespace

RenderSurfaceD3D9* GetBackBufferColorSurface()
{
    static RenderSurfaceD3D9 placeholder = MakePlaceholder(true);
    return &placeholder;
}

RenderSurfaceD3D9* GetBackBufferDepthSurface()
{
    static RenderSurfaceD3D9 placeholder = MakePlaceholder(false);
    return &placeholder;
}

D3DMULTISAMPLE_TYPE FindSupportedMultisampleType(int samples, D3DFORMAT format)
{
    const D3D9Context& context = GetD3D9Context();
    if (context.d3d == nullptr)
        return D3DMULTISAMPLE_NONE;
    // Counts down, so the first accepted type is the largest. A request for 8 on a device that
    // offers 4 but nothing from 5 to 8 ends at n = 4. A request of 0 or less skips the loop and
    // gives no multisampling.
    for (int n = std::min(samples, 16); n >= 1; --n)
    {
        const D3DMULTISAMPLE_TYPE type = SampleCountToMultisampleType(n);
        if (SUCCEEDED(context.d3d->CheckDeviceMultiSampleType(context.adapter, context.deviceType, format,
                                                             context.presentParams.Windowed, type, nullptr)))
            return type;
    }
    return D3DMULTISAMPLE_NONE;
}

bool CreateNativeColorSurface(RenderSurfaceD3D9& surface)
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr)
        return false;
    // Without a texture, or beside an existing one (it is then the resolve target), the surface is
    // a render target of its own.
    if (surface.textureID == 0 || surface.m_Texture != nullptr)
        return CreateColorRenderTarget(device, surface);
    if (!CreateColorTexture(device, surface))
        return false;
    // Only the texture path is entered in the table; a separate render target has no texture of
    // its own to sample.
    EnterIntoTextureTable(surface);
    return true;
}

bool CreateNativeDepthSurface(RenderSurfaceD3D9& s)
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr)
        return false;
    if (s.textureID != 0)
    {
        const D3D9DeviceCaps& caps = GetD3D9DeviceCaps();
        // A depth texture must have a format that shaders can sample. Shadow maps take D16; other
        // depth textures prefer INTZ and fall back to DF16.
        const D3DFORMAT format = (s.createFlags & kD3D9SurfaceShadowMap) != 0 ? D3DFMT_D16
                                 : caps.hasINTZ                              ? kD3D9FormatINTZ
                                 : caps.hasDF16                              ? kD3D9FormatDF16
                                                                             : D3DFMT_UNKNOWN;
        IDirect3DTexture9* texture = nullptr;
        const HRESULT result = device->CreateTexture(std::uint32_t(s.width), std::uint32_t(s.height), 1,
                                                     D3DUSAGE_DEPTHSTENCIL, format, D3DPOOL_DEFAULT, &texture, nullptr);
        if (FAILED(result) || texture == nullptr)
        {
            ReportFailure("RenderTexture creation error: CreateTexture failed", FAILED(result) ? result : E_FAIL);
            return false;
        }
        s.m_Texture = texture;
        texture->GetSurfaceLevel(0, &s.m_Surface);
        EnterIntoTextureTable(s);
        return true;
    }
    // Kind 0 asks for no depth buffer. It succeeds with an empty record, so the caller still has a
    // handle to bind.
    if (s.format == 0)
        return true;
    const D3DFORMAT format = s.format == 1 ? D3DFMT_D16 : D3DFMT_D24S8;
    IDirect3DSurface9* surface = nullptr;
    const HRESULT result = device->CreateDepthStencilSurface(std::uint32_t(s.width), std::uint32_t(s.height), format,
                                                             FindSupportedMultisampleType(s.samples, format), 0, 1,
                                                             &surface, nullptr);
    if (FAILED(result) || surface == nullptr)
    {
        ReportFailure("RenderTexture creation error: CreateDepthStencilSurface failed", FAILED(result) ? result : E_FAIL);
        return false;
    }
    s.m_Surface = surface;
    RegisterExternalAllocation(surface,
                               std::size_t(s.width) * std::size_t(s.height) *
                                   std::size_t(GetD3D9FormatBitsPerPixel(format) / 8),
                               nullptr, __FILE__, __LINE__);
    return true;
}

RenderSurfaceD3D9* CreateRenderColorSurfaceD3D9(TextureID id, int width, int height, int samples, int dimension,
                                                RenderTextureFormat format, std::uint32_t flags)
{
    // The range test must precede the lookup, as the format indexes the support table.
    if (!gGraphicsCaps.hasRenderToTexture || format < 0 || format >= kRenderTextureFormatCount ||
        !gGraphicsCaps.supportsRenderTextureFormat[format])
        return nullptr;
    RenderSurfaceD3D9* surface = MORVO_NEW(RenderSurfaceD3D9, kMemGfxDevice)();
    surface->colorSurface = true;
    surface->textureID = id;
    surface->width = width;
    surface->height = height;
    surface->samples = samples;
    surface->dim = dimension;
    surface->format = format;
    surface->createFlags = flags;
    // The native creators attach objects to the record only after success, so a failed record owns
    // nothing and can simply be deleted.
    if (!CreateNativeColorSurface(*surface))
    {
        MORVO_DELETE(surface, kMemGfxDevice);
        return nullptr;
    }
    return surface;
}

RenderSurfaceD3D9* CreateRenderDepthSurfaceD3D9(TextureID id, int width, int height, int samples, int depthKind,
                                                std::uint32_t flags)
{
    if (!gGraphicsCaps.hasRenderToTexture)
        return nullptr;
    RenderSurfaceD3D9* surface = MORVO_NEW(RenderSurfaceD3D9, kMemGfxDevice)();
    surface->textureID = id;
    surface->width = width;
    surface->height = height;
    surface->samples = samples;
    surface->format = depthKind;
    surface->createFlags = flags;
    // As for colour, a failure leaves no native object in the record. A null result thus means
    // failure and not the absence of depth, which kind 0 expresses with a record.
    if (!CreateNativeDepthSurface(*surface))
    {
        MORVO_DELETE(surface, kMemGfxDevice);
        return nullptr;
    }
    return surface;
}

void ReleaseNativeSurface(RenderSurfaceD3D9& s)
{
    // Losing either record drops the pair, so that a placeholder cannot later resolve to a freed
    // one.
    if (&s == sBound.realBackBufferColor || &s == sBound.realBackBufferDepth)
        sBound.realBackBufferColor = sBound.realBackBufferDepth = nullptr;
    // Every place the surface is bound in goes back to the back buffer first.
    int places = sBound.depth == &s ? 1 : 0;
    // The places are counted before anything is rebound, because SetRenderTargets rewrites the
    // array this loop reads.
    for (int i = 0; i < sBound.colorCount; ++i)
        places += sBound.colors[i] == &s ? 1 : 0;
    for (int i = 0; i < places; ++i)
    {
        ErrorString("RenderTexture warning: Destroying active render texture. Switching to main context.");
        RenderSurfaceHandle color = GetBackBufferColorSurface();
        if (D3D9GfxDevice* device = GetRealD3D9GfxDevice())
            device->SetRenderTargets(1, &color, GetBackBufferDepthSurface(), 0, -1);
    }
    if (s.m_Surface != nullptr)
    {
        // The allocation is unregistered while the pointer is still held, since the address serves
        // as its key and may be reused after the release.
        UnregisterExternalAllocation(s.m_Surface, __FILE__, __LINE__);
        s.m_Surface->Release();
        s.m_Surface = nullptr;
    }
    if (s.m_Texture != nullptr)
    {
        UnregisterExternalAllocation(s.m_Texture, __FILE__, __LINE__);
        s.m_Texture->Release();
        s.m_Texture = nullptr;
    }
}

void DestroyRenderSurfaceD3D9(RenderSurfaceD3D9*& surface)
{
    if (surface == nullptr)
        return;
    // Must come before the record is deleted: it compares the record's address with the bound ones
    // and moves the device off it.
    ReleaseNativeSurface(*surface);
    if (surface->textureID != 0)
        if (D3D9GfxDevice* device = GetRealD3D9GfxDevice())
        {
            // A sampler that still names the ID would skip binding whatever takes the ID next.
            device->UnbindTextureEverywhere(surface->textureID);
            device->Textures().ForgetTexture(surface->textureID);
        }
    MORVO_DELETE(surface, kMemGfxDevice);
    surface = nullptr;
}

bool SetRenderTargetsD3D9(int count, RenderSurfaceD3D9** colors, RenderSurfaceD3D9* depth, int mipLevel, int cubeFace,
                          int* outWidth, int* outHeight, bool* outIsBackBuffer)
{
    *outIsBackBuffer = false;
    if (count < 0 || count > kMaxColorTargets || (count > 0 && colors == nullptr))
        return false;
    if (SameAsBound(count, colors, depth, mipLevel, cubeFace))
        return false;
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr)
        return false;
    // A local copy, so that replacing a placeholder leaves the caller's array as it was. The count
    // was checked above, so the copy fits the four entries.
    RenderSurfaceD3D9* targets[kMaxColorTargets] = {};
    std::copy(colors, colors + count, targets);
    *outIsBackBuffer = count > 0 && targets[0] != nullptr && targets[0]->backBuffer;
    D3D9GfxDevice* gfxDevice = GetRealD3D9GfxDevice();
    if (!*outIsBackBuffer && gfxDevice != nullptr && gfxDevice->GetFrameStats().collecting)
        ++gfxDevice->GetFrameStats().renderTargetChanges;
    // The placeholders stand for the real back buffer last bound (kept when none is known yet).
    if (count > 0 && targets[0] == GetBackBufferColorSurface() && sBound.realBackBufferColor != nullptr)
        targets[0] = sBound.realBackBufferColor;
    // The depth placeholder is resolved separately from colour, so either can be combined with an
    // ordinary surface.
    RenderSurfaceD3D9* depthTarget = depth;
    if (depth == GetBackBufferDepthSurface() && sBound.realBackBufferDepth != nullptr)
        depthTarget = sBound.realBackBufferDepth;

    BindColorTargets(device, count, targets, mipLevel, cubeFace, outWidth, outHeight);
    BindDepthTarget(device, depthTarget);

    // Stored after the native calls, since BindColorTargets needs the old count to find the slots
    // to clear.
    for (int i = 0; i < kMaxColorTargets; ++i)
        sBound.colors[i] = i < count ? targets[i] : nullptr;
    sBound.colorCount = count;
    sBound.depth = depthTarget;
    sBound.mipLevel = mipLevel;
    sBound.cubeFace = cubeFace;
    if (*outIsBackBuffer)
    {
        // The real records are kept for resolving later requests, and the placeholders take their
        // place in the bound state. Queries then return the placeholders, and a repeated request
        // for them is recognised as no change.
        sBound.realBackBufferColor = targets[0];
        sBound.realBackBufferDepth = depthTarget;
        sBound.colors[0] = GetBackBufferColorSurface();
        sBound.depth = GetBackBufferDepthSurface();
    }
    return true;
}

RenderSurfaceD3D9* GetActiveRenderColorSurface(int index)
{
    return index >= 0 && index < kMaxColorTargets ? sBound.colors[index] : nullptr;
}

RenderSurfaceD3D9* GetActiveRenderDepthSurface()
{
    return sBound.depth;
}

bool ActiveTargetWritesColor()
{
    // With no colour record bound the answer is true, so the caller has to treat only the surfaces
    // made without colour specially.
    const RenderSurfaceD3D9* color = sBound.colors[0];
    return color == nullptr || color->backBuffer || (color->createFlags & kD3D9SurfaceNoColor) == 0;
}

void ForgetRenderTargetsD3D9()
{
    // Nothing is released, as the state owns no references. The placeholders live outside it and
    // remain valid. The next request for a colour surface differs from this empty state and
    // reaches the device.
    sBound = BoundTargets();
}
