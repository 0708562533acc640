/*
 * Turns a sorted array of draw entries into as few device draws as it can. DrawMeshRendererBatch
 * walks the array once: it takes the entry at the front, extends a run while the following entries
 * match it, then hands the run to the static or the dynamic path. Both paths report by their
 * return value whether they drew; a run they refuse is drawn entry by entry. The runs share device
 * state, namely the property block, the world matrix and the inverse scale, so the order in which
 * these are set matters. The limits on run size come from the header.
 */
#include "Runtime/Meshes/Renderers/MeshRendererBatching.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshRenderer.h"

namespace
{
DynamicBatchingQuery gDynamicBatchingQuery = nullptr;

// Compares the renderer kind before the cast, so an entry of another kind, or without a renderer,
// gives null and ends a run instead of joining it.
MeshRenderer* EntryRenderer(const DrawBatchEntry& entry)
{
    return entry.renderer != nullptr && entry.renderer->GetRendererType() == MeshRenderer::kRendererType
               ? dynamic_cast<MeshRenderer*>(entry.renderer)
               : nullptr;
}

Mesh* EntryMesh(const DrawBatchEntry& entry)
{
    MeshRenderer* renderer = EntryRenderer(entry);
    return renderer != nullptr ? renderer->GetMeshForRendering() : nullptr;
}

// The sub-mesh an entry draws: the subset index clamped to the last sub-mesh; a zero record for
// a mesh without sub-meshes.
SubMesh EntrySubMesh(const Mesh& mesh, int subsetIndex)
{
    // Examples for a mesh of 3 sub-meshes: index -1 gives sub-mesh 0, index 5 gives sub-mesh 2.
    const std::uint32_t count = mesh.GetSubMeshCount();
    if (count == 0)
        return SubMesh();
    const std::uint32_t index = subsetIndex < 0 ? 0u : static_cast<std::uint32_t>(subsetIndex);
    return mesh.GetSubMesh(index < count ? index : count - 1);
}

int CountChannels(std::uint32_t mask)
{
    int count = 0;
    // mask & (mask - 1) clears the lowest set bit, so the loop runs once per set bit: 1011 becomes
    // 1010, 1000, then 0, which counts 3.
    for (; mask != 0; mask &= mask - 1)
        ++count;
    return count;
}

void ApplyPropertyBlock(const DrawBatchEntry& entry)
{
    // A renderer without custom properties leaves the block that is set on the device in place.
    if (const MaterialPropertyBlock* block = entry.renderer->GetCustomProperties())
        GetGfxDevice().SetMaterialPropertyBlock(block);
}

BatchVertexData BatchVerticesOf(const VertexBufferData& data)
{
    // Channels that are skipped below keep a null pointer and a stride of 0, which marks them as
    // absent.
    BatchVertexData out = {};
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const ChannelInfo& channel = data.channels[c];
        if (channel.dimension == 0 || data.buffer == nullptr || channel.stream >= kMaxVertexStreams)
            continue;
        const StreamInfo& stream = data.streams[channel.stream];
        // The pointer addresses the channel in vertex 0. With a stream offset of 1200, a channel
        // offset of 12 and a stride of 32, vertex 2 of the channel lies at byte 1200 + 12 + 2 * 32
        // = 1276.
        out.channelData[c] = data.buffer + stream.offset + channel.offset;
        out.channelStride[c] = stream.stride;
    }
    return out;
}
} // namespace

void SetDynamicBatchingQuery(DynamicBatchingQuery query)
{
    gDynamicBatchingQuery = query;
}

// Says yes without looking at the renderer, because the real conditions depend on neighbouring
// entries and are tested in DrawMeshRendererBatch.
bool CanBatchMeshRenderer(const Renderer&)
{
    return true;
}

bool CanDynamicBatch(const Mesh& mesh, std::uint32_t channelMask, std::uint32_t vertexCount)
{
    if (vertexCount > kDynamicBatchMeshMaxVertices)
        return false;
    // The cost of the CPU transform grows with vertices times channels. 300 vertices with 3
    // channels make 900 and pass; with 4 channels the limit falls to 225 vertices. The vertex test
    // above keeps this product small, so it cannot overflow.
    if (vertexCount * static_cast<std::uint32_t>(CountChannels(channelMask)) > kDynamicBatchMeshMaxAttributes)
        return false;
    // The CPU transform reads plain float channels straight from the mesh's own copy.
    return mesh.GetStreamCompression() == 0 && mesh.GetIndexCount() != 0 &&
           mesh.GetVertexData().GetDataPtr() != nullptr;
}

