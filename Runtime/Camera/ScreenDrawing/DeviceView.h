#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;

// A rect in whole pixels.
struct CameraIntRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The rounding of float rects to whole pixels used by viewports and point conversions: each edge
// to the nearest pixel (halves upward), so neighbouring rects share their edge pixel-exactly.
CameraIntRect RectToIntRect(const Rectf& rect);

// Rects are kept with the origin at the bottom-left corner; a device whose window origin is at the
// top gets them flipped against the target's height (the current target's on Direct3D devices,
// else the screen's) and clamped to it. Rects for render textures, and rects on devices that draw
// bottom-up without inverting the projection, pass unchanged.
CameraIntRect FlipRectForDevice(GfxDevice& device, const CameraIntRect& rect);
// The viewport of a float rect.
void SetDeviceViewport(GfxDevice& device, const Rectf& rect);
// The scissor of one light's pass: the light's rect in fractions of the render rect, scaled to the
// render rect's pixels (and moved to its corner unless relative), rounded and flipped as viewports
// are, so the scissor covers the same pixels as the light on every device.
void SetScissorForLight(const Rectf& lightRect, const Rectf& renderRect, bool relative, GfxDevice& device);
// Puts back a scissor remembered before the lights' passes: that rect when it was on, else none.
void RestoreScissor(bool enabled, const CameraIntRect& rect, GfxDevice& device);

// An orthographic unit box (0..1 on x and y) as the projection, shifted by half a pixel of the
// viewport on devices that need texel offsets unless noTexelOffset; the view becomes the identity.
void LoadOrtho(GfxDevice& device, float nearClip, float farClip, bool noTexelOffset);
// Orthographic over the rect with depth -1..100.
Matrix4x4f OrthoForRect(const Rectf& rect);
// Shifts a pixel projection by half a pixel on devices that need it (downward in rows counted
// from the top, or the other way with flipOffset or into a render texture).
void ApplyHalfTexelOffset(GfxDevice& device, bool flipOffset, Matrix4x4f& matrix);
// Draws in the rect's own units: projection = OrthoForRect with the half-pixel offset.
void LoadPixelMatrixForRect(GfxDevice& device, const Rectf& rect, bool setIdentityView, bool flipOffset);
// Viewport and pixel projection over the whole game view (the window rect of the screen-drawing
// hooks); the view becomes the identity.
void LoadFullWindowPixelMatrix(GfxDevice& device);
// The device's world matrix with its transform classification.
void SetDeviceWorldMatrixWithFlags(GfxDevice& device, const Matrix4x4f& matrix, TransformType type);

struct Plane;
// The six frustum planes of the device's current view and projection (left, right, bottom, top,
// near, far), kept here for the draws that test bounds against them; whoever changes the view or
// projection for drawing refreshes them. Main thread only.
void RefreshDeviceFrustum(GfxDevice& device);
// The planes of the last refresh for this device (computed now when it was another device).
const Plane* GetDeviceFrustumPlanes(GfxDevice& device);
