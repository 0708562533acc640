/*
 * Checks how mesh draws and dynamic-chunk draws become Direct3D 9 calls, by comparing the text,
 * order and buffer bytes that the fixture's recorder keeps. Mesh tests load `vbo` through Fill,
 * draw with DrawVBO or DrawCustomIndexed and read the newest calls. Chunk tests go through
 * GetChunk, ReleaseChunk and DrawChunk on the device's dynamic VBO. The transient buffers and the
 * recorder live through a whole test, so an expected offset depends on the draws before it. Later
 * tests force failed creations, failed locks and a lost device.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/GfxDevice/D3D9/D3D9DynamicVBO.h"
#include "Runtime/GfxDevice/D3D9/D3D9VBO.h"
#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"

namespace
{
// A mesh of `vertexCount` positions in stream 0 and the indices 0, 1, 2, ... (mod vertexCount).
struct D3D9Draws : D3D9DeviceFixture
{
    D3D9VBO* vbo = nullptr;
    std::vector<UInt8> vertices;
    std::vector<UInt16> indices;
    ChannelBinding positions;

    void SetUp() override
    {
        // The fatal form ends SetUp here when there is no device, before `device` is dereferenced
        // on the next line.
        ASSERT_TRUE(Create());
        vbo = static_cast<D3D9VBO*>(device->CreateVBO());
        positions.Bind(kShaderChannelVertex, 1);
    }
    void TearDown() override
    {
        device->DeleteVBO(vbo);
        // A test also fails when the recorder has noted an error that the test's own expectations
        // did not look at.
        EXPECT_EQ(recorder.errors, std::vector<std::string>{});
    }
    // Loads zeroed positions of 12 bytes each, three floats in stream 0, and then the indices.
    // `vertexCount` must not be 0 when indices are asked for, because it is the divisor of the
    // modulo below.
    void Fill(UInt32 vertexCount, UInt32 indexCount)
    {
        VertexBufferData data = {};
        data.vertexCount = vertexCount;
        data.streams[0] = {kVertexBit, 0, 0, 12, 0};
        data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
        vertices.assign(12 * vertexCount, 0);
        data.buffer = vertices.data();
        data.bufferSize = UInt32(vertices.size());
        vbo->UpdateVertexData(data);
        indices.resize(indexCount);
        // The modulo keeps each index inside the mesh: Fill(8, 12) gives 0 to 7 and then 0, 1, 2,
        // 3.
        for (UInt32 i = 0; i < indexCount; ++i)
            indices[i] = UInt16(i % vertexCount);
        vbo->UpdateIndexData({indices.data(), indexCount, 0});
    }
    // `first` and `count` are in 16-bit indices, hence the factor 2 for bytes. The copy is
    // unchecked, so the recorder must know the buffer and the range must lie inside its bytes.
    std::vector<UInt16> IndicesOf(const void* buffer, UInt32 first, UInt32 count) const
    {
        const std::vector<std::uint8_t>& bytes = recorder.Find(buffer)->bytes;
        std::vector<UInt16> found(count);
        std::memcpy(found.data(), bytes.data() + first * 2, count * 2);
        return found;
    }
    // Finds the shared index buffer by its starting size, 32768 bytes or 16384 indices. The result
    // is null until a draw has needed that buffer, and a larger replacement would not match the
    // text.
    const RecordedD3DObject* Shared() const
    {
        for (const RecordedD3DObject* object : recorder.ObjectsOfKind("IndexBuffer"))
            if (object->description == "CreateIndexBuffer 32768 usage 0x208 fmt 101 pool 0")
                return object;
        return nullptr;
    }
};
} // namespace

TEST_F(D3D9Draws, MeshDrawsBindTheirStreamsAndDrawEachTopologyFromTheirIndices)
{
    Fill(8, 12);
    device->GetFrameStats().collecting = true;
    struct Case
    {
        const char* name;
        MeshTopology topology;
        UInt32 firstIndexByte, indexCount;
        const char* draw;
    };
    // The start is given in bytes and recorded in indices, so byte 4 becomes index 2. The last
    // number is the primitive count: 6 indices make 2 triangles, a strip of 5 makes 3, 4 line
    // indices make 2 lines, a line strip of 4 makes 3, and 3 points stay 3.
    const Case cases[] = {
        {"triangles", kPrimitiveTriangles, 0, 6, "DrawIndexedPrimitive 4 0 1 7 0 2"},
        {"strip from the third index", kPrimitiveTriangleStripDeprecated, 4, 5, "DrawIndexedPrimitive 5 0 1 7 2 3"},
        {"lines", kPrimitiveLines, 0, 4, "DrawIndexedPrimitive 2 0 1 7 0 2"},
        {"line strip", kPrimitiveLineStrip, 2, 4, "DrawIndexedPrimitive 3 0 1 7 1 3"},
        {"points", kPrimitivePoints, 0, 3, "DrawIndexedPrimitive 1 0 1 7 0 3"},
    };
    int draws = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::size_t before = recorder.calls.size();
        vbo->DrawVBO(positions, c.firstIndexByte, c.indexCount, c.topology, 1, 7);
        const std::vector<std::string> calls = CallsFrom(before);
        // Other calls may come between the declaration and the indices, so the last two calls are
        // found from the end. Without four calls the subtraction below could run past the front of
        // the list.
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(calls[0], "SetStreamSource 0 " + recorder.Name(vbo->GetVertexBuffer(0)) + " 0 12");
        EXPECT_EQ(calls[1], "SetVertexDeclaration " + recorder.Name(vbo->GetDeclaration()));
        EXPECT_EQ(calls[calls.size() - 2], "SetIndices " + recorder.Name(vbo->GetIndexBuffer()));
        EXPECT_EQ(calls.back(), c.draw);
        ++draws;
    }
    EXPECT_EQ(device->GetFrameStats().drawCalls, draws);
    EXPECT_EQ(device->GetFrameStats().primitives, 2 + 3 + 2 + 3 + 3);
    EXPECT_EQ(device->GetFrameStats().primitivesSent, 13);
    // Vertices are counted by the range of 7 passed to each draw, not by the number of indices, so
    // five draws give 35.
    EXPECT_EQ(device->GetFrameStats().vertices, 7 * draws);
}

TEST_F(D3D9Draws, QuadsAreTurnedIntoTrianglesInTheSharedBufferAndTheMeshIndicesOnlyRead)
{
    Fill(8, 8);
    // This is a copy, not a reference, so the comparison after the draw is against the bytes as
    // they were before it.
    const std::vector<std::uint8_t> meshIndices = recorder.Find(vbo->GetIndexBuffer())->bytes;
    vbo->DrawVBO(positions, 0, 8, kPrimitiveQuads, 0, 8);
    const RecordedD3DObject* shared = Shared();
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(std::find(recorder.calls.begin(), recorder.calls.end(),
                        "Lock " + recorder.Name(vbo->GetIndexBuffer()) + " 0 16 0x10"),
              recorder.calls.end());
    // A quad a, b, c, d becomes the triangles a, b, c and a, c, d, so 8 indices grow to 12 and
    // draw 4 triangles.
    EXPECT_EQ(IndicesOf(shared->object, 0, 12), (std::vector<UInt16>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(Last("SetIndices"), "SetIndices #" + std::to_string(shared->id));
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 0 0 8 0 4");
    EXPECT_EQ(recorder.Find(vbo->GetIndexBuffer())->bytes, meshIndices);

    // The next quads follow the first without overwriting them.
    vbo->DrawVBO(positions, 8, 4, kPrimitiveQuads, 0, 8);
    // Byte 8 is index 4, and 4 indices take 8 bytes. The mesh's lock is the newest one, so the
    // shared buffer is locked before the mesh indices are read.
    EXPECT_EQ(Last("Lock"), "Lock " + recorder.Name(vbo->GetIndexBuffer()) + " 8 8 0x10");
    EXPECT_EQ(IndicesOf(shared->object, 12, 6), (std::vector<UInt16>{4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 0 0 8 12 2");
}

TEST_F(D3D9Draws, LyingCountsAndRangesNeverReachPastTheBuffers)
{
    Fill(8, 12);
    struct Case
    {
        const char* name;
        UInt32 firstIndexByte, indexCount, firstVertex, vertexCount;
        MeshTopology topology;
        const char* draw; // null: nothing is drawn
    };
    // Counts are cut to what the buffers hold. Byte 12 is index 6, which leaves 6 of the 12
    // indices and so 2 triangles; first vertex 2 leaves 6 of the 8 vertices; byte 16 leaves 4
    // indices, one quad. A start equal to the end (byte 24 or vertex 8) leaves nothing, and
    // neither does a count too small for one primitive.
    const Case cases[] = {
        {"index count past the end", 12, 100, 0, 8, kPrimitiveTriangles, "DrawIndexedPrimitive 4 0 0 8 6 2"},
        {"vertex count past the end", 0, 6, 2, 1000, kPrimitiveTriangles, "DrawIndexedPrimitive 4 0 2 6 0 2"},
        {"quads past the end", 16, 1000, 0, 8, kPrimitiveQuads, "DrawIndexedPrimitive 4 0 0 8 0 2"},
        {"first index past the end", 24, 3, 0, 8, kPrimitiveTriangles, nullptr},
        {"first vertex past the end", 0, 3, 8, 1, kPrimitiveTriangles, nullptr},
        {"strip of two", 0, 2, 0, 8, kPrimitiveTriangleStripDeprecated, nullptr},
        {"three indices as quads", 0, 3, 0, 8, kPrimitiveQuads, nullptr},
        {"unknown topology", 0, 6, 0, 8, MeshTopology(9), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Counted anew for each row, because the null rows must show that no draw was added,
        // whatever earlier rows drew.
        const std::size_t draws = recorder.CallsNamed("DrawIndexedPrimitive").size();
        vbo->DrawVBO(positions, c.firstIndexByte, c.indexCount, c.topology, c.firstVertex, c.vertexCount);
        if (c.draw == nullptr)
            EXPECT_EQ(recorder.CallsNamed("DrawIndexedPrimitive").size(), draws);
        else
            EXPECT_EQ(Last("DrawIndexedPrimitive"), c.draw);
    }
    const std::size_t draws = recorder.CallsNamed("DrawIndexedPrimitive").size();
    // The fifth and sixth arguments are the begin and end of the vertex range. These three calls
    // have an empty range, a range that begins past the 8 vertices and no indices at all; none of
    // them may draw.
    vbo->DrawCustomIndexed(positions, indices.data(), 6, kPrimitiveTriangles, 5, 5, 0);
    vbo->DrawCustomIndexed(positions, indices.data(), 6, kPrimitiveTriangles, 9, 12, 3);
    vbo->DrawCustomIndexed(positions, nullptr, 6, kPrimitiveTriangles, 0, 8, 8);
    EXPECT_EQ(recorder.CallsNamed("DrawIndexedPrimitive").size(), draws);
    // The end of 100 is cut to the 8 vertices, so a range that begins at 4 keeps 4 of them.
    vbo->DrawCustomIndexed(positions, indices.data(), 6, kPrimitiveTriangles, 4, 100, 8);
    // Just the first 28 characters are compared. The start index after them depends on how much
    // the quads row has already put into the shared buffer.
    EXPECT_EQ(Last("DrawIndexedPrimitive").substr(0, 28), "DrawIndexedPrimitive 4 0 4 4");
}

TEST_F(D3D9Draws, CallerIndicesAreAppendedToTheSharedBufferUntilItIsFull)
{
    Fill(8, 3);
    std::vector<UInt16> many(10000);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = UInt16(i % 8);
    device->GetFrameStats().collecting = true;
    // 9999 indices take 19998 bytes of the 32768 and make 3333 triangles.
    vbo->DrawCustomIndexed(positions, many.data(), 9999, kPrimitiveTriangles, 0, 8, 5);
    const RecordedD3DObject* shared = Shared();
    ASSERT_NE(shared, nullptr);
    const std::string name = "#" + std::to_string(shared->id);
    EXPECT_EQ(Last("Lock"), "Lock " + name + " 0 19998 0x1000");
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 0 0 8 0 3333");
    EXPECT_EQ(IndicesOf(shared->object, 9990, 9), std::vector<UInt16>(many.begin() + 9990, many.begin() + 9999));
    // The frame count takes the last argument, 5, and not the range of 8 vertices.
    EXPECT_EQ(device->GetFrameStats().vertices, 5);

    // 19998 + 19998 bytes do not fit in 32768: the buffer is discarded and starts again.
    vbo->DrawCustomIndexed(positions, many.data(), 9999, kPrimitiveTriangles, 0, 8, 5);
    EXPECT_EQ(Last("Lock"), "Lock " + name + " 0 19998 0x2000");
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 0 0 8 0 3333");
    vbo->DrawCustomIndexed(positions, many.data(), 6, kPrimitiveTriangles, 0, 8, 5);
    // Appending goes on after the restart: byte 19998 is index 9999, where the next draw starts.
    EXPECT_EQ(Last("Lock"), "Lock " + name + " 19998 12 0x1000");
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 0 0 8 9999 2");

    // Caller quads are converted too.
    vbo->DrawCustomIndexed(positions, many.data(), 8, kPrimitiveQuads, 0, 8, 8);
    // The six indices before this draw moved the start from 9999 to 10005. Eight quad indices
    // become twelve, so 4 triangles are drawn.
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 0 0 8 10005 4");
    EXPECT_EQ(IndicesOf(shared->object, 10005, 6), (std::vector<UInt16>{0, 1, 2, 0, 2, 3}));

    // More than 64000 indices need a bigger buffer and are cut to 64000.
    std::vector<UInt16> huge(70000, 1);
    vbo->DrawCustomIndexed(positions, huge.data(), UInt32(huge.size()), kPrimitiveTriangles, 0, 8, 8);
    // The old buffer is let go when the bigger one takes its place. Its record can still be read,
    // because the recorder keeps objects whose references have reached 0.
    EXPECT_EQ(shared->references, 0);
    EXPECT_EQ(Last("CreateIndexBuffer"), "CreateIndexBuffer 128000 usage 0x208 fmt 101 pool 0");
    // 64000 indices hold 21333 whole triangles; the one index left over is not drawn.
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 0 0 8 0 21333");

    // A reset takes the shared buffer; the next draw makes it again.
    device->ResetDynamicResources();
    EXPECT_EQ(recorder.ObjectsOfKind("IndexBuffer").back()->references, 0);
}

TEST_F(D3D9Draws, MeshesWithoutColoursGetWhiteOnAFreeStreamWhenTheShaderReadsColour)
{
    Fill(4, 3);
    // A copy, so that binding colour here leaves the fixture's own `positions` without it.
    ChannelBinding withColor = positions;
    withColor.Bind(kShaderChannelColor, 2);
    vbo->DrawVBO(withColor, 0, 3, kPrimitiveTriangles, 0, 4);
    const RecordedD3DObject* white = recorder.ObjectsOfKind("VertexBuffer").back();
    // At 4 bytes for each colour, 262144 bytes serve 65536 vertices, as many as a 16-bit index can
    // reach.
    EXPECT_EQ(white->description, "CreateVertexBuffer 262144 usage 0x8 fmt 0 pool 1");
    EXPECT_EQ(white->bytes, std::vector<std::uint8_t>(262144, 255));
    // The mesh uses stream 0 alone, so the second element takes the colour from stream 3. That
    // must agree with the stream bound below, whose stride is 4.
    EXPECT_EQ(Last("CreateVertexDeclaration"), "CreateVertexDeclaration 0:0:2:0:0 3:0:4:10:0");
    EXPECT_EQ(Last("SetStreamSource"), "SetStreamSource 3 #" + std::to_string(white->id) + " 0 4");
    EXPECT_EQ(Last("SetVertexDeclaration"),
              "SetVertexDeclaration #" + std::to_string(recorder.ObjectsOfKind("VertexDeclaration").back()->id));
    // Made once.
    vbo->DrawVBO(withColor, 0, 3, kPrimitiveTriangles, 0, 4);
    // Two declarations in total, the mesh's own and the one with the added colour, so the repeated
    // draw made neither again.
    EXPECT_EQ(recorder.CallsNamed("CreateVertexDeclaration").size(), 2u);
    EXPECT_EQ(recorder.ObjectsOfKind("VertexBuffer").back(), white);

    // With every stream in use the mesh is drawn as it is and the error says why.
    VertexBufferData data = {};
    data.vertexCount = 4;
    // Stream 0 keeps the positions and streams 1 to 3 each get one texture-coordinate bit, kUV0Bit
    // shifted by 0, 1 and 2. No stream is then left for the white colours.
    for (int s = 0; s < 4; ++s)
        data.streams[s] = {s == 0 ? kVertexBit : kUV0Bit << (s - 1), 0, 0, 12, 0};
    data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
    vbo->UpdateVertexData(data);
    testing::internal::CaptureStdout();
    vbo->DrawVBO(withColor, 0, 3, kPrimitiveTriangles, 0, 4);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Need a free stream to add default vertex colors!"),
              std::string::npos);
    EXPECT_EQ(Last("SetVertexDeclaration"), "SetVertexDeclaration " + recorder.Name(vbo->GetDeclaration()));
}

TEST_F(D3D9Draws, MissingBuffersAreReportedAndNotDrawn)
{
    // Capturing starts before the first Fill, so output from the failed creation is caught along
    // with the messages of the two draws.
    testing::internal::CaptureStdout();
    Fill(4, 3);
    // The next CreateVertexBuffer call fails. Fill then asks for 5 vertices instead of 4, 60 bytes
    // instead of 48, so that a new buffer has to be made and the failure is met.
    recorder.FailCall("CreateVertexBuffer", 1);
    Fill(5, 3);
    vbo->DrawVBO(positions, 0, 3, kPrimitiveTriangles, 0, 4);
    // Here the caller brings the indices, so the message names the vertex buffer alone, whereas
    // DrawVBO needs both buffers.
    vbo->DrawCustomIndexed(positions, indices.data(), 3, kPrimitiveTriangles, 0, 4, 4);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("d3d: VB or IB is null\n"), std::string::npos);
    EXPECT_NE(log.find("d3d: VB is null\n"), std::string::npos);
    EXPECT_TRUE(recorder.CallsNamed("DrawIndexedPrimitive").empty());
}

namespace
{
struct D3D9Chunks : D3D9Draws
{
    D3D9DynamicVBO& Dynamic() { return static_cast<D3D9DynamicVBO&>(device->GetDynamicVBO()); }
    // Gives the newest object of a kind, including one that has been released. At least one must
    // have been made, since back() on an empty list is undefined.
    const RecordedD3DObject* Made(const char* kind) const { return recorder.ObjectsOfKind(kind).back(); }
};
} // namespace

TEST_F(D3D9Chunks, ChunksFollowEachOtherAtWholeVerticesAndDrawFromWhereTheyStart)
{
    void* vertices = nullptr;
    void* chunkIndices = nullptr;
    // Positions and colours take 12 + 4 = 16 bytes a vertex, the stride seen in SetStreamSource
    // below.
    ASSERT_TRUE(Dynamic().GetChunk(kVertexBit | kColorBit, 4, 6, kDrawIndexedTriangles, &vertices, &chunkIndices));
    const RecordedD3DObject* vb = Made("VertexBuffer");
    const RecordedD3DObject* ib = Made("IndexBuffer");
    EXPECT_EQ(vb->description, "CreateVertexBuffer 1048576 usage 0x208 fmt 0 pool 0");
    EXPECT_EQ(ib->description, "CreateIndexBuffer 65536 usage 0x208 fmt 101 pool 0");
    const UInt16 six[6] = {0, 1, 2, 2, 1, 3};
    // The pointers lead into locked buffers, so writing belongs between GetChunk and ReleaseChunk.
    std::memcpy(chunkIndices, six, sizeof(six));
    Dynamic().ReleaseChunk(4, 6);
    device->GetFrameStats().collecting = true;
    const std::size_t before = recorder.calls.size();
    Dynamic().DrawChunk(positions);
    std::vector<std::string> geometry;
    // Keeps just the calls that set up and draw geometry, so other state calls made by DrawChunk
    // do not disturb the exact comparison. The prefix "Draw" matches both indexed and plain draws.
    for (const std::string& call : CallsFrom(before))
        for (const char* prefix : {"SetStreamSource", "SetVertexDeclaration", "SetIndices", "Draw"})
            if (call.rfind(prefix, 0) == 0)
                geometry.push_back(call);
    EXPECT_EQ(geometry,
              (std::vector<std::string>{"SetStreamSource 0 #" + std::to_string(vb->id) + " 0 16",
                                        "SetVertexDeclaration " + recorder.Name(Made("VertexDeclaration")->object),
                                        "SetIndices #" + std::to_string(ib->id), "DrawIndexedPrimitive 4 0 0 4 0 2"}));
    EXPECT_EQ(Made("VertexDeclaration")->description, "CreateVertexDeclaration 0:0:2:0:0 0:12:4:10:0");
    EXPECT_EQ(device->GetFrameStats().primitives, 2);

    // 64 bytes written; a stride of 20 starts the next chunk at 80, vertex 4, after index 6.
    ASSERT_TRUE(Dynamic().GetChunk(kVertexBit | kUV0Bit, 3, 3, kDrawIndexedTriangles, &vertices, &chunkIndices));
    // Locks 0 and 1 belong to the first chunk, vertices and then indices, so number 2 is this
    // chunk's vertex lock. Its 60 bytes are 3 vertices of 20.
    EXPECT_EQ(recorder.CallsNamed("Lock")[2], "Lock #" + std::to_string(vb->id) + " 80 60 0x1000");
    EXPECT_EQ(Last("Lock"), "Lock #" + std::to_string(ib->id) + " 12 6 0x1000");
    Dynamic().ReleaseChunk(3, 3);
    Dynamic().DrawChunk(positions);
    // Base vertex 4 is added by the draw, so the indices written into a chunk count from the
    // chunk's own first vertex, while the smallest index stays 0.
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 4 0 3 6 1");

    // Strips draw their vertices directly.
    ASSERT_TRUE(Dynamic().GetChunk(kVertexBit, 5, 0, kDrawTriangleStrip, &vertices, &chunkIndices));
    EXPECT_EQ(chunkIndices, nullptr);
    Dynamic().ReleaseChunk(5, 0);
    Dynamic().DrawChunk(positions);
    // The chunks so far end at byte 80 + 60 = 140. With a stride of 12 the next whole vertex is
    // number 12, at byte 144, and 5 strip vertices make 3 triangles.
    EXPECT_EQ(Last("DrawPrimitive"), "DrawPrimitive 5 12 3");
}

TEST_F(D3D9Chunks, QuadsDrawThroughOneStaticIndexBuffer)
{
    void* vertices = nullptr;
    void* none = nullptr;
    ASSERT_TRUE(Dynamic().GetChunk(kVertexBit, 8, 0, kDrawQuads, &vertices, &none));
    Dynamic().ReleaseChunk(8, 0);
    Dynamic().DrawChunk(positions);
    const RecordedD3DObject* quads = Made("IndexBuffer");
    // 196560 bytes are 98280 indices, six for each of 16380 quads, which cover 65520 vertices. The
    // last quad therefore starts at vertex 16379 * 4 = 65516 and stays within 16 bits.
    EXPECT_EQ(quads->description, "CreateIndexBuffer 196560 usage 0x8 fmt 101 pool 1");
    EXPECT_EQ(IndicesOf(quads->object, 0, 12), (std::vector<UInt16>{1, 2, 0, 2, 3, 0, 5, 6, 4, 6, 7, 4}));
    EXPECT_EQ(IndicesOf(quads->object, 16379 * 6, 6),
              (std::vector<UInt16>{65517, 65518, 65516, 65518, 65519, 65516}));
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 0 0 8 0 4");
    // A second quads chunk uses the same buffer from its first vertex; a partial quad is not drawn.
    ASSERT_TRUE(Dynamic().GetChunk(kVertexBit, 8, 0, kDrawQuads, &vertices, &none));
    Dynamic().ReleaseChunk(7, 0);
    Dynamic().DrawChunk(positions);
    // Of the 7 vertices released, 4 make a whole quad. The base vertex is 8 because the first
    // chunk used that many.
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 8 0 4 0 2");
    EXPECT_EQ(recorder.ObjectsOfKind("IndexBuffer").size(), 1u);
    // More quads than the index buffer holds: only those it holds are drawn.
    ASSERT_TRUE(Dynamic().GetChunk(kVertexBit, 70000, 0, kDrawQuads, &vertices, &none));
    Dynamic().ReleaseChunk(70000, 0);
    Dynamic().DrawChunk(positions);
    // The start is 8 + 7 = 15: the next chunk follows the vertices released, not those lent. The
    // draw is cut to 16380 quads, or 32760 triangles.
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 15 0 65520 0 32760");
}

TEST_F(D3D9Chunks, EmptyOrOverstatedReleasesDrawNothingOrOnlyWhatWasLent)
{
    void* vertices = nullptr;
    void* chunkIndices = nullptr;
    ASSERT_TRUE(Dynamic().GetChunk(kVertexBit, 4, 6, kDrawIndexedTriangles, &vertices, &chunkIndices));
    // An indexed chunk needs both vertices and indices, so a release with either count at 0 leaves
    // nothing to draw.
    Dynamic().ReleaseChunk(0, 6);
    Dynamic().DrawChunk(positions);
    ASSERT_TRUE(Dynamic().GetChunk(kVertexBit, 4, 6, kDrawIndexedTriangles, &vertices, &chunkIndices));
    Dynamic().ReleaseChunk(4, 0);
    Dynamic().DrawChunk(positions);
    EXPECT_TRUE(recorder.CallsNamed("DrawIndexedPrimitive").empty());

    // Claims beyond the chunk are cut to it; drawing while the chunk is open does nothing.
    ASSERT_TRUE(Dynamic().GetChunk(kVertexBit, 4, 6, kDrawIndexedTriangles, &vertices, &chunkIndices));
    Dynamic().DrawChunk(positions);
    EXPECT_TRUE(recorder.CallsNamed("DrawIndexedPrimitive").empty());
    Dynamic().ReleaseChunk(400, 6000);
    Dynamic().DrawChunk(positions);
    // Both starts are 0, so the two empty chunks used no room, not even the one released with 4
    // vertices.
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 0 0 4 0 2");
    Dynamic().ReleaseChunk(4, 6); // not open: nothing happens
}

TEST_F(D3D9Chunks, BuffersGrowForLargeChunksAndRestartWhenFull)
{
    void* vertices = nullptr;
    void* chunkIndices = nullptr;
    // 50000 vertices of 24 bytes do not fit into 1 MB: a buffer of twice that replaces it.
    const UInt32 mask = kVertexBit | kColorBit | kUV0Bit;
    ASSERT_TRUE(Dynamic().GetChunk(mask, 50000, 50000, kDrawIndexedTriangles, &vertices, &chunkIndices));
    Dynamic().ReleaseChunk(50000, 50000);
    // The 50000 vertices need 1200000 bytes and the 50000 indices 100000, more than the starting
    // 1048576 and 65536. Each new buffer is twice the need.
    EXPECT_EQ(Dynamic().GetVertexCapacity(), 2400000u);
    EXPECT_EQ(Dynamic().GetIndexCapacity(), 200000u);
    EXPECT_EQ(Made("VertexBuffer")->description, "CreateVertexBuffer 2400000 usage 0x208 fmt 0 pool 0");
    // The next chunk does not fit behind the first: both buffers are discarded and start at 0.
    ASSERT_TRUE(Dynamic().GetChunk(mask, 50001, 50001, kDrawIndexedTriangles, &vertices, &chunkIndices));
    const std::vector<std::string> locks = recorder.CallsNamed("Lock");
    // The second chunk misses by one element: 1200000 + 1200024 bytes exceed 2400000, and 100000 +
    // 100002 exceed 200000. The vertex buffer is locked before the index buffer, hence the last
    // two locks in this order.
    EXPECT_EQ(locks[locks.size() - 2], "Lock " + recorder.Name(Made("VertexBuffer")->object) + " 0 0 0x2000");
    EXPECT_EQ(locks.back(), "Lock " + recorder.Name(Made("IndexBuffer")->object) + " 0 0 0x2000");
    EXPECT_EQ(Dynamic().GetFirstVertex(), 0u);
    EXPECT_EQ(Dynamic().GetFirstIndex(), 0u);
    Dynamic().ReleaseChunk(3, 3);

    // Requests whose size does not fit in 32 bits are refused.
    EXPECT_FALSE(Dynamic().GetChunk(kVertexBit, 0xFFFFFFF0u, 3, kDrawIndexedTriangles, &vertices, &chunkIndices));
    // `vertices` still held the address from the chunk before, so a refused request must clear it
    // and not merely leave it alone.
    EXPECT_EQ(vertices, nullptr);
    EXPECT_FALSE(Dynamic().IsChunkOpen());

    // A device reset deletes the whole buffer; the next use makes a new one of 1 MB.
    device->ResetDynamicResources();
    // Just the pool 0 objects have to be gone. Direct3D 9 cannot reset a device while resources in
    // the default pool are alive.
    for (const char* kind : {"VertexBuffer", "IndexBuffer"})
        for (const RecordedD3DObject* object : recorder.ObjectsOfKind(kind))
            if (object->description.ends_with(" pool 0"))
                EXPECT_EQ(object->references, 0) << object->description;
    EXPECT_EQ(Dynamic().GetVertexCapacity(), 1048576u);
}

TEST_F(D3D9Chunks, FailedBuffersOrLocksGiveNoPointersAndCloseTheChunk)
{
    struct Case
    {
        const char* name;
        const char* call;
        int skip; // successful calls of that name before the failure
        const char* message;
    };
    // The sizes come from the request below: 4 vertices of 12 bytes are 48, and 6 indices of 2
    // bytes are 12. The last row lets one lock succeed, so the vertex buffer is already locked
    // when the index lock fails.
    const Case cases[] = {
        {"vertex buffer", "CreateVertexBuffer", 0, "d3d: failed to create dynamic vertex buffer of size 1048576"},
        {"index buffer", "CreateIndexBuffer", 0, "d3d: failed to create dynamic index buffer of size 65536"},
        {"vertex lock", "Lock", 0, "d3d: failed to lock vertex index buffer, offset 0 size 48"},
        {"index lock", "Lock", 1, "d3d: failed to lock dynamic index buffer, offset 0 size 12"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row starts without buffers, so that the creation calls happen again and the locks
        // start at offset 0.
        device->ResetDynamicResources();
        void* vertices = nullptr;
        void* chunkIndices = nullptr;
        recorder.FailCall(c.call, 1, E_FAIL, c.skip);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Dynamic().GetChunk(kVertexBit, 4, 6, kDrawIndexedTriangles, &vertices, &chunkIndices));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(vertices, nullptr);
        EXPECT_EQ(chunkIndices, nullptr);
        EXPECT_FALSE(Dynamic().IsChunkOpen());
        // Nothing stays locked: the next chunk locks again.
        EXPECT_TRUE(Dynamic().GetChunk(kVertexBit, 4, 6, kDrawIndexedTriangles, &vertices, &chunkIndices));
        // Closes the chunk without using any of it, so the next row does not start with one open.
        Dynamic().ReleaseChunk(0, 0);
    }
}

TEST_F(D3D9Chunks, ALostDeviceTakesTheTransientBuffersEvenMidChunkSoTheResetGoesThrough)
{
    Fill(8, 6);
    // Puts 6 indices into the shared buffer, so that it exists beside the open chunk's buffers
    // when the device is lost.
    vbo->DrawCustomIndexed(positions, indices.data(), 6, kPrimitiveTriangles, 0, 8, 8);
    void* vertices = nullptr;
    void* chunkIndices = nullptr;
    ASSERT_TRUE(Dynamic().GetChunk(kVertexBit, 4, 6, kDrawIndexedTriangles, &vertices, &chunkIndices));
    EXPECT_TRUE(LoseAndRecover());
    EXPECT_TRUE(device->IsValidState());
    // Both come back on the next use.
    vbo->DrawCustomIndexed(positions, indices.data(), 6, kPrimitiveTriangles, 0, 8, 8);
    // The start index is 0 and not 6: the shared buffer was made anew and its write position went
    // back with it.
    EXPECT_EQ(Last("DrawIndexedPrimitive"), "DrawIndexedPrimitive 4 0 0 8 0 2");
    ASSERT_TRUE(Dynamic().GetChunk(kVertexBit, 4, 6, kDrawIndexedTriangles, &vertices, &chunkIndices));
    Dynamic().ReleaseChunk(4, 6);
}
