/*
 * Merges many small meshes into single draws and runs CPU skinning on the job system, for all back
 * ends alike. Static batching gathers 16-bit indices in a scratch array and draws them from the
 * caller's vertex buffer; dynamic batching also writes transformed vertices into a chunk of the
 * device's dynamic vertex buffer. Both follow a begin, add, end order, and the end call does the
 * drawing and books the statistics. Skinning has the same shape, with jobs started by SkinMesh and
 * collected by EndSkinning. The state in between is process-wide rather than per device, so one
 * batch of a kind can be open at a time.
 */
#include "Runtime/GfxDevice/GfxDeviceBatching.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Time/Timer.h"
#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
// Room for 32000 indices of two bytes.
const UInt32 kStaticBatchScratchBytes = 64000;
// The vertices a 16-bit index can address.
const UInt32 kIndexableVertices = 65536;

// The static batch being gathered; BeginStaticBatching resets the counts but keeps the scratch
// allocation.
struct StaticBatchState
{
    // Allocated by the first BeginStaticBatching and reused by later batches until
    // FreeStaticBatchScratch.
    UInt16* scratch = nullptr;
    ChannelBinding channels;
    MeshTopology topology = kPrimitiveTriangles;
    UInt32 indexCount = 0;
    UInt32 vertexCount = 0;
    UInt32 meshCount = 0;
    // Range of the shared vertex buffer that the batch touches; highestVertex is one past the last
    // vertex.
    UInt32 lowestVertex = 0;
    UInt32 highestVertex = 0;
    TimerTicks startTime = 0;
    bool open = false;
};

// The dynamic batch being gathered. The write pointers move along with the counts, so indexWrite
// minus indexCount is the start of the chunk's indices, which the strip joins rely on.
struct DynamicBatchState
{
    ChannelBinding channels;
    UInt32 channelMask = 0;
    UInt32 maxVertices = 0;
    // Counted after quads have become triangles, so it can be larger than the limit the caller
    // passed.
    UInt32 maxIndices = 0;
    MeshTopology topology = kPrimitiveTriangles;
    UInt32 stride = 0;
    UInt8* vertexWrite = nullptr;
    UInt16* indexWrite = nullptr;
    UInt32 vertexCount = 0;
    UInt32 indexCount = 0;
    UInt32 meshCount = 0;
    TimerTicks startTime = 0;
    bool open = false;
};

// One record between SkinMesh and EndSkinning. The record memory is owned here; target is null
// when no vertex stream was mapped for it.
struct SkinningJobRecord
{
    void* record;
    VBO* target;
};

struct SkinningState
{
    std::vector<SkinningJobRecord> jobs;
    // Scheduler group that takes the jobs, or -1 when they run directly on the calling thread.
    int group = -1;
    bool open = false;
};

StaticBatchState sStaticBatch;
DynamicBatchState sDynamicBatch;
SkinningState sSkinning;
GfxSkinningHooks sSkinningHooks = {};

// Appends count indices to dst (at position *written), adding offset to each; strips are joined
// with degenerate triangles and padded to an even count so the next strip keeps its winding.
UInt32 AppendBatchIndices(UInt16* dst, UInt32 written, const UInt16* src, UInt32 count, int offset, bool strip)
{
    // Must come first: the strip join below reads src[0], which an empty mesh does not have.
    if (count == 0)
        return written;
    if (strip && written != 0)
    {
        // Repeating the last old index and the first new one gives triangles without area. With 7
        // as the last index and a new strip starting at 3 with offset 10, the join writes 7, 13
        // and the strip follows with its own 13.
        dst[written] = dst[written - 1];
        dst[written + 1] = static_cast<UInt16>(src[0] + offset);
        written += 2;
    }
    for (UInt32 i = 0; i < count; ++i)
        dst[written + i] = static_cast<UInt16>(src[i] + offset);
    written += count;
    // Five indices become six here, and the two join indices of the next strip make eight, so that
    // strip starts at an even position.
    if (strip && (count & 1))
    {
        dst[written] = dst[written - 1];
        written++;
    }
    return written;
}

// The matrix is stored by columns, with the translation in elements 12 to 14. The input is read
// into locals first, so in and out may be the same array.
void TransformPoint(const Matrix4x4f& m, const float* in, float* out)
{
    float x = in[0], y = in[1], z = in[2];
    out[0] = m[0] * x + m[4] * y + m[8] * z + m[12];
    out[1] = m[1] * x + m[5] * y + m[9] * z + m[13];
    out[2] = m[2] * x + m[6] * y + m[10] * z + m[14];
}

