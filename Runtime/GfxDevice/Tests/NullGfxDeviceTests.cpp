/*
 * Checks the device that draws nothing: what it prints, the capabilities it reports, and the
 * harmless answers it gives where a real device would do work. The fixture creates a new device
 * for each test and captures the text printed during creation. Creation also fills the global
 * capability record, which teardown puts back to its start values. The later tests cover
 * bookkeeping the device does carry out, namely dynamic chunk sizes and the list of vertex
 * buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"

namespace
{
class NullDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::testing::internal::CaptureStdout();
        // The capture wraps creation alone, because that is when the lines are printed.
        m_Device = CreateNullGfxDevice();
        m_Printed = ::testing::internal::GetCapturedStdout();
        ASSERT_NE(nullptr, m_Device);
    }
    void TearDown() override
    {
        // Freed under the label kMemGfxDevice, through the engine's memory manager and not with a
        // plain delete.
        DeleteWithLabel(m_Device, kMemGfxDevice);
        // Keeps the null device's limits from reaching tests that expect the start values.
        gGraphicsCaps.ResetToStartValues();
    }

    GfxDevice* m_Device = nullptr;
    std::string m_Printed;
};

TEST_F(NullDevice, PrintsItsLinesByteExact)
{
    EXPECT_EQ("NullGfxDevice:\n"
              "    Version:  NULL 1.0 [1.0]\n"
              "    Renderer: Null Device\n"
              "    Vendor:   Morvo Technologies\n",
              m_Printed);
}

TEST_F(NullDevice, CapabilityRecordEqualsTheNullValues)
{
    // Begins with the start values and then changes just the fields where the null device differs,
    // so a change to another start value needs no edit here.
    GraphicsCaps expected;
    expected.rendererString = "Null Device";
    expected.vendorString = "Morvo Technologies";
    expected.driverVersionString = "1.0";
    expected.fixedVersionString = "NULL 1.0 [1.0]";
    expected.driverLibraryString = "(null)";
    expected.videoMemoryMB = 64.0f;
    expected.maxAnisoLevel = 0;
    expected.maxTexImageUnits = expected.maxTexCoords = expected.maxTexUnits = 2;
    expected.maxTextureSize = 1024;
    expected.maxCubeMapSize = 0;
    expected.maxRenderTextureSize = 0;
    for (bool& supported : expected.supportsRenderTextureFormat)
        supported = false;
    expected.usesRGBMLightmaps = false;

    // The strings are compared by content, since two string objects with equal text need not have
    // equal bytes.
    const GraphicsCaps& caps = gGraphicsCaps;
    EXPECT_STREQ(expected.rendererString.c_str(), caps.rendererString.c_str());
    EXPECT_STREQ(expected.vendorString.c_str(), caps.vendorString.c_str());
    EXPECT_STREQ(expected.driverVersionString.c_str(), caps.driverVersionString.c_str());
    EXPECT_STREQ(expected.fixedVersionString.c_str(), caps.fixedVersionString.c_str());
    EXPECT_STREQ(expected.driverLibraryString.c_str(), caps.driverLibraryString.c_str());
    // Everything behind the strings, byte for byte.
    const char* a = reinterpret_cast<const char*>(&expected.vendorID);
    const char* b = reinterpret_cast<const char*>(&caps.vendorID);
    // Runs from vendorID to the end of the object, so fields added behind it are covered
    // automatically. This relies on the strings being declared before vendorID, and it compares
    // padding bytes as well.
    const std::size_t bytes = reinterpret_cast<const char*>(&expected + 1) - a;
    EXPECT_EQ(0, std::memcmp(a, b, bytes));
    EXPECT_TRUE(caps.hasFixedFunction);
    EXPECT_TRUE(caps.hasGrabPass);
    EXPECT_FALSE(caps.hasStencil);
}

TEST_F(NullDevice, ConstructionState)
{
    EXPECT_EQ(kGfxRendererNull, m_Device->GetRenderer());
    EXPECT_EQ(-1, m_Device->GetMaxBufferedFrames());
    EXPECT_FALSE(m_Device->UsesOpenGLConventions());
    EXPECT_FALSE(m_Device->IsThreadable());
    // Both back buffer surfaces exist from the start; colorSurface tells them apart. Their samples
    // are 1 while the width stays 0, as there is no real target.
    RenderSurfaceHandle color = m_Device->GetBackBufferColorSurface();
    RenderSurfaceHandle depth = m_Device->GetBackBufferDepthSurface();
    ASSERT_TRUE(color && depth);
    EXPECT_TRUE(color->colorSurface && color->backBuffer);
    EXPECT_FALSE(depth->colorSurface);
    EXPECT_TRUE(depth->backBuffer);
    EXPECT_EQ(1, color->samples);
    EXPECT_EQ(0, color->width);
}

TEST_F(NullDevice, SmallBehaviours)
{
    // Filled with 9 so that an element GetViewport failed to write would show. SetViewport has no
    // effect, and the answer is 0, 0, 1, 1.
    int viewport[4] = {9, 9, 9, 9};
    m_Device->SetViewport(10, 10, 100, 100);
    m_Device->GetViewport(viewport);
    EXPECT_EQ(0, viewport[0]);
    EXPECT_EQ(0, viewport[1]);
    EXPECT_EQ(1, viewport[2]);
    EXPECT_EQ(1, viewport[3]);

    // Agrees with the reported maxRenderTextureSize of 0: even 1 x 1 is too large.
    EXPECT_FALSE(m_Device->IsRenderSizeSupported(1, 1, 0, 0));
    EXPECT_TRUE(m_Device->IsRenderSizeSupported(0, 0, 0, 0));

    // The requested size is ignored and the back buffer's own surface comes back, so the result is
    // not a separate surface that the caller owns.
    RenderSurfaceHandle surface =
        m_Device->CreateRenderColorSurface(11, 256, 256, 1, 1, kTexDim2D, 0, 0);
    EXPECT_EQ(m_Device->GetBackBufferColorSurface(), surface);
    EXPECT_EQ(m_Device->GetBackBufferDepthSurface(),
              m_Device->CreateRenderDepthSurface(11, 256, 256, 1, kTexDim2D, 2, 0));
    EXPECT_EQ(nullptr, m_Device->GetActiveRenderColorSurface(0));

    TextureCombinersHandle combiners = m_Device->CreateTextureCombiners(1, nullptr, nullptr, false, false);
    EXPECT_NE(nullptr, combiners);
    // Takes the handle by reference and clears it, so the caller is not left with a stale one.
    m_Device->DeleteTextureCombiners(combiners);
    EXPECT_EQ(nullptr, combiners);

    float worldView[16];
    // Bytes of 0xff make each float a NaN, which never equals 0, so an element left unwritten
    // would fail.
    std::memset(worldView, 0xff, sizeof(worldView));
    m_Device->GetWorldViewMatrix(worldView);
    for (float f : worldView)
        EXPECT_EQ(0.0f, f);
    // Compares pointers: both getters return the same matrix storage.
    EXPECT_EQ(m_Device->GetProjectionMatrix(), m_Device->GetDeviceProjectionMatrix());
    EXPECT_NE(nullptr, m_Device->CreateBlendState(*reinterpret_cast<const BlendStateDesc*>(this)));

    m_Device->BeginFrame();
    EXPECT_TRUE(m_Device->IsFrameOpen());
    m_Device->EndFrame();
    EXPECT_FALSE(m_Device->IsFrameOpen());
    EXPECT_TRUE(m_Device->IsValidState());
    EXPECT_FALSE(m_Device->IsThreaded());
    EXPECT_EQ(nullptr, m_Device->CreateGPUSkinningInfo());

    UInt8 pixel[4] = {1, 2, 3, 4};
    // Reports success without touching the first byte of the caller's buffer.
    EXPECT_TRUE(m_Device->CaptureScreenshot(0, 0, 1, 1, pixel));
    EXPECT_EQ(1, pixel[0]);
}

TEST_F(NullDevice, DynamicChunkSizing)
{
    // The device keeps one dynamic buffer and returns it again on each request. A chunk has to be
    // released before the next one is fetched.
    NullDynamicVBO& vbo = static_cast<NullDynamicVBO&>(m_Device->GetDynamicVBO());
    EXPECT_EQ(&vbo, &m_Device->GetDynamicVBO());

    // 0 vertices reserve room for 8; nothing written leaves the chunk empty.
    void* vertices = nullptr;
    void* indices = nullptr;
    // Channels 0 and 2 together take 16 bytes per vertex, hence the capacity of 16 x 8 = 128 bytes
    // below.
    const UInt32 positionAndColor = (1u << 0) | (1u << 2);
    ASSERT_TRUE(vbo.GetChunk(positionAndColor, 0, 0, kDrawIndexedTriangles, &vertices, &indices));
    EXPECT_NE(nullptr, vertices);
    EXPECT_EQ(16u, vbo.GetVertexStride());
    EXPECT_EQ(16u * 8u, vbo.GetVertexCapacity());
    vbo.ReleaseChunk(0, 0);
    // A channel mask of 0 is how an empty chunk is recognised after release.
    EXPECT_EQ(0u, vbo.GetChannelMask());

    ASSERT_TRUE(vbo.GetChunk(positionAndColor, 4, 12, kDrawIndexedQuads, &vertices, &indices));
    EXPECT_NE(nullptr, indices);
    // Twelve indices of two bytes each.
    EXPECT_EQ(24u, vbo.GetIndexCapacity());
    // Fewer indices may be written than were reserved; six of twelve still count as content.
    vbo.ReleaseChunk(4, 6);
    EXPECT_EQ(positionAndColor, vbo.GetChannelMask());

    // A pointer that is not null, so the check below proves that GetChunk itself clears it for a
    // kind without indices.
    indices = reinterpret_cast<void*>(1);
    ASSERT_TRUE(vbo.GetChunk(positionAndColor, 4, 12, kDrawQuads, &vertices, &indices));
    EXPECT_EQ(nullptr, indices);
    // Zero indices are fine here, because kDrawQuads does not use them.
    vbo.ReleaseChunk(4, 0);
    EXPECT_EQ(positionAndColor, vbo.GetChannelMask());

    // An indexed kind that wrote no index is empty.
    ASSERT_TRUE(vbo.GetChunk(positionAndColor, 4, 6, kDrawIndexedTriangles, &vertices, &indices));
    vbo.ReleaseChunk(4, 0);
    EXPECT_EQ(0u, vbo.GetChannelMask());
}

TEST_F(NullDevice, BuffersJoinTheDeviceList)
{
    VBO* a = m_Device->CreateVBO();
    VBO* b = m_Device->CreateVBO();
    // New buffers go to the front, so the order is b, then a.
    EXPECT_EQ(b, m_Device->GetFirstVBO());
    EXPECT_EQ(a, m_Device->GetNextVBO(b));
    // Registering a buffer already in the list moves it to the front and does not add it twice:
    // after a is deleted, b has no successor.
    m_Device->RegisterVBO(a);
    EXPECT_EQ(a, m_Device->GetFirstVBO());
    m_Device->DeleteVBO(a);
    EXPECT_EQ(b, m_Device->GetFirstVBO());
    EXPECT_EQ(nullptr, m_Device->GetNextVBO(b));
    m_Device->DeleteVBO(b);
    EXPECT_EQ(nullptr, m_Device->GetFirstVBO());
}
} // namespace
