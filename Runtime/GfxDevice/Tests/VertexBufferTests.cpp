/*
 * Checks the vertex buffers of the null and recording devices and the procedural draw functions.
 * The buffer tests feed a small two-stream mesh to a buffer and look at the bytes kept, the
 * reported memory size or the recorded calls. The draw tests are parameterised: each run sets the
 * global capabilities, collects log messages through a callback, draws on a recording device and
 * then compares calls, messages and statistics. Capabilities and callback are put back before the
 * checks, so a failing check cannot affect later tests.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceDraw.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

namespace
{
// Three vertices in two streams: positions (stride 12) in stream 0, colours (stride 4) in
// stream 1, right after the positions.
struct TwoStreamMesh
{
    // The bytes identify their stream: positions hold 0 to 35 and colours 200 to 211, so a copy
    // from the wrong offset is noticed.
    TwoStreamMesh()
    {
        for (int i = 0; i < 36; ++i)
            block[i] = static_cast<UInt8>(i);
        for (int i = 0; i < 12; ++i)
            block[36 + i] = static_cast<UInt8>(200 + i);
        std::memset(&data, 0, sizeof(data));
        data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
        data.channels[kShaderChannelColor] = {1, 0, 2, 1};
        // Stream 1 starts at byte 36 because three positions of 12 bytes come first; its three
        // colours of 4 bytes end exactly at 48, the size of the block.
        data.streams[0] = {1u << kShaderChannelVertex, 0, 0, 12, 0};
        data.streams[1] = {1u << kShaderChannelColor, 36, 0, 4, 0};
        // Points into this same object, so a copied mesh would still refer to the original's
        // block, and the mesh has to outlive the use of its data.
        data.buffer = block;
        data.bufferSize = sizeof(block);
        data.vertexCount = 3;
    }
    UInt8 block[48];
    VertexBufferData data;
};

// On success the stream is left mapped, and the caller has to unmap it. An empty result means that
// mapping was refused.
std::vector<UInt8> MappedBytes(VBO& vbo, int stream, VertexStreamData& out)
{
    if (!vbo.MapVertexStream(out, stream))
        return {};
    return std::vector<UInt8>(out.buffer, out.buffer + out.stride * out.vertexCount);
}

TEST(NullVBO, KeepsOnlyRewrittenStreamsAndReportsNoMemory)
{
    TwoStreamMesh mesh;
    NullVBO vbo;
    // Only stream 1 gets another mode, and it gets it before the data arrives; stream 0 keeps the
    // default and so cannot be mapped afterwards.
    vbo.SetVertexStreamMode(1, 1);
    vbo.UpdateVertexData(mesh.data);

    VertexStreamData out{};
    EXPECT_TRUE(MappedBytes(vbo, 0, out).empty()) << "a static stream cannot be mapped";
    std::vector<UInt8> colours = MappedBytes(vbo, 1, out);
    EXPECT_EQ(std::vector<UInt8>(mesh.block + 36, mesh.block + 48), colours);
    EXPECT_EQ(4u, out.stride);
    EXPECT_EQ(3u, out.vertexCount);
    EXPECT_EQ(1u << kShaderChannelColor, out.channelMask);
    // Still mapped by the MappedBytes call above, which does not unmap.
    EXPECT_TRUE(vbo.IsVertexStreamMapped(1));
    vbo.UnmapVertexStream(1);
    EXPECT_FALSE(vbo.IsVertexStreamMapped(1));
    // The copy kept for stream 1 is not counted as buffer memory.
    EXPECT_EQ(0, vbo.GetBufferMemorySize());
    EXPECT_FALSE(vbo.IsVertexBufferLost());

    vbo.UnloadSourceVertices();
    EXPECT_FALSE(vbo.MapVertexStream(out, 1)) << "nothing to map once the copy is gone";
}

TEST(CpuCopyVBO, AllStreamsCopiedEachRoundedTo16Bytes)
{
    TwoStreamMesh mesh;
    RecordingGfxDevice device;
    VBO* vbo = device.CreateVBO();
    vbo->UpdateVertexData(mesh.data);
    // 36 bytes of positions take 48, 12 bytes of colours take 16.
    EXPECT_EQ(64, vbo->GetBufferMemorySize());
    // The downcast relies on the recording device creating buffers that derive from CpuCopyVBO.
    const CpuCopyVBO& copy = *static_cast<CpuCopyVBO*>(vbo);
    EXPECT_EQ(0, std::memcmp(mesh.block, copy.GetCopy(), 36));
    // In the source the colours start at 36; in the copy they follow the positions rounded up to
    // 48. Code that reads the copy must use its own stream offsets.
    EXPECT_EQ(48u, copy.GetCopyStream(1).offset);
    EXPECT_EQ(0, std::memcmp(mesh.block + 36, copy.GetCopy() + 48, 12));
    device.DeleteVBO(vbo);
}

TEST(CpuCopyVBO, StreamReachingPastTheBlockIsNotCopied)
{
    TwoStreamMesh mesh;
    mesh.data.streams[1].offset = 40; // 40 + 3 x 4 > 48
    // The stream would end at 52, so copying it would read 4 bytes beyond the block. Mapping it
    // must then fail.
    NullVBO vbo;
    vbo.SetVertexStreamMode(1, 2);
    vbo.UpdateVertexData(mesh.data);
    VertexStreamData out{};
    EXPECT_FALSE(vbo.MapVertexStream(out, 1));
}

TEST(RecordingVBO, DeviceShowsUpdatesAndDrawsInOrder)
{
    TwoStreamMesh mesh;
    RecordingGfxDevice device;
    VBO* vbo = device.CreateVBO();
    ASSERT_NE(nullptr, vbo);
    EXPECT_EQ(vbo, device.GetFirstVBO());

    const UInt16 indices[] = {0, 1, 2};
    vbo->UpdateVertexData(mesh.data);
    vbo->UpdateIndexData(IndexBufferData{indices, 3, 1});
    ChannelBinding channels;
    channels.Bind(kShaderChannelVertex, 1);
    vbo->DrawVBO(channels, 0, 3, kPrimitiveTriangles, 0, 3);
    device.DeleteVBO(vbo);

    std::vector<RecordedGfxCall> calls = device.Calls();
    // Creation and deletion are recorded together with the calls made on the buffer, in one list.
    // An assertion is needed, as the entries are indexed below.
    ASSERT_EQ(5u, calls.size());
    EXPECT_STREQ("CreateVBO", calls[0].name);
    EXPECT_STREQ("VBO::UpdateVertexData", calls[1].name);
    EXPECT_EQ("3, 48", calls[1].arguments);
    EXPECT_STREQ("VBO::UpdateIndexData", calls[2].name);
    EXPECT_EQ("3, 1", calls[2].arguments);
    EXPECT_STREQ("VBO::DrawVBO", calls[3].name);
    EXPECT_EQ(-1, calls[3].ordinal);
    // Only the tail is compared, which leaves the text of the first argument, the channels, open.
    // Triangles appear as 0 in it.
    EXPECT_NE(std::string::npos, calls[3].arguments.find(", 0, 3, 0, 0, 3")) << calls[3].arguments;
    EXPECT_STREQ("DeleteVBO", calls[4].name);
    EXPECT_EQ(nullptr, device.GetFirstVBO()) << "a deleted buffer leaves the list";
}

// The log callback is a plain function with no user pointer, so the messages go to a global that
// each test clears first.
std::vector<std::string> gLogged;
void CollectLog(const char* message, const char*, LogSeverity)
{
    gLogged.push_back(message);
}

// Vertices come last with a default of 6, so just the overflow row has to name them.
struct ProceduralCase
{
    const char* name;
    bool hasInstancing;
    bool collecting;
    int instances;
    bool drawn;
    int countedVertices;
    int vertices = 6;
};

class Procedural : public ::testing::TestWithParam<ProceduralCase>
{
};

TEST_P(Procedural, DrawsAndCounts)
{
    const ProceduralCase& c = GetParam();
    const bool savedInstancing = gGraphicsCaps.hasInstancing;
    gGraphicsCaps.hasInstancing = c.hasInstancing;
    gLogged.clear();
    SetLogCallback(CollectLog, true);

    RecordingGfxDevice device;
    device.GetFrameStats().collecting = c.collecting;
    DrawProcedural(device, kPrimitiveTriangles, c.vertices, c.instances);

    // Restored before the checks, while the recorded calls and statistics stay readable in the
    // local device.
    SetLogCallback(nullptr, false);
    gGraphicsCaps.hasInstancing = savedInstancing;
    EXPECT_EQ(c.drawn ? 1 : 0, device.CountCalls("DrawNullGeometry"));
    EXPECT_EQ(c.drawn ? 0u : 1u, gLogged.size());
    if (!c.drawn && !gLogged.empty())
        EXPECT_NE(std::string::npos, gLogged[0].find("Can't do instanced Graphics.DrawProcedural"));
    const GfxDeviceStats& stats = device.GetFrameStats();
    // The three counters take the same number, vertices x instances: 6 x 2 = 12 for two instances,
    // and 0 when the draw is refused or statistics are off.
    EXPECT_EQ(c.countedVertices, stats.vertices);
    EXPECT_EQ(c.countedVertices, stats.primitives);
    EXPECT_EQ(c.countedVertices, stats.primitivesSent);
    EXPECT_EQ(c.countedVertices != 0 ? 1 : 0, stats.drawCalls);
}

// A single instance needs no instancing support; two do. In the last row 2^20 x 2^12 is 2^32,
// which would wrap to 0 in 32 bits, so the counters must stop at INT_MAX.
const ProceduralCase kProceduralCases[] = {
    {"OneInstanceWithoutInstancing", false, true, 1, true, 6},
    {"TwoInstancesWithoutInstancing", false, true, 2, false, 0},
    {"TwoInstancesWithInstancing", true, true, 2, true, 12},
    {"NotCollectingCountsNothing", true, false, 2, true, 0},
    {"CountsPastTheLargestIntStopThere", true, true, 1 << 12, true, INT_MAX, 1 << 20},
};
// The row name becomes part of the test name, so it has to be unique and limited to characters
// that gtest accepts.
INSTANTIATE_TEST_SUITE_P(VertexBuffers, Procedural, ::testing::ValuesIn(kProceduralCases),
                         [](const ::testing::TestParamInfo<ProceduralCase>& info) { return info.param.name; });
struct IndirectCase
{
    const char* name;
    bool hasInstancing;
    bool hasCompute;
    ComputeBufferID buffer;
    const char* error; // null when drawn
};

class ProceduralIndirect : public ::testing::TestWithParam<IndirectCase>
{
};

TEST_P(ProceduralIndirect, NeedsSupportAndABuffer)
{
    const IndirectCase& c = GetParam();
    const bool savedInstancing = gGraphicsCaps.hasInstancing;
    const bool savedCompute = gGraphicsCaps.hasComputeShaders;
    gGraphicsCaps.hasInstancing = c.hasInstancing;
    gGraphicsCaps.hasComputeShaders = c.hasCompute;
    gLogged.clear();
    SetLogCallback(CollectLog, true);

    RecordingGfxDevice device;
    device.GetFrameStats().collecting = true;
    DrawProceduralIndirect(device, kPrimitiveTriangles, c.buffer, 16);

    SetLogCallback(nullptr, false);
    gGraphicsCaps.hasInstancing = savedInstancing;
    gGraphicsCaps.hasComputeShaders = savedCompute;
    const int drawn = c.error == nullptr ? 1 : 0;
    EXPECT_EQ(drawn, device.CountCalls("DrawNullGeometryIndirect"));
    EXPECT_EQ(drawn, device.GetFrameStats().drawCalls);
    // An indirect draw adds one vertex, as the real count is in the buffer and is not passed to
    // the call.
    EXPECT_EQ(drawn, device.GetFrameStats().vertices);
    if (c.error != nullptr)
    {
        // Stops the test before gLogged[0] is read from an empty list.
        ASSERT_EQ(1u, gLogged.size());
        EXPECT_NE(std::string::npos, gLogged[0].find(c.error)) << gLogged[0];
    }
    else
        EXPECT_TRUE(gLogged.empty());
}

// Each refused row lacks exactly one requirement: instancing, compute support or a buffer, where
// the ID 0 stands for no buffer.
const IndirectCase kIndirectCases[] = {
    {"Drawn", true, true, 5, nullptr},
    {"NoInstancing", false, true, 5, "Can't do indirect Graphics.DrawProcedural"},
    {"NoCompute", true, false, 5, "Can't do indirect Graphics.DrawProcedural"},
    {"NoBuffer", true, true, 0, "Graphics.DrawProcedural with invalid buffer"},
};
INSTANTIATE_TEST_SUITE_P(VertexBuffers, ProceduralIndirect, ::testing::ValuesIn(kIndirectCases),
                         [](const ::testing::TestParamInfo<IndirectCase>& info) { return info.param.name; });
} // namespace