// Leaves the translation out, since directions do not move with the object.
void RotateScaled(const Matrix4x4f& m, float scale, const float* in, float* out)
{
    float x = in[0], y = in[1], z = in[2];
    out[0] = (m[0] * x + m[4] * y + m[8] * z) * scale;
    out[1] = (m[1] * x + m[5] * y + m[9] * z) * scale;
    out[2] = (m[2] * x + m[6] * y + m[10] * z) * scale;
}

// Offset of a channel inside a batched vertex of the given mask.
UInt32 ChannelOffset(UInt32 channelMask, int channel)
{
    // Channels lie in ascending order without gaps, so the offset is the summed size of the
    // enabled channels below this one.
    UInt32 offset = 0;
    for (int c = 0; c < channel; ++c)
        if (channelMask & (1u << c))
            offset += static_cast<UInt32>(GetDefaultChannelByteSize(c));
    return offset;
}
} // namespace

void TransformDynamicBatchVertices(const Matrix4x4f& m, const BatchVertexData& source, UInt32 firstVertex,
                            UInt32 vertexCount, UInt32 channelMask, UInt8* destination)
{
    const UInt32 stride = static_cast<UInt32>(GetDefaultVertexStride(channelMask));
    const float columnLength = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    // The first column stands for the scale of the whole matrix, which is exact for uniform scale:
    // at scale 2 the factor is 0.5 and a unit normal keeps length 1. A column of nearly zero
    // length uses 1 to avoid dividing by zero.
    const float normalScale = columnLength > 0.000001f ? 1.0f / columnLength : 1.0f;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if (!(channelMask & (1u << c)))
            continue;
        const UInt32 offset = ChannelOffset(channelMask, c);
        const UInt32 size = static_cast<UInt32>(GetDefaultChannelByteSize(c));
        const UInt8* src = source.channelData[c];
        for (UInt32 v = 0; v < vertexCount; ++v)
        {
            UInt8* out = destination + v * stride + offset;
            // A channel the mask asks for but the mesh lacks is filled with zeros, so the vertex
            // layout stays the same across the batch.
            if (src == nullptr)
            {
                std::memset(out, 0, size);
                continue;
            }
            const UInt8* in = src + (firstVertex + v) * source.channelStride[c];
            float values[4];
            float result[4];
            // The copy stops at the 16 bytes the local array holds, whatever the channel size.
            std::memcpy(values, in, std::min<UInt32>(size, sizeof(values)));
            if (c == kShaderChannelVertex)
            {
                TransformPoint(m, values, result);
                std::memcpy(out, result, 12);
            }
            else if (c == kShaderChannelNormal || c == kShaderChannelTangent)
            {
                RotateScaled(m, normalScale, values, result);
                // The fourth tangent component is a sign, not a direction, so it passes through
                // without rotation or scale.
                result[3] = values[3];
                std::memcpy(out, result, size);
            }
            else
                std::memcpy(out, in, size);
        }
    }
}

void SetGfxSkinningHooks(const GfxSkinningHooks& hooks)
{
    sSkinningHooks = hooks;
}

const GfxSkinningHooks& GetGfxSkinningHooks()
{
    return sSkinningHooks;
}

void ClearGfxSkinningHooks()
{
    sSkinningHooks = GfxSkinningHooks{};
}

void FreeStaticBatchScratch()
{
    FreeWithLabel(sStaticBatch.scratch, kMemBatchedGeometry);
    // The null pointer makes the next BeginStaticBatching allocate again.
    sStaticBatch.scratch = nullptr;
}

// The index pointer refers to the scratch itself: the next batch overwrites what it shows and
// FreeStaticBatchScratch ends its life.
StaticBatchSnapshot GetStaticBatchSnapshot()
{
    const StaticBatchState& s = sStaticBatch;
    return StaticBatchSnapshot{s.scratch, s.indexCount, s.vertexCount, s.meshCount, s.lowestVertex, s.highestVertex,
                               s.open};
}

bool IsDynamicBatchOpen()
{
    return sDynamicBatch.open;
}

UInt32 GetDynamicBatchIndexLimit()
{
    return sDynamicBatch.maxIndices;
}

int GetDynamicChunkKindForTopology(MeshTopology topology)
{
    switch (topology)
    {
    case kPrimitiveTriangleStripDeprecated: return kDrawIndexedTriangleStrip;
    case kPrimitiveQuads: return kDrawIndexedQuads;
    case kPrimitiveLines: return kDrawIndexedLines;
    case kPrimitivePoints: return kDrawIndexedPoints;
    default: return kDrawIndexedTriangles;
    }
}

