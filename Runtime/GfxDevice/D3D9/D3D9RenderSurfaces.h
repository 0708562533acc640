#pragma once

#include "Runtime/GfxDevice/D3D9/D3D9Context.h"

// Render-target binding of the Direct3D 9 back end: which colour surfaces (up to four) and which
// depth surface are bound, one set for the process. The device forwards its render-surface
// operations here and keeps the size of the bound target.

// Binds the surfaces; false when nothing changed (the same surfaces, mip level and face) or there
// is no native device. The size outputs take the bound colour surface's size; `outIsBackBuffer`
// tells whether the first colour surface is the back buffer.
bool SetRenderTargetsD3D9(int count, RenderSurfaceD3D9** colors, RenderSurfaceD3D9* depth, int mipLevel, int cubeFace,
                          int* outWidth, int* outHeight, bool* outIsBackBuffer);
// The surfaces bound last (null when none).
RenderSurfaceD3D9* GetActiveRenderColorSurface(int index);
RenderSurfaceD3D9* GetActiveRenderDepthSurface();
// False only when the bound colour surface 0 is a render texture made without colour (flag 0x40).
bool ActiveTargetWritesColor();
// Forgets every binding (the device goes).
void ForgetRenderTargetsD3D9();

enum
{
    kD3D9SurfaceMipMaps = 0x2,
    kD3D9SurfaceNoColor = 0x40,
    kD3D9SurfaceAutoMips = 0x80,
};
