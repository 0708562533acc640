#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"

class Texture;
class Material;

// What the software cursor reads from the cursor manager, the screen and input managers, the
// textures and the GUI drawing; the player installs these. A missing member draws nothing, except
// showCursor, whose absence means the cursor is shown.
struct SoftwareCursorHooks
{
    // The current cursor's texture when it was set in software mode, else null.
    Texture* (*softwareCursorTexture)();
    // In texture pixels from the texture's top-left corner, y downward.
    Vector2f (*cursorHotspot)();
    bool (*showCursor)();
    // In pixels of the game view, origin at its bottom-left corner, y upward.
    Vector2f (*mousePosition)();
    int (*textureGLWidth)(Texture* texture);
    int (*textureGLHeight)(Texture* texture);
    // Draws the whole texture over the rectangle, tinted by the colour, with the material or the
    // GUI's own when null.
    void (*drawGUITexture)(const Rectf& rect, Texture* texture, ColorRGBA8 color, Material* material);
};
void SetSoftwareCursorHooks(const SoftwareCursorHooks* hooks);

// The cursor colour: (0.5, 0.5, 0.5, 0.5) as bytes.
ColorRGBA8 GetSoftwareCursorColor();
// The rectangle the cursor texture covers: the texture pixel at the hotspot lands on the mouse.
Rectf CalculateSoftwareCursorRect(Vector2f mouse, Vector2f hotspot, int textureWidth, int textureHeight);

// Draws a software cursor over the finished frame, once per frame (once per eye in stereo), on the
// main thread. The device's world, view and projection come back afterwards; its viewport stays the
// whole game view.
void DrawSoftwareCursor();