// Static batching -----------------------------------------------------------------------------------

void GfxDevice::BeginStaticBatching(const ChannelBinding& channels, MeshTopology topology)
{
    StaticBatchState& s = sStaticBatch;
    if (s.scratch == nullptr)
        s.scratch = static_cast<UInt16*>(
            AllocateWithLabel(kStaticBatchScratchBytes, 32, kMemBatchedGeometry, 0, __FILE__, __LINE__));
    s.startTime = GetHighResolutionTicks();
    s.channels = channels;
    s.indexCount = s.vertexCount = s.meshCount = 0;
    s.highestVertex = 0;
    // Starting at the largest value lets the first mesh set the minimum.
    s.lowestVertex = std::numeric_limits<UInt32>::max();
    s.topology = topology;
    s.open = true;
}

void GfxDevice::StaticBatchMesh(UInt32 firstVertex, UInt32 vertexCount, const UInt16* indices, UInt32 firstIndexByte,
                                UInt32 indexCount)
{
    StaticBatchState& s = sStaticBatch;
    s.vertexCount += vertexCount;
    s.lowestVertex = std::min(s.lowestVertex, firstVertex);
    // Meshes at 100 with 50 vertices and at 300 with 20 give a range from 100 to 320, while
    // vertexCount becomes 70: the range spans the gap, the count does not.
    s.highestVertex = std::max(s.highestVertex, firstVertex + vertexCount);
    // Refuse what would run past the scratch (the caller keeps within 32000 indices; the
    // strip joins add at most three).
    const UInt32 capacity = kStaticBatchScratchBytes / 2;
    if (s.indexCount + indexCount + 3 <= capacity)
    {
        // The start is given in bytes, so it is added before the pointer is treated as 16-bit
        // indices again.
        const UInt16* source = reinterpret_cast<const UInt16*>(reinterpret_cast<const UInt8*>(indices) + firstIndexByte);
        // The offset is 0 because the meshes share one vertex buffer and their indices address it
        // already.
        s.indexCount = AppendBatchIndices(s.scratch, s.indexCount, source, indexCount, 0,
                                          s.topology == kPrimitiveTriangleStripDeprecated);
    }
    s.meshCount++;
}

void GfxDevice::EndStaticBatching(VBO& vbo, const Matrix4x4f& matrix, TransformType transformType, UInt32)
{
    StaticBatchState& s = sStaticBatch;
    // One matrix serves the whole batch, as static meshes are not transformed on the CPU.
    SetWorldMatrixAndType(matrix.GetPtr(), transformType);
    vbo.DrawCustomIndexed(s.channels, s.scratch, s.indexCount, s.topology, s.lowestVertex, s.highestVertex,
                          s.vertexCount);
    m_FrameStats.AddBatchFromIndices(static_cast<int>(s.indexCount), s.topology, static_cast<int>(s.meshCount),
                                     static_cast<int>(s.vertexCount), GetElapsedTicks(s.startTime));
    s.open = false;
}

// Dynamic batching ----------------------------------------------------------------------------------

void GfxDevice::BeginDynamicBatching(const ChannelBinding& channels, UInt32 channelMask, UInt32 maxVertices,
                                     UInt32 maxIndices, MeshTopology topology)
{
    DynamicBatchState& s = sDynamicBatch;
    s.startTime = GetHighResolutionTicks();
    s.channels = channels;
    s.channelMask = channelMask;
    s.maxVertices = maxVertices;
    // Quads go out as two triangles each.
    s.maxIndices = topology == kPrimitiveQuads ? (maxIndices / 4) * 6 : maxIndices;
    s.vertexCount = s.indexCount = s.meshCount = 0;
    s.topology = topology;
    s.stride = static_cast<UInt32>(GetDefaultVertexStride(channelMask));
    void* vertices = nullptr;
    void* indices = nullptr;
    // A refused chunk leaves the batch closed, and the add and end calls then return without doing
    // anything.
    s.open = GetDynamicVBO().GetChunk(channelMask, maxVertices, s.maxIndices, GetDynamicChunkKindForTopology(topology),
                                      &vertices, &indices);
    s.vertexWrite = static_cast<UInt8*>(vertices);
    s.indexWrite = static_cast<UInt16*>(indices);
}

