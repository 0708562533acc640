// Mesh buffers, transient geometry and the ES 3.0 buffer pool, drawn through the devices.
#include "Runtime/GfxDevice/OpenGLES/Tests/X11/GLESXTestSupport.h"

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/OpenGLES/GLESDataBuffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
typedef std::vector<unsigned char> Pixel;
const Pixel kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255};

// Position and colour of one vertex as the default dynamic layout has them.
struct ColoredVertex
{
    // Twelve bytes of position, then four of colour, 16 in all. Tests copy this struct directly
    // into mapped chunks, so its layout must stay the one the channel entries declare.
    float x, y, z;
    UInt8 rgba[4];
};

// The four corners of the clip square (counter-clockwise from the bottom left) in one colour.
std::vector<ColoredVertex> Square(const Pixel& color, float size = 1.0f)
{
    std::vector<ColoredVertex> vertices;
    // In this order the index list 0, 1, 2, 0, 2, 3 splits the square along the diagonal from
    // bottom left to top right.
    const float corners[4][2] = {{-size, -size}, {size, -size}, {size, size}, {-size, size}};
    for (const auto& corner : corners)
        vertices.push_back({corner[0], corner[1], 0.0f, {color[0], color[1], color[2], color[3]}});
    return vertices;
}

// Bind pairs a mesh channel with a slot of the program: 1 takes the position and 2 the colour.
ChannelBinding PositionAndColor()
{
    ChannelBinding binding;
    binding.Bind(kShaderChannelVertex, 1);
    binding.Bind(kShaderChannelColor, 2);
    return binding;
}

// Runs each test on both device versions inside an open frame, with a black window, identity
// matrices and culling off, so clip coordinates map straight to pixels. Mesh and TwoStreamMesh
// build the usual buffers; the caller deletes what they return.
class GLESVertexBufferTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        m_Device = CreateTestDevice(GetParam());
        ASSERT_NE(m_Device, nullptr);
        // The matrices set further down are kept in this storage, so it is installed before them
        // and removed in TearDown before the device goes.
        SetBuiltinPropertyStorage(&m_Device->GetBuiltinPropertyStorage());
        // Many tests pretend to run on another driver by editing these global caps; TearDown
        // restores them.
        m_Caps = gGraphicsCapsGLES;
        m_Device->BeginFrame();
        m_Device->SetViewport(0, 0, kTestWindowWidth, kTestWindowHeight);
        const float black[4] = {0, 0, 0, 1};
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, black, 1.0f, 0);
        Matrix4x4f identity;
        identity.SetIdentity();
        m_Device->SetProjectionMatrix(identity);
        m_Device->SetViewMatrix(identity.GetPtr());
        RasterStateDesc noCulling;
        noCulling.cullMode = kCullOff;
        m_Device->SetRasterState(m_Device->CreateRasterState(noCulling));
    }
    void TearDown() override
    {
        gGraphicsCapsGLES = m_Caps;
        SetGfxThreadingMode(0);
        SetBuiltinPropertyStorage(nullptr);
        DestroyTestDevice(m_Device);
    }

    // A mesh buffer holding the vertices in one stream, with the given indices.
    VBO* Mesh(const std::vector<ColoredVertex>& vertices, const std::vector<UInt16>& indices, bool dynamic = false)
    {
        VBO* vbo = m_Device->CreateVBO();
        // Mode 2 makes the stream dynamic. It is set ahead of the upload because the upload
        // decides from it how many buffers the mesh gets.
        if (dynamic)
            vbo->SetVertexStreamMode(0, 2);
        VertexBufferData data{};
        data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
        // Stream 0, 12 bytes in, format 2 with four components: the colour bytes after the
        // position.
        data.channels[kShaderChannelColor] = {0, 12, 2, 4};
        data.streams[0] = {kVertexBit | kColorBit, 0, 0, UInt8(sizeof(ColoredVertex)), 0};
        data.buffer = reinterpret_cast<const UInt8*>(vertices.data());
        data.bufferSize = UInt32(vertices.size() * sizeof(ColoredVertex));
        data.vertexCount = UInt32(vertices.size());
        vbo->UpdateVertexData(data);
        IndexBufferData indexData{indices.data(), UInt32(indices.size()), 0};
        vbo->UpdateIndexData(indexData);
        return vbo;
    }

    // Positions of the clip square in a static stream, its colours (red) in a dynamic one.
    VBO* TwoStreamMesh()
    {
        // Four positions of 12 bytes fill the first 48 bytes and four colours of 4 bytes the other
        // 16. Vertex 2 has its position at byte 24 and its colour at byte 56.
        std::vector<UInt8> buffer(64);
        const std::vector<ColoredVertex> square = Square(kRed, 0.5f);
        for (std::size_t v = 0; v < square.size(); ++v)
        {
            std::memcpy(buffer.data() + v * 12, &square[v].x, 12);
            std::memcpy(buffer.data() + 48 + v * 4, square[v].rgba, 4);
        }
        VBO* vbo = m_Device->CreateVBO();
        // Only the colour stream is dynamic; the positions keep the default static mode.
        vbo->SetVertexStreamMode(1, 2);
        VertexBufferData data{};
        data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
        data.channels[kShaderChannelColor] = {1, 0, 2, 4};
        data.streams[0] = {kVertexBit, 0, 0, 12, 0};
        // The stream starts at byte 48 of the shared buffer with a stride of 4. The colour
        // channel's own offset counts from there and is therefore 0.
        data.streams[1] = {kColorBit, 48, 0, 4, 0};
        data.buffer = buffer.data();
        data.bufferSize = 64;
        data.vertexCount = 4;
        // The local buffer dies when this function returns, so the mesh has to take its own copy
        // or upload it here.
        vbo->UpdateVertexData(data);
        const UInt16 indices[6] = {0, 1, 2, 0, 2, 3};
        IndexBufferData indexData{indices, 6, 0};
        vbo->UpdateIndexData(indexData);
        return vbo;
    }

    GLESGfxDevice* m_Device = nullptr;
    GraphicsCapsGLES m_Caps;
};

