// Buffer objects, the dynamic buffer and channel binding, with draws recorded at the table.
#include "Platform/Linux/SystemGLContexts.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLVertexBuffers.h"
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"

#include <cstring>

namespace
{
// One draw as the device asked for it. The recorders below add to globals because GL entry points
// carry no user pointer; SetUp() empties those for each test.
struct RecordedDraw
{
    GLenum mode;
    GLsizei count;
    std::uintptr_t first; // byte offset or client address
};
std::vector<RecordedDraw> g_Draws;
std::vector<GLint> g_ColorComponents;

// With an index buffer bound, GL takes the pointer argument as a byte offset into that buffer, so
// it is kept as an integer.
void RecordDrawElements(GLenum mode, GLsizei count, GLenum, const void* indices)
{
    g_Draws.push_back({mode, count, reinterpret_cast<std::uintptr_t>(indices)});
}
void RecordDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    // For array draws this field holds the number of the first vertex, not a byte offset.
    g_Draws.push_back({mode, count, static_cast<std::uintptr_t>(first)});
}
// Keeps the component count of each colour pointer. The size of the list also tells how often the
// pointer was set.
void RecordColorPointer(GLint size, GLenum, GLsizei, const void*)
{
    g_ColorComponents.push_back(size);
}

// Gives each test a device whose draw and colour pointer calls end in the recorders, while buffer
// uploads still go to the driver and can be read back.
class GLVertexBufferTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        ASSERT_NE(CreateDevice(), nullptr);
        g_Draws.clear();
        g_ColorComponents.clear();
        // Draws are recorded, not run: the tests look at what the device asks for.
        ReplaceGLCall(kGL_glDrawElements, reinterpret_cast<void*>(&RecordDrawElements));
        ReplaceGLCall(kGL_glDrawArrays, reinterpret_cast<void*>(&RecordDrawArrays));
        ReplaceGLCall(kGL_glColorPointer, reinterpret_cast<void*>(&RecordColorPointer));
    }

    // A one-stream buffer: position (float3) and colour (4 bytes), three vertices.
    VBO* MakeBuffer(std::vector<UInt16> indices, int colorFormat = 2)
    {
        VBO* vbo = m_Device->CreateVBO();
        std::memset(&m_Data, 0, sizeof(m_Data));
        // Position starts at byte 0 with three components; colour follows at byte 12 with four.
        m_Data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
        m_Data.channels[kShaderChannelColor] = {0, 12, static_cast<UInt8>(colorFormat), 4};
        // The mask names the two channels in the stream. Its stride is 12 bytes of position + 4 of
        // colour = 16.
        m_Data.streams[0] = {(1u << kShaderChannelVertex) | (1u << kShaderChannelColor), 0, 0, 16, 0};
        m_Vertices.assign(16 * 3, 0);
        // Points into a member, so the vertex memory outlives this function and stays valid for
        // the rest of the test.
        m_Data.buffer = m_Vertices.data();
        m_Data.bufferSize = static_cast<UInt32>(m_Vertices.size());
        m_Data.vertexCount = 3;
        vbo->UpdateVertexData(m_Data);
        // A second call replaces the member data that the first buffer was filled from, so a test
        // is done with one buffer before it makes the next.
        m_Indices = std::move(indices);
        IndexBufferData indexData{m_Indices.data(), static_cast<UInt32>(m_Indices.size()), 0};
        vbo->UpdateIndexData(indexData);
        return vbo;
    }
    static ChannelBinding PositionAndColor()
    {
        // Names the same two channels that MakeBuffer() and the dynamic chunks provide.
        ChannelBinding binding;
        binding.Bind(kShaderChannelVertex, 1);
        binding.Bind(kShaderChannelColor, 2);
        return binding;
    }

    VertexBufferData m_Data;
    std::vector<UInt8> m_Vertices;
    std::vector<UInt16> m_Indices;
};
} // namespace

TEST_F(GLVertexBufferTest, LongStripsDrawInPiecesThatOverlap)
{
    // The index values can all be 0: draws are recorded and not run, so just the counts and
    // offsets matter.
    VBO* vbo = MakeBuffer(std::vector<UInt16>(100000, 0));
    vbo->DrawVBO(PositionAndColor(), 0, 100000, kPrimitiveTriangleStripDeprecated, 0, 3);
    // Fatal, because the lines below index both draws.
    ASSERT_EQ(g_Draws.size(), 2u);
    EXPECT_EQ(g_Draws[0].mode, GLenum(GL_TRIANGLE_STRIP));
    EXPECT_EQ(g_Draws[0].count, 63000);
    EXPECT_EQ(g_Draws[0].first, 0u);
    // The second piece starts two indices back, at 62998, because a strip's next triangle needs
    // the two vertices before it: 100000 - 62998 = 37002. The even start also keeps the winding.
    EXPECT_EQ(g_Draws[1].count, 37002);
    // Offsets are in bytes, and a 16-bit index takes 2.
    EXPECT_EQ(g_Draws[1].first, 62998u * 2);
    g_Draws.clear();
    // Triangles do not overlap; a count past the buffer draws only what it holds.
    vbo->DrawVBO(PositionAndColor(), 0, 200000, kPrimitiveTriangles, 0, 3);
    ASSERT_EQ(g_Draws.size(), 2u);
    // 63000 divides by 3, so the cut falls between two triangles and nothing has to be repeated.
    EXPECT_EQ(g_Draws[1].first, 63000u * 2);
    // 200000 indices were asked for and the buffer holds 100000, which leaves 37000 after the
    // first piece.
    EXPECT_EQ(g_Draws[1].count, 37000);
    m_Device->DeleteVBO(vbo);
}

