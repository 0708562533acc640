/*
 * Answers window and screen size through an installed table of callbacks, and loads the current
 * device's pixel matrix for the window.
 */
#include "Runtime/Camera/ScreenDrawing/ScreenPixelMatrix.h"

#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

#include <atomic>

namespace
{
std::atomic<const ScreenPixelMatrixHooks*> gPixelMatrixHooks{nullptr};
}

void SetScreenPixelMatrixHooks(const ScreenPixelMatrixHooks* hooks)
{
    // The pointer is stored, not the table, so the table must outlive its installation.
    gPixelMatrixHooks.store(hooks);
}

Rectf GetScreenDrawingWindowRect()
{
    // Loaded once, so the null checks and the call see the same table.
    const ScreenPixelMatrixHooks* hooks = gPixelMatrixHooks.load();
    return hooks != nullptr && hooks->windowRect != nullptr ? hooks->windowRect() : Rectf();
}

int GetScreenDrawingScreenHeight()
{
    const ScreenPixelMatrixHooks* hooks = gPixelMatrixHooks.load();
    if (hooks != nullptr && hooks->screenHeight != nullptr)
        return hooks->screenHeight();
    // Without a screen the game view is the whole window.
    return RectToIntRect(GetScreenDrawingWindowRect()).height;
}

void LoadScreenPixelMatrix()
{
    LoadFullWindowPixelMatrix(GetGfxDevice());
}