// Mapping entry points that hand out CPU memory and upload it into the bound buffer at unmap, as a
// driver with the extensions would.
struct FakeMapping
{
    // One mapping at a time: each new map call replaces this memory and makes the previous pointer
    // invalid.
    std::vector<UInt8> memory;
    GLintptr offset = 0;
    // The access flags of each map call in order, which tells a test how often and in which way a
    // mesh mapped its buffer.
    std::vector<GLbitfield> accesses;
} gMapping;

void* FakeMapRange(GLenum, GLintptr offset, GLsizeiptr size, GLbitfield access)
{
    gMapping.offset = offset;
    // The filler makes bytes that the caller leaves unwritten reach the buffer as visible garbage
    // instead of old, plausible data.
    gMapping.memory.assign(std::size_t(size), 0xCD);
    gMapping.accesses.push_back(access);
    return gMapping.memory.data();
}

void* FakeMapWhole(GLenum target, GLenum)
{
    // This entry point is not given a size, so the size comes from the bound buffer. Access 0 is
    // passed on to mark the map as the whole-buffer kind in the recorded list.
    GLint size = 0;
    GLES_CALL(glGetBufferParameteriv)(target, GL_BUFFER_SIZE, &size);
    return FakeMapRange(target, 0, size, 0);
}

GLboolean FakeUnmap(GLenum target)
{
    // Writes into whichever buffer is bound now, so the mesh must still have the mapped one bound
    // when it unmaps.
    GLES_CALL(glBufferSubData)(target, gMapping.offset, GLsizeiptr(gMapping.memory.size()), gMapping.memory.data());
    return GL_TRUE;
}

// The capability fill as on a driver whose renderer string is the given one.
const char* gRendererName = nullptr;
// The real entry point, kept so that queries other than the renderer name still reach the driver.
void* gDriverGetString = nullptr;

const GLubyte* RendererGetString(GLenum name)
{
    if (name == GL_RENDERER)
        return reinterpret_cast<const GLubyte*>(gRendererName);
    return reinterpret_cast<decltype(&::glGetString)>(gDriverGetString)(name);
}

// Puts a wrapper in place of glGetString just for the duration of the caps fill, so the renderer
// checks see the given name. Tests reset gGraphicsCapsGLES from m_Caps first, since this refills
// the global caps.
void FillCapsAsRenderer(const char* renderer)
{
    gRendererName = renderer;
    // Has to be read before the table entry is overwritten; otherwise the wrapper would call
    // itself for every other name.
    gDriverGetString = gGLESEntryPoints[kGLES_glGetString];
    gGLESEntryPoints[kGLES_glGetString] = reinterpret_cast<void*>(&RendererGetString);
    GraphicsCaps caps;
    // Keeps whatever the caps fill prints out of the test output.
    testing::internal::CaptureStdout();
    FillGLES20Caps(caps);
    testing::internal::GetCapturedStdout();
    gGLESEntryPoints[kGLES_glGetString] = gDriverGetString;
}
} // namespace

TEST_P(GLESVertexBufferTest, MeshBuffersDrawTrianglesAndQuads)
{
    const struct
    {
        const char* name;
        std::vector<UInt16> indices;
        MeshTopology topology;
    } cases[] = {
        {"triangles", {0, 1, 2, 0, 2, 3}, kPrimitiveTriangles},
        {"quads", {0, 1, 2, 3}, kPrimitiveQuads},
    };
    for (const auto& c : cases)
    {
        // Wipes the previous case's square, so each case proves its own draw.
        const float black[4] = {0, 0, 0, 1};
        m_Device->Clear(kGfxClearColor, black, 1.0f, 0);
        VBO* vbo = Mesh(Square(kRed, 0.5f), c.indices);
        vbo->DrawVBO(PositionAndColor(), 0, UInt32(c.indices.size()), c.topology, 0, 4);
        // The half-size square covers the middle of the window and leaves the corner at (2, 2)
        // black.
        EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kRed) << c.name;
        EXPECT_EQ(ReadPixel(*m_Device, 2, 2), kBlack) << c.name;
        // Indices past the mesh's own are never read.
        vbo->DrawVBO(PositionAndColor(), 4096, 6, c.topology, 0, 4);
        m_Device->DeleteVBO(vbo);
    }
}

TEST_P(GLESVertexBufferTest, ALockedStreamIsRewrittenWhileTheOtherKeepsItsData)
{
    // The lock rewrites only the colours.
    const struct
    {
        const char* name;
        bool mapped;
    } cases[] = {{"mapped", true}, {"through the CPU copy", false}};
    for (const auto& c : cases)
    {
        // Switches between writing a mapped buffer and writing the CPU copy that unlocking
        // uploads.
        gGraphicsCapsGLES.mapDynamicBuffers = c.mapped;
        VBO* vbo = TwoStreamMesh();
        vbo->DrawVBO(PositionAndColor(), 0, 6, kPrimitiveTriangles, 0, 4);
        EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kRed) << c.name;

        // Twice in one frame: the stream just drawn from is not written again.
        std::vector<unsigned> names;
        // The second lock follows a draw from the same stream within one frame, the case in which
        // the GPU may still need the old contents.
        for (const Pixel& color : {kGreen, Pixel{0, 0, 255, 255}})
        {
            VertexStreamData locked{};
            ASSERT_TRUE(vbo->MapVertexStream(locked, 1)) << c.name;
            // Stride 4 with four vertices shows that the lock exposes the colour stream alone.
            ASSERT_EQ(locked.stride, 4u);
            ASSERT_EQ(locked.vertexCount, 4u);
            for (int v = 0; v < 4; ++v)
                std::memcpy(locked.buffer + v * 4, color.data(), 4);
            vbo->UnmapVertexStream(1);
            const float black[4] = {0, 0, 0, 1};
            // Without the clear, the square from the previous draw could pass for the new one.
            m_Device->Clear(kGfxClearColor, black, 1.0f, 0);
            vbo->DrawVBO(PositionAndColor(), 0, 6, kPrimitiveTriangles, 0, 4);
            EXPECT_EQ(ReadPixel(*m_Device, 32, 24), color) << c.name;
            EXPECT_EQ(ReadPixel(*m_Device, 2, 2), kBlack) << c.name << ": the positions kept theirs";
            // Asks for the buffer behind stream 1, the one being rewritten.
            names.push_back(static_cast<GLESVBO*>(vbo)->GetVertexBufferName(1));
        }
        if (GetParam())
            EXPECT_NE(names[0], names[1]) << c.name;
        m_Device->DeleteVBO(vbo);
    }
}

