// Render surfaces on Mesa: drawing into them and reading the pixels back, binding caches by call
// counts, and the attachments and sample counts the device asks for, recorded at the table.
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLTextures.h"
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"
#include "Runtime/Textures/TextureFormat.h"

#include <vector>

namespace
{
// The texture target of each attachment, in call order. The hooks below are passed as plain
// function pointers and can capture nothing, so their records live in globals.
std::vector<GLenum> g_AttachedTargets;
std::vector<GLsizei> g_SampleRequests;

void RecordFramebufferTexture(GLenum target, GLenum attachment, GLenum textureTarget, GLuint texture, GLint level)
{
    // Attaching texture 0 is how GL detaches, so such calls are left out and the list holds real
    // attachments.
    if (texture != 0)
        g_AttachedTargets.push_back(textureTarget);
    // The call still goes on to the driver, so the framebuffer really changes and the device
    // carries on as usual.
    reinterpret_cast<void (*)(GLenum, GLenum, GLenum, GLuint, GLint)>(
        GetDriverGLCall(kGL_glFramebufferTexture2DEXT))(target, attachment, textureTarget, texture, level);
}

void RecordMultisampleStorage(GLenum target, GLsizei samples, GLenum format, GLsizei width, GLsizei height)
{
    // Recorded before the driver sees it: this is the count the device asked for, whatever the
    // driver then allocates.
    g_SampleRequests.push_back(samples);
    reinterpret_cast<void (*)(GLenum, GLsizei, GLenum, GLsizei, GLsizei)>(
        GetDriverGLCall(kGL_glRenderbufferStorageMultisampleEXT))(target, samples, format, width, height);
}

class GLRenderSurfaceTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        ASSERT_NE(CreateDevice(), nullptr);
        ASSERT_TRUE(gGraphicsCaps.hasRenderToTexture);
        // The window's framebuffer is the test's framebuffer object.
        GetGLBackEndRecords().defaultFramebuffer = m_Framebuffer;
        // The records outlive a test, so each test starts with them empty.
        g_AttachedTargets.clear();
        g_SampleRequests.clear();
    }

    // With texture false the surface gets texture ID 0 and is backed by a renderbuffer. Such a
    // surface can't be read by FirstTexel; its contents have to be resolved into a texture surface
    // first.
    RenderSurfaceHandle MakeColor(int size, TextureDimension dim = kTexDim2D, int samples = 1, bool texture = true)
    {
        return m_Device->CreateRenderColorSurface(texture ? m_Device->CreateTextureID() : 0, size, size, samples, 1,
                                                  dim, kRTFormatARGB32, 0);
    }
    void ClearTo(float r, float g, float b)
    {
        const float color[4] = {r, g, b, 1.0f};
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, color, 1.0f, 0);
    }
    // Tests call this before destroying their surfaces, because destroying one that is still bound
    // logs a warning and switches targets by itself.
    void BindBackBuffer()
    {
        RenderSurfaceHandle back = m_Device->GetBackBufferColorSurface();
        m_Device->SetRenderTargets(1, &back, m_Device->GetBackBufferDepthSurface(), 0, -1);
    }
    // RGBA bytes of a 2D texture's first texel.
    std::vector<std::uint8_t> FirstTexel(RenderSurfaceHandle surface)
    {
        // glGetTexImage returns a whole level, so the buffer must hold all of it: a 16x16 surface
        // needs 1024 bytes, of which the first 4 are returned.
        std::vector<std::uint8_t> pixels(std::size_t(surface->width) * surface->height * 4);
        gl::glBindTexture(GL_TEXTURE_2D, GetGLTexture(surface->textureID));
        gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl::glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 4);
    }
    static GLint BoundFramebuffer()
    {
        // No framebuffer name reads as -1, so a query that writes nothing can't pass for a match.
        GLint bound = -1;
        gl::glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
        return bound;
    }
};
} // namespace

