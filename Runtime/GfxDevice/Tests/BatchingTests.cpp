/*
 * Tests how the device merges small draws and runs skinning jobs. Static batches join index lists
 * over one shared vertex buffer, and a test buffer keeps what it was told to draw. Dynamic batches
 * transform vertices and rebase indices into a chunk, which the recording device's dynamic buffer
 * copies for inspection. Each batch follows begin, add meshes or sprites, end, and the draw and
 * its statistics are checked after the end call. The skinning test installs fake hooks and follows
 * their records through mapping, running and release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/GfxDevice/GfxDeviceBatching.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

namespace
{
// A vertex buffer that keeps what it was asked to draw and a mappable stream 0.
class BatchTestVBO : public VBO
{
public:
    void DrawCustomIndexed(const ChannelBinding&, const UInt16* indices, UInt32 indexCount, MeshTopology topology,
                           UInt32 lowest, UInt32 highest, UInt32 vertexCount) override
    {
        // Copied, because the pointer belongs to the caller and the test looks at the indices
        // after the draw has returned.
        drawnIndices.assign(indices, indices + indexCount);
        drawnTopology = topology;
        drawnLowest = lowest;
        drawnHighest = highest;
        drawnVertexCount = vertexCount;
    }
    bool MapVertexStream(VertexStreamData& out, int stream) override
    {
        // A refusal leaves the mapped flag and the counter untouched, so a refused buffer ends
        // with zero maps and must also see zero unmaps.
        if (!mappable)
            return false;
        out = VertexStreamData{storage, 1, 12, 1};
        // Sets the base class's own flag, which IsVertexStreamMapped is later expected to report
        // as clear again.
        m_StreamMapped[stream] = 1;
        maps++;
        return true;
    }
    void UnmapVertexStream(int stream) override
    {
        VBO::UnmapVertexStream(stream);
        unmaps++;
    }

    std::vector<UInt16> drawnIndices;
    MeshTopology drawnTopology = kPrimitiveTriangles;
    UInt32 drawnLowest = 0, drawnHighest = 0, drawnVertexCount = 0;
    bool mappable = true;
    alignas(16) UInt8 storage[16] = {};
    int maps = 0, unmaps = 0;
};

// Writes only the diagonal, so it relies on a default-constructed Matrix4x4f holding zeros
// elsewhere.
Matrix4x4f Identity()
{
    Matrix4x4f m;
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

TEST(StaticBatching, StripsJoinWithDegeneratesAndOddPadding)
{
    RecordingGfxDevice device;
    BatchTestVBO vbo;
    ChannelBinding channels;
    const UInt16 first[3] = {0, 1, 2};
    const UInt16 second[5] = {99, 10, 11, 12, 13}; // starts one index in
    device.BeginStaticBatching(channels, kPrimitiveTriangleStripDeprecated);
    device.StaticBatchMesh(100, 10, first, 0, 3);
    // The offset is in bytes: 2 skips one 16-bit index, so 99 is left out and 10 to 13 are used.
    device.StaticBatchMesh(20, 5, second, 2, 4);
    StaticBatchSnapshot snapshot = GetStaticBatchSnapshot();
    EXPECT_TRUE(snapshot.open);
    EXPECT_EQ(20u, snapshot.lowestVertex);
    // The upper bound is first vertex plus count, 100 + 10 = 110, one past the last vertex of that
    // mesh.
    EXPECT_EQ(110u, snapshot.highestVertex);
    EXPECT_EQ(2u, snapshot.meshCount);
    device.BeginFrameStats();
    device.EndStaticBatching(vbo, Identity(), 0, 0);
    // The first strip has an odd length, so its last index 2 is added once as padding. The join
    // then repeats 2 and 10, and the second strip starts at position 6. An even start keeps its
    // triangle winding.
    EXPECT_EQ((std::vector<UInt16>{0, 1, 2, 2, 2, 10, 10, 11, 12, 13}), vbo.drawnIndices);
    EXPECT_EQ(20u, vbo.drawnLowest);
    EXPECT_EQ(110u, vbo.drawnHighest);
    EXPECT_EQ(15u, vbo.drawnVertexCount);
    EXPECT_EQ(1, device.GetFrameStats().batches);
    // A strip of 10 indices counts as 10 - 2 = 8 triangles, including the degenerate ones made by
    // the join.
    EXPECT_EQ(8, device.GetFrameStats().batchedPrimitives);
    EXPECT_EQ(2, device.GetFrameStats().batchedObjects);
    EXPECT_FALSE(GetStaticBatchSnapshot().open);
    EXPECT_EQ(1, device.CountCalls("SetWorldMatrixAndType"));
}

TEST(StaticBatching, TrianglesAppendPlainly)
{
    RecordingGfxDevice device;
    BatchTestVBO vbo;
    const UInt16 tri[3] = {4, 5, 6};
    device.BeginStaticBatching(ChannelBinding(), kPrimitiveTriangles);
    device.StaticBatchMesh(0, 7, tri, 0, 3);
    device.StaticBatchMesh(0, 7, tri, 0, 3);
    device.EndStaticBatching(vbo, Identity(), 0, 0);
    // Static meshes already index the shared vertex buffer, so their indices are appended without
    // rebasing, and triangle lists need no joining indices.
    EXPECT_EQ((std::vector<UInt16>{4, 5, 6, 4, 5, 6}), vbo.drawnIndices);
}

TEST(DynamicBatching, QuadsReserveTriangleIndicesAndRebase)
{
    RecordingGfxDevice device;
    const UInt32 positionOnly = 1u << kShaderChannelVertex;
    device.BeginDynamicBatching(ChannelBinding(), positionOnly, 8, 10, kPrimitiveQuads);
    ASSERT_TRUE(IsDynamicBatchOpen());
    // Ten quad indices hold two whole quads, and each becomes two triangles: 2 * 6 = 12.
    EXPECT_EQ(12u, GetDynamicBatchIndexLimit());
    EXPECT_EQ(kDrawIndexedQuads, device.GetRecordingDynamicVBO().lastKind);

    const float positions[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    BatchVertexData source = {};
    source.channelData[kShaderChannelVertex] = reinterpret_cast<const UInt8*>(positions);
    source.channelStride[kShaderChannelVertex] = 12;
    const UInt16 quad[4] = {0, 1, 2, 3};
    Matrix4x4f moveX = Identity();
    // Element 12 is the x translation, so vertex 1 of the first quad moves from x = 1 to 11.
    moveX[12] = 10.0f;
    device.DynamicBatchMesh(moveX, source, 0, 4, quad, 0, 4);
    device.DynamicBatchMesh(Identity(), source, 0, 4, quad, 0, 4);
    device.BeginFrameStats();
    device.EndDynamicBatching(0);

    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    // Quad 0 1 2 3 splits into 0 1 2 and 0 2 3. The second quad is rebased by the four vertices
    // written before it.
    EXPECT_EQ((std::vector<UInt16>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}), vbo.lastIndices);
    ASSERT_EQ(8u * 12u, vbo.lastVertices.size());
    float first[3];
    std::memcpy(first, vbo.lastVertices.data() + 12, 12); // vertex 1 of the moved quad
    EXPECT_EQ(11.0f, first[0]);
    EXPECT_EQ(1, vbo.drawCount);
    EXPECT_EQ(4, device.GetFrameStats().batchedPrimitives);
    EXPECT_FALSE(IsDynamicBatchOpen());
}

TEST(DynamicBatching, TopologyToChunkKind)
{
    EXPECT_EQ(3, GetDynamicChunkKindForTopology(kPrimitiveTriangleStripDeprecated));
    EXPECT_EQ(6, GetDynamicChunkKindForTopology(kPrimitiveQuads));
    EXPECT_EQ(4, GetDynamicChunkKindForTopology(kPrimitiveLines));
    EXPECT_EQ(5, GetDynamicChunkKindForTopology(kPrimitivePoints));
    EXPECT_EQ(0, GetDynamicChunkKindForTopology(kPrimitiveTriangles));
    // Line strips have no kind of their own here and give the same 0 as triangle lists.
    EXPECT_EQ(0, GetDynamicChunkKindForTopology(kPrimitiveLineStrip));
}

TEST(DynamicBatching, NormalsAreRotatedAndRescaled)
{
    Matrix4x4f m = Identity();
    m[0] = m[5] = m[10] = 2.0f; // uniform scale 2
    const float normal[3] = {0.0f, 1.0f, 0.0f};
    const float position[3] = {1.0f, 2.0f, 3.0f};
    BatchVertexData source = {};
    source.channelData[0] = reinterpret_cast<const UInt8*>(position);
    source.channelStride[0] = 12;
    source.channelData[1] = reinterpret_cast<const UInt8*>(normal);
    source.channelStride[1] = 12;
    float out[6];
    // Mask 3 selects channels 0 and 1, so the output holds the position in floats 0 to 2 and the
    // normal in 3 to 5.
    TransformDynamicBatchVertices(m, source, 0, 1, 3, reinterpret_cast<UInt8*>(out));
    EXPECT_EQ(2.0f, out[0]);
    EXPECT_EQ(6.0f, out[2]);
    // Scaling by 2 would make the normal's y 2; the result has to be brought back to unit length.
    EXPECT_EQ(1.0f, out[4]);
}

TEST(DynamicBatching, SpriteGetsFixedNormalTangentAndColour)
{
    RecordingGfxDevice device;
    // The source vertices carry only position and uv, so colour and tangent must be filled in by
    // the batch.
    const UInt32 mask = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0) |
                        (1u << kShaderChannelTangent);
    device.BeginDynamicBatching(ChannelBinding(), mask, 6, 6, kPrimitiveTriangles);
    struct SpriteVertex
    {
        float position[3];
        float uv[2];
    };
    const SpriteVertex vertices[3] = {{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}, {{0, 1, 0}, {0, 1}}};
    const UInt16 indices[3] = {0, 1, 2};
    ColorRGBA8 color;
    std::memset(&color, 0, sizeof(color));
    // Sets just the first byte of the colour, which must reappear at offset 12, straight after the
    // position.
    std::memset(&color, 200, 1);
    device.DynamicBatchSprite(nullptr, reinterpret_cast<const UInt8*>(vertices), 3, indices, 3, color);
    device.DynamicBatchSprite(nullptr, reinterpret_cast<const UInt8*>(vertices), 3, indices, 3, color);
    device.EndDynamicBatching(0);
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();
    // Position, colour, uv and tangent in that order, 40 bytes in all, which puts the tangent at
    // offset 24.
    const std::size_t stride = 12 + 4 + 8 + 16;
    ASSERT_EQ(6 * stride, vbo.lastVertices.size());
    for (int v = 0; v < 6; ++v)
    {
        float tangent[4];
        std::memcpy(tangent, vbo.lastVertices.data() + v * stride + 24, 16);
        EXPECT_EQ(1.0f, tangent[0]);
        EXPECT_EQ(0.0f, tangent[1]);
        EXPECT_EQ(0.0f, tangent[2]);
        EXPECT_EQ(-1.0f, tangent[3]);
        EXPECT_EQ(200, vbo.lastVertices[v * stride + 12]);
    }
    EXPECT_EQ((std::vector<UInt16>{0, 1, 2, 3, 4, 5}), vbo.lastIndices);
}

TEST(DynamicBatching, SpriteWhoseRebasedIndicesWouldWrapIsRefused)
{
    RecordingGfxDevice device;
    // Room is reserved for both sprites, 65535 + 3 vertices and 3 + 3 indices, so capacity cannot
    // be what stops the second one.
    device.BeginDynamicBatching(ChannelBinding(), 1u << kShaderChannelVertex, 70000, 6, kPrimitiveTriangles);
    // Twenty bytes a vertex, zeros: only the counts and indices matter here.
    const std::vector<UInt8> vertices(std::size_t(65535) * 20, 0);
    const UInt16 first[3] = {0, 1, 65534};
    const UInt16 second[3] = {0, 1, 2};
    const ColorRGBA8 color = {};
    device.DynamicBatchSprite(nullptr, vertices.data(), 65535, first, 3, color);
    // At 65535 vertices in, the second sprite's third vertex would be index 65537, wrapping to 1.
    device.DynamicBatchSprite(nullptr, vertices.data(), 3, second, 3, color);
    device.EndDynamicBatching(0);
    // The refusal covers the whole sprite: neither its indices nor its vertices reach the chunk.
    EXPECT_EQ((std::vector<UInt16>{0, 1, 65534}), device.GetRecordingDynamicVBO().lastIndices);
    EXPECT_EQ(std::size_t(65535) * 12, device.GetRecordingDynamicVBO().lastVertices.size());
}

// A fake skin record: where it writes and what it writes.
struct FakeSkinRecord
{
    float value;
    float* output;
    std::atomic<int>* released;
};
// Atomic because the skin jobs may run at the same time on several worker threads.
std::atomic<int> gSkinJobsRun{0};

// The source is really a FakeSkinRecord passed under another type, so exactly that many bytes are
// copied and no SkinMeshInfo member is read.
void CopyFakeRecord(void* destination, const SkinMeshInfo& source)
{
    std::memcpy(destination, &source, sizeof(FakeSkinRecord));
}
void SetFakeOutput(void* record, void* output)
{
    static_cast<FakeSkinRecord*>(record)->output = static_cast<float*>(output);
}
std::uint32_t RunFakeSkin(void* record)
{
    FakeSkinRecord* r = static_cast<FakeSkinRecord*>(record);
    // The run counter rises even without an output, so it counts calls, not writes.
    if (r->output != nullptr)
        r->output[0] = r->value;
    gSkinJobsRun++;
    return 0;
}
void ReleaseFakeRecord(void* record)
{
    (*static_cast<FakeSkinRecord*>(record)->released)++;
}

TEST(SkinningJobs, RunOnTheSchedulerAndUnmapEveryBuffer)
{
    CreateJobScheduler();
    // The record size goes in with the hooks, so the device can store records whose layout it does
    // not know.
    SetGfxSkinningHooks(GfxSkinningHooks{sizeof(FakeSkinRecord), &CopyFakeRecord, &SetFakeOutput, &RunFakeSkin,
                                         &ReleaseFakeRecord});
    RecordingGfxDevice device;
    const int kMeshes = 40;
    std::vector<BatchTestVBO> targets(kMeshes);
    // One buffer refuses mapping, so its mesh must be rejected without a job while the other 39 go
    // on.
    targets[7].mappable = false;
    std::atomic<int> released{0};
    gSkinJobsRun = 0;
    device.BeginSkinning(kMeshes);
    int accepted = 0;
    for (int i = 0; i < kMeshes; ++i)
    {
        // The record lives for one loop pass only, so the jobs depend on the copy made by the
        // hook. Values start at 1 so that a written result differs from the zeroed storage.
        FakeSkinRecord record{static_cast<float>(i + 1), nullptr, &released};
        accepted += device.SkinMesh(*reinterpret_cast<const SkinMeshInfo*>(&record), &targets[i]);
    }
    // Results are read straight after this call, so it must not return before the jobs have
    // finished and the buffers are unmapped.
    device.EndSkinning();
    EXPECT_EQ(kMeshes - 1, accepted);
    EXPECT_EQ(kMeshes - 1, gSkinJobsRun.load());
    EXPECT_EQ(kMeshes, released.load()); // the refused record is released too
    for (int i = 0; i < kMeshes; ++i)
    {
        EXPECT_EQ(targets[i].maps, targets[i].unmaps) << i;
        EXPECT_FALSE(targets[i].IsVertexStreamMapped(0)) << i;
        float written;
        std::memcpy(&written, targets[i].storage, 4);
        EXPECT_EQ(i == 7 ? 0.0f : static_cast<float>(i + 1), written) << i;
    }
    ClearGfxSkinningHooks();
    DestroyJobScheduler();
}
} // namespace