TEST_F(GLVertexBufferTest, DeletingTheCachedBufferForcesARebind)
{
    VBO* first = MakeBuffer({0, 1, 2});
    first->DrawVBO(PositionAndColor(), 0, 3, kPrimitiveTriangles, 0, 3);
    const unsigned name = static_cast<GLVBO*>(first)->GetVertexBufferName();
    // The draw leaves the vertex buffer bound and the cache knows it; this is the state the
    // deletion has to clear.
    EXPECT_EQ(GetBoundArrayBuffer(), name);
    m_Device->DeleteVBO(first);
    // GL itself drops the binding when a bound buffer is deleted, so the cached name has to go to
    // 0 with it.
    EXPECT_EQ(GetBoundArrayBuffer(), 0u);
    // A new buffer may get the same name: it must still be bound for its draw.
    VBO* second = MakeBuffer({0, 1, 2});
    // Reset after MakeBuffer(), so the binds made by the upload are not counted.
    ResetGLCallCounts();
    second->DrawVBO(PositionAndColor(), 0, 3, kPrimitiveTriangles, 0, 3);
    EXPECT_EQ(GetGLCallCount(kGL_glBindBufferARB), 0); // bound by the upload already
    GLint bound = 0;
    // Asks GL and not the cache: a stale cache would also show no bind calls, but with the wrong
    // buffer bound.
    gl::glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &bound);
    EXPECT_EQ(static_cast<unsigned>(bound), static_cast<GLVBO*>(second)->GetVertexBufferName());
    // Unchanged state: a second draw binds and enables nothing.
    ResetGLCallCounts();
    second->DrawVBO(PositionAndColor(), 0, 3, kPrimitiveTriangles, 0, 3);
    EXPECT_EQ(GetGLCallCount(kGL_glBindBufferARB), 0);
    EXPECT_EQ(GetGLCallCount(kGL_glEnableClientState), 0);
    m_Device->DeleteVBO(second);
}

TEST_F(GLVertexBufferTest, ColourBytesBindFourComponentsAndSignedBytesBindAsFloats)
{
    VBO* vbo = MakeBuffer({0, 1, 2});
    vbo->DrawVBO(PositionAndColor(), 0, 3, kPrimitiveTriangles, 0, 3);
    EXPECT_EQ(g_ColorComponents, (std::vector<GLint>{4}));
    m_Device->DeleteVBO(vbo);

    // Signed bytes: 2(b/255) - 1 in a float copy after the streams.
    g_ColorComponents.clear();
    // Static, because a lambda turned into a plain function pointer cannot capture a local
    // variable.
    static GLenum normalType;
    ReplaceGLCall(kGL_glNormalPointer, reinterpret_cast<void*>(+[](GLenum type, GLsizei, const void*) { normalType = type; }));
    VBO* bytes = m_Device->CreateVBO();
    VertexBufferData data{};
    data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
    // The normal takes three bytes from byte 12; byte 15 pads the vertex to the stride of 16.
    data.channels[kShaderChannelNormal] = {0, 12, 3, 3};
    data.streams[0] = {(1u << kShaderChannelVertex) | (1u << kShaderChannelNormal), 0, 0, 16, 0};
    std::vector<UInt8> vertices(16 * 2, 0);
    // These are x and y of the first normal: 255 becomes 2 x 1 - 1 = 1, and 0 becomes -1.
    vertices[12] = 255;
    vertices[13] = 0;
    data.buffer = vertices.data();
    data.bufferSize = 32;
    data.vertexCount = 2;
    bytes->UpdateVertexData(data);
    ChannelBinding binding;
    binding.Bind(kShaderChannelVertex, 1);
    binding.Bind(kShaderChannelNormal, 3);
    // Passed to the draw as a plain list, since this buffer was given no index data; it uses both
    // vertices.
    std::vector<UInt16> list{0, 1, 0};
    bytes->DrawCustomIndexed(binding, list.data(), 3, kPrimitiveTriangles, 0, 1, 2);
    // The pointer type shows that the draw reads the converted copy and not the original bytes.
    EXPECT_EQ(normalType, GLenum(GL_FLOAT));
    GLfloat converted[2] = {};
    BindArrayBuffer(static_cast<GLVBO*>(bytes)->GetVertexBufferName());
    typedef void (*GetBufferSubData)(GLenum, GLintptr, GLsizeiptr, void*);
    // Two vertices of 16 bytes fill the first 32, so the float copy starts at byte 32. The 8 bytes
    // read are the first normal's x and y.
    reinterpret_cast<GetBufferSubData>(SystemGLGetProcAddress("glGetBufferSubData"))(GL_ARRAY_BUFFER_ARB, 32, 8, converted);
    EXPECT_FLOAT_EQ(converted[0], 1.0f);
    EXPECT_FLOAT_EQ(converted[1], -1.0f);
    m_Device->DeleteVBO(bytes);
}

