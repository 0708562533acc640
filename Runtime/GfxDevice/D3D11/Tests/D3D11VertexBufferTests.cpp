#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"

namespace
{
struct BufferFixture : ::testing::Test
{
    D3D11Recorder recorder;
    D3D11GfxDevice* device = nullptr;
    BufferFixture()
    {
        testing::internal::CaptureStdout();
        device = static_cast<D3D11GfxDevice*>(CreateD3D11GfxDevice());
        testing::internal::GetCapturedStdout();
        recorder.calls.clear();
    }
    ~BufferFixture() override
    {
        if (device != nullptr)
            DeleteWithLabel(device, kMemGfxDevice);
        EXPECT_EQ(recorder.LiveObjectCount(), 0);
        gGraphicsCaps.ResetToStartValues();
    }
    std::string MapsOf(const char* debugName) const
    {
        const RecordedD3DObject* object = recorder.FindByName(debugName);
        if (object == nullptr)
            return "none";
        std::string modes;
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
    D3D11DynamicVBO& dynamic = static_cast<D3D11DynamicVBO&>(device->GetDynamicVBO());
    void* vertices = nullptr;
    void* indices = nullptr;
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
    EXPECT_EQ(dynamic.GetFirstVertex(), 0u);
    dynamic.ReleaseChunk(0, 0);
    EXPECT_EQ(MapsOf("VertexBufferDynamic-3000000"), "54");
}

TEST_F(BufferFixture, ChunkDrawsByKind)
{
    ASSERT_NE(device, nullptr);
    DynamicVBO& dynamic = device->GetDynamicVBO();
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
    EXPECT_EQ(recorder.FindByName("IndexBufferQuads")->bytes.size(), 98280u * 2);
    // The first quad's triangles: 1 2 0 and 2 3 0.
    const std::vector<std::uint8_t>& quads = recorder.FindByName("IndexBufferQuads")->bytes;
    EXPECT_EQ(std::vector<std::uint8_t>(quads.begin(), quads.begin() + 12),
              (std::vector<std::uint8_t>{1, 0, 2, 0, 0, 0, 2, 0, 3, 0, 0, 0}));
}

TEST_F(BufferFixture, StaticStreamsGoThroughStagingAndDynamicOnesAreDiscarded)
{
    ASSERT_NE(device, nullptr);
    VBO* vbo = device->CreateVBO();
    vbo->SetVertexStreamMode(1, 1);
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
    EXPECT_EQ(recorder.CallsNamed("CopyResource").at(0), "CopyResource " + vertexBuffer + " " + staging);
    ASSERT_NE(recorder.FindByName("IndexBuffer-12"), nullptr);

    recorder.calls.clear();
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
    EXPECT_EQ(recorder.CallsNamed("CopyResource").size(), 1u);

    testing::internal::CaptureStdout();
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
    for (int i = 0; i < 9000 * 4; ++i)
        device->ImmediateAddVertex(float(i), 0.0f, 0.0f);
    device->ImmediateEnd();
    int quads = 0;
    for (const std::string& draw : recorder.CallsNamed("DrawIndexed"))
    {
        const int indices = std::stoi(draw.substr(12));
        EXPECT_EQ(indices % 6, 0) << draw;
        EXPECT_LE(indices / 6 * 4, 8192) << draw;
        quads += indices / 6;
    }
    EXPECT_EQ(quads, 9000);
    EXPECT_EQ(recorder.CallsNamed("DrawIndexed").size(), 5u);
    // The colour went in clamped and rounded: 255 128 0 255.
    const std::vector<UInt8>& bytes = recorder.FindByName("VertexBufferImmediate")->bytes;
    ASSERT_GE(bytes.size(), 28u);
    EXPECT_EQ(std::vector<UInt8>(bytes.begin() + 24, bytes.begin() + 28), (std::vector<UInt8>{255, 128, 0, 255}));
}