TEST_F(GLRenderSurfaceTest, DrawingIntoATextureSurfaceLandsInItsTextureAndTheWindowComesBack)
{
    RenderSurfaceHandle color = MakeColor(16);
    RenderSurfaceHandle depth = m_Device->CreateRenderDepthSurface(0, 16, 16, 1, kTexDim2D, kDepthFormat24, 0);
    ASSERT_NE(color, nullptr);
    ASSERT_NE(depth, nullptr);
    m_Device->SetRenderTargets(1, &color, depth, 0, 0);
    EXPECT_EQ(gl::glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), GLenum(GL_FRAMEBUFFER_COMPLETE_EXT));
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), color);
    EXPECT_EQ(m_Device->GetActiveRenderDepthSurface(), depth);
    ClearTo(1.0f, 0.0f, 0.0f);

    BindBackBuffer();
    EXPECT_EQ(BoundFramebuffer(), GLint(m_Framebuffer));
    // The window gets another colour than the texture. Red in the texture and blue in the window
    // then show that each clear reached its own target and that the second left the first alone.
    ClearTo(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(FirstTexel(color), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(ReadRGBA(0, 0, 1, 1), (std::vector<std::uint8_t>{0, 0, 255, 255}));

    // The same targets again: no GL call at all, until the state is invalidated (a context switch).
    m_Device->SetRenderTargets(1, &color, depth, 0, 0);
    // The back buffer was bound before the call above, so that call had real work to do. Counting
    // starts after it, and only the repeated call is measured.
    ResetGLCallCounts();
    m_Device->SetRenderTargets(1, &color, depth, 0, 0);
    EXPECT_EQ(GetTotalGLCallCount(), 0);
    m_Device->InvalidateState();
    ResetGLCallCounts();
    m_Device->SetRenderTargets(1, &color, depth, 0, 0);
    EXPECT_EQ(GetGLCallCount(kGL_glBindFramebufferEXT), 1);
    BindBackBuffer();
    m_Device->DestroyRenderSurface(color);
    m_Device->DestroyRenderSurface(depth);
}

TEST_F(GLRenderSurfaceTest, MultisampledRenderbuffersTakeTheDeviceLimitAndResolveIntoTheTexture)
{
    // The cap is set to 2 below, which the driver must be able to deliver, and resolving needs the
    // framebuffer blit.
    if (gGraphicsCaps.gl.maxAASamples < 2 || !gGraphicsCaps.gl.hasFrameBufferBlit)
        GTEST_SKIP() << "no multisampling here";
    // A low cap makes the clamp visible: the surface asks for 4 samples, and both the storage
    // request and the surface's own count must come out as 2.
    gGraphicsCaps.gl.maxAASamples = 2;
    ReplaceGLCall(kGL_glRenderbufferStorageMultisampleEXT, reinterpret_cast<void*>(&RecordMultisampleStorage));
    RenderSurfaceHandle msaa = MakeColor(8, kTexDim2D, 4, false);
    ASSERT_NE(msaa, nullptr);
    EXPECT_EQ(g_SampleRequests, (std::vector<GLsizei>{2}));
    EXPECT_EQ(msaa->samples, 2);
    RenderSurfaceHandle resolved = MakeColor(8);
    m_Device->SetRenderTargets(1, &msaa, nullptr, 0, 0);
    ClearTo(0.0f, 1.0f, 0.0f);
    m_Device->ResolveColorSurface(msaa, resolved);
    EXPECT_EQ(FirstTexel(resolved), (std::vector<std::uint8_t>{0, 255, 0, 255}));

    LogCapture log;
    // The other way round the destination has no texture to resolve into, and the device is
    // expected to log that.
    m_Device->ResolveColorSurface(resolved, msaa);
    EXPECT_TRUE(log.Contains("RenderTexture: Resolving NULL buffers."));
    // After a resolve the next binding attaches again, even to the same targets.
    ResetGLCallCounts();
    m_Device->SetRenderTargets(1, &msaa, nullptr, 0, 0);
    EXPECT_GT(GetGLCallCount(kGL_glFramebufferRenderbufferEXT), 0);
    BindBackBuffer();
    m_Device->DestroyRenderSurface(msaa);
    m_Device->DestroyRenderSurface(resolved);
}

TEST_F(GLRenderSurfaceTest, CubeFacesAreClampedAndMipMappedTargetsRebuildTheirChainWhenLeft)
{
    RenderSurfaceHandle cube = MakeColor(16, kTexDimCUBE);
    ASSERT_NE(cube, nullptr);
    // Installed after the cube is made, so the list holds just what the two SetRenderTargets calls
    // attach.
    ReplaceGLCall(kGL_glFramebufferTexture2DEXT, reinterpret_cast<void*>(&RecordFramebufferTexture));
    // Faces run from 0 (positive X) to 5 (negative Z). Face 9 is clamped to 5 and face -1 to 0,
    // which gives the two targets expected below, in that order.
    m_Device->SetRenderTargets(1, &cube, nullptr, 0, 9);
    m_Device->SetRenderTargets(1, &cube, nullptr, 0, -1);
    EXPECT_EQ(g_AttachedTargets, (std::vector<GLenum>{GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_X}));

    RenderSurfaceHandle mipped =
        m_Device->CreateRenderColorSurface(m_Device->CreateTextureID(), 16, 16, 1, 1, kTexDim2D, kRTFormatARGB32,
                                           2u | 128u);
    m_Device->SetRenderTargets(1, &mipped, nullptr, 0, 0);
    // Counting starts with the mipmapped target already bound, so the one glGenerateMipmapEXT call
    // comes from leaving it.
    ResetGLCallCounts();
    BindBackBuffer();
    EXPECT_EQ(GetGLCallCount(kGL_glGenerateMipmapEXT), 1);
    m_Device->DestroyRenderSurface(cube);
    m_Device->DestroyRenderSurface(mipped);
}

TEST_F(GLRenderSurfaceTest, DestroyingTheBoundSurfaceReportsAndLeavesTheWindowBound)
{
    RenderSurfaceHandle color = MakeColor(16);
    // Kept in a copy because DestroyRenderSurface sets the handle to null, and the ID is needed
    // afterwards to look up the texture.
    const TextureID texture = color->textureID;
    m_Device->SetRenderTargets(1, &color, nullptr, 0, 0);
    // The ID must map to a GL texture now, or finding 0 after the destruction would prove nothing.
    ASSERT_NE(GetGLTexture(texture), 0u);
    LogCapture log;
    m_Device->DestroyRenderSurface(color);
    EXPECT_EQ(color, nullptr);
    EXPECT_TRUE(log.Contains("RenderTexture warning: Destroying active render texture. Switching to main context."));
    EXPECT_EQ(BoundFramebuffer(), GLint(m_Framebuffer));
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), m_Device->GetBackBufferColorSurface());
    EXPECT_EQ(GetGLTexture(texture), 0u) << "the texture went with the surface";
}

