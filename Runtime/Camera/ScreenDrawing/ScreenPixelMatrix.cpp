#include "Runtime/Camera/ScreenDrawing/ScreenPixelMatrix.h"

#include "Runtime/Foundation/Math/FloatMath.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

#include <atomic>

namespace
{
std::atomic<const ScreenPixelMatrixHooks*> gPixelMatrixHooks{nullptr};
}

void SetScreenPixelMatrixHooks(const ScreenPixelMatrixHooks* hooks)
{
    gPixelMatrixHooks.store(hooks);
}

void LoadScreenPixelMatrix()
{
    const ScreenPixelMatrixHooks* hooks = gPixelMatrixHooks.load();
    const Rectf window = hooks != nullptr && hooks->windowRect != nullptr ? hooks->windowRect() : Rectf();
    GfxDevice& device = GetGfxDevice();
    device.SetViewport(RoundFloatToInt(window.x), RoundFloatToInt(window.y), RoundFloatToInt(window.width),
                       RoundFloatToInt(window.height));

    float left = window.x;
    float bottom = window.y;
    if (device.UsesHalfTexelOffset())
    {
        // Pixel centres sit on whole coordinates there: half a pixel right, and half a pixel down
        // in rows counted from the top.
        left += 0.5f;
        bottom -= 0.5f;
    }
    Matrix4x4f projection;
    projection.SetOrtho(left, left + window.width, bottom, bottom + window.height, -1.0f, 100.0f);
    device.SetProjectionMatrix(projection);
    Matrix4x4f identity;
    identity.SetIdentity();
    device.SetViewMatrix(identity.GetPtr());
}