TEST_F(GLVertexBufferTest, DynamicChunksDrawByKindAndEmptyChunksDrawNothing)
{
    DynamicVBO& dynamic = m_Device->GetDynamicVBO();
    const UInt32 mask = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
    void* vertices = nullptr;
    void* indices = nullptr;
    ASSERT_TRUE(dynamic.GetChunk(mask, 4, 6, kDrawIndexedTriangles, &vertices, &indices));
    ASSERT_NE(indices, nullptr);
    // Six indices but no vertices were written, so there is nothing the indices could refer to and
    // no draw may go out.
    dynamic.ReleaseChunk(0, 6);
    dynamic.DrawChunk(PositionAndColor());
    EXPECT_TRUE(g_Draws.empty());

    ASSERT_TRUE(dynamic.GetChunk(mask, 4, 0, kDrawQuads, &vertices, &indices));
    // No indices were asked for, so the pointer left over from the chunk before must be reset to
    // null.
    EXPECT_EQ(indices, nullptr);
    dynamic.ReleaseChunk(4, 0);
    dynamic.DrawChunk(PositionAndColor());
    ASSERT_EQ(g_Draws.size(), 1u);
    EXPECT_EQ(g_Draws[0].mode, GLenum(GL_QUADS));
    // Without indices the chunk goes out as an array draw over the four vertices written.
    EXPECT_EQ(g_Draws[0].count, 4);
    // One entry after two chunks: the empty one did not set up its colour channel either.
    EXPECT_EQ(g_ColorComponents, (std::vector<GLint>{4}));

    // More written than asked for is cut to the chunk.
    ASSERT_TRUE(dynamic.GetChunk(mask, 4, 6, kDrawIndexedLines, &vertices, &indices));
    dynamic.ReleaseChunk(4, 1000);
    dynamic.DrawChunk(PositionAndColor());
    ASSERT_EQ(g_Draws.size(), 2u);
    EXPECT_EQ(g_Draws[1].mode, GLenum(GL_LINES));
    // The chunk was asked for with room for 6 indices, so 1000 must not reach the draw, which
    // would read past the chunk.
    EXPECT_LE(g_Draws[1].count, 6);
}

TEST_F(GLVertexBufferTest, AMappedStreamWritesIntoTheBuffer)
{
    VBO* vbo = MakeBuffer({0, 1, 2});
    // Sets the mode of stream 0 before it is mapped for writing.
    vbo->SetVertexStreamMode(0, 2);
    for (bool mapBufferRange : {true, false})
    {
        SCOPED_TRACE(mapBufferRange ? "map range" : "map whole buffer");
        // Set by hand, so that both ways of mapping run on the same driver.
        gGraphicsCaps.gl.hasMapBufferRange = mapBufferRange;
        VertexStreamData stream{};
        ASSERT_TRUE(vbo->MapVertexStream(stream, 0));
        EXPECT_TRUE(vbo->IsVertexStreamMapped(0));
        EXPECT_EQ(stream.stride, 16u);
        EXPECT_EQ(stream.vertexCount, 3u);
        // The last value differs between the passes, so the second cannot succeed on data the
        // first left behind.
        const float position[3] = {1.0f, 2.0f, mapBufferRange ? 3.0f : 4.0f};
        // One stride of 16 bytes in is the position of the second vertex, so the write also checks
        // that the mapped pointer starts at the stream.
        std::memcpy(stream.buffer + 16, position, sizeof(position));
        // Unmapping has to come before the read back: GL refuses glGetBufferSubData on a buffer
        // that is still mapped this way.
        vbo->UnmapVertexStream(0);
        EXPECT_FALSE(vbo->IsVertexStreamMapped(0));
        float readBack[3] = {};
        BindArrayBuffer(static_cast<GLVBO*>(vbo)->GetVertexBufferName());
        typedef void (*GetBufferSubData)(GLenum, GLintptr, GLsizeiptr, void*);
        reinterpret_cast<GetBufferSubData>(SystemGLGetProcAddress("glGetBufferSubData"))(GL_ARRAY_BUFFER_ARB, 16, 12,
                                                                                         readBack);
        EXPECT_EQ(std::memcmp(readBack, position, sizeof(position)), 0);
    }
    VertexStreamData none{};
    // Streams are numbered from 0, so kMaxVertexStreams is the first number out of range; mapping
    // it has to return false.
    EXPECT_FALSE(vbo->MapVertexStream(none, kMaxVertexStreams));
    m_Device->DeleteVBO(vbo);
}
