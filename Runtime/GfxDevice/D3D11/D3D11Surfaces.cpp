/*
 * Builds and frees the D3D11 objects behind render surfaces: the texture, its render target or
 * depth views, and the views through which shaders read or write it. The caller fills in size,
 * format, flags and ID, and one of the two create functions turns that description into objects
 * held in the same struct. The feature level steers many choices: typeless storage for most
 * formats starts at level 10, random write at level 11. Surfaces with a texture ID are also added
 * to the device's texture table. Reset releases the objects and puts the description back to its
 * starting values.
 */
#include "Runtime/GfxDevice/D3D11/D3D11Surfaces.h"

#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"

// Clearing the pointer makes a second release harmless and lets the colour creation code see the
// slot as empty.
template <class T>
static void ReleaseAndClear(T*& object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

// Shared by the constructors and Reset, so a reset surface has the same head as a new one. samples
// starts at 1 because it is passed on as a D3D sample count, which may not be 0.
static void ResetHead(RenderSurfaceBase& head, bool color)
{
    head.textureID = 0;
    head.width = 0;
    head.height = 0;
    head.samples = 1;
    head.createFlags = 0;
    head.colorSurface = color;
    head.backBuffer = false;
}

D3D11ColorSurface::D3D11ColorSurface()
{
    ResetHead(*this, true);
}

// Keys are laid out by CreateRenderTargetViews as mip * 16 + pass * 8 + face. Null means either
// that no such view was requested or that making it failed, since failed views keep their entry.
ID3D11RenderTargetView* D3D11ColorSurface::FindView(int key) const
{
    for (const D3D11RenderTargetViewEntry& entry : renderTargetViews)
        if (entry.key == key)
            return entry.view;
    return nullptr;
}

void D3D11ColorSurface::ReleaseObjects()
{
    ReleaseAndClear(texture);
    ReleaseAndClear(shaderView);
    ReleaseAndClear(mipGenerationView);
    ReleaseAndClear(randomWriteView);
    for (D3D11RenderTargetViewEntry& entry : renderTargetViews)
        ReleaseAndClear(entry.view);
    // New views are appended to this list and FindView returns the first match, so entries left
    // behind would hide new ones with the same key.
    renderTargetViews.clear();
}

// After this the surface can be described and created anew. With texture null again,
// CreateColorSurfaceResources makes a fresh one instead of keeping the old.
void D3D11ColorSurface::Reset()
{
    ReleaseObjects();
    ResetHead(*this, true);
    depth = 0;
    dimension = kTexDim2D;
    format = 0;
}

D3D11DepthSurface::D3D11DepthSurface()
{
    ResetHead(*this, false);
}

void D3D11DepthSurface::ReleaseObjects()
{
    ReleaseAndClear(texture);
    ReleaseAndClear(shaderView);
    ReleaseAndClear(randomWriteView);
    ReleaseAndClear(depthStencilView);
}

// Leaves depthFormat at 0, with which CreateDepthSurfaceResources succeeds without making a
// texture.
void D3D11DepthSurface::Reset()
{
    ReleaseObjects();
    ResetHead(*this, false);
    dimension = kTexDim2D;
    depthFormat = 0;
}

// Each entry gives the storage format, then the linear and the sRGB view format. Typeless storage
// lets views of both kinds share one texture. Formats without an sRGB variant repeat the linear
// one; just 0 and 20 have two different view formats. Numbers not listed yield UNKNOWN, which
// makes CreateColorSurfaceResources fail.
D3D11RenderTextureFormats GetD3D11RenderTextureFormats(int format)
{
    switch (format)
    {
    case 0: return {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB};
    case 1: return {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D24_UNORM_S8_UINT};
    case 2: return {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT};
    case 3: return {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D16_UNORM};
    case 8: return {DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM};
    case 10: return {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM};
    case 11: return {DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT};
    case 12: return {DXGI_FORMAT_R32G32_TYPELESS, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT};
    case 13: return {DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT};
    case 14: return {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT};
    case 15: return {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_FLOAT};
    case 16: return {DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_UNORM};
    case 17: return {DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_SINT, DXGI_FORMAT_R32G32B32A32_SINT};
    case 18: return {DXGI_FORMAT_R32G32_TYPELESS, DXGI_FORMAT_R32G32_SINT, DXGI_FORMAT_R32G32_SINT};
    case 19: return {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_SINT, DXGI_FORMAT_R32_SINT};
    case 20: return {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB};
    default: return {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN};
    }
}

// On the colour path these two formats get no render target binding, no render target views and no
// mip chain.
static bool IsDepthFormat(int format)
{
    return format == 1 || format == 3;
}

static bool Level10(ID3D11Device* device)
{
    return device->GetFeatureLevel() >= D3D_FEATURE_LEVEL_10_0;
}

// Counts the halvings down to 1: 1000 gives 9, and values of 1 or less give 0.
static int FloorLog2(int value)
{
    int result = 0;
    while (value > 1)
    {
        value >>= 1;
        ++result;
    }
    return result;
}

// The surface's texture: 3D for volumes, else 2D (six slices for cubes).
static ID3D11Resource* CreateRenderTexture(ID3D11Device* device, const D3D11ColorSurface& s, int mipCount,
                                           DXGI_FORMAT format, std::uint32_t bindFlags)
{
    const bool level10 = Level10(device);
    if (s.dimension == kTexDim3D)
    {
        if (!level10)
            mipCount = 1;
        D3D11_TEXTURE3D_DESC desc = {std::uint32_t(s.width),  std::uint32_t(s.height), std::uint32_t(s.depth),
                                     std::uint32_t(mipCount), format,                  D3D11_USAGE_DEFAULT,
                                     bindFlags,               0,                       mipCount > 1 ? D3D11_RESOURCE_MISC_GENERATE_MIPS : 0};
        ID3D11Texture3D* texture = nullptr;
        if (FAILED(device->CreateTexture3D(&desc, nullptr, &texture)))
            return nullptr;
        SetD3D11DebugName(texture, FormatString("RenderTexture-3D-%dx%dx%d", s.width, s.height, s.depth));
        return texture;
    }
    const bool cube = s.dimension == kTexDimCUBE;
    if (cube && !level10)
        mipCount = 1;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = std::uint32_t(s.width);
    desc.Height = std::uint32_t(s.height);
    desc.MipLevels = std::uint32_t(mipCount);
    // A cube is a 2D array of six slices plus the cube flag below; a cube view needs both.
    desc.ArraySize = cube ? 6 : 1;
    desc.Format = format;
    desc.SampleDesc = {std::uint32_t(s.samples), 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bindFlags;
    desc.MiscFlags = (cube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0) | (mipCount > 1 ? D3D11_RESOURCE_MISC_GENERATE_MIPS : 0);
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture)))
        return nullptr;
    SetD3D11DebugName(texture, FormatString("RenderTexture-2D-%dx%d", s.width, s.height));
    return texture;
}