TEST_P(GLESVertexBufferTest, ES2LocksMapTheNextBufferWhereTheDriverCan)
{
    if (GetParam())
        GTEST_SKIP() << "ES 3.0 maps through its core entry points";
    // A copy of the whole table, put back after the last case, because the fake entry points must
    // not stay behind for other tests.
    GLESExtensionFunctions saved = *gGLESExtensions;
    gGLESExtensions->mapBufferRange = reinterpret_cast<void*>(&FakeMapRange);
    gGLESExtensions->mapBufferOES = reinterpret_cast<void*>(&FakeMapWhole);
    gGLESExtensions->unmapBuffer = reinterpret_cast<void*>(&FakeUnmap);
    // A mesh with a single stream rewrites everything and may discard the whole buffer. With two
    // streams the buffer also holds the positions, so only the locked range may be invalidated.
    const GLbitfield whole = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
    const GLbitfield part = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT;
    const struct
    {
        const char* name;
        bool range, oes, twoStreams;
        std::vector<GLbitfield> accesses; // 0: a whole-buffer map of the OES kind
    } cases[] = {
        {"range, the whole buffer", true, false, false, {whole, whole}},
        {"range, one of two streams", true, false, true, {part, part}},
        {"whole-buffer maps only, the whole buffer", false, true, false, {0, 0}},
        {"whole-buffer maps only, one of two streams: the CPU copy", false, true, true, {}},
        {"no mapping: the CPU copy", false, false, false, {}},
    };
    for (const auto& c : cases)
    {
        // The caps choose the path; the fakes stay installed for all cases, so a map call without
        // its flag would show up in the recorded accesses.
        gGraphicsCapsGLES.hasMapBufferRange = c.range;
        gGraphicsCapsGLES.hasMapBuffer = c.oes;
        gMapping.accesses.clear();
        // Both meshes have a dynamic stream: the colours of the two-stream mesh, or all of the
        // vertex data of the plain one.
        VBO* vbo = c.twoStreams ? TwoStreamMesh() : Mesh(Square(kRed, 0.5f), {0, 1, 2, 0, 2, 3}, true);
        const int stream = c.twoStreams ? 1 : 0;
        std::vector<unsigned> names;
        // Two locks per case, hence two recorded accesses wherever mapping is used.
        for (const Pixel& color : {kGreen, Pixel{0, 0, 255, 255}})
        {
            VertexStreamData locked{};
            ASSERT_TRUE(vbo->MapVertexStream(locked, stream)) << c.name;
            const std::vector<ColoredVertex> square = Square(color, 0.5f);
            for (std::size_t v = 0; v < square.size(); ++v)
            {
                if (c.twoStreams)
                    std::memcpy(locked.buffer + v * 4, square[v].rgba, 4);
                else
                    std::memcpy(locked.buffer + v * sizeof(ColoredVertex), &square[v], sizeof(ColoredVertex));
            }
            vbo->UnmapVertexStream(stream);
            const float black[4] = {0, 0, 0, 1};
            m_Device->Clear(kGfxClearColor, black, 1.0f, 0);
            vbo->DrawVBO(PositionAndColor(), 0, 6, kPrimitiveTriangles, 0, 4);
            EXPECT_EQ(ReadPixel(*m_Device, 32, 24), color) << c.name;
            EXPECT_EQ(ReadPixel(*m_Device, 2, 2), kBlack) << c.name;
            names.push_back(static_cast<GLESVBO*>(vbo)->GetVertexBufferName());
        }
        EXPECT_NE(names[0], names[1]) << c.name << ": each lock writes the next buffer";
        EXPECT_EQ(gMapping.accesses, c.accesses) << c.name;
        // A mapped mesh gave up its copy: after a context loss it waits for its owner's upload.
        vbo->FlagAllBuffersLost();
        vbo->Recreate();
        EXPECT_EQ(vbo->IsVertexBufferLost(), !c.accesses.empty()) << c.name;
        const float black[4] = {0, 0, 0, 1};
        m_Device->Clear(kGfxClearColor, black, 1.0f, 0);
        vbo->DrawVBO(PositionAndColor(), 0, 6, kPrimitiveTriangles, 0, 4);
        // The meshes that kept a copy come back with the second lock's blue, not with the red of
        // the first upload, so the copy must have followed the locks.
        const Pixel kept = c.accesses.empty() ? Pixel{0, 0, 255, 255} : kBlack;
        EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kept)
            << c.name << ": a lost mesh without its copy draws nothing";
        m_Device->DeleteVBO(vbo);
    }
    *gGLESExtensions = saved;
}

