#pragma once

#include "Runtime/Foundation/Math/Vector4.h"

class RenderTexture;

// Screen-space shadows are used: the device can sample them, the quality level allows soft shadows
// and its shadow distance is above 0.
bool ScreenSpaceShadowsEnabled();

// The blur's step scale from the window size: the pixel count against 640 x 480, between 1 and 2.
float ScreenShadowBlurScale(float windowWidth, float windowHeight);
// morvo_ShadowBlurParams: (0.2 / far, 4 / far x softness fade, 0, 0); zero for a far clip that is
// not above 0 or not finite.
Vector4f ScreenShadowBlurParams(float farClip, float softnessFade);

// Blurs a screen shadow texture with a depth-aware filter (the rotated one on fast or unknown
// adapters) into a new temporary texture of the screen's size and releases the input to the
// temporary pool. When no blur can be drawn (no blur shader, no texture for the result) the input
// comes back as it is. Main thread.
RenderTexture* BlurScreenShadows(RenderTexture* screenShadows, float farClip, float softness, float softnessFade);
