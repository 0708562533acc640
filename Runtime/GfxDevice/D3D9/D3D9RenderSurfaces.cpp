#include "Runtime/GfxDevice/D3D9/D3D9RenderSurfaces.h"

#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"

namespace
{
enum { kMaxColorTargets = 4 };
struct BoundTargets
{
    RenderSurfaceD3D9* colors[kMaxColorTargets] = {};
    int colorCount = 0;
    RenderSurfaceD3D9* depth = nullptr;
    int mipLevel = 0;
    int cubeFace = -1;
};
BoundTargets sBound;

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
} // namespace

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
    *outIsBackBuffer = count > 0 && colors[0] != nullptr && colors[0]->backBuffer;
    for (int i = 0; i < count; ++i)
    {
        RenderSurfaceD3D9* color = colors[i];
        if (color == nullptr)
        {
            device->SetRenderTarget(std::uint32_t(i), nullptr);
            continue;
        }
        UnbindFromSamplers(*color);
        if (color->m_Surface != nullptr)
            device->SetRenderTarget(std::uint32_t(i), color->m_Surface);
        *outWidth = color->width;
        *outHeight = color->height;
    }
    for (int i = count; i < sBound.colorCount; ++i)
        device->SetRenderTarget(std::uint32_t(i), nullptr);
    D3D9Context& context = GetD3D9Context();
    if (depth != nullptr && depth->m_Surface != nullptr)
    {
        UnbindFromSamplers(*depth);
        device->SetDepthStencilSurface(depth->m_Surface);
        D3DSURFACE_DESC desc = {};
        depth->m_Surface->GetDesc(&desc);
        context.depthBound = true;
        context.boundDepthFormat = desc.Format;
    }
    else
    {
        device->SetDepthStencilSurface(nullptr);
        context.depthBound = false;
        context.boundDepthFormat = D3DFMT_UNKNOWN;
    }
    for (int i = 0; i < kMaxColorTargets; ++i)
        sBound.colors[i] = i < count ? colors[i] : nullptr;
    sBound.colorCount = count;
    sBound.depth = depth;
    sBound.mipLevel = mipLevel;
    sBound.cubeFace = cubeFace;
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
    const RenderSurfaceD3D9* color = sBound.colors[0];
    return color == nullptr || color->backBuffer || (color->createFlags & kD3D9SurfaceNoColor) == 0;
}

void ForgetRenderTargetsD3D9()
{
    sBound = BoundTargets();
}