TEST_P(GLESVertexBufferTest, ES2MeshDrawsTakeQuadAndCustomIndicesThroughTheIndexRings)
{
    if (GetParam())
        GTEST_SKIP() << "ES 3.0 draws them from temporary pool buffers";
    // Tiled GPUs draw converted quads from client memory; Mali its custom indices too.
    const struct
    {
        const char* renderer;
        // Whether the converted quads and the caller's own indices go through a GL index buffer;
        // false means they are drawn straight from client memory.
        bool quadsInRing, customInRing;
    } cases[] = {
        {nullptr, true, true},
        {"PowerVR SGX 544MP", false, true},
        {"Mali-T760", false, false},
    };
    const float black[4] = {0, 0, 0, 1};
    for (const auto& c : cases)
    {
        const char* name = c.renderer != nullptr ? c.renderer : "this driver";
        // Starts each case from the real driver's caps, so nothing from the previous renderer name
        // remains.
        gGraphicsCapsGLES = m_Caps;
        if (c.renderer != nullptr)
            FillCapsAsRenderer(c.renderer);
        VBO* vbo = Mesh(Square(kRed, 0.5f), {0, 1, 2, 3});
        // Created after the mesh, so the mesh's own uploads are not counted as index traffic.
        GLCallRecorder recorder;
        m_Device->Clear(kGfxClearColor, black, 1.0f, 0);
        vbo->DrawVBO(PositionAndColor(), 0, 4, kPrimitiveQuads, 0, 4);
        EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kRed) << name;
        EXPECT_EQ(ReadPixel(*m_Device, 2, 2), kBlack) << name;
        // With the vertices already in their buffer, any upload seen here has to be the converted
        // quad indices.
        EXPECT_EQ(!recorder.Only({"glBufferData", "glBufferSubData"}).empty(), c.quadsInRing) << name;
        // More draws than a ring has buffers, each with other indices: one half of the square, then the other.
        const std::vector<UInt16> halves[2] = {{0, 1, 2}, {0, 2, 3}};
        // Forty draws make the ring wrap, so a buffer that is reused with stale indices would
        // paint the wrong half.
        for (int i = 0; i < 40; ++i)
        {
            const std::vector<UInt16>& half = halves[i % 2];
            m_Device->Clear(kGfxClearColor, black, 1.0f, 0);
            recorder.Clear();
            vbo->DrawCustomIndexed(PositionAndColor(), half.data(), 3, kPrimitiveTriangles, 0, 3, 4);
            // This pixel lies right of the centre and below it, inside the triangle 0, 1, 2; the
            // next one lies left and above, inside 0, 2, 3. Each draw must colour one and leave
            // the other black.
            EXPECT_EQ(ReadPixel(*m_Device, 44, 16), i % 2 == 0 ? kRed : kBlack) << name << " draw " << i;
            EXPECT_EQ(ReadPixel(*m_Device, 20, 32), i % 2 == 0 ? kBlack : kRed) << name << " draw " << i;
            EXPECT_EQ(!recorder.Only({"glBufferData", "glBufferSubData"}).empty(), c.customInRing) << name;
        }
        m_Device->DeleteVBO(vbo);
    }
}

// ES 2.0 makes the transient buffer's four rings (112 GL buffers) with it, except on Mali; tiled
// GPUs still write their chunks into CPU scratch and draw them from client memory.
TEST_P(GLESVertexBufferTest, ES2TransientRingsAreMadeWithTheBufferExceptOnMali)
{
    if (GetParam())
        GTEST_SKIP() << "ES 3.0 takes pool buffers";
    const struct
    {
        const char* renderer;
        // The two are independent: a renderer can have its rings made and still draw its chunks
        // from client memory.
        bool rings, clientMemory;
    } cases[] = {
        {nullptr, true, false},
        {"PowerVR SGX 544MP", true, true},
        {"Adreno (TM) 330", true, true},
        {"Mali-T760", false, true},
    };
    const float black[4] = {0, 0, 0, 1};
    for (const auto& c : cases)
    {
        const char* name = c.renderer != nullptr ? c.renderer : "this driver";
        gGraphicsCapsGLES = m_Caps;
        if (c.renderer != nullptr)
            FillCapsAsRenderer(c.renderer);
        GLCallRecorder recorder;
        // Built here instead of taken from the device, so its constructor sees the caps filled in
        // just above.
        GLESDynamicVBO dynamic(*m_Device);
        // One glBufferData call for each ring buffer, 112 in total, or none at all where the rings
        // are left out.
        EXPECT_EQ(recorder.Only({"glBufferData"}).size(), c.rings ? 32u + 16u + 32u + 32u : 0u) << name;
        recorder.Clear();
        void* vertices = nullptr;
        void* indices = nullptr;
        // The chunk hands out room for four vertices and six indices. The order is fixed: get,
        // write, release with the counts really used, then draw.
        ASSERT_TRUE(dynamic.GetChunk(kVertexBit | kColorBit, 4, 6, kDrawIndexedTriangles, &vertices, &indices));
        const std::vector<ColoredVertex> square = Square(kGreen, 0.5f);
        const UInt16 triangles[6] = {0, 1, 2, 0, 2, 3};
        std::memcpy(vertices, square.data(), square.size() * sizeof(ColoredVertex));
        std::memcpy(indices, triangles, sizeof(triangles));
        dynamic.ReleaseChunk(4, 6);
        m_Device->Clear(kGfxClearColor, black, 1.0f, 0);
        dynamic.DrawChunk(PositionAndColor());
        EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kGreen) << name;
        EXPECT_EQ(ReadPixel(*m_Device, 2, 2), kBlack) << name;
        // The recorder was cleared after construction, so an upload seen here comes from the chunk
        // itself.
        EXPECT_EQ(recorder.Only({"glBufferData", "glBufferSubData"}).empty(), c.clientMemory) << name;
    }
}

