/*
 * Keeps a canvas's entries and the renderer slots that point at them linked in both directions,
 * and works out each entry's extent. The entries and holders arrays grow together, so one index
 * serves both. Bounds have to be updated before the rect, which is computed from them.
 */
#include "Runtime/UI/CanvasRenderData.h"

#include <algorithm>
#include <limits>

void CanvasRenderData::Clear()
{
    for (CanvasSlot* holder : holders)
        if (holder != nullptr)
            *holder = CanvasSlot();
    entries.clear();
    holders.clear();
    dirty = true;
}

// The returned reference lasts only until the next append, which may move the array.
CanvasEntry& CanvasRenderData::Append(CanvasSlot* holder)
{
    if (holder != nullptr)
    {
        // A slot holds one entry at a time.
        if (holder->renderData != nullptr)
        {
            CanvasRenderData& previous = *holder->renderData;
            const int index = holder->entryIndex;
            if (index >= 0 && index < static_cast<int>(previous.holders.size()))
            {
                // The old entry is emptied, not removed, so the indices in other slots stay right.
                // Appending the slot of entry 1 again to the same 3 entries empties entry 1 and
                // links the slot to index 3.
                previous.holders[index] = nullptr;
                previous.entries[index].vertices = nullptr;
                previous.entries[index].vertexCount = 0;
                previous.dirty = true;
            }
        }
        holder->renderData = this;
        holder->entryIndex = static_cast<int>(entries.size());
    }
    entries.push_back(CanvasEntry());
    holders.push_back(holder);
    dirty = true;
    return entries.back();
}

void UpdateCanvasEntryBounds(CanvasEntry& entry)
{
    // Inverted bounds let the first vertex set both ends; without vertices they stay inverted,
    // which marks the entry as empty.
    const float inf = std::numeric_limits<float>::infinity();
    entry.boundsMin = Vector3f(inf, inf, inf);
    entry.boundsMax = Vector3f(-inf, -inf, -inf);
    for (int i = 0; i < entry.vertexCount; ++i)
    {
        const Vector3f& p = entry.vertices[i].position;
        entry.boundsMin = Vector3f(std::min(entry.boundsMin.x, p.x), std::min(entry.boundsMin.y, p.y),
                                   std::min(entry.boundsMin.z, p.z));
        entry.boundsMax = Vector3f(std::max(entry.boundsMax.x, p.x), std::max(entry.boundsMax.y, p.y),
                                   std::max(entry.boundsMax.z, p.z));
    }
}

void UpdateCanvasEntryRect(CanvasEntry& entry)
{
    const Vector3f& lo = entry.boundsMin;
    const Vector3f& hi = entry.boundsMax;
    // Written as a negation so that NaN bounds count as empty too.
    if (!(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z))
    {
        // Nothing to draw: far to the right of everything, so that it overlaps no drawn entry.
        const float inf = std::numeric_limits<float>::infinity();
        entry.rect = Rectf(inf, inf, 0.0f, 0.0f);
        return;
    }
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = -minX, maxY = -minX;
    // A rotation can make any corner the outermost, so all eight are tried. Corner 5 is binary
    // 101: high x, low y, high z.
    for (int corner = 0; corner < 8; ++corner)
    {
        const Vector3f p((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
        const Vector3f t = entry.matrix.TransformPoint(p);
        minX = std::min(minX, t.x);
        minY = std::min(minY, t.y);
        maxX = std::max(maxX, t.x);
        maxY = std::max(maxY, t.y);
    }
    entry.rect = Rectf(minX, minY, maxX - minX, maxY - minY);
}