bool DrawStaticBatch(Mesh& mesh, VBO& vbo, const DrawBatchEntry* entries, int count, const ChannelBinding& channels)
{
    IndexBufferData indices;
    mesh.GetIndexBufferData(indices);
    if (count < 2 || indices.indices == nullptr)
        return false;
    GfxDevice& device = GetGfxDevice();
    // The first entry decides the topology, world matrix and transform type of the whole draw, so
    // the caller must pass entries that agree on them.
    const SubMesh first = EntrySubMesh(mesh, entries[0].subsetIndex);
    device.BeginStaticBatching(channels, static_cast<MeshTopology>(first.topology));
    for (int i = 0; i < count; ++i)
    {
        const SubMesh sub = EntrySubMesh(mesh, entries[i].subsetIndex);
        device.StaticBatchMesh(sub.firstVertex, sub.vertexCount, indices.indices, sub.firstByte, sub.indexCount);
    }
    device.EndStaticBatching(vbo, entries[0].worldMatrix, static_cast<TransformType>(entries[0].transformType),
                             mesh.GetUploadedChannels());
    // The fence goes in after the draw that reads the mesh's buffers, and the mesh keeps it as the
    // mark of its last use.
    mesh.SetGpuFence(device.InsertCPUFence());
    return true;
}

bool DrawDynamicBatch(const DrawBatchEntry* entries, int count, std::uint32_t vertexCount, std::uint32_t indexCount,
                      const ChannelBinding& channels, std::uint32_t availableChannels, int topology)
{
    if (count < 2)
        return false;
    GfxDevice& device = GetGfxDevice();
    // The number of the fence that InsertCPUFence places at the end. It is taken up front so that
    // the meshes can be marked with it inside the loop, before the draw is issued.
    const std::uint32_t fence = device.GetNextCPUFence();
    device.BeginDynamicBatching(channels, availableChannels, vertexCount, indexCount,
                                static_cast<MeshTopology>(topology));
    // -1 means that no entry has contributed yet; the flag swap after the loop is then skipped.
    int lastType = -1;
    for (int i = 0; i < count; ++i)
    {
        Mesh* mesh = EntryMesh(entries[i]);
        if (mesh == nullptr)
            continue;
        const SubMesh sub = EntrySubMesh(*mesh, entries[i].subsetIndex);
        VertexBufferData vertices;
        // Asks for the channels common to the run, the same set that BeginDynamicBatching was told
        // to expect.
        mesh->BuildVertexBufferData(vertices, availableChannels);
        IndexBufferData indices;
        mesh->GetIndexBufferData(indices);
        mesh->SetGpuFence(fence);
        device.DynamicBatchMesh(entries[i].worldMatrix, BatchVerticesOf(vertices), sub.firstVertex, sub.vertexCount,
                                indices.indices, sub.firstByte, sub.indexCount);
        lastType = static_cast<int>(entries[i].transformType);
    }
    // The vertices are in world space now: a uniform scale no longer applies, yet normals were
    // scaled and want renormalizing.
    if (lastType != -1 && (lastType & kUniformScaleTransform) != 0)
        lastType = (lastType & ~kUniformScaleTransform) | kNonUniformScaleTransform;
    // The transformed vertices already contain their scale. This overwrites device state, which is
    // why DrawMeshRendererBatch saves the value and puts it back before single draws.
    device.SetInverseScale(1.0f);
    device.EndDynamicBatching(static_cast<TransformType>(lastType));
    device.InsertCPUFence();
    return true;
}

