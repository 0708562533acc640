#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/UI/CanvasRenderData.h"

#include <cstdint>

class MaterialPropertyBlock;
class Object;
class Mesh;

// One batch: a run of entries that share material and texture, or one child canvas.
struct CanvasBatch
{
    std::int32_t material = 0;
    std::int32_t texture = 0;
    int firstEntry = 0;
    int entryCount = 0;
    int vertexCount = 0;
    bool isChildCanvas = false;
    MaterialPropertyBlock* properties = nullptr;
};

// What a canvas keeps of its last build.
struct CanvasBatches
{
    dynamic_array<CanvasBatch> batches;
    // The entries in batch order.
    dynamic_array<CanvasEntry> sortedEntries;
    std::int32_t mesh = 0;
    float alpha = -1.0f;
};

// Sort and group the entries, write the batched mesh and each batch's material and texture.
void BuildCanvasBatches(const CanvasEntry* entries, int count, float alpha, bool normals, bool positionUVs,
                        CanvasBatches& out);
void ClearCanvasBatches(CanvasBatches& batches);
// Draws mesh batch `index` of the owner's batches with the current device matrices; nothing for a
// missing material. A pass may report, and the script's log handler run by the report may destroy
// the material, its shader, the mesh or the owner (and its batches): the draw ends there.
void DrawCanvasBatch(const CanvasBatches& batches, int index, const Object& owner);

// The steps of the build, open to tests: each entry's depth (0 when it overlaps no earlier entry,
// else one more than the deepest earlier entry it overlaps), and the order of the entries sorted by
// depth, material, texture and render order.
void ComputeCanvasEntryDepths(const CanvasEntry* entries, int count, int* depths);
void SortCanvasEntries(const CanvasEntry* entries, int count, int* order);
// Vertex colour times entry colour times alpha colour, 8 bits per channel.
ColorRGBA8 ModulateCanvasColor(const ColorRGBA8& vertex, const ColorRGBA8& entry, const ColorRGBA8& alphaColor);
