#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// Clears the current render target, also where the viewport covers only part of it: then the
// clear shader's pass for the flags (colour 1, depth 2, stencil 4) draws a quad over the viewport
// in the colour; depth and stencil values are not used on that path.
void ClearRenderTarget(UInt32 clearFlags, const float color[4], float depth, int stencil);
