/*
 * Runs the vertex and index buffers and the vertex declarations of the Direct3D 9 back end against
 * a recorder, which logs the calls and keeps the bytes, reference count and creation text of the
 * objects made. The fixture creates a device and one VBO with stream 1 set to mode 2 before the
 * first upload, so a single mesh block covers both a managed and a default-pool buffer. Tests
 * upload, map or reset, then compare the recorded calls and bytes with the block's own. Teardown
 * deletes the VBO and expects the recorder to have noted no errors.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/D3D9/D3D9VBO.h"
#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"

namespace
{
// Mesh vertices in one block: stream 0 holds positions (stride 12) and is static, stream 1 holds
// colours (stride 4) and is rewritten every frame (mode 2).
struct MeshBlock
{
    std::vector<UInt8> bytes;
    VertexBufferData data = {};

    // Puts the whole position stream first and the colours after it. With 3 vertices, positions
    // take bytes 0 to 35, colours 36 to 47, and the block is 16 * 3 = 48 bytes.
    explicit MeshBlock(UInt32 vertexCount, UInt8 seed = 1)
    {
        data.vertexCount = vertexCount;
        data.streams[0] = {kVertexBit, 0, 0, 12, 0};
        data.streams[1] = {kColorBit, 12 * vertexCount, 0, 4, 0};
        data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
        data.channels[kShaderChannelColor] = {1, 0, 2, 4};
        bytes.resize(16 * vertexCount);
        // Neighbouring bytes differ, so a copy from a wrong offset shows up in the comparison.
        // Values wrap at 256.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = UInt8(seed + i);
        // This points into the vector's own storage, so `bytes` must not be resized afterwards,
        // and a copied block would still point at the original's bytes.
        data.buffer = bytes.data();
        data.bufferSize = UInt32(bytes.size());
    }
    // Cuts out the bytes a stream's buffer should hold after an upload: stride * vertexCount bytes
    // from the stream's offset.
    std::vector<UInt8> Stream(int stream) const
    {
        const StreamInfo& info = data.streams[stream];
        return std::vector<UInt8>(bytes.begin() + info.offset,
                                  bytes.begin() + info.offset + info.stride * data.vertexCount);
    }
};

struct D3D9Buffers : D3D9DeviceFixture
{
    D3D9VBO* vbo = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(Create());
        vbo = static_cast<D3D9VBO*>(device->CreateVBO());
        // Set before any upload, because the mode decides the usage and pool a stream's buffer is
        // created with.
        vbo->SetVertexStreamMode(1, 2);
    }
    void TearDown() override
    {
        device->DeleteVBO(vbo);
        EXPECT_EQ(recorder.errors, std::vector<std::string>{});
    }
    // The object must be one the recorder knows. Its record outlives the release, which lets tests
    // read a reference count of 0 from a pointer that is no longer usable.
    const RecordedD3DObject& Record(const void* object) const { return *recorder.Find(object); }
    D3D9GfxDevice& Device() const { return *static_cast<D3D9GfxDevice*>(device); }
};
} // namespace

TEST_F(D3D9Buffers, StreamsAreCreatedByModeAndRefilledInPlaceUntilTheirSizeChanges)
{
    MeshBlock mesh(3);
    // Skips the calls already made while the device was created, so the list below holds the
    // upload's calls alone.
    std::size_t first = recorder.calls.size();
    vbo->UpdateVertexData(mesh.data);
    IDirect3DVertexBuffer9* positions = vbo->GetVertexBuffer(0);
    IDirect3DVertexBuffer9* colours = vbo->GetVertexBuffer(1);
    const std::string p = recorder.Name(positions), c = recorder.Name(colours);
    // Sizes are stride times count: 12 * 3 = 36 and 4 * 3 = 12. The static stream goes to the
    // managed pool (1) with a plain lock; the mode 2 stream goes to the default pool (0) and is
    // locked with discard. Declaration elements read stream:offset:type:usage:usage index.
    EXPECT_EQ(CallsFrom(first), (std::vector<std::string>{
                                    "CreateVertexBuffer 36 usage 0x8 fmt 0 pool 1", "Lock " + p + " 0 0 0x0",
                                    "Unlock " + p, "CreateVertexBuffer 12 usage 0x208 fmt 0 pool 0",
                                    "Lock " + c + " 0 0 0x2000", "Unlock " + c,
                                    "CreateVertexDeclaration 0:0:2:0:0 1:0:4:10:0"}));
    EXPECT_EQ(Record(positions).bytes, mesh.Stream(0));
    EXPECT_EQ(Record(colours).bytes, mesh.Stream(1));
    EXPECT_EQ(vbo->GetVertexBuffer(2), nullptr);
    std::size_t size = 0;
    // The buffer's size is registered under its pointer while it lives; the entry has to go with
    // the buffer, as checked after the resize below.
    EXPECT_TRUE(FindExternalAllocation(positions, &size));
    EXPECT_EQ(size, 36u);

    // Same sizes: the same buffers take the new bytes.
    MeshBlock refill(3, 100);
    // Seed 100 gives bytes 100 to 147 against 1 to 48 before, so stale contents cannot pass.
    vbo->UpdateVertexData(refill.data);
    EXPECT_EQ(vbo->GetVertexBuffer(0), positions);
    EXPECT_EQ(Record(positions).bytes, refill.Stream(0));
    EXPECT_EQ(Record(colours).bytes, refill.Stream(1));

    // A new vertex count makes new buffers; an empty stream has none.
    MeshBlock grown(4, 7);
    // Without a stride the stream's size is 0, so its old buffer is released and none replaces it.
    // The final check shows that such a stream does not count as lost.
    grown.data.streams[1] = {};
    vbo->UpdateVertexData(grown.data);
    EXPECT_EQ(Record(positions).references, 0);
    EXPECT_EQ(Record(colours).references, 0);
    EXPECT_FALSE(FindExternalAllocation(positions, &size));
    EXPECT_EQ(vbo->GetVertexBuffer(1), nullptr);
    EXPECT_EQ(Record(vbo->GetVertexBuffer(0)).bytes, grown.Stream(0));
    EXPECT_FALSE(vbo->IsVertexBufferLost());
}

TEST_F(D3D9Buffers, VerticesBeyondTheGivenBlockAreNeverRead)
{
    MeshBlock mesh(3);
    // Positions end at 36 and still fit in 40. The colour buffer is created but never locked, so
    // it keeps the recorder's 0xCD fill.
    mesh.data.bufferSize = 40; // the colour stream would end at 48
    vbo->UpdateVertexData(mesh.data);
    EXPECT_EQ(Record(vbo->GetVertexBuffer(0)).bytes, mesh.Stream(0));
    EXPECT_EQ(recorder.CallsNamed("Lock").size(), 1u);
    EXPECT_EQ(Record(vbo->GetVertexBuffer(1)).bytes, std::vector<UInt8>(12, 0xCD));
}

TEST_F(D3D9Buffers, FailuresLeaveTheStreamOrIndicesWithoutABufferAndSaySo)
{
    struct Case
    {
        const char* call;
        const char* message;
        bool vertices;
    };
    // Both uploads run in both cases, so each failure also shows that the other kind of buffer is
    // still made. The sizes in the messages are 3 * 12 = 36 for the positions and 3 * 2 = 6 for
    // the indices.
    for (const Case& test : {Case{"CreateVertexBuffer", "d3d: failed to create vertex buffer of size 36 [", true},
                             Case{"CreateIndexBuffer", "d3d: failed to create index buffer of size 6 [", false}})
    {
        SCOPED_TRACE(test.call);
        device->DeleteVBO(vbo);
        // A VBO without buffers is needed: one that kept buffers of the right size would refill
        // them and never reach the failing creation.
        vbo = static_cast<D3D9VBO*>(device->CreateVBO());
        recorder.FailCall(test.call, 1);
        testing::internal::CaptureStdout();
        const UInt16 indices[] = {0, 1, 2};
        MeshBlock mesh(3);
        vbo->UpdateVertexData(mesh.data);
        vbo->UpdateIndexData({indices, 3, 0});
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(test.message), std::string::npos) << log;
        EXPECT_EQ(vbo->IsVertexBufferLost(), test.vertices);
        EXPECT_EQ(vbo->GetIndexBuffer() == nullptr, !test.vertices);
    }
}

TEST_F(D3D9Buffers, IndicesAreManagedAndResizedOnlyWhenTheirCountChanges)
{
    const UInt16 indices[] = {0, 1, 2, 2, 1, 3};
    vbo->UpdateIndexData({indices, 3, 0});
    IDirect3DIndexBuffer9* first = vbo->GetIndexBuffer();
    EXPECT_EQ(Record(first).description, "CreateIndexBuffer 6 usage 0x8 fmt 101 pool 1");
    EXPECT_EQ(Record(first).bytes, (std::vector<UInt8>{0, 0, 1, 0, 2, 0}));
    // Still three indices, so the 6-byte buffer stays and takes the new values, low byte first: 2,
    // 1, 3 becomes 2 0 1 0 3 0.
    vbo->UpdateIndexData({indices + 3, 3, 0});
    EXPECT_EQ(vbo->GetIndexBuffer(), first);
    EXPECT_EQ(Record(first).bytes, (std::vector<UInt8>{2, 0, 1, 0, 3, 0}));

    // Indices the mesh reads back are not write-only.
    vbo->UpdateIndexData({indices, 6, 4});
    EXPECT_EQ(Record(first).references, 0);
    EXPECT_EQ(Record(vbo->GetIndexBuffer()).description, "CreateIndexBuffer 12 usage 0x0 fmt 101 pool 1");
    EXPECT_EQ(vbo->GetIndexBufferSize(), 12u);

    // A count of zero releases the buffer and resets the size, so neither describes the earlier
    // indices.
    vbo->UpdateIndexData({nullptr, 0, 0});
    EXPECT_EQ(vbo->GetIndexBuffer(), nullptr);
    EXPECT_EQ(vbo->GetIndexBufferSize(), 0u);
}

TEST_F(D3D9Buffers, MappingADynamicStreamDiscardsItAndTheUnmapUploads)
{
    MeshBlock mesh(3);
    vbo->UpdateVertexData(mesh.data);
    VertexStreamData mapped = {};
    // The lock discards the old contents, so whoever maps the stream has to write all of it, here
    // 3 * 4 = 12 bytes.
    ASSERT_TRUE(vbo->MapVertexStream(mapped, 1));
    EXPECT_TRUE(vbo->IsVertexStreamMapped(1));
    EXPECT_EQ(mapped.channelMask, kColorBit);
    EXPECT_EQ(mapped.stride, 4u);
    EXPECT_EQ(mapped.vertexCount, 3u);
    std::fill(mapped.buffer, mapped.buffer + 12, UInt8(9));
    vbo->UnmapVertexStream(1);
    EXPECT_FALSE(vbo->IsVertexStreamMapped(1));
    // Offset 0 and size 0 lock the entire buffer.
    EXPECT_EQ(Last("Lock"), "Lock " + recorder.Name(vbo->GetVertexBuffer(1)) + " 0 0 0x2000");
    EXPECT_EQ(Last("Unlock"), "Unlock " + recorder.Name(vbo->GetVertexBuffer(1)));
    EXPECT_EQ(Record(vbo->GetVertexBuffer(1)).bytes, std::vector<UInt8>(12, 9));

    testing::internal::CaptureStdout();
    // Stream 2 was never given data, so there is no buffer to lock; the call logs this and returns
    // false.
    EXPECT_FALSE(vbo->MapVertexStream(mapped, 2));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "d3d: attempt to map null vertex buffer\n");
}

TEST_F(D3D9Buffers, ALostDeviceDropsTheDynamicStreamsSoTheResetGoesThroughAndTheMeshUploadsAgain)
{
    MeshBlock mesh(3);
    vbo->UpdateVertexData(mesh.data);
    const UInt16 indices[] = {0, 1, 2};
    vbo->UpdateIndexData({indices, 3, 0});
    IDirect3DVertexBuffer9* positions = vbo->GetVertexBuffer(0);
    IDirect3DVertexBuffer9* colours = vbo->GetVertexBuffer(1);
    VertexStreamData mapped = {};
    ASSERT_TRUE(vbo->MapVertexStream(mapped, 1)); // lost while the mesh writes into it

    // Direct3D refuses a reset while default-pool resources exist, so the colour buffer must be
    // released first, even though it is still mapped.
    EXPECT_TRUE(LoseAndRecover());
    EXPECT_TRUE(device->IsValidState());

    EXPECT_EQ(Record(colours).references, 0);
    EXPECT_FALSE(vbo->IsVertexStreamMapped(1));
    // Managed buffers survive the reset, so the positions keep their very pointer and only the
    // mode 2 stream is missing.
    EXPECT_EQ(vbo->GetVertexBuffer(0), positions);
    EXPECT_NE(vbo->GetIndexBuffer(), nullptr);
    EXPECT_TRUE(vbo->IsVertexBufferLost());

    // The contents come back from the mesh's own block; until this upload the VBO reports itself
    // lost.
    vbo->UpdateVertexData(mesh.data);
    EXPECT_FALSE(vbo->IsVertexBufferLost());
    EXPECT_EQ(Record(vbo->GetVertexBuffer(1)).description, "CreateVertexBuffer 12 usage 0x208 fmt 0 pool 0");
    EXPECT_EQ(Record(vbo->GetVertexBuffer(1)).bytes, mesh.Stream(1));
}

// Checks the element order and types of declarations, and that equal layouts share one, whether
// asked for directly or through a VBO.
TEST_F(D3D9Buffers, EachChannelLayoutGetsOneDeclarationOrderedByStream)
{
    D3D9VertexDeclarations& declarations = Device().VertexDeclarations();
    struct Case
    {
        const char* name;
        ChannelInfo channels[kShaderChannelCount];
        const char* expected;
    };
    // A channel of dimension 0 gives no element. In the first case channel 1 comes out first
    // because it lies in stream 0, while channel 0 lies in stream 1. In the second, three half
    // floats have no Direct3D 9 type, so the element gets type 17, unused.
    const Case cases[] = {
        {"streams first, then channel order",
         {{1, 0, 0, 3}, {0, 0, 0, 3}, {}, {0, 12, 1, 2}, {1, 12, 1, 4}, {0, 16, 0, 4}},
         "CreateVertexDeclaration 0:0:2:3:0 0:12:15:5:0 0:16:3:6:0 1:0:2:0:0 1:12:16:5:1"},
        {"unusable half floats and colours",
         {{0, 0, 1, 3}, {}, {0, 6, 2, 4}, {0, 10, 0, 1}, {}, {}},
         "CreateVertexDeclaration 0:0:17:0:0 0:6:4:10:0 0:10:0:5:0"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        IDirect3DVertexDeclaration9* declaration = declarations.Get(test.channels);
        ASSERT_NE(declaration, nullptr);
        EXPECT_EQ(Record(declaration).description, test.expected);
        EXPECT_EQ(declarations.Get(test.channels), declaration);
    }
    // Offsets add up in channel order: three floats take 12 bytes, the colour 4, so the texture
    // coordinates start at 16.
    IDirect3DVertexDeclaration9* mask = declarations.GetForMask(kVertexBit | kColorBit | kUV0Bit);
    EXPECT_EQ(Record(mask).description, "CreateVertexDeclaration 0:0:2:0:0 0:12:4:10:0 0:16:1:5:0");

    // A failed creation is remembered: the layout is not tried again.
    const ChannelInfo positionsOnly[kShaderChannelCount] = {{0, 0, 0, 2}};
    recorder.FailCall("CreateVertexDeclaration", 1);
    EXPECT_EQ(declarations.Get(positionsOnly), nullptr);
    // Counted after the failure, so an unchanged number proves that the second request did not
    // reach the device.
    const std::size_t made = recorder.CallsNamed("CreateVertexDeclaration").size();
    EXPECT_EQ(declarations.Get(positionsOnly), nullptr);
    EXPECT_EQ(recorder.CallsNamed("CreateVertexDeclaration").size(), made);

    // Meshes with the same layout share one declaration.
    MeshBlock mesh(3);
    vbo->UpdateVertexData(mesh.data);
    D3D9VBO* other = static_cast<D3D9VBO*>(device->CreateVBO());
    other->UpdateVertexData(mesh.data);
    EXPECT_EQ(other->GetDeclaration(), vbo->GetDeclaration());
    // The declaration belongs to the device's cache, so deleting this VBO must leave it usable for
    // the first one.
    device->DeleteVBO(other);
}