TEST_P(GLESVertexBufferTest, MeshUploadsCountInTheFrameStatistics)
{
    // ES 3.0 unlocks then upload the CPU copy (ES 2.0 has no map entry points here).
    gGraphicsCapsGLES.mapDynamicBuffers = false;
    GfxDeviceStats& stats = m_Device->GetFrameStats();
    // Frame statistics carry over from the setup, so the counters start from zero here.
    stats.ResetCounters();
    stats.collecting = false;
    m_Device->DeleteVBO(TwoStreamMesh());
    EXPECT_EQ(stats.vertexBufferUploads + stats.indexBufferUploads, 0) << "nothing counts while not collecting";

    stats.collecting = true;
    VBO* vbo = TwoStreamMesh();
    // ES 2.0: the 64-byte copy into each of the three buffers of a mesh with a dynamic stream;
    // ES 3.0: each stream (48 and 16 bytes) into a buffer of its own.
    EXPECT_EQ(stats.vertexBufferUploads, GetParam() ? 2 : 3);
    // ES 2.0 uploads 3 x 64 = 192 bytes, ES 3.0 uploads 48 + 16 = 64.
    EXPECT_EQ(stats.vertexBufferUploadBytes, GetParam() ? 64 : 192);
    EXPECT_EQ(stats.indexBufferUploads, 1);
    // Six 16-bit indices.
    EXPECT_EQ(stats.indexBufferUploadBytes, 12);

    VertexStreamData locked{};
    ASSERT_TRUE(vbo->MapVertexStream(locked, 1));
    for (int v = 0; v < 4; ++v)
        std::memcpy(locked.buffer + v * 4, kGreen.data(), 4);
    vbo->UnmapVertexStream(1);
    // Rewriting the colours is one more upload of 4 x 4 = 16 bytes on both versions: 192 becomes
    // 208 and 64 becomes 80. The positions are not sent again.
    EXPECT_EQ(stats.vertexBufferUploads, GetParam() ? 3 : 4) << "the rewritten stream";
    EXPECT_EQ(stats.vertexBufferUploadBytes, GetParam() ? 80 : 208);
    vbo->DrawVBO(PositionAndColor(), 0, 6, kPrimitiveTriangles, 0, 4);
    EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kGreen);
    stats.collecting = false;
    m_Device->DeleteVBO(vbo);
}

TEST_P(GLESVertexBufferTest, BufferMemoryIsWhatTheMeshsPoolBuffersHold)
{
    VBO* vbo = TwoStreamMesh();
    if (!GetParam())
    {
        EXPECT_EQ(vbo->GetBufferMemorySize(), 0) << "ES 2.0 reports none";
        m_Device->DeleteVBO(vbo);
        return;
    }
    // Streams of 48 and 16 bytes, 12 bytes of indices.
    EXPECT_EQ(vbo->GetBufferMemorySize(), 76);
    // A lock of the stream just drawn from moves it to a new buffer; the old one stays the mesh's.
    for (const int expected : {92, 108, 108})
    {
        // The draw comes first because it is the use that makes the following lock move to another
        // buffer.
        vbo->DrawVBO(PositionAndColor(), 0, 6, kPrimitiveTriangles, 0, 4);
        VertexStreamData locked{};
        ASSERT_TRUE(vbo->MapVertexStream(locked, 1));
        for (int v = 0; v < 4; ++v)
            std::memcpy(locked.buffer + v * 4, kGreen.data(), 4);
        vbo->UnmapVertexStream(1);
        EXPECT_EQ(vbo->GetBufferMemorySize(), expected);
    }
    vbo->DrawVBO(PositionAndColor(), 0, 6, kPrimitiveTriangles, 0, 4);
    EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kGreen);
    m_Device->DeleteVBO(vbo);
}

// ES 2.0 registers each vertex buffer's memory under its name whenever it is (re)allocated and
// removes it when the buffer goes, is dropped or is lost with its context.
TEST_P(GLESVertexBufferTest, ES2VertexBufferMemoryIsRegisteredUnderEachBufferName)
{
    if (GetParam())
        GTEST_SKIP() << "ES 3.0 pool buffers register themselves";
    // Returns -1 for a name that is not registered, which keeps it apart from a registered size of
    // 0.
    auto registered = [](unsigned name) {
        std::size_t size = 0;
        return FindExternalAllocation(GLBufferAllocationKey(name), &size) ? int(size) : -1;
    };
    // The same vertex layout as in Mesh, but for a mesh that already exists, so its buffers are
    // reused or regrown instead of created anew.
    auto update = [](VBO& vbo, const std::vector<ColoredVertex>& vertices) {
        VertexBufferData data{};
        data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
        data.channels[kShaderChannelColor] = {0, 12, 2, 4};
        data.streams[0] = {kVertexBit | kColorBit, 0, 0, UInt8(sizeof(ColoredVertex)), 0};
        data.buffer = reinterpret_cast<const UInt8*>(vertices.data());
        data.bufferSize = UInt32(vertices.size() * sizeof(ColoredVertex));
        data.vertexCount = UInt32(vertices.size());
        vbo.UpdateVertexData(data);
    };
    // Eight vertices of 16 bytes are 128 bytes, twice the size of the mesh's first upload.
    std::vector<ColoredVertex> eight = Square(kGreen, 0.5f);
    eight.insert(eight.end(), eight.begin(), eight.end());
    VBO* vbo = Mesh(Square(kRed, 0.5f), {0, 1, 2, 0, 2, 3});
    GLESVBO& mesh = static_cast<GLESVBO&>(*vbo);
    const unsigned first = mesh.GetVertexBufferName();
    EXPECT_EQ(registered(first), 64);
    update(*vbo, eight);
    EXPECT_EQ(registered(first), 128) << "grown";
    // Sixty-four bytes fit into the 128 already allocated, so neither the allocation nor its
    // registration changes.
    update(*vbo, Square(kRed, 0.5f));
    EXPECT_EQ(registered(first), 128) << "the buffer keeps its size";

    // Dynamic: three buffers, each registered; a lock moves to the next.
    vbo->SetVertexStreamMode(0, 2);
    update(*vbo, eight);
    std::vector<unsigned> names;
    for (int i = 0; i < 3; ++i)
    {
        // Nothing is written between map and unmap; the lock serves only to move the mesh on to
        // its next buffer.
        VertexStreamData locked{};
        ASSERT_TRUE(vbo->MapVertexStream(locked, 0));
        vbo->UnmapVertexStream(0);
        names.push_back(mesh.GetVertexBufferName());
    }
    // Sorted first because std::unique drops only neighbouring duplicates.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(std::unique(names.begin(), names.end()), names.end()) << "three different buffers";
    for (unsigned name : names)
        EXPECT_EQ(registered(name), 128) << name;

    // Static again: the second and third go with their registrations.
    vbo->SetVertexStreamMode(0, 0);
    update(*vbo, eight);
    // Whichever of the three the mesh holds on to after the upload is the one that must remain
    // registered.
    const unsigned kept = mesh.GetVertexBufferName();
    for (unsigned name : names)
        EXPECT_EQ(registered(name), name == kept ? 128 : -1) << name;

    // Lost with the context: nothing stays registered; the rebuilt buffer is registered afresh
    // (without a complaint about a name registered twice).
    testing::internal::CaptureStdout();
    vbo->FlagAllBuffersLost();
    // The registration ends as soon as the loss is flagged, before any rebuilding. The driver may
    // hand out the same name again, and registering it twice would print a complaint.
    EXPECT_EQ(registered(kept), -1);
    vbo->Recreate();
    const unsigned rebuilt = mesh.GetVertexBufferName();
    ASSERT_NE(rebuilt, 0u);
    EXPECT_EQ(registered(rebuilt), 128);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Eight vertices now; the indices still use the first four, which form the green square.
    vbo->DrawVBO(PositionAndColor(), 0, 6, kPrimitiveTriangles, 0, 8);
    EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kGreen);
    m_Device->DeleteVBO(vbo);
    EXPECT_EQ(registered(rebuilt), -1) << "deleted with the mesh";
}

