#pragma once

#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/Textures/TextureFormat.h"

// Render surfaces of the Direct3D 9 back end: creating the colour and depth surfaces of render
// textures, binding them (up to four colour surfaces and one depth surface, one set for the
// process), destroying them while they may be bound, and the two placeholders that name the back
// buffer. The device forwards its render-surface operations here and keeps the target size.

enum
{
    kD3D9SurfaceMipMaps = 0x2,
    kD3D9SurfaceShadowMap = 0x8, // depth surfaces
    kD3D9SurfaceNoColor = 0x40,
    kD3D9SurfaceAutoMips = 0x80,
};

// The largest multisample type up to `samples` the device offers for the format.
D3DMULTISAMPLE_TYPE FindSupportedMultisampleType(int samples, D3DFORMAT format);

// Null when render textures or the format are unsupported, or creation failed (logged).
RenderSurfaceD3D9* CreateRenderColorSurfaceD3D9(TextureID id, int width, int height, int samples, int dimension,
                                                RenderTextureFormat format, std::uint32_t flags);
// `depthKind`: 0 none, 1 16-bit, 2 24-bit with stencil.
RenderSurfaceD3D9* CreateRenderDepthSurfaceD3D9(TextureID id, int width, int height, int samples, int depthKind,
                                                std::uint32_t flags);
bool CreateNativeDepthSurface(RenderSurfaceD3D9& surface);
// Releases the native objects and frees the record; the pointer becomes null.
void DestroyRenderSurfaceD3D9(RenderSurfaceD3D9*& surface);

// Binds the surfaces; false when nothing changed (the same surfaces, mip level and face) or there
// is no native device. The size outputs take the bound colour surface's size; `outIsBackBuffer`
// tells whether the first colour surface is the back buffer. A placeholder stands for the real
// back-buffer surface bound last.
bool SetRenderTargetsD3D9(int count, RenderSurfaceD3D9** colors, RenderSurfaceD3D9* depth, int mipLevel, int cubeFace,
                          int* outWidth, int* outHeight, bool* outIsBackBuffer);
// The placeholders that name the back buffer (made on first request, never freed).
RenderSurfaceD3D9* GetBackBufferColorSurface();
RenderSurfaceD3D9* GetBackBufferDepthSurface();
// The surfaces bound last (the placeholders while the back buffer is bound; null when none).
RenderSurfaceD3D9* GetActiveRenderColorSurface(int index);
RenderSurfaceD3D9* GetActiveRenderDepthSurface();
// False only when the bound colour surface 0 is a render texture made without colour (flag 0x40).
bool ActiveTargetWritesColor();
// Forgets every binding and the real back-buffer surfaces (the device goes, or the back buffer is
// made again).
void ForgetRenderTargetsD3D9();