// The warning runs the script's log handler, which may destroy the render texture that owns the
// surface (it asks for the same surface again) and make another in the memory the surface had: the
// destruction is done by then, and the other surface keeps its storage.
TEST_F(GLRenderSurfaceTest, AHandlerThatDestroysTheOwnerDuringTheWarningFreesTheSurfaceOnce)
{
    // A surface without a texture keeps its storage in a renderbuffer, so the
    // glDeleteRenderbuffersEXT count shows how often storage was freed.
    RenderSurfaceHandle owned = MakeColor(16, kTexDim2D, 1, false);
    m_Device->SetRenderTargets(1, &owned, nullptr, 0, 0);
    RenderSurfaceHandle other = nullptr;
    ResetGLCallCounts();
    {
        // The handler runs inside the outer DestroyRenderSurface call, at the warning. It destroys
        // the same handle again, creates the second surface, and returns into the outer call,
        // which must then free nothing more.
        ScopedReportAction handler([&] {
            m_Device->DestroyRenderSurface(owned);
            other = MakeColor(16, kTexDim2D, 1, false);
        });
        m_Device->DestroyRenderSurface(owned);
        ASSERT_TRUE(handler.Ran());
    }
    EXPECT_EQ(owned, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(GetGLCallCount(kGL_glDeleteRenderbuffersEXT), 1) << "only the destroyed surface's storage goes";
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), m_Device->GetBackBufferColorSurface());
    // Had the record of the other surface been freed, a new surface of the same kind could be
    // given the same address.
    RenderSurfaceHandle next = MakeColor(16, kTexDim2D, 1, false);
    EXPECT_NE(next, other) << "the other surface's record was freed";
    m_Device->DestroyRenderSurface(next);
    // If the check above failed, both handles name one record, and destroying it twice would turn
    // a failed test into a crash.
    if (next != other)
        m_Device->DestroyRenderSurface(other);
}