// Draws one mesh with nine different bindings and counts the vertex array calls to see which of
// them are cached. ES 2.0 makes none, so its expected counts are 0.
TEST_P(GLESVertexBufferTest, ES3KeepsEightVertexArraysPerMeshAndReplacesTheOldest)
{
    VBO* vbo = Mesh(Square(kRed, 0.5f), {0, 1, 2, 0, 2, 3});
    // Nine distinct bindings: the position also feeds texture-coordinate slot i for the first eight.
    std::vector<ChannelBinding> bindings;
    for (int i = 0; i < 8; ++i)
    {
        bindings.push_back(PositionAndColor());
        // The position now feeds slot 1 and also slot 5 + i, which makes each binding differ from
        // the others without changing the picture.
        bindings.back().Bind(kShaderChannelVertex, 5 + i);
    }
    ChannelBinding positionOnly;
    positionOnly.Bind(kShaderChannelVertex, 1);
    bindings.push_back(positionOnly);
    GLCallRecorder recorder;
    for (int i = 0; i < 8; ++i)
        vbo->DrawVBO(bindings[std::size_t(i)], 0, 6, kPrimitiveTriangles, 0, 4);
    const std::size_t made = GetParam() ? 8 : 0;
    EXPECT_EQ(recorder.Only({"glGenVertexArrays"}).size(), made);
    recorder.Clear();
    // Drawing a binding that is already cached must neither create nor delete a vertex array.
    vbo->DrawVBO(bindings[1], 0, 6, kPrimitiveTriangles, 0, 4);
    EXPECT_EQ(recorder.Only({"glGenVertexArrays", "glDeleteVertexArrays"}).size(), 0u) << "a cached binding";
    // All eight places are taken, so this binding needs one of them. The recorded order is the
    // deletion first, then the creation.
    vbo->DrawVBO(bindings[8], 0, 6, kPrimitiveTriangles, 0, 4);
    if (GetParam())
        EXPECT_EQ(recorder.Only({"glGenVertexArrays", "glDeleteVertexArrays"}),
                  (std::vector<std::string>{"glDeleteVertexArrays", "glGenVertexArrays"}))
            << "the ninth replaces the first";
    // Without a colour channel the generated program draws the current colour (white).
    EXPECT_EQ(ReadPixel(*m_Device, 32, 24), (Pixel{255, 255, 255, 255}));
    recorder.Clear();
    // Its vertex array was the oldest and made room for the ninth, so it has to be built again.
    vbo->DrawVBO(bindings[0], 0, 6, kPrimitiveTriangles, 0, 4);
    EXPECT_EQ(recorder.Only({"glGenVertexArrays"}).size(), GetParam() ? 1u : 0u) << "the first was dropped";
    m_Device->DeleteVBO(vbo);
}

// A static mesh that was never locked for writing can restore its buffers without help from its
// owner.
TEST_P(GLESVertexBufferTest, AMeshRebuildsItsBuffersAfterTheyAreLost)
{
    VBO* vbo = Mesh(Square(kGreen), {0, 1, 2, 0, 2, 3});
    vbo->FlagAllBuffersLost();
    EXPECT_TRUE(vbo->IsVertexBufferLost());
    vbo->Recreate();
    EXPECT_FALSE(vbo->IsVertexBufferLost());
    // The rebuilt index buffer is tested along with the vertices, because the draw needs both.
    vbo->DrawVBO(PositionAndColor(), 0, 6, kPrimitiveTriangles, 0, 4);
    EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kGreen);
    m_Device->DeleteVBO(vbo);
}