static void AddRenderTargetView(ID3D11Device* device, D3D11ColorSurface& s, const D3D11_RENDER_TARGET_VIEW_DESC& desc,
                                int key)
{
    ID3D11RenderTargetView* view = nullptr;
    if (FAILED(device->CreateRenderTargetView(s.texture, &desc, &view)))
        view = nullptr;
    // Stored even when the view is null, so each requested key has an entry.
    s.renderTargetViews.push_back(D3D11RenderTargetViewEntry{key, view});
}

// Makes two views for each level, or for each face of a cube level: pass 0 in the primary format,
// pass 1 in the secondary one. A pass can thus be chosen by key without creating views while
// drawing.
static void CreateRenderTargetViews(ID3D11Device* device, D3D11ColorSurface& s, int viewMips, DXGI_FORMAT primary,
                                    DXGI_FORMAT secondary)
{
    const bool multi = s.samples > 1;
    for (int mip = 0; mip < viewMips; ++mip)
    {
        for (int pass = 0; pass < 2; ++pass)
        {
            D3D11_RENDER_TARGET_VIEW_DESC desc = {};
            desc.Format = pass == 0 ? primary : secondary;
            desc.MipSlice = std::uint32_t(mip);
            // Level 2, pass 1, face 3 gives 32 + 8 + 3 = 43. Faces stop at 5, so they never run
            // into the pass offset of 8.
            const int base = mip * 16 + pass * 8;
            if (s.dimension == kTexDimCUBE)
            {
                desc.ViewDimension = multi ? D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY : D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
                desc.ArraySize = 1;
                for (int face = 0; face < 6; ++face)
                {
                    desc.FirstArraySlice = std::uint32_t(face);
                    AddRenderTargetView(device, s, desc, base + face);
                }
                continue;
            }
            // One view covers all depth slices of level 0. The loop ends after that level, so a
            // volume has keys 0 and 8 and no others.
            if (s.dimension == kTexDim3D)
            {
                desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE3D;
                desc.MipSlice = 0;
                desc.ArraySize = std::uint32_t(s.depth);
            }
            else
                desc.ViewDimension = multi ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
            AddRenderTargetView(device, s, desc, base);
        }
        if (s.dimension == kTexDim3D)
            break;
    }
}

