/*
 * Turns bottom-left based float rects into device viewports and scissors, and builds the matching
 * orthographic projections. Rects are first rounded to whole pixels and then flipped if the device
 * counts rows from the top, while projections keep the unflipped rect and receive a half-pixel
 * shift where the device needs one. The frustum planes at the end are cached for a single device
 * at a time and do not notice matrix changes by themselves.
 */
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"

#include "Runtime/Camera/ScreenDrawing/ScreenPixelMatrix.h"
#include "Runtime/Foundation/Math/FrustumPlanes.h"
#include "Runtime/Foundation/Math/PixelEdge.h"
#include "Runtime/GfxDevice/GfxDevice.h"

#include <algorithm>
#include <cmath>

namespace
{
// The pixel edge at or below value. A script's rect may hold NaN or sizes past what an int holds:
// NaN becomes 0 and far values stop at kFarthestPixelEdge, as converting them is undefined.
int FloorForRect(float value)
{
    // Must come before the clamp, which would hand NaN through to the integer conversion.
    if (std::isnan(value))
        return 0;
    value = std::clamp(value, -kFarthestPixelEdge, kFarthestPixelEdge);
    // Negative values floor by truncation of a value just below them.
    return static_cast<int>(value >= 0.0f ? std::floor(value) : std::trunc(value - 0.99999994f));
}

void SetIdentityView(GfxDevice& device)
{
    device.SetViewMatrix(Matrix4x4f::identity.GetPtr());
}
} // namespace

CameraIntRect RectToIntRect(const Rectf& rect)
{
    CameraIntRect result;
    result.x = FloorForRect(rect.x + 0.5f);
    result.y = FloorForRect(rect.y + 0.5f);
    result.width = FloorForRect(rect.x + rect.width + 0.5f) - result.x;
    result.height = FloorForRect(rect.y + rect.height + 0.5f) - result.y;
    return result;
}

// On a target 600 high, y 10 and height 100 become y 490 and height 100.
CameraIntRect FlipRectForDevice(GfxDevice& device, const CameraIntRect& rect)
{
    if (device.GetActiveRenderTexture() != nullptr)
        return rect;
    // OpenGL-family devices keep render textures bottom-up like the window.
    if (device.UsesOpenGLConventions() && !device.GetInvertProjectionMatrix())
        return rect;
    int height = 0;
    const GfxDeviceRenderer renderer = device.GetRenderer();
    if (renderer == kGfxRendererD3D9 || renderer == kGfxRendererD3D11)
        height = device.GetCurrentTargetHeight();
    else
        height = GetScreenDrawingScreenHeight();
    CameraIntRect flipped = rect;
    const int a = height - rect.y;
    const int b = a - rect.height;
    // Taking min and max also copes with a negative height. What falls below zero is cut off: with
    // a height of 600, y 550 and height 100 give -50 and 50, hence y 0 and height 50.
    flipped.y = std::max(std::min(a, b), 0);
    flipped.height = std::max(a, b) - flipped.y;
    return flipped;
}

void SetDeviceViewport(GfxDevice& device, const Rectf& rect)
{
    const CameraIntRect r = FlipRectForDevice(device, RectToIntRect(rect));
    device.SetViewport(r.x, r.y, r.width, r.height);
}

// A light at x 0.25 and width 0.5 in a render rect at x 100 and width 800 covers 200 to 600, or
// 300 to 700 once moved to the rect's corner.
void SetScissorForLight(const Rectf& lightRect, const Rectf& renderRect, bool relative, GfxDevice& device)
{
    Rectf pixels(lightRect.x * renderRect.width, lightRect.y * renderRect.height, lightRect.width * renderRect.width,
                 lightRect.height * renderRect.height);
    if (!relative)
    {
        pixels.x += renderRect.x;
        pixels.y += renderRect.y;
    }
    const CameraIntRect r = FlipRectForDevice(device, RectToIntRect(pixels));
    device.SetScissorRect(r.x, r.y, r.width, r.height);
}

// The rect goes to the device without a flip, so it must already be in device orientation.
void RestoreScissor(bool enabled, const CameraIntRect& rect, GfxDevice& device)
{
    if (enabled)
        device.SetScissorRect(rect.x, rect.y, rect.width, rect.height);
    else
        device.DisableScissor();
}

