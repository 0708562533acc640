#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/VBO.h"

#include <cstdint>

class Renderer;

// One collected draw: where the renderer is drawn, which renderer, which of its subsets.
struct DrawBatchEntry
{
    Matrix4x4f worldMatrix;
    Renderer* renderer = nullptr;
    std::int32_t rendererInstanceID = 0;
    int subsetIndex = 0;
    std::uint32_t transformType = 0;
};

// What a renderer family offers the batcher: whether one of its renderers may join a batch, and
// the draw of several collected renderers at once (all of that family, one channel binding).
typedef bool (*BatchableRendererFunction)(const Renderer& renderer);
typedef void (*BatchedDrawFunction)(const DrawBatchEntry* entries, int count, const ChannelBinding& channels);

// Installs (or, with null functions, removes) the batched draw of a renderer type. The renderer
// subsystems install theirs when their classes are initialised; a type without one never batches.
// Main thread only.
void SetBatchedDraw(std::uint8_t rendererType, BatchableRendererFunction batchable, BatchedDrawFunction draw);

// Collects consecutive draws of one renderer type and channel binding and draws them as one batch
// when flushed; draws that cannot batch are drawn at once. One batcher per render-loop run; the
// loop flushes it at every state change, so it never holds draws across a pass. Main thread only.
class DrawBatcher
{
public:
    DrawBatcher();
    ~DrawBatcher() = default;
    DrawBatcher(const DrawBatcher&) = delete;
    DrawBatcher& operator=(const DrawBatcher&) = delete;

    // A different binding or renderer type flushes what is collected first.
    void Add(Renderer& renderer, int subsetIndex, const ChannelBinding& channels, const Matrix4x4f& worldMatrix,
             std::uint32_t transformType);
    // Draws what is collected (one entry on its own, more as the type's batch) and empties.
    void Flush();
    // Leaves out the collected draws whose renderer was destroyed since it was added (a report
    // between two draws ran a script's log handler).
    void ForgetDestroyed();

    int GetEntryCount() const { return static_cast<int>(m_Entries.size()); }

private:
    dynamic_array<DrawBatchEntry> m_Entries;
    ChannelBinding m_Channels;
    bool m_HasChannels = false;
    std::uint8_t m_RendererType = 0;
};