void GfxDevice::DynamicBatchMesh(const Matrix4x4f& matrix, const BatchVertexData& vertices, UInt32 firstVertex,
                                 UInt32 vertexCount, const UInt16* indices, UInt32 firstIndexByte, UInt32 indexCount)
{
    DynamicBatchState& s = sDynamicBatch;
    if (!s.open)
        return;
    const UInt16* source = reinterpret_cast<const UInt16*>(reinterpret_cast<const UInt8*>(indices) + firstIndexByte);
    std::vector<UInt16> expanded;
    if (s.topology == kPrimitiveQuads)
    {
        // Eight quad indices are two quads and become twelve triangle indices. An incomplete quad
        // at the end is dropped by the division.
        expanded.resize(indexCount / 4 * 6);
        QuadsToTriangleIndices(expanded.data(), static_cast<int>(expanded.size() * 2), source,
                               static_cast<int>(indexCount / 4));
        source = expanded.data();
        indexCount = static_cast<UInt32>(expanded.size());
    }
    const bool strip = s.topology == kPrimitiveTriangleStripDeprecated;
    const UInt32 joins = strip ? 3 : 0;
    // A mesh that does not fit is skipped whole, before anything is written. A strip may need two
    // join indices and one for padding, hence the extra 3.
    if (s.vertexCount + vertexCount > s.maxVertices || s.indexCount + indexCount + joins > s.maxIndices ||
        (indexCount != 0 && s.indexWrite == nullptr))
        return;
    // Moves indices from the mesh's own vertex range to its place in the chunk. With 40 vertices
    // in the chunk and firstVertex 100 the offset is -60, so index 105 becomes 45.
    const int offset = static_cast<int>(s.vertexCount) - static_cast<int>(firstVertex);
    // Takes the start of the chunk's indices, not the write position, because a strip join looks
    // back at the last index written.
    UInt32 written = AppendBatchIndices(s.indexWrite - s.indexCount, s.indexCount, source, indexCount, offset, strip);
    TransformDynamicBatchVertices(matrix, vertices, firstVertex, vertexCount, s.channelMask, s.vertexWrite);
    s.vertexWrite += vertexCount * s.stride;
    // Needs the old indexCount, so it has to run before the count is updated.
    s.indexWrite += written - s.indexCount;
    s.indexCount = written;
    s.vertexCount += vertexCount;
    s.meshCount++;
}

void GfxDevice::DynamicBatchSprite(const Matrix4x4f* matrix, const UInt8* vertices, int vertexCount,
                                   const UInt16* indices, int indexCount, ColorRGBA8 color)
{
    DynamicBatchState& s = sDynamicBatch;
    // The signs are tested first because a negative count would turn into a huge one in the
    // unsigned sums that follow.
    if (!s.open || vertexCount < 0 || indexCount < 0 ||
        s.vertexCount + UInt32(vertexCount) > s.maxVertices || s.indexCount + UInt32(indexCount) > s.maxIndices)
        return;
    // Rebased onto the vertices already in the chunk, its indices would wrap onto another sprite's.
    if (s.vertexCount != 0 && s.vertexCount + UInt32(vertexCount) > kIndexableVertices)
        return;
    // A source vertex is a 12-byte position followed by an 8-byte texture coordinate.
    const UInt32 spriteStride = 20;
    const Matrix4x4f& m = matrix != nullptr ? *matrix : Matrix4x4f::identity;
    // Written as they are, without the matrix, since sprite vertices carry neither normals nor
    // tangents.
    const float normal[3] = {0.0f, 0.0f, -1.0f};
    const float tangent[4] = {1.0f, 0.0f, 0.0f, -1.0f};
    for (int v = 0; v < vertexCount; ++v)
    {
        UInt8* out = s.vertexWrite + UInt32(v) * s.stride;
        const UInt8* in = vertices + UInt32(v) * spriteStride;
        float position[3];
        std::memcpy(position, in, 12);
        float transformed[3];
        TransformPoint(m, position, transformed);
        for (int c = 0; c < kShaderChannelCount; ++c)
        {
            if (!(s.channelMask & (1u << c)))
                continue;
            UInt8* at = out + ChannelOffset(s.channelMask, c);
            switch (c)
            {
            case kShaderChannelVertex: std::memcpy(at, transformed, 12); break;
            case kShaderChannelNormal: std::memcpy(at, normal, 12); break;
            case kShaderChannelColor: std::memcpy(at, &color, 4); break;
            case kShaderChannelTexCoord0: std::memcpy(at, in + 12, 8); break;
            case kShaderChannelTexCoord1: std::memset(at, 0, 8); break;
            case kShaderChannelTangent: std::memcpy(at, tangent, 16); break;
            }
        }
    }
    // Sprite indices start at 0, so adding the vertices already present is enough: the second of
    // two four-vertex sprites has its index 2 stored as 6.
    const UInt16 base = static_cast<UInt16>(s.vertexCount);
    for (int i = 0; i < indexCount; ++i)
        s.indexWrite[i] = static_cast<UInt16>(indices[i] + base);
    s.vertexWrite += UInt32(vertexCount) * s.stride;
    s.indexWrite += indexCount;
    s.vertexCount += UInt32(vertexCount);
    s.indexCount += UInt32(indexCount);
    s.meshCount++;
}