// Reads the current viewport for its offset, so the viewport has to be set first.
void LoadOrtho(GfxDevice& device, float nearClip, float farClip, bool noTexelOffset)
{
    float ox = 0.0f;
    float oy = 0.0f;
    if (device.UsesHalfTexelOffset() && !noTexelOffset)
    {
        int viewport[4] = {0, 0, 0, 0};
        device.GetViewport(viewport);
        // Half a pixel in units of the 0..1 box: 0.000625 for a viewport 800 wide. An empty
        // viewport gets no shift instead of a division by zero.
        ox = viewport[2] != 0 ? 0.5f / static_cast<float>(viewport[2]) : 0.0f;
        oy = viewport[3] != 0 ? 0.5f / static_cast<float>(viewport[3]) : 0.0f;
        // The vertical shift changes sign when drawing to the window instead of a render texture.
        if (device.GetActiveRenderTexture() == nullptr)
            oy = -oy;
    }
    Matrix4x4f projection;
    projection.SetOrtho(ox, ox + 1.0f, oy, oy + 1.0f, nearClip, farClip);
    device.SetProjectionMatrix(projection);
    SetIdentityView(device);
}

Matrix4x4f OrthoForRect(const Rectf& rect)
{
    Matrix4x4f matrix;
    matrix.SetOrtho(rect.x, rect.x + rect.width, rect.y, rect.y + rect.height, -1.0f, 100.0f);
    return matrix;
}

void ApplyHalfTexelOffset(GfxDevice& device, bool flipOffset, Matrix4x4f& matrix)
{
    if (!device.UsesHalfTexelOffset())
        return;
    const float bx = 0.5f;
    float by = device.GetActiveRenderTexture() != nullptr ? 0.5f : -0.5f;
    if (flipOffset)
        by = -by;
    // Scaling by the diagonal turns half a pixel into clip units: over a rect 800 wide the scale
    // is 2/800, so the shift is 0.00125. This holds for projections without rotation or skew, such
    // as those of OrthoForRect.
    matrix.Get(0, 3) -= matrix.Get(0, 0) * bx;
    matrix.Get(1, 3) -= matrix.Get(1, 1) * by;
}

void LoadPixelMatrixForRect(GfxDevice& device, const Rectf& rect, bool setIdentityView, bool flipOffset)
{
    Matrix4x4f projection = OrthoForRect(rect);
    ApplyHalfTexelOffset(device, flipOffset, projection);
    device.SetProjectionMatrix(projection);
    if (setIdentityView)
        SetIdentityView(device);
}

// Only the viewport is flipped. The projection takes the window rect as it is, so drawing
// coordinates stay bottom-left based.
void LoadFullWindowPixelMatrix(GfxDevice& device)
{
    const Rectf window = GetScreenDrawingWindowRect();
    const CameraIntRect viewport = FlipRectForDevice(device, RectToIntRect(window));
    device.SetViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    LoadPixelMatrixForRect(device, window, true, false);
}

void SetDeviceWorldMatrixWithFlags(GfxDevice& device, const Matrix4x4f& matrix, TransformType type)
{
    device.SetWorldMatrixAndType(matrix.GetPtr(), type);
}

namespace
{
Plane gDeviceFrustum[6];
// Used only for comparison, never dereferenced. Null at the start, so the first request computes
// the planes.
const GfxDevice* gDeviceFrustumOwner = nullptr;
} // namespace

void RefreshDeviceFrustum(GfxDevice& device)
{
    // A device that keeps no matrices (a null or recording one) answers null: identity then.
    Matrix4x4f view = Matrix4x4f::identity, projection = Matrix4x4f::identity, viewProjection;
    if (const float* values = device.GetViewMatrix())
        std::copy_n(values, 16, view.GetPtr());
    if (const float* values = device.GetProjectionMatrix())
        std::copy_n(values, 16, projection.GetPtr());
    // View is applied first, then projection, which puts the extracted planes in world space.
    MatrixProduct4x4(projection, view, viewProjection);
    ExtractPlanes(viewProjection, gDeviceFrustum);
    gDeviceFrustumOwner = &device;
}

// The result points at the shared array, so the next refresh, for whichever device, overwrites
// what the caller sees. Copy the planes to keep them longer.
const Plane* GetDeviceFrustumPlanes(GfxDevice& device)
{
    if (gDeviceFrustumOwner != &device)
        RefreshDeviceFrustum(device);
    return gDeviceFrustum;
}
