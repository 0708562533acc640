#pragma once

#include "Runtime/Foundation/Math/Rect.h"

// Where the camera registry keeps the window rectangle (x, y, width, height in pixels, origin at
// the bottom-left corner) and the screen's height in pixels. Installed by the render loops;
// without them the rectangle is empty; without a screen height the window's rounded height
// stands in.
struct ScreenPixelMatrixHooks
{
    Rectf (*windowRect)();
    int (*screenHeight)() = nullptr;
};
void SetScreenPixelMatrixHooks(const ScreenPixelMatrixHooks* hooks);
Rectf GetScreenDrawingWindowRect();
int GetScreenDrawingScreenHeight();

// Makes the current device draw in pixels of the window: the viewport becomes the window
// rectangle rounded to whole pixels, the projection an orthographic one over it (origin at the
// bottom-left, y upward, depth -1 to 100), shifted by half a pixel on devices that need texel
// offsets, and the view matrix the identity.
void LoadScreenPixelMatrix();
