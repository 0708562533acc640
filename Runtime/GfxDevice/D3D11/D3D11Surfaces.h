#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/D3D11/D3D11Api.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// The Direct3D 11 render surface records: the shared surface head, the platform resources and
// views made for the surface, and for colour surfaces the render-target views by view key
// (mip x 16, + 8 for the opposite sRGB choice, + the cube face).

enum D3D11SurfaceFlags : UInt32
{
    kD3D11SurfaceMipMapped = 0x2,
    kD3D11SurfaceSRGB = 0x4,
    kD3D11SurfaceShadowMap = 0x8,
    kD3D11SurfaceRandomWrite = 0x10,
    kD3D11SurfaceDepthNoBinding = 0x20,
    kD3D11SurfaceAutoMips = 0x80,
};

struct D3D11RenderTargetViewEntry
{
    int key;
    ID3D11RenderTargetView* view;
};

struct D3D11ColorSurface : RenderSurfaceBase
{
    ID3D11Resource* texture = nullptr;
    ID3D11ShaderResourceView* shaderView = nullptr;
    ID3D11ShaderResourceView* mipGenerationView = nullptr;
    ID3D11UnorderedAccessView* randomWriteView = nullptr;
    int depth = 0;
    TextureDimension dimension = kTexDim2D;
    dynamic_array<D3D11RenderTargetViewEntry> renderTargetViews{kMemGfxDevice};
    int format = 0; // RenderTextureFormat

    D3D11ColorSurface();
    // The render-target view filed under key, or null.
    ID3D11RenderTargetView* FindView(int key) const;
    // Releases the texture and every view; the sizes stay.
    void ReleaseObjects();
    // Back to the start values (no texture ID, size 0, 1 sample, no flags, 2D).
    void Reset();
};

struct D3D11DepthSurface : RenderSurfaceBase
{
    ID3D11Resource* texture = nullptr;
    ID3D11ShaderResourceView* shaderView = nullptr;
    ID3D11UnorderedAccessView* randomWriteView = nullptr;
    TextureDimension dimension = kTexDim2D;
    ID3D11DepthStencilView* depthStencilView = nullptr;
    int depthFormat = 0; // 0 none, 1 16-bit, 2 24-bit with stencil

    D3D11DepthSurface();
    void ReleaseObjects();
    void Reset();
};

// Makes the platform texture and views of a colour surface from its record; false when a needed
// object could not be made.
bool CreateColorSurfaceResources(D3D11ColorSurface& surface);
bool CreateDepthSurfaceResources(D3D11DepthSurface& surface);

// The view formats of a render-texture format: linear and sRGB (DXGI_FORMAT_UNKNOWN when the
// format has no surface), and the typeless resource format.
struct D3D11RenderTextureFormats
{
    DXGI_FORMAT resource;
    DXGI_FORMAT linear;
    DXGI_FORMAT srgb;
};
D3D11RenderTextureFormats GetD3D11RenderTextureFormats(int renderTextureFormat);
