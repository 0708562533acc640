/*
 * Puts the pass items of the render loops into drawing order. The four public comparators share
 * one Compare, told apart by opaque or transparent and by forward or vertex-lit, and SortPassItems
 * runs the one it is given. Keys are compared one after another and the first difference decides.
 * Layer order, sorting order and queue lead; opaque items then go by state before distance,
 * transparent ones by distance before state.
 */
#include "Runtime/Camera/RenderLoops/RenderLoop.h"

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"

#include <algorithm>

namespace
{
std::int16_t SortingLayerOrder(const RenderQueueEntry& e)
{
    // Both halves of the key are signed 16-bit numbers: 0x0002FFFF gives layer order -1 and
    // sorting order 2, so it sorts ahead of a key with layer order 0.
    return static_cast<std::int16_t>(e.sortingKey & 0xFFFFu);
}
std::int16_t SortingOrder(const RenderQueueEntry& e)
{
    return static_cast<std::int16_t>(e.sortingKey >> 16);
}

// -1: a first, 1: b first, 0: equal on these keys.
template <typename T>
int Ascending(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int LayerOrderAndQueue(const RenderQueueEntry& a, const RenderQueueEntry& b)
{
    if (int c = Ascending(SortingLayerOrder(a), SortingLayerOrder(b)))
        return c;
    if (int c = Ascending(SortingOrder(a), SortingOrder(b)))
        return c;
    return Ascending(a.queue, b.queue);
}

int InstanceIDs(const Object* a, const Object* b)
{
    // Equal pointers are settled without reading the objects, and null counts as ID 0. Non-null
    // objects must still be alive when sorting, because their IDs are read.
    if (a == b)
        return 0;
    return Ascending(a != nullptr ? a->GetInstanceID() : 0, b != nullptr ? b->GetInstanceID() : 0);
}

// The keys after the queue, from the first-pass bit to the pass index. The forward loop orders
// static batches descending and compares shaders; the vertex-lit loop does neither.
int StateKeys(const RenderQueueEntry& a, const RenderQueueEntry& b, std::uint32_t keyA, std::uint32_t keyB,
              std::uint32_t firstPassBit, bool forward)
{
    const bool firstA = (keyA & firstPassBit) != 0;
    const bool firstB = (keyB & firstPassBit) != 0;
    if (firstA != firstB)
        return firstA ? -1 : 1;
    if (int c = Ascending(a.lightmapIndex, b.lightmapIndex))
        return c;
    if (int c = forward ? Ascending(b.staticBatchIndex, a.staticBatchIndex)
                        : Ascending(a.staticBatchIndex, b.staticBatchIndex))
        return c;
    // The batch indices are equal once this line is reached, so testing one of them is enough.
    // Items of one static batch skip the material index.
    if (a.staticBatchIndex == 0)
    {
        if (int c = Ascending(a.materialIndex, b.materialIndex))
            return c;
    }
    if (forward)
    {
        if (int c = InstanceIDs(a.shader, b.shader))
            return c;
    }
    if (int c = InstanceIDs(a.material, b.material))
        return c;
    // The low eight bits of the key hold the pass index, so passes of otherwise equal items follow
    // in ascending order.
    return Ascending(keyA & 0xFFu, keyB & 0xFFu);
}

bool Compare(const RenderQueue& queue, const PassSortItem& x, const PassSortItem& y, bool opaque, bool forward)
{
    const RenderQueueEntry& a = queue[x.entryIndex];
    const RenderQueueEntry& b = queue[y.entryIndex];
    if (int c = LayerOrderAndQueue(a, b))
        return c < 0;
    // Distances grow towards the camera, so -10 sorts before -2. Distance outranks state for
    // transparent items because blending depends on the drawing order.
    if (!opaque)
    {
        // Farthest first.
        if (int c = Ascending(a.sortDistance, b.sortDistance))
            return c < 0;
    }
    const std::uint32_t firstPassBit = forward ? kForwardFirstPassBit : kVertexLitFirstPassBit;
    if (int c = StateKeys(a, b, x.passKey, y.passKey, firstPassBit, forward))
        return c < 0;
    if (opaque)
    {
        // Nearest first.
        if (int c = Ascending(b.sortDistance, a.sortDistance))
            return c < 0;
    }
    // The last tie-break is the position in the queue; items equal even here keep their order
    // through the stable sort.
    return x.entryIndex < y.entryIndex;
}
} // namespace

bool CompareOpaqueQueueItems(const RenderQueue& queue, const PassSortItem& a, const PassSortItem& b)
{
    return Compare(queue, a, b, true, true);
}

bool CompareTransparentQueueItems(const RenderQueue& queue, const PassSortItem& a, const PassSortItem& b)
{
    return Compare(queue, a, b, false, true);
}

bool CompareVertexLitOpaque(const RenderQueue& queue, const PassSortItem& a, const PassSortItem& b)
{
    return Compare(queue, a, b, true, false);
}

bool CompareVertexLitTransparent(const RenderQueue& queue, const PassSortItem& a, const PassSortItem& b)
{
    return Compare(queue, a, b, false, false);
}

void SortPassItems(const RenderQueue& queue, dynamic_array<PassSortItem>& items,
                   bool (*less)(const RenderQueue&, const PassSortItem&, const PassSortItem&))
{
    std::stable_sort(items.begin(), items.end(),
                     [&](const PassSortItem& a, const PassSortItem& b) { return less(queue, a, b); });
}