TEST_F(GLRenderSurfaceTest, DepthTexturesSampleWithComparisonForShadowMaps)
{
    const TextureID id = m_Device->CreateTextureID();
    RenderSurfaceHandle shadow = m_Device->CreateRenderDepthSurface(id, 32, 32, 1, kTexDim2D, kDepthFormat24, 8);
    ASSERT_NE(shadow, nullptr);
    gl::glBindTexture(GL_TEXTURE_2D, GetGLTexture(id));
    // Zero is GL_NONE, the value for no comparison, so a query that writes nothing fails the
    // check.
    GLint compare = 0, width = 0;
    gl::glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &compare);
    gl::glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(compare, GL_COMPARE_R_TO_TEXTURE);
    EXPECT_EQ(width, 32);
    RenderSurfaceHandle color = MakeColor(32);
    // A colour surface of the same size goes with the depth texture, so the completeness check
    // covers the pair as it is used for drawing.
    m_Device->SetRenderTargets(1, &color, shadow, 0, 0);
    EXPECT_EQ(gl::glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), GLenum(GL_FRAMEBUFFER_COMPLETE_EXT));
    BindBackBuffer();
    m_Device->DestroyRenderSurface(shadow);
    m_Device->DestroyRenderSurface(color);
}

TEST_F(GLRenderSurfaceTest, BackBufferCopiesBlitFromTheWindowFramebufferOrCopyTheBoundOne)
{
    struct Case
    {
        // True names the test framebuffer as the window's, and the copy is expected to blit from
        // it. False leaves the record at 0, and the copy is expected to read whatever framebuffer
        // is bound.
        bool windowFramebuffer;
        GLEntryPoint expected;
    };
    for (const Case& c : {Case{true, kGL_glBlitFramebufferEXT}, Case{false, kGL_glCopyTexSubImage2D}})
    {
        GetGLBackEndRecords().defaultFramebuffer = c.windowFramebuffer ? m_Framebuffer : 0;
        gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffer);
        RenderSurfaceHandle color = MakeColor(8);
        // The whole framebuffer is filled with yellow, so the texel read back is yellow wherever
        // the copied region starts.
        gl::glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
        gl::glClear(GL_COLOR_BUFFER_BIT);
        ResetGLCallCounts();
        m_Device->CopyBackBufferIntoRenderTexture(color, nullptr, 2, 2, 8, 8);
        EXPECT_EQ(GetGLCallCount(c.expected), 1) << GetGLEntryPointName(c.expected);
        // Whichever way the copy was made, the framebuffer that was bound before it must be bound
        // after it.
        EXPECT_EQ(BoundFramebuffer(), GLint(m_Framebuffer));
        EXPECT_EQ(FirstTexel(color), (std::vector<std::uint8_t>{255, 255, 0, 255}));
        m_Device->DestroyRenderSurface(color);
    }
}
