#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cstdint>

class Canvas;
struct CanvasRenderData;

// One vertex of a UI mesh, as UI code supplies it.
struct UIVertex
{
    Vector3f position;
    ColorRGBA8 color;
    Vector2f uv;
};

// What an entry stands for: a renderer's mesh, the opening of a stencil mask, or its closing.
enum CanvasSlotKind : int
{
    kCanvasSlotNormal = 0,
    kCanvasSlotMaskOpening = 1,
    kCanvasSlotMaskClosing = 2,
};

// A renderer's link to its entry: the render data it sits in and the entry's index, or empty.
struct CanvasSlot
{
    CanvasRenderData* renderData = nullptr;
    int entryIndex = -1;
    bool IsAttached() const { return renderData != nullptr; }
};

// One renderer slot or one child canvas, ready to batch. Materials and textures are kept by
// instance ID: they are resolved (and class-checked) when drawn.
struct CanvasEntry
{
    std::int32_t material = 0;
    std::int32_t texture = 0;
    // The renderer's transform relative to the canvas.
    Matrix4x4f matrix;
    Vector3f boundsMin;
    Vector3f boundsMax;
    // The x/y extent of the bounds in canvas space.
    Rectf rect;
    ColorRGBA8 color;
    // Owned by the renderer; cleared when the renderer lets go of the entry.
    const UIVertex* vertices = nullptr;
    int vertexCount = 0;
    int slotKind = kCanvasSlotNormal;
    bool isCanvas = false;
    // The child canvas of a child-canvas entry.
    std::int32_t canvas = 0;
};

// A canvas's entries in draw order, with the slot that holds each (null for child canvases), so
// that whichever side goes first clears the link.
struct CanvasRenderData
{
    Canvas* owner = nullptr;
    dynamic_array<CanvasEntry> entries;
    dynamic_array<CanvasSlot*> holders;
    // The canvas transform's local-to-world matrix.
    Matrix4x4f canvasMatrix;
    bool dirty = false;

    // Empties the entries, clearing every slot that points in.
    void Clear();
    // Appends an entry held by the slot (may be null) and links the slot to it.
    CanvasEntry& Append(CanvasSlot* holder);
};

// Fills the entry's bounds from the vertices (empty bounds without vertices) and its rect from the
// bounds and matrix; an empty entry gets a rect that overlaps nothing else.
void UpdateCanvasEntryBounds(CanvasEntry& entry);
void UpdateCanvasEntryRect(CanvasEntry& entry);