// False means no device, an unknown format or a failed texture. A view that fails is left null and
// the result is still true, so code that uses a view must test it.
bool CreateColorSurfaceResources(D3D11ColorSurface& s)
{
    ID3D11Device* device = GetD3D11Device();
    if (device == nullptr)
        return false;
    const bool level10 = Level10(device);
    const bool level11 = device->GetFeatureLevel() >= D3D_FEATURE_LEVEL_11_0;
    const bool depthFormat = IsDepthFormat(s.format);
    const bool randomWrite = (s.createFlags & kD3D11SurfaceRandomWrite) != 0 && level11;
    // A depth format with neither a texture ID nor random write ends up with no binding at all;
    // then no texture or view is made, and the call still succeeds.
    std::uint32_t bindFlags = depthFormat ? 0 : D3D11_BIND_RENDER_TARGET;
    if (s.textureID != 0)
        bindFlags |= D3D11_BIND_SHADER_RESOURCE;
    if (randomWrite)
        bindFlags |= D3D11_BIND_UNORDERED_ACCESS;

    const bool mipMapped = (s.createFlags & kD3D11SurfaceMipMapped) != 0 && !depthFormat;
    // The longest side sets the length of the chain: 256 x 64 with depth 1 gives 1 + 8 = 9 levels,
    // and a 32 x 32 x 64 volume gives 7.
    int largest = s.width > s.height ? s.width : s.height;
    if (s.depth > largest)
        largest = s.depth;
    const int mipCount = mipMapped ? 1 + FloorLog2(largest) : 1;
    // With the auto-mips flag just level 0 can be rendered to; without it each level of a 2D or
    // cube chain gets its own views.
    const int viewMips = (s.createFlags & kD3D11SurfaceAutoMips) != 0 ? 1 : mipCount;

    const D3D11RenderTextureFormats formats = GetD3D11RenderTextureFormats(s.format);
    if (formats.linear == DXGI_FORMAT_UNKNOWN)
        return false;
    const DXGI_FORMAT resourceFormat = level10 ? formats.resource : formats.linear;
    // A texture already present is kept, and the views below are made on it.
    if (s.texture == nullptr && bindFlags != 0)
    {
        s.texture = CreateRenderTexture(device, s, mipCount, resourceFormat, bindFlags);
        if (s.texture == nullptr)
            return false;
    }
    const bool srgb = (s.createFlags & kD3D11SurfaceSRGB) != 0;
    // The sRGB flag makes the sRGB format primary and the linear one secondary; without the flag
    // they swap. Below level 10 the storage is not typeless, so both are linear.
    const DXGI_FORMAT primary = srgb && level10 ? formats.srgb : formats.linear;
    const DXGI_FORMAT secondary = !srgb && level10 ? formats.srgb : formats.linear;
    if (!depthFormat)
        CreateRenderTargetViews(device, s, viewMips, primary, secondary);

    if (s.textureID != 0)
    {
        D3D11_SHADER_RESOURCE_VIEW_DESC desc = {};
        // A depth format cannot serve as a shader view format, so 1 and 3 are replaced by readable
        // formats of the same layout. For format 1 that exposes the 24 depth bits but not the
        // stencil.
        desc.Format = s.format == 1 ? DXGI_FORMAT_R24_UNORM_X8_TYPELESS : s.format == 3 ? DXGI_FORMAT_R16_UNORM : primary;
        const bool multi = s.samples > 1;
        // D3D11 has no multisampled cube view, so such a surface is read as an array of
        // multisampled slices.
        desc.ViewDimension = s.dimension == kTexDim3D     ? D3D11_SRV_DIMENSION_TEXTURE3D
                             : s.dimension == kTexDimCUBE ? (multi ? D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY
                                                                   : D3D11_SRV_DIMENSION_TEXTURECUBE)
                             : multi                      ? D3D11_SRV_DIMENSION_TEXTURE2DMS
                                                          : D3D11_SRV_DIMENSION_TEXTURE2D;
        desc.MipLevels = std::uint32_t(mipCount);
        if (FAILED(device->CreateShaderResourceView(s.texture, &desc, &s.shaderView)))
            s.shaderView = nullptr;
        SetD3D11DebugName(s.shaderView,
                          FormatString("RenderTexture-SRV-%d-color-%dx%d", int(s.textureID), s.width, s.height));
        if (mipCount > 1)
        {
            // The second view is linear even on an sRGB surface, so reading through it gives the
            // stored values without sRGB decoding.
            desc.Format = formats.linear;
            if (FAILED(device->CreateShaderResourceView(s.texture, &desc, &s.mipGenerationView)))
                s.mipGenerationView = nullptr;
            SetD3D11DebugName(s.mipGenerationView, FormatString("RenderTexture-SRV-%d-color-%dx%d-mips",
                                                                int(s.textureID), s.width, s.height));
        }
    }
    if (randomWrite)
    {
        D3D11_UNORDERED_ACCESS_VIEW_DESC desc = {};
        // Unordered access views cannot use an sRGB format, so this is linear whatever the
        // surface's flag says.
        desc.Format = formats.linear;
        desc.ViewDimension = s.dimension == kTexDim3D ? D3D11_UAV_DIMENSION_TEXTURE3D : D3D11_UAV_DIMENSION_TEXTURE2D;
        // For a volume the view has to span every slice of level 0; the 2D view has no use for the
        // count.
        desc.SliceCount = s.dimension == kTexDim3D ? std::uint32_t(s.depth) : 0;
        if (FAILED(device->CreateUnorderedAccessView(s.texture, &desc, &s.randomWriteView)))
            s.randomWriteView = nullptr;
        SetD3D11DebugName(s.randomWriteView,
                          FormatString("RenderTexture-UAV-%d-color-%dx%d", int(s.textureID), s.width, s.height));
    }
    // Comes last because the table entry is given the views made above.
    if (s.textureID != 0 && GetRealD3D11GfxDevice() != nullptr)
        GetRealD3D11GfxDevice()->GetTextures().AddTexture(s.textureID, s.texture, s.shaderView, s.randomWriteView, false);
    return true;
}