void DrawMeshRendererBatch(const DrawBatchEntry* entries, int count, const ChannelBinding& channels)
{
    if (count <= 0)
        return;
    GfxDevice& device = GetGfxDevice();
    const float* inverseScale = device.GetInverseScale();
    // Read before any run is drawn, since a dynamic batch sets the inverse scale to 1. The scale
    // sits in the fourth component.
    const float savedInverseScale = inverseScale != nullptr ? inverseScale[3] : 1.0f;
    // Batched runs draw with the block set on the device, while the single draws further down
    // apply the block of their own entry.
    ApplyPropertyBlock(entries[0]);
    const std::uint32_t channelMask = channels.sourceMask;
    const bool dynamicAllowed = gDynamicBatchingQuery == nullptr || gDynamicBatchingQuery();

    int i = 0;
    while (i < count)
    {
        const DrawBatchEntry& start = entries[i];
        MeshRenderer* renderer = EntryRenderer(start);
        Mesh* mesh = renderer != nullptr ? renderer->GetMeshForRendering() : nullptr;
        VBO* vbo = mesh != nullptr ? mesh->GetVBO(channelMask) : nullptr;
        // Nothing to draw for this entry: step over it alone, so that the next one can start a
        // run.
        if (vbo == nullptr)
        {
            ++i;
            continue;
        }
        const std::uint32_t available = mesh->GetUploadedChannels() & channelMask;
        const int staticKey = renderer->GetStaticBatchIndex();
        const std::uint32_t transformType = start.transformType;
        const SubMesh first = EntrySubMesh(*mesh, start.subsetIndex);
        const bool strip = first.topology == kPrimitiveTriangleStripDeprecated;
        std::uint32_t vertexTotal = first.vertexCount;
        // Strips need extra indices to be joined into one: 1 is reserved for the first and 3 for a
        // further one. Strips of 10 and 20 indices count as 11 + 23 = 34.
        std::uint32_t indexTotal = first.indexCount + (strip ? 1 : 0);

        int end = i + 1;
        bool drawn = false;
        if (staticKey != 0)
        {
            for (; end < count; ++end)
            {
                const DrawBatchEntry& next = entries[end];
                MeshRenderer* nextRenderer = EntryRenderer(next);
                // One draw carries one transform type, so a change of type ends the run.
                if (next.transformType != transformType || nextRenderer == nullptr ||
                    nextRenderer->GetStaticBatchIndex() != staticKey)
                    break;
                Mesh* nextMesh = nextRenderer->GetMeshForRendering();
                if (nextMesh == nullptr)
                    break;
                const SubMesh sub = EntrySubMesh(*nextMesh, next.subsetIndex);
                // One draw reads one vertex buffer, so the run also ends where the buffer or its
                // usable channels differ, even under an equal batch index.
                if (sub.topology != first.topology || nextMesh->GetVBO(channelMask) != vbo ||
                    (nextMesh->GetUploadedChannels() & channelMask) != available)
                    break;
                const std::uint32_t added = sub.indexCount + (strip ? 3 : 0);
                // The entry that does not fit is left at end and starts the next run, so no entry
                // is lost.
                if (indexTotal + added > kStaticBatchMaxIndices)
                    break;
                indexTotal += added;
            }
            drawn = DrawStaticBatch(*mesh, *vbo, entries + i, end - i, channels);
        }
        else if (dynamicAllowed && first.topology != kPrimitiveLineStrip && first.indexCount < kDynamicBatchMaxIndices &&
                 CanDynamicBatch(*mesh, channelMask, first.vertexCount))
        {
            for (; end < count; ++end)
            {
                const DrawBatchEntry& next = entries[end];
                MeshRenderer* nextRenderer = EntryRenderer(next);
                if (next.transformType != transformType || nextRenderer == nullptr ||
                    nextRenderer->IsPartOfStaticBatch())
                    break;
                Mesh* nextMesh = nextRenderer->GetMeshForRendering();
                if (nextMesh == nullptr)
                    break;
                const SubMesh sub = EntrySubMesh(*nextMesh, next.subsetIndex);
                const std::uint32_t added = sub.indexCount + (strip ? 3 : 0);
                // Both sums are tested before they are raised, so the totals passed on stay within
                // the limits. The mesh's own limits are tested for the joining entry as well, not
                // just for the first.
                if (sub.topology != first.topology || !CanDynamicBatch(*nextMesh, channelMask, sub.vertexCount) ||
                    vertexTotal + sub.vertexCount > kDynamicBatchMaxVertices ||
                    indexTotal + added > kDynamicBatchMaxIndices || nextMesh->GetVBO(channelMask) == nullptr ||
                    (nextMesh->GetUploadedChannels() & channelMask) != available)
                    break;
                vertexTotal += sub.vertexCount;
                indexTotal += added;
            }
            // A run without vertices or indices is skipped whole. end is at least i + 1, so the
            // outer loop still moves on.
            if (vertexTotal == 0 || indexTotal == 0)
            {
                i = end;
                continue;
            }
            drawn = DrawDynamicBatch(entries + i, end - i, vertexTotal, indexTotal, channels, available, first.topology);
        }
        // Reached by runs of one, by runs the batch functions refused and by entries that fit
        // neither path; for the last, end is still i + 1 and the loop below draws one entry.
        if (!drawn)
        {
            for (int j = i; j < end; ++j)
            {
                MeshRenderer* single = EntryRenderer(entries[j]);
                Mesh* singleMesh = single != nullptr ? single->GetMeshForRendering() : nullptr;
                VBO* singleVBO = singleMesh != nullptr ? singleMesh->GetVBO(channelMask) : nullptr;
                if (singleVBO == nullptr)
                    continue;
                ApplyPropertyBlock(entries[j]);
                // An earlier dynamic batch may have left the inverse scale at 1, so the saved
                // value is set again before the draw.
                device.SetInverseScale(savedInverseScale);
                device.SetWorldMatrixAndType(entries[j].worldMatrix.GetPtr(),
                                             static_cast<TransformType>(entries[j].transformType));
                const SubMesh sub = EntrySubMesh(*singleMesh, entries[j].subsetIndex);
                singleVBO->DrawVBO(channels, sub.firstByte, sub.indexCount, static_cast<MeshTopology>(sub.topology),
                                   sub.firstVertex, sub.vertexCount);
            }
        }
        i = end;
    }
}