TEST_P(GLESVertexBufferTest, SmallDynamicDataStaysInClientMemoryOnTiledGPUs)
{
    if (GetParam())
        GTEST_SKIP() << "ES 3.0 keeps every mesh in pool buffers";
    // Set by hand, so the path is tested whatever the real renderer is.
    gGraphicsCapsGLES.clientMemoryDynamicData = true;
    SetGfxThreadingMode(0);
    // 16-byte vertices: 62 of them are 992 bytes, 69 are 1104.
    std::vector<ColoredVertex> small = Square(kRed), large = Square(kGreen);
    // Pads with copies of the first corner. They change only the byte size; the indices use just
    // the first four vertices.
    small.resize(62, small[0]);
    large.resize(69, large[0]);
    // The dynamic mode matters here as well as the size; the two meshes differ only in how many
    // bytes they hold, 992 against 1104.
    VBO* inClientMemory = Mesh(small, {0, 1, 2, 0, 2, 3}, true);
    VBO* inBuffers = Mesh(large, {0, 1, 2, 0, 2, 3}, true);
    EXPECT_TRUE(static_cast<GLESVBO*>(inClientMemory)->DrawsFromClientMemory());
    EXPECT_FALSE(static_cast<GLESVBO*>(inBuffers)->DrawsFromClientMemory());
    // A draw from client memory has to show the same picture as one from a buffer.
    inClientMemory->DrawVBO(PositionAndColor(), 0, 6, kPrimitiveTriangles, 0, 62);
    EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kRed);
    m_Device->DeleteVBO(inClientMemory);
    m_Device->DeleteVBO(inBuffers);
}

TEST_P(GLESVertexBufferTest, TransientGeometryInChunks)
{
    // The device's own transient buffer, which the device keeps; the test does not delete it.
    DynamicVBO& dynamic = m_Device->GetDynamicVBO();
    GfxDeviceStats& stats = m_Device->GetFrameStats();
    stats.collecting = true;
    const struct
    {
        const char* name;
        int kind;
        int vertices;
        std::vector<UInt16> indices;
        // Triangles as the statistics count them: 100 vertices are 25 quads and so 50 triangles,
        // while a strip of four vertices gives two.
        int primitives;
    } cases[] = {
        {"quads of 100 vertices: 150 indices", kDrawQuads, 100, {}, 50},
        {"indexed triangles", kDrawIndexedTriangles, 4, {0, 1, 2, 0, 2, 3}, 2},
        {"strip", kDrawTriangleStrip, 4, {}, 2},
    };
    for (const auto& c : cases)
    {
        const float black[4] = {0, 0, 0, 1};
        m_Device->Clear(kGfxClearColor, black, 1.0f, 0);
        // Reset after the clear, so the counters hold the chunk's draw alone.
        stats.ResetCounters();
        void* vertices = nullptr;
        void* indices = nullptr;
        ASSERT_TRUE(dynamic.GetChunk(kVertexBit | kColorBit, UInt32(c.vertices), UInt32(c.indices.size()), c.kind,
                                     &vertices, &indices));
        std::vector<ColoredVertex> square = Square(kGreen, 0.5f);
        // A strip needs the order bottom left, bottom right, top left, top right; the corners come
        // counter-clockwise, so the last two change places.
        if (c.kind == kDrawTriangleStrip)
            std::swap(square[2], square[3]);
        std::vector<ColoredVertex> all;
        // Repeats the same square, so the 100-vertex case draws it 25 times on top of itself.
        for (int i = 0; i < c.vertices; ++i)
            all.push_back(square[std::size_t(i % 4)]);
        std::memcpy(vertices, all.data(), all.size() * sizeof(ColoredVertex));
        if (!c.indices.empty())
            std::memcpy(indices, c.indices.data(), c.indices.size() * sizeof(UInt16));
        // Tells the buffer how much was really written and ends the writing; after this the two
        // pointers must not be used.
        dynamic.ReleaseChunk(UInt32(c.vertices), UInt32(c.indices.size()));
        dynamic.DrawChunk(PositionAndColor());
        EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kGreen) << c.name;
        EXPECT_EQ(ReadPixel(*m_Device, 2, 2), kBlack) << c.name;
        // However many quads the chunk holds, it has to go out as a single draw.
        EXPECT_EQ(stats.drawCalls, 1) << c.name;
        EXPECT_EQ(stats.primitives, c.primitives) << c.name;
    }
}

