#include "Runtime/Camera/RenderLoops/DrawBatcher.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

namespace
{
struct BatchedDraw
{
    BatchableRendererFunction batchable = nullptr;
    BatchedDrawFunction draw = nullptr;
};
BatchedDraw g_BatchedDraws[256];

// Target bit 1 of a binding: only bindings that feed it take batched draws.
constexpr std::uint32_t kBatchableTargetBit = 1u << 1;

void DrawOne(const DrawBatchEntry& entry, const ChannelBinding& channels)
{
    GetGfxDevice().SetWorldMatrixAndType(entry.worldMatrix.GetPtr(), entry.transformType);
    entry.renderer->Render(entry.subsetIndex, channels);
}
} // namespace

void SetBatchedDraw(std::uint8_t rendererType, BatchableRendererFunction batchable, BatchedDrawFunction draw)
{
    g_BatchedDraws[rendererType] = BatchedDraw{batchable, draw};
}

DrawBatcher::DrawBatcher() : m_Entries(kMemTempAlloc)
{
    m_Entries.reserve(128);
}

void DrawBatcher::Add(Renderer& renderer, int subsetIndex, const ChannelBinding& channels,
                      const Matrix4x4f& worldMatrix, std::uint32_t transformType)
{
    const std::uint8_t type = renderer.GetRendererType();
    if (!m_HasChannels || !(channels == m_Channels) || type != m_RendererType)
        Flush();
    m_Channels = channels;
    m_HasChannels = true;
    m_RendererType = type;

    const BatchedDraw& family = g_BatchedDraws[type];
    const bool batchable = family.draw != nullptr && family.batchable != nullptr && family.batchable(renderer);
    DrawBatchEntry entry;
    entry.worldMatrix = worldMatrix;
    entry.renderer = &renderer;
    entry.rendererInstanceID = renderer.GetInstanceID();
    entry.subsetIndex = subsetIndex;
    entry.transformType = transformType;
    // Without room for one more entry the draw goes out at once.
    if (!batchable || (channels.targetMask & kBatchableTargetBit) == 0 || !m_Entries.push_back(entry))
        DrawOne(entry, channels);
}

void DrawBatcher::Flush()
{
    if (m_Entries.size() == 1)
        DrawOne(m_Entries[0], m_Channels);
    else if (m_Entries.size() > 1)
    {
        // Only types with a batched draw collect more than one entry.
        if (BatchedDrawFunction draw = g_BatchedDraws[m_RendererType].draw)
            draw(m_Entries.data(), static_cast<int>(m_Entries.size()), m_Channels);
    }
    // The storage stays for the next run: no allocation once the batcher is warm.
    m_Entries.resize(0);
    m_HasChannels = false;
    m_RendererType = 0;
}

void DrawBatcher::ForgetDestroyed()
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_Entries.size(); ++i)
        if (IsAlive(m_Entries[i].rendererInstanceID, m_Entries[i].renderer))
            m_Entries[kept++] = m_Entries[i];
    m_Entries.resize(kept);
}