void GfxDevice::EndDynamicBatching(TransformType transformType)
{
    DynamicBatchState& s = sDynamicBatch;
    if (!s.open)
        return;
    DynamicVBO& vbo = GetDynamicVBO();
    // The chunk was reserved at the maximum sizes; the counts really used are handed over before
    // it is drawn.
    vbo.ReleaseChunk(s.vertexCount, s.indexCount);
    // The vertices went through their own matrices on the way in, so a world matrix here would
    // apply twice.
    SetWorldMatrixAndType(Matrix4x4f::identity.GetPtr(), transformType);
    vbo.DrawChunk(s.channels);
    // Quads were expanded into triangle indices on the way in, so they are counted as triangles.
    const MeshTopology countedAs = s.topology == kPrimitiveQuads ? kPrimitiveTriangles : s.topology;
    m_FrameStats.AddBatchFromIndices(static_cast<int>(s.indexCount), countedAs, static_cast<int>(s.meshCount),
                                     static_cast<int>(s.vertexCount), GetElapsedTicks(s.startTime));
    s.open = false;
}

// CPU skinning jobs --------------------------------------------------------------------------------

void GfxDevice::BeginSkinning(int maxCount)
{
    SkinningState& s = sSkinning;
    JobScheduler* scheduler = GetJobScheduler();
    s.group = scheduler != nullptr && maxCount > 0 ? scheduler->OpenGroup(maxCount) : -1;
    // The clamp matters: a negative count cast to size_t would ask for an enormous reservation.
    s.jobs.reserve(static_cast<std::size_t>(std::max(maxCount, 0)));
    s.open = true;
}

// Returns false when nothing was queued: no hooks are registered or the target's stream could not
// be mapped. On true, the record and the mapping stay alive until EndSkinning.
bool GfxDevice::SkinMesh(const SkinMeshInfo& info, VBO* target)
{
    SkinningState& s = sSkinning;
    const GfxSkinningHooks& hooks = sSkinningHooks;
    if (hooks.copyRecord == nullptr || hooks.skinJob == nullptr)
        return false;
    void* record = AllocateWithLabel(hooks.recordSize, 16, kMemSkinning, 0, __FILE__, __LINE__);
    hooks.copyRecord(record, info);
    if (target != nullptr)
    {
        VertexStreamData stream = {};
        // Nothing has been queued yet, so the record is undone here; EndSkinning will not see it.
        if (!target->MapVertexStream(stream, 0))
        {
            if (hooks.releaseRecord != nullptr)
                hooks.releaseRecord(record);
            FreeWithLabel(record, kMemSkinning);
            return false;
        }
        if (hooks.setOutput != nullptr)
            hooks.setOutput(record, stream.buffer);
    }
    s.jobs.push_back(SkinningJobRecord{record, target});
    // Without an open group (no scheduler, or the group is full) the job runs here at once.
    JobScheduler* scheduler = GetJobScheduler();
    if (scheduler == nullptr || s.group < 0 || !scheduler->AddJob(s.group, hooks.skinJob, record))
        hooks.skinJob(record);
    return true;
}

void GfxDevice::EndSkinning()
{
    SkinningState& s = sSkinning;
    JobScheduler* scheduler = GetJobScheduler();
    // Has to come before the loop: running jobs still read their records and write into the mapped
    // streams.
    if (scheduler != nullptr && s.group >= 0)
        scheduler->WaitGroup(s.group);
    s.group = -1;
    for (SkinningJobRecord& job : s.jobs)
    {
        if (job.target != nullptr)
            job.target->UnmapVertexStream(0);
        // The hook releases what the record holds, so it runs while the record's memory still
        // exists.
        if (sSkinningHooks.releaseRecord != nullptr)
            sSkinningHooks.releaseRecord(job.record);
        FreeWithLabel(job.record, kMemSkinning);
    }
    s.jobs.clear();
    s.open = false;
}