TEST_P(GLESVertexBufferTest, ADynamicDrawAfterManyOthersDrawsItsOwnData)
{
    // More chunks than any ring has buffers, small ones and ones that outgrow every buffer, each a
    // new colour on alternating halves of the window.
    DynamicVBO& dynamic = m_Device->GetDynamicVBO();
    const struct
    {
        const char* name;
        int kind;
        int vertices;
    } cases[] = {
        {"small quads", kDrawQuads, 4},
        {"small indexed", kDrawIndexedTriangles, 8},
        {"large quads", kDrawQuads, 1100},
        {"large indexed", kDrawIndexedTriangles, 1100},
        {"growing quads", kDrawQuads, 3000},
        {"growing indexed", kDrawIndexedTriangles, 3000},
    };
    const Pixel colors[3] = {kRed, kGreen, Pixel{0, 0, 255, 255}};
    for (const auto& c : cases)
    {
        // One recorder for each case, so the mapping check at the end covers just that case's
        // forty draws.
        GLCallRecorder recorder;
        for (int draw = 0; draw < 40; ++draw)
        {
            const float black[4] = {0, 0, 0, 1};
            m_Device->Clear(kGfxClearColor, black, 1.0f, 0);
            // Three colours against two sides repeat only after six draws, so data left over from
            // a recent draw shows as a wrong colour or a wrong side.
            const Pixel& color = colors[draw % 3];
            // The small square then spans -0.75 to -0.25 or 0.25 to 0.75 and never reaches the
            // other half.
            const float shift = draw % 2 == 0 ? -0.5f : 0.5f;
            std::vector<ColoredVertex> square = Square(color, 0.25f);
            for (ColoredVertex& v : square)
                v.x += shift;
            const bool indexed = c.kind == kDrawIndexedTriangles;
            // Six indices for every four vertices: 8 give 12, 1100 give 1650 and 3000 give 4500.
            const int indexCount = indexed ? c.vertices / 4 * 6 : 0;
            void* vertices = nullptr;
            void* indices = nullptr;
            ASSERT_TRUE(dynamic.GetChunk(kVertexBit | kColorBit, UInt32(c.vertices), UInt32(indexCount), c.kind,
                                         &vertices, &indices));
            for (int v = 0; v < c.vertices; ++v)
                std::memcpy(static_cast<ColoredVertex*>(vertices) + v, &square[std::size_t(v % 4)], sizeof(ColoredVertex));
            for (int q = 0; q < indexCount / 6; ++q)
            {
                // Quad 1 becomes 4, 5, 6, 4, 6, 7. The highest index, 2999, fits in 16 bits.
                const UInt16 first = UInt16(q * 4);
                const UInt16 quad[6] = {first, UInt16(first + 1), UInt16(first + 2), first, UInt16(first + 2),
                                        UInt16(first + 3)};
                std::memcpy(static_cast<UInt16*>(indices) + q * 6, quad, sizeof(quad));
            }
            dynamic.ReleaseChunk(UInt32(c.vertices), UInt32(indexCount));
            dynamic.DrawChunk(PositionAndColor());
            const int drawn = draw % 2 == 0 ? kTestWindowWidth / 4 : kTestWindowWidth * 3 / 4;
            // The same column mirrored about the centre of the window, on the side this draw
            // leaves black.
            const int other = kTestWindowWidth - drawn;
            // Stops at the first wrong draw, since the ones after it would only repeat the
            // failure.
            ASSERT_EQ(ReadPixel(*m_Device, drawn, kTestWindowHeight / 2), color) << c.name << " draw " << draw;
            ASSERT_EQ(ReadPixel(*m_Device, other, kTestWindowHeight / 2), kBlack) << c.name << " draw " << draw;
        }
        // ES 3.0 writes chunks of 1024 bytes and more straight into mapped buffers.
        const bool mapped = GetParam() && c.vertices * int(sizeof(ColoredVertex)) >= 1024;
        // A flush of a mapped range is the trace that a mapped write leaves among the recorded
        // calls.
        EXPECT_EQ(recorder.Only({"glFlushMappedBufferRange"}).empty(), !mapped) << c.name;
    }
}

TEST_P(GLESVertexBufferTest, ES3PoolRecyclesByKindAndSizeAndAgesBuffersOut)
{
    if (!GetParam())
        GTEST_SKIP() << "the pool belongs to ES 3.0";
    DataBufferPoolGLES30& pool = DataBufferPoolGLES30::Get();
    // Buffers left by the device setup would upset the exact counts and could be handed out in
    // place of the ones made here.
    pool.DeleteAll();
    // Free buffers: one that fits, one too large to be worth taking.
    DataBufferGLES30* fits = pool.Acquire(1500, kDataBufferDynamicVertex);
    DataBufferGLES30* tooLarge = pool.Acquire(2000, kDataBufferDynamicVertex);
    // At this point the 2000-byte buffer is the only free one, since the 1500-byte one is still
    // held. The request for 1000 bytes must make a new buffer instead of wasting half of this one.
    pool.Release(tooLarge);
    DataBufferGLES30* fresh = pool.Acquire(1000, kDataBufferDynamicVertex);
    EXPECT_NE(fresh, tooLarge);
    // Deleted instead of released, so it does not become a third free buffer that could satisfy
    // the next request.
    delete fresh;
    pool.Release(fits);
    // Now both sizes are free, and the 1500-byte buffer is close enough to 1000 to be reused.
    DataBufferGLES30* taken = pool.Acquire(1000, kDataBufferDynamicVertex);
    EXPECT_EQ(taken, fits);

    // Released in the frame it was drawn: two frames pending before it can be taken again.
    taken->NoteUse();
    pool.Release(taken);
    EXPECT_EQ(pool.GetPendingCount(), 1);
    pool.AdvanceFrame();
    EXPECT_EQ(pool.GetPendingCount(), 1);
    pool.AdvanceFrame();
    EXPECT_EQ(pool.GetPendingCount(), 0);

    // A free 400000-byte buffer goes at the first eviction pass 9 frames after its last use.
    while (pool.GetFrame() % 10 != 1)
        pool.AdvanceFrame();
    DataBufferGLES30* big = pool.Acquire(400000, kDataBufferStaticVertex);
    big->NoteUse();
    pool.Release(big);
    while (pool.GetFrame() % 10 != 9)
        pool.AdvanceFrame();
    EXPECT_EQ(pool.GetFreeCount(kDataBufferStaticVertex), 1) << "free after two frames, kept 8 frames idle";
    // One more frame brings the counter to a multiple of ten and with it the pass.
    pool.AdvanceFrame();
    EXPECT_EQ(pool.GetFreeCount(kDataBufferStaticVertex), 0) << "evicted at the pass 9 frames after its use";

    testing::internal::CaptureStdout();
    // Kind 9 is outside the known range: the pool reports it twice, for the binding and for the
    // usage, but still returns a buffer that the caller owns.
    DataBufferGLES30* invalid = pool.Acquire(16, 9);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: Invalid DataBufferGLES30 binding: 9\nERROR: Invalid DataBufferGLES30 usage: 9\n");
    delete invalid;
}

// Both versions run every test; those that concern only one of them skip themselves on the other.
INSTANTIATE_TEST_SUITE_P(BothVersions, GLESVertexBufferTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ES3" : "ES2"; });
