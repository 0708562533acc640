#include "Runtime/Camera/ScreenDrawing/SoftwareCursor.h"

#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Camera/ScreenDrawing/ScreenPixelMatrix.h"
#include "Runtime/Foundation/Math/PixelEdge.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{
std::atomic<const SoftwareCursorHooks*> gCursorHooks{nullptr};

bool CanDraw(const SoftwareCursorHooks* hooks)
{
    return hooks != nullptr && hooks->softwareCursorTexture != nullptr && hooks->cursorHotspot != nullptr &&
           hooks->mousePosition != nullptr && hooks->textureGLWidth != nullptr &&
           hooks->textureGLHeight != nullptr && hooks->drawGUITexture != nullptr;
}

float OrZero(float value)
{
    return std::isnan(value) ? 0.0f : value;
}
} // namespace

void SetSoftwareCursorHooks(const SoftwareCursorHooks* hooks)
{
    gCursorHooks.store(hooks);
}

ColorRGBA8 GetSoftwareCursorColor()
{
    return ColorRGBA8(ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f));
}

Rectf CalculateSoftwareCursorRect(Vector2f mouse, Vector2f hotspot, int textureWidth, int textureHeight)
{
    // The hotspot counts y downward from the top; the screen counts y upward, so the top edge is
    // above the mouse by the hotspot's y. The negative height reaches down from there. A NaN
    // hotspot coordinate counts as 0, so the cursor still follows the mouse.
    const float left = mouse.x - OrZero(hotspot.x);
    const float top = mouse.y + OrZero(hotspot.y);
    return Rectf(static_cast<float>(TruncatedPixelEdge(left)), static_cast<float>(TruncatedPixelEdge(top)),
                 static_cast<float>(textureWidth), -static_cast<float>(textureHeight));
}

void DrawSoftwareCursor()
{
    const SoftwareCursorHooks* hooks = gCursorHooks.load();
    if (!CanDraw(hooks))
        return;
    Texture* texture = hooks->softwareCursorTexture();
    if (texture == nullptr)
        return;
    if (hooks->showCursor != nullptr && !hooks->showCursor())
        return;

    SavedDeviceMatrices saved(GetGfxDevice());
    LoadScreenPixelMatrix();
    const Rectf rect = CalculateSoftwareCursorRect(hooks->mousePosition(), hooks->cursorHotspot(),
                                                   hooks->textureGLWidth(texture), hooks->textureGLHeight(texture));
    hooks->drawGUITexture(rect, texture, GetSoftwareCursorColor(), nullptr);
}
