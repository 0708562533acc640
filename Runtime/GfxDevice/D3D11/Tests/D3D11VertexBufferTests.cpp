/*
 * Checks how the D3D11 device stores and draws vertex and index data, by making upload and draw
 * calls and comparing what the recorder kept of the D3D side. The evidence is the recorded call
 * strings, the bytes of the recorded buffers and the device's own counters. Buffers are found by
 * debug name, many of which carry the byte size, so a changed growth rule shows up as a missing
 * name. Where a test counts calls after some set-up, it clears the recorded calls in between;
 * otherwise the set-up's calls would be counted too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/D3D11/D3D11ShaderProgram.h"
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/D3D11/Tests/D3D11TestFixture.h"

namespace
{
// The constructor runs Make before the test body, and each test asserts that the device exists
// before touching it.
struct BufferFixture : D3D11DeviceFixture
{
    BufferFixture() { Make(); }
    // Returns one digit for each Map call on the named buffer, in call order: the D3D11_MAP value,
    // where 2 is write, 4 is write-discard and 5 is write-no-overwrite. "54" therefore means a
    // no-overwrite map followed by a discard. A buffer that was not created gives "none", while
    // one that was not mapped gives an empty string.
    std::string MapsOf(const char* debugName) const
    {
        const RecordedD3DObject* object = recorder.FindByName(debugName);
        if (object == nullptr)
            return "none";
        std::string modes;
        // The space after the id keeps buffer #1 from matching calls on buffer #12. The mode is
        // taken as the third character from the end, so this relies on the recorder writing
        // exactly two characters after it.
        for (const std::string& call : recorder.CallsNamed("Map"))
            if (call.rfind("Map #" + std::to_string(object->id) + " ", 0) == 0)
                modes += call.substr(call.size() - 3, 1);
        return modes;
    }
};
} // namespace

TEST_F(BufferFixture, DynamicChunksAppendAndGrowKeepingTheirOffset)
{
    ASSERT_NE(device, nullptr);
    // The capacity and first vertex are read through the D3D11 class. The cast is unchecked, so it
    // holds only while the device hands out that type.
    D3D11DynamicVBO& dynamic = static_cast<D3D11DynamicVBO&>(device->GetDynamicVBO());
    void* vertices = nullptr;
    void* indices = nullptr;
    // The write position carries over between strides: 100 vertices of 24 bytes end at byte 2 400,
    // which is vertex 75 at stride 32, and ten more end at 2 720, which is vertex 85. Only the
    // count given to ReleaseChunk moves the position, not the maximum asked for: the first chunk
    // reserves 41 666 vertices but advances by 100.
    const struct
    {
        UInt32 mask, maxVertices, written;
        UInt32 capacity, firstVertex;
    } chunks[] = {
        // Stride 24 (position and normal): 1 000 000 bytes fit the first buffer.
        {kVertexBit | kNormalBit, 41666, 100, 1048576, 0},
        // Stride 32 starts at the first multiple of 32 after 2 400 bytes.
        {kVertexBit | kNormalBit | kUV0Bit, 10, 10, 1048576, 75},
        // 1 500 000 bytes: a buffer of twice that, the offset carried over.
        {kVertexBit | kNormalBit | kUV0Bit, 46875, 1, 3000000, 85},
    };
    for (const auto& c : chunks)
    {
        ASSERT_TRUE(dynamic.GetChunk(c.mask, c.maxVertices, 0, kDrawTriangleStrip, &vertices, &indices));
        EXPECT_NE(vertices, nullptr);
        EXPECT_EQ(dynamic.GetVertexCapacity(), c.capacity);
        EXPECT_EQ(dynamic.GetFirstVertex(), c.firstVertex);
        dynamic.ReleaseChunk(c.written, 0);
    }
    EXPECT_NE(recorder.FindByName("VertexBufferDynamic-3000000"), nullptr);
    // Nothing wrapped: every map kept what the GPU may still read.
    EXPECT_EQ(MapsOf("VertexBufferDynamic-1048576") + MapsOf("VertexBufferDynamic-3000000"), "555");

    // A chunk that no longer fits wraps to the start with discard.
    ASSERT_TRUE(dynamic.GetChunk(kVertexBit, 250000, 0, kDrawTriangleStrip, &vertices, &indices));
    // 250 000 positions of 12 bytes take exactly 3 000 000 bytes, so the chunk fits this buffer
    // only from byte 0. With 2 752 bytes already used it must wrap, yet it needs no larger buffer.
    EXPECT_EQ(dynamic.GetFirstVertex(), 0u);
    dynamic.ReleaseChunk(0, 0);
    EXPECT_EQ(MapsOf("VertexBufferDynamic-3000000"), "54");
}

TEST_F(BufferFixture, ChunkDrawsByKind)
{
    ASSERT_NE(device, nullptr);
    DynamicVBO& dynamic = device->GetDynamicVBO();
    // The rows run in order on one dynamic VBO, so each expected start depends on the rows above
    // it. The base vertices are 0, 6, 11 and 19; the last row's indices start at 9 because the
    // strip and the quads write none of their own. Changing a row's counts or place shifts the
    // expectations after it.
    const struct
    {
        int kind;
        UInt32 vertices, indices;
        std::string draw;
    } cases[] = {
        {kDrawIndexedTriangles, 6, 9, "DrawIndexed 9 0 0"},
        {kDrawTriangleStrip, 5, 0, "Draw 5 6"},
        {kDrawQuads, 8, 0, "DrawIndexed 12 0 11"},
        {kDrawIndexedLines, 4, 6, "DrawIndexed 6 9 19"},
    };
    for (const auto& c : cases)
    {
        void* vertices = nullptr;
        void* indices = nullptr;
        // An index pointer comes back only when indices were asked for. Quads use the shared quad
        // index buffer instead: 8 vertices are two quads, so 12 indices are drawn from index 0
        // with base vertex 11.
        ASSERT_TRUE(dynamic.GetChunk(kVertexBit, c.vertices, c.indices, c.kind, &vertices, &indices));
        EXPECT_EQ(indices != nullptr, c.indices != 0);
        dynamic.ReleaseChunk(c.vertices, c.indices);
        recorder.calls.clear();
        dynamic.DrawChunk(ChannelBinding());
        const std::vector<std::string> draws = recorder.CallsNamed(c.kind == kDrawTriangleStrip ? "Draw" : "DrawIndexed");
        ASSERT_EQ(draws.size(), 1u) << c.kind;
        EXPECT_EQ(draws[0], c.draw);
    }
    ASSERT_NE(recorder.FindByName("IndexBufferQuads"), nullptr);
    // 98 280 two-byte indices describe 16 380 quads, whose 65 520 vertices are still within reach
    // of 16-bit indices.
    EXPECT_EQ(recorder.FindByName("IndexBufferQuads")->bytes.size(), 98280u * 2);
    // The first quad's triangles: 1 2 0 and 2 3 0.
    const std::vector<std::uint8_t>& quads = recorder.FindByName("IndexBufferQuads")->bytes;
    // The buffer is compared as bytes, low byte first, so twelve bytes cover the six indices of
    // one quad.
    EXPECT_EQ(std::vector<std::uint8_t>(quads.begin(), quads.begin() + 12),
              (std::vector<std::uint8_t>{1, 0, 2, 0, 0, 0, 2, 0, 3, 0, 0, 0}));
}

TEST_F(BufferFixture, StaticStreamsGoThroughStagingAndDynamicOnesAreDiscarded)
{
    ASSERT_NE(device, nullptr);
    VBO* vbo = device->CreateVBO();
    // The mode is set before any data arrives. Stream 1 is the one expected to be written directly
    // with a discarding map, while stream 0 keeps its initial mode and goes through a staging
    // buffer.
    vbo->SetVertexStreamMode(1, 1);
    // Stream 0 takes 4 vertices of 12 bytes and stream 1 takes 4 of 8, so the second starts at
    // byte 48 of 80. Each byte holds its own position, which makes a copy from a wrong offset
    // visible.
    std::vector<UInt8> block(4 * 12 + 4 * 8);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = UInt8(i);
    VertexBufferData data = {};
    data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
    data.channels[kShaderChannelTexCoord0] = {1, 0, 0, 2};
    data.streams[0] = {kVertexBit, 0, 0, 12, 0};
    data.streams[1] = {kUV0Bit, 48, 0, 8, 0};
    data.buffer = block.data();
    data.bufferSize = UInt32(block.size());
    data.vertexCount = 4;
    vbo->UpdateVertexData(data);
    const UInt16 indexValues[6] = {0, 1, 2, 0, 2, 3};
    vbo->UpdateIndexData(IndexBufferData{indexValues, 6, 1});
    EXPECT_EQ(MapsOf("StagingVertexBuffer-48"), "2");
    EXPECT_EQ(MapsOf("VertexBuffer-32"), "4");
    EXPECT_EQ(recorder.FindByName("StagingVertexBuffer-48")->bytes, std::vector<UInt8>(block.begin(), block.begin() + 48));
    EXPECT_EQ(recorder.FindByName("VertexBuffer-32")->bytes, std::vector<UInt8>(block.begin() + 48, block.end()));
    const std::string vertexBuffer = "#" + std::to_string(recorder.FindByName("VertexBuffer-48")->id);
    const std::string staging = "#" + std::to_string(recorder.FindByName("StagingVertexBuffer-48")->id);
    // CopyResource takes the destination first, so the buffer that is drawn from comes before the
    // staging one.
    EXPECT_EQ(recorder.CallsNamed("CopyResource").at(0), "CopyResource " + vertexBuffer + " " + staging);
    ASSERT_NE(recorder.FindByName("IndexBuffer-12"), nullptr);

    recorder.calls.clear();
    // The start is given in bytes and the count in indices: byte 6 is index 3, hence "3 3 0". Both
    // streams are bound, with one IASetVertexBuffers call for each.
    vbo->DrawVBO(ChannelBinding(), 6, 3, kPrimitiveTriangles, 0, 4);
    EXPECT_EQ(recorder.CallsNamed("DrawIndexed"), (std::vector<std::string>{"DrawIndexed 3 3 0"}));
    EXPECT_EQ(recorder.CallsNamed("IASetVertexBuffers").size(), 2u);

    // Mapping a static stream writes the staging copy; unmapping copies it over.
    VertexStreamData stream = {};
    ASSERT_TRUE(vbo->MapVertexStream(stream, 0));
    EXPECT_EQ(stream.stride, 12u);
    EXPECT_EQ(stream.vertexCount, 4u);
    EXPECT_EQ(stream.channelMask, kVertexBit);
    vbo->UnmapVertexStream(0);
    // The calls were cleared before the draw, so the one copy counted here comes from unmapping
    // and not from the first upload.
    EXPECT_EQ(recorder.CallsNamed("CopyResource").size(), 1u);

    testing::internal::CaptureStdout();
    // Stream 3 was given no data, so there is no buffer to map. The call must fail and say so on
    // stdout, which is why the capture starts just before it.
    EXPECT_FALSE(vbo->MapVertexStream(stream, 3));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "d3d11: attempt to map null vertex buffer\n");
    device->DeleteVBO(vbo);
}

TEST_F(BufferFixture, LongImmediateRunsGoOutInBatchesOfWholeQuads)
{
    ASSERT_NE(device, nullptr);
    // A vertex shader's input signature, so that the immediate layout exists.
    const UInt8 chunk[12] = {'I', 'S', 'G', 'N', 4, 0, 0, 0, 1, 2, 3, 4};
    const UInt8* chunks[1] = {chunk};
    dynamic_array<UInt8> shader(kMemDynamicArray);
    ASSERT_TRUE(BuildDxbcContainer(chunks, 1, shader));
    device->SetCurrentInputSignature(GetD3D11InputLayouts().GetInputSignature(shader.data(), shader.size()));

    device->ImmediateBegin(kImmediateQuads);
    device->ImmediateSetColor(1.0f, 0.5f, 0.0f, 2.0f);
    // 9 000 quads are 36 000 vertices. With at most 8 192 vertices in a batch, four draws would
    // cover only 32 768, so five are expected.
    for (int i = 0; i < 9000 * 4; ++i)
        device->ImmediateAddVertex(float(i), 0.0f, 0.0f);
    device->ImmediateEnd();
    int quads = 0;
    for (const std::string& draw : recorder.CallsNamed("DrawIndexed"))
    {
        // "DrawIndexed " is 12 characters long, and stoi stops at the next space, which leaves the
        // index count.
        const int indices = std::stoi(draw.substr(12));
        // Six indices stand for one quad of four vertices, so a full batch of 8 192 vertices draws
        // 12 288 indices. A remainder here would mean that a batch was cut inside a quad.
        EXPECT_EQ(indices % 6, 0) << draw;
        EXPECT_LE(indices / 6 * 4, 8192) << draw;
        quads += indices / 6;
    }
    EXPECT_EQ(quads, 9000);
    EXPECT_EQ(recorder.CallsNamed("DrawIndexed").size(), 5u);
    // The colour went in clamped and rounded: 255 128 0 255.
    const std::vector<UInt8>& bytes = recorder.FindByName("VertexBufferImmediate")->bytes;
    ASSERT_GE(bytes.size(), 28u);
    // The colour lies at byte 24 of the vertex. 2.0 is clamped to 255, and 0.5 times 255 is 127.5,
    // which rounds to 128. The whole run uses one colour, so it does not matter which batch last
    // wrote the start of the buffer.
    EXPECT_EQ(std::vector<UInt8>(bytes.begin() + 24, bytes.begin() + 28), (std::vector<UInt8>{255, 128, 0, 255}));
}

namespace
{
// A mesh of `vertices` positions in stream 0 (plus streams 1-3 with a normal when `fourStreams`)
// and the given indices, kept for the topologies in the mask.
VBO* MakeMesh(GfxDevice& device, int vertices, const std::vector<UInt16>& indices, UInt32 topologyMask,
              bool fourStreams = false)
{
    // The caller takes over the VBO and has to pass it to DeleteVBO on the same device.
    VBO* vbo = device.CreateVBO();
    // The vertex data stays zero, because the tests that use these meshes look at indices, calls
    // and counters and not at positions.
    std::vector<UInt8> block(std::size_t(vertices) * (fourStreams ? 48 : 12));
    VertexBufferData data = {};
    data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
    data.streams[0] = {kVertexBit, 0, 0, 12, 0};
    if (fourStreams)
        for (int s = 1; s < 4; ++s)
        {
            data.channels[s == 1 ? kShaderChannelNormal : s == 2 ? kShaderChannelTexCoord0 : kShaderChannelTangent] = {
                UInt8(s), 0, 0, UInt8(s == 2 ? 2 : s == 1 ? 3 : 4)};
            data.streams[s] = {1u << (s == 1 ? 1 : s == 2 ? 3 : 5), UInt32(vertices * 12 * s), 0, 12, 0};
        }
    data.buffer = block.data();
    data.bufferSize = UInt32(block.size());
    data.vertexCount = UInt32(vertices);
    vbo->UpdateVertexData(data);
    // The mask holds one bit for each topology, 1 shifted by its value. It decides which
    // topologies can later be drawn through a converted list.
    vbo->UpdateIndexData(IndexBufferData{indices.data(), UInt32(indices.size()), topologyMask});
    return vbo;
}

// The start and the count are in indices, not bytes. A range past the end of the buffer gives
// zeros instead of an out-of-bounds read, and the comparison then fails because the expected lists
// hold other values.
std::vector<UInt16> AsIndices(const std::vector<std::uint8_t>& bytes, std::size_t first, std::size_t count)
{
    std::vector<UInt16> out(count);
    if ((first + count) * 2 <= bytes.size())
        std::memcpy(out.data(), bytes.data() + first * 2, count * 2);
    return out;
}
} // namespace

TEST_F(BufferFixture, StripsAndQuadsBecomeListsWhereTheHardwareCannotDrawThem)
{
    ASSERT_NE(device, nullptr);
    // A hull stage makes the draws tessellated; the stand-in takes any bytes for it.
    const std::string hullText = "hs_5_0\n" + std::string(64, 'a');
    D3D11ShaderProgram hull(*GetD3D11Device(), nullptr, kShaderHull, hullText.c_str(), false, false);
    ASSERT_FALSE(hull.failed);
    const UInt32 kStripsAndQuads = (1u << kPrimitiveTriangleStripDeprecated) | (1u << kPrimitiveQuads);
    // Two quads; a strip with a degenerate joint (3 3) between 0-1-2-3 and 4-5-6.
    const std::vector<UInt16> quads = {0, 1, 2, 3, 4, 5, 6, 7};
    // As a strip this makes seven triangles. Every second one swaps its first two corners to keep
    // the winding, so 1-2-3 becomes 2-1-3. The four that repeat an index (2-3-3, 3-3-4, 3-4-4 and
    // 4-4-5) are dropped, which leaves 0-1-2, 2-1-3 and 4-5-6: nine list indices.
    const std::vector<UInt16> strip = {0, 1, 2, 3, 3, 4, 4, 5, 6};
    // The topology numbers are D3D11's: 4 is a triangle list, 5 a triangle strip, 35 and 36 patch
    // lists of three and four control points. Quads can thus go out as four-point patches from the
    // mesh's own indices, while a strip has no patch form and must become a list first.
    const struct
    {
        const char* name;
        const std::vector<UInt16>* indices;
        UInt32 mask;
        MeshTopology topology;
        // The start is in bytes and the count in indices. Byte 8 is index 4, where the second quad
        // begins; byte 4 with a count of 8 would end at index 10 of 8 and is refused.
        UInt32 firstByte, count;
        bool tessellated;
        std::string topologyCall;     // empty: nothing drawn
        std::vector<UInt16> custom;   // the converted list (empty: drawn from the mesh's own buffer)
        std::string draw;
    } cases[] = {
        {"quads", &quads, kStripsAndQuads, kPrimitiveQuads, 0, 8, false, "4", {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7},
         "DrawIndexed 12 "},
        {"second quad only", &quads, kStripsAndQuads, kPrimitiveQuads, 8, 4, false, "4", {4, 5, 6, 4, 6, 7},
         "DrawIndexed 6 "},
        {"quads as patches", &quads, kStripsAndQuads, kPrimitiveQuads, 0, 8, true, "36", {}, "DrawIndexed 8 0 0"},
        {"strip", &strip, kStripsAndQuads, kPrimitiveTriangleStripDeprecated, 0, 9, false, "5", {}, "DrawIndexed 9 0 0"},
        {"strip as patches", &strip, kStripsAndQuads, kPrimitiveTriangleStripDeprecated, 0, 9, true, "35",
         {0, 1, 2, 2, 1, 3, 4, 5, 6}, "DrawIndexed 9 "},
        // Indices not kept for conversion, or a range past them: nothing is drawn.
        {"quads not kept", &quads, 1, kPrimitiveQuads, 0, 8, false, "", {}, ""},
        {"past the indices", &quads, kStripsAndQuads, kPrimitiveQuads, 4, 8, false, "", {}, ""},
    };
    for (const auto& c : cases)
    {
        VBO* vbo = MakeMesh(*device, 8, *c.indices, c.mask);
        GpuProgram* programs[kShaderTypeCount] = {nullptr, nullptr, nullptr, nullptr, c.tessellated ? &hull : nullptr,
                                                  nullptr};
        // The reset makes each row issue its topology and index buffer calls afresh, even when it
        // uses the same topology as the row before. The programs are set again afterwards so that
        // the draw sees this row's hull stage.
        device->SetShadersThreadable(programs, nullptr, nullptr);
        device->InvalidateState();
        device->SetShadersThreadable(programs, nullptr, nullptr);
        recorder.calls.clear();
        vbo->DrawVBO(ChannelBinding(), c.firstByte, c.count, c.topology, 0, 8);
        const std::vector<std::string> topologies = recorder.CallsNamed("IASetPrimitiveTopology");
        const std::vector<std::string> draws = recorder.CallsNamed("DrawIndexed");
        if (c.topologyCall.empty())
            EXPECT_TRUE(draws.empty()) << c.name;
        else
        {
            ASSERT_EQ(draws.size(), 1u) << c.name;
            EXPECT_EQ(draws[0].substr(0, c.draw.size()), c.draw) << c.name;
            EXPECT_EQ(topologies, std::vector<std::string>{"IASetPrimitiveTopology " + c.topologyCall}) << c.name;
            const RecordedD3DObject* custom = recorder.FindByName("IndexBufferCustomDynamic-32768");
            const std::string bound = recorder.CallsNamed("IASetIndexBuffer").at(0);
            if (c.custom.empty())
            {
                // The mesh's own buffer: the newest of that name.
                int own = -1;
                // Earlier rows create index buffers of the same size and therefore the same name.
                // The loop does not stop at a match, so the last one wins.
                for (const RecordedD3DObject* buffer : recorder.ObjectsOfKind("Buffer"))
                    if (buffer->debugName == "IndexBuffer-" + std::to_string(c.indices->size() * 2))
                        own = buffer->id;
                // 57 is DXGI_FORMAT_R16_UINT, followed by the byte offset. The offset stays 0
                // because the start is passed to the draw call instead.
                EXPECT_EQ(bound, "IASetIndexBuffer #" + std::to_string(own) + " 57 0") << c.name;
            }
            else
            {
                ASSERT_NE(custom, nullptr) << c.name;
                EXPECT_EQ(bound, "IASetIndexBuffer #" + std::to_string(custom->id) + " 57 0") << c.name;
                // The table leaves the start index open: its draw text ends just before that
                // number. Reading it from the recorded call tells where in the custom index buffer
                // this row's list lies.
                const std::size_t first = std::stoul(draws[0].substr(c.draw.size()));
                EXPECT_EQ(AsIndices(custom->bytes, first, c.custom.size()), c.custom) << c.name;
            }
        }
        device->DeleteVBO(vbo);
    }
    // Empties the program slots before the local hull program is destroyed, so that the device
    // cannot go on referring to it, whichever row ran last.
    GpuProgram* none[kShaderTypeCount] = {};
    device->SetShadersThreadable(none, nullptr, nullptr);
}

TEST_F(BufferFixture, ConvertedListsStayWithinOneDrawsIndexLimit)
{
    ASSERT_NE(device, nullptr);
    // 12 000 quads would need 72 000 list indices: the draw takes the first 10 666 quads.
    std::vector<UInt16> quads(48000);
    // There are only 48 000 entries, so each index equals its position and fits in 16 bits.
    for (std::size_t i = 0; i < quads.size(); ++i)
        quads[i] = UInt16(i % 60000);
    VBO* vbo = MakeMesh(*device, 60000, quads, 1u << kPrimitiveQuads);
    recorder.calls.clear();
    vbo->DrawVBO(ChannelBinding(), 0, 48000, kPrimitiveQuads, 0, 60000);
    // 10 666 quads make 63 996 list indices, and one more would make 64 002. The list is cut after
    // a whole quad, not in the middle of one.
    EXPECT_EQ(recorder.CallsNamed("DrawIndexed"), std::vector<std::string>{"DrawIndexed 63996 0 0"});
    // The size in the name is that of the shortened list: 63 996 indices of two bytes are 127 992
    // bytes.
    ASSERT_NE(recorder.FindByName("IndexBufferCustomDynamic-127992"), nullptr);
    device->DeleteVBO(vbo);
}

TEST_F(BufferFixture, DrawsCountIntoTheFrameStatisticsOnlyWhileCollecting)
{
    ASSERT_NE(device, nullptr);
    GfxDeviceStats& stats = device->GetFrameStats();
    VBO* vbo = MakeMesh(*device, 8, {0, 1, 2, 3, 4, 5, 6, 7}, (1u << kPrimitiveQuads) | 1);
    VertexStreamData stream = {};
    // Primitives are counted as drawn: 8 quad indices are two quads and so 4 triangles, a strip of
    // 5 gives 3, and 6 line indices give 3. Vertices come from the vertex count passed with the
    // draw and not from the indices, so the line row counts 8 vertices for 6 indices.
    const struct
    {
        const char* name;
        std::function<void()> draw;
        int primitives, vertices;
    } cases[] = {
        {"mesh quads", [&] { vbo->DrawVBO(ChannelBinding(), 0, 8, kPrimitiveQuads, 0, 8); }, 4, 8},
        {"mesh lines", [&] { vbo->DrawVBO(ChannelBinding(), 0, 6, kPrimitiveLines, 0, 8); }, 3, 8},
        {"custom strip", [&] {
             const UInt16 indices[5] = {0, 1, 2, 3, 4};
             vbo->DrawCustomIndexed(ChannelBinding(), indices, 5, kPrimitiveTriangleStripDeprecated, 0, 4, 5);
         }, 3, 5},
        {"chunk strip", [&] {
             void* vertices = nullptr;
             ASSERT_TRUE(device->GetDynamicVBO().GetChunk(kVertexBit, 6, 0, kDrawTriangleStrip, &vertices, nullptr));
             device->GetDynamicVBO().ReleaseChunk(6, 0);
             device->GetDynamicVBO().DrawChunk(ChannelBinding());
         }, 4, 6},
        {"chunk points", [&] {
             void* vertices = nullptr;
             void* indices = nullptr;
             ASSERT_TRUE(device->GetDynamicVBO().GetChunk(kVertexBit, 3, 5, kDrawIndexedPoints, &vertices, &indices));
             device->GetDynamicVBO().ReleaseChunk(3, 5);
             device->GetDynamicVBO().DrawChunk(ChannelBinding());
         }, 5, 3},
        {"immediate quads", [&] {
             device->ImmediateBegin(kImmediateQuads);
             for (int i = 0; i < 8; ++i)
                 device->ImmediateAddVertex(float(i), 0.0f, 0.0f);
             device->ImmediateEnd();
         }, 4, 8},
        {"stream upload", [&] {
             ASSERT_TRUE(vbo->MapVertexStream(stream, 0));
             vbo->UnmapVertexStream(0);
         }, 0, 0},
    };
    // The immediate layout needs the current signature of a vertex shader: the fixed-function
    // pair's, which every draw sets.
    for (const auto& c : cases)
    {
        // Each action runs twice. The first run, with collecting off, must leave the counters at
        // zero, so the second run's numbers belong to a single action without another reset.
        stats.collecting = false;
        stats.ResetCounters();
        c.draw();
        EXPECT_EQ(stats.drawCalls + stats.primitives + stats.vertices + stats.vertexBufferUploads, 0) << c.name;
        stats.collecting = true;
        c.draw();
        // A vertex count of 0 marks the upload row. It maps stream 0, 8 vertices of 12 bytes,
        // which gives the 96 bytes; the draw rows must report no upload bytes.
        const bool upload = c.vertices == 0;
        EXPECT_EQ(stats.drawCalls, upload ? 0 : 1) << c.name;
        EXPECT_EQ(stats.primitives, c.primitives) << c.name;
        EXPECT_EQ(stats.primitivesSent, c.primitives) << c.name;
        EXPECT_EQ(stats.vertices, c.vertices) << c.name;
        EXPECT_EQ(stats.vertexBufferUploadBytes, upload ? 96 : 0) << c.name;
    }
    stats.collecting = false;
    device->DeleteVBO(vbo);
}

TEST_F(BufferFixture, FixedFunctionUnitsReadTheCoordinateSetTheirBindingWires)
{
    ASSERT_NE(device, nullptr);
    VBO* vbo = MakeMesh(*device, 4, {0, 1, 2}, 1);
    // Unit 1 generates its coordinates (eye-linear): no binding changes that.
    device->SetTextureTransform(1, kTexDim2D, 3, true, nullptr);
    // The target 5 + n feeds texture unit n. The first draw puts units 2 and 3 on coordinate set
    // 1; the second puts unit 0 on set 1 and moves unit 2 to set 0. Two draws are needed to show
    // that a later binding replaces an earlier one.
    ChannelBinding first;
    first.Bind(kShaderChannelTexCoord1, 5 + 2);
    first.Bind(kShaderChannelTexCoord1, 5 + 3);
    vbo->DrawVBO(first, 0, 3, kPrimitiveTriangles, 0, 4);
    ChannelBinding second;
    second.Bind(kShaderChannelTexCoord1, 5 + 0);
    second.Bind(kShaderChannelTexCoord0, 5 + 1);
    second.Bind(kShaderChannelTexCoord0, 5 + 2);
    // A unit fed from neither coordinate set keeps the set it read before.
    second.Bind(kShaderChannelNormal, 5 + 3);
    vbo->DrawVBO(second, 0, 3, kPrimitiveTriangles, 0, 4);
    const FixedFunctionStateD3D11& key = device->GetFixedFunctionState();
    // Unit 1 stays eye-linear although the second binding wires set 0 to it, and unit 3 keeps set
    // 1 from the first draw because a normal is not a coordinate set.
    EXPECT_EQ(key.TexGenSource(0), 1u);
    EXPECT_EQ(key.TexGenSource(1), std::uint32_t(kTexGenEyeLinearD3D11));
    EXPECT_EQ(key.TexGenSource(2), 0u);
    EXPECT_EQ(key.TexGenSource(3), 1u);
    // The mesh supplies positions only, so the key must record that no vertex colour arrives.
    EXPECT_TRUE(key.noVertexColor);
    device->DeleteVBO(vbo);
}