// The result means the same as on the colour path, but a new texture is made each time depth is
// requested. s.texture is overwritten without a release, so the surface must come in without
// objects.
bool CreateDepthSurfaceResources(D3D11DepthSurface& s)
{
    ID3D11Device* device = GetD3D11Device();
    if (device == nullptr)
        return false;
    const bool typeless = Level10(device);
    DXGI_FORMAT textureFormat, viewFormat, shaderFormat;
    // Shadow maps use 16-bit depth whichever non-zero depthFormat is set, and this choice does not
    // look at the feature level.
    if ((s.createFlags & kD3D11SurfaceShadowMap) != 0)
    {
        textureFormat = DXGI_FORMAT_R16_TYPELESS;
        viewFormat = DXGI_FORMAT_D16_UNORM;
        shaderFormat = DXGI_FORMAT_R16_UNORM;
    }
    else if (s.depthFormat == 1)
    {
        // Below level 10 all three formats are the same depth format. No shader view is made
        // there, so shaderFormat goes unused.
        textureFormat = typeless ? DXGI_FORMAT_R16_TYPELESS : DXGI_FORMAT_D16_UNORM;
        viewFormat = DXGI_FORMAT_D16_UNORM;
        shaderFormat = typeless ? DXGI_FORMAT_R16_UNORM : DXGI_FORMAT_D16_UNORM;
    }
    else
    {
        textureFormat = typeless ? DXGI_FORMAT_R24G8_TYPELESS : DXGI_FORMAT_D24_UNORM_S8_UINT;
        viewFormat = DXGI_FORMAT_D24_UNORM_S8_UINT;
        shaderFormat = typeless ? DXGI_FORMAT_R24_UNORM_X8_TYPELESS : DXGI_FORMAT_D24_UNORM_S8_UINT;
    }
    // This is written back to the surface ahead of the early return, so a volume turns 2D even
    // when no depth is requested.
    if (s.dimension == kTexDim3D)
        s.dimension = kTexDim2D;
    // Having no depth counts as success: nothing is created, and the ID is not added to the
    // texture table here.
    if (s.depthFormat == 0)
        return true;

    const bool hasTexture = s.textureID != 0;
    std::uint32_t bindFlags = D3D11_BIND_DEPTH_STENCIL;
    // From level 11 up the flag changes nothing here. On level 10 a flagged surface with an ID
    // keeps just the shader binding, so the depth view further down is skipped.
    if ((s.createFlags & kD3D11SurfaceDepthNoBinding) != 0 && device->GetFeatureLevel() < D3D_FEATURE_LEVEL_11_0)
        bindFlags = 0;
    if (hasTexture && typeless)
        bindFlags |= D3D11_BIND_SHADER_RESOURCE;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = std::uint32_t(s.width);
    desc.Height = std::uint32_t(s.height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = textureFormat;
    desc.SampleDesc = {std::uint32_t(s.samples), 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bindFlags;
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture)) || texture == nullptr)
        return false;
    s.texture = texture;
    SetD3D11DebugName(texture, FormatString("RenderTexture-2D-%dx%d", s.width, s.height));
    const bool multi = s.samples > 1;
    if ((bindFlags & D3D11_BIND_DEPTH_STENCIL) != 0)
    {
        D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
        view.Format = viewFormat;
        view.ViewDimension = multi ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
        if (FAILED(device->CreateDepthStencilView(s.texture, &view, &s.depthStencilView)))
            s.depthStencilView = nullptr;
    }
    // Same condition as for the shader binding above; without that binding the view could not be
    // created.
    if (hasTexture && typeless)
    {
        D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
        view.Format = shaderFormat;
        view.ViewDimension = multi ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
        view.MipLevels = 1;
        if (FAILED(device->CreateShaderResourceView(s.texture, &view, &s.shaderView)))
            s.shaderView = nullptr;
        SetD3D11DebugName(s.shaderView,
                          FormatString("RenderTexture-SRV-%d-depth-%dx%d", int(s.textureID), s.width, s.height));
    }
    // Below level 10 the surface is still registered, although no shader view was made for it.
    if (hasTexture && GetRealD3D11GfxDevice() != nullptr)
        GetRealD3D11GfxDevice()->GetTextures().AddTexture(s.textureID, s.texture, s.shaderView, nullptr,
                                                          (s.createFlags & kD3D11SurfaceShadowMap) != 0);
    return true;
}
