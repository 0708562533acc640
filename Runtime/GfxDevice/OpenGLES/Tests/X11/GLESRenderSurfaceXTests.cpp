// Render surfaces: drawing into render textures and back, lazy switches on ES 2.0, resolves,
// destroying the current target, screenshots of targets and copies of the back buffer.
#include "Runtime/GfxDevice/OpenGLES/Tests/X11/GLESXTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Textures/TextureFormat.h"

#include <gtest/gtest.h>

namespace
{
// Creates small colour and depth surfaces, makes them the current target, paints them by clearing
// and reads pixels back to see where the drawing went. Target, Fill and At are the usual sequence;
// surfaces made by Color and Depth are kept in m_Surfaces and destroyed in TearDown. ES 3.0 binds
// a target at once, while ES 2.0 puts the switch off until a clear or BeforePluginEvent needs it,
// so expectations often split on GetParam(). Tests that change global capability flags or entry
// points put them back at the end.
typedef std::vector<unsigned char> Pixel;
typedef std::vector<std::string> Calls;
const Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

class GLESRenderSurfaceTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        m_Device = CreateTestDevice(GetParam());
        ASSERT_NE(m_Device, nullptr);
        m_Device->BeginFrame();
        m_Device->SetViewport(0, 0, kTestWindowWidth, kTestWindowHeight);
        m_BackColor = m_Device->GetBackBufferColorSurface();
        m_BackDepth = m_Device->GetBackBufferDepthSurface();
    }
    void TearDown() override
    {
        for (RenderSurfaceHandle& surface : m_Surfaces)
            m_Device->DestroyRenderSurface(surface);
        DestroyTestDevice(m_Device);
    }

    // With texture false the texture ID is 0, which asks for a surface with no texture behind it.
    // The handle is also stored, so a test need not destroy it.
    RenderSurfaceHandle Color(int samples = 1, int format = kRTFormatARGB32, bool texture = true)
    {
        RenderSurfaceHandle surface = m_Device->CreateRenderColorSurface(texture ? NextTextureID() : 0, 16, 16, samples,
                                                                         0, kTexDim2D, format, 0);
        m_Surfaces.push_back(surface);
        return m_Surfaces.back();
    }
    RenderSurfaceHandle Depth(int format = 2)
    {
        m_Surfaces.push_back(m_Device->CreateRenderDepthSurface(0, 16, 16, 1, kTexDim2D, format, 0));
        return m_Surfaces.back();
    }
    // The viewport is set with every switch because the sizes differ: 16 x 16 for the surfaces
    // made here, the window's size for the back buffer.
    void Target(RenderSurfaceHandle color, RenderSurfaceHandle depth)
    {
        m_Device->SetRenderTargets(1, &color, depth, 0, -1);
        m_Device->SetViewport(0, 0, color == m_BackColor ? kTestWindowWidth : 16,
                              color == m_BackColor ? kTestWindowHeight : 16);
    }
    // Bytes become the 0 to 1 range that Clear takes, 255 giving 1.0; alpha is fixed at 1 whatever
    // the pixel holds.
    void Fill(const Pixel& pixel)
    {
        const float color[4] = {pixel[0] / 255.0f, pixel[1] / 255.0f, pixel[2] / 255.0f, 1.0f};
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, color, 1.0f, 0);
    }
    // What the current target holds at (x, y); ES 2.0 binds a pending target first.
    Pixel At(int x, int y)
    {
        m_Device->BeforePluginEvent();
        return ReadPixel(*m_Device, x, y);
    }

    GLESGfxDevice* m_Device = nullptr;
    RenderSurfaceHandle m_BackColor = nullptr, m_BackDepth = nullptr;
    std::vector<RenderSurfaceHandle> m_Surfaces;
};
} // namespace

TEST_P(GLESRenderSurfaceTest, DrawingIntoARenderTextureLeavesTheBackBufferAlone)
{
    RenderSurfaceHandle color = Color(), depth = Depth();
    ASSERT_NE(color, nullptr);
    ASSERT_NE(depth, nullptr);
    Target(m_BackColor, m_BackDepth);
    Fill(kRed);
    Target(color, depth);
    Fill(kGreen);
    EXPECT_EQ(At(4, 4), kGreen);
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), color);
    EXPECT_EQ(m_Device->GetActiveRenderDepthSurface(), depth);
    // ES 2.0 answers colour 0 whatever the index; ES 3.0 only what the framebuffer holds.
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(1), GetParam() ? nullptr : color);
    // Going back and forth shows that each target kept its own colour. Pixel (40, 40) lies outside
    // the 16 x 16 surface, so that read cannot come from it.
    Target(m_BackColor, m_BackDepth);
    EXPECT_EQ(At(40, 40), kRed);
    Target(color, depth);
    EXPECT_EQ(At(4, 4), kGreen);
}

TEST_P(GLESRenderSurfaceTest, ES2SwitchesOnlyWhenTheFramebufferIsNeeded)
{
    if (GetParam())
    {
        // ES 3.0 binds at once, and only what is not bound already.
        RenderSurfaceHandle color = Color();
        Target(color, nullptr);
        GLCallRecorder recorder;
        Target(color, nullptr);
        EXPECT_EQ(recorder.Only({"glBindFramebuffer"}), Calls{});
        Target(m_BackColor, m_BackDepth);
        EXPECT_EQ(recorder.Only({"glBindFramebuffer"}), Calls{"glBindFramebuffer"});
        return;
    }
    RenderSurfaceHandle first = Color(), second = Color();
    Target(m_BackColor, m_BackDepth);
    // Completes the pending switch before recording starts, so the identical setup that follows
    // has nothing left to bind.
    m_Device->BeforePluginEvent();
    GLCallRecorder recorder;
    Target(m_BackColor, m_BackDepth);
    m_Device->BeforePluginEvent();
    EXPECT_EQ(recorder.Only({"glBindFramebuffer"}), Calls{}) << "the current setup again";
    Target(first, nullptr);
    Target(second, nullptr);
    EXPECT_EQ(recorder.Only({"glBindFramebuffer"}), Calls{}) << "nothing bound before it is needed";
    Fill(kBlue);
    // Two framebuffer binds while the framebuffer is made and attached, then the one that counts.
    EXPECT_EQ(recorder.Only({"glBindFramebuffer"}).size(), 3u);
    EXPECT_EQ(At(2, 2), kBlue);
    Target(first, nullptr);
    // New storage has undefined contents in GL, so the check is for not blue and names no colour.
    EXPECT_NE(At(2, 2), kBlue) << "the first target was never drawn into";
}

namespace
{
// The replacement is a plain function pointer and cannot carry a test's state, so the lists are
// collected in a global.
std::vector<std::vector<GLenum>> gDrawBufferLists;
void RecordDrawBuffers(GLsizei count, const GLenum* buffers)
{
    gDrawBufferLists.emplace_back(buffers, buffers + count);
}
} // namespace

TEST_P(GLESRenderSurfaceTest, ES2PassesTheColorAttachmentsToDrawBuffersWhenTheExtensionIsThere)
{
    if (GetParam())
        GTEST_SKIP() << "ES 3.0 has draw buffers in its core";
    // The driver's entry point is replaced by a recorder: the list is what matters.
    const bool hadExtension = gGraphicsCapsGLES.hasDrawBuffersNV;
    // Both globals are saved and put back at the end. The checks in between are EXPECTs, so a
    // failed one does not skip that.
    void* const driverEntry = gGLESExtensions->drawBuffersNV;
    gGLESExtensions->drawBuffersNV = reinterpret_cast<void*>(&RecordDrawBuffers);
    const RenderSurfaceHandle texture = Color(), renderbuffer = Color(1, kRTFormatARGB32, false);
    // Each position names its own attachment or GL_NONE, as ES requires: a texture, null and a
    // renderbuffer give attachment 0, none and attachment 2, not 0 and 1.
    const struct
    {
        const char* name;
        bool extension;
        std::vector<RenderSurfaceHandle> colors;
        std::vector<std::vector<GLenum>> lists;
    } cases[] = {
        {"one colour", true, {texture}, {{GL_COLOR_ATTACHMENT0}}},
        {"a gap stays GL_NONE", true, {texture, nullptr, renderbuffer},
         {{GL_COLOR_ATTACHMENT0, GL_NONE, GL_COLOR_ATTACHMENT0 + 2}}},
        {"without the extension", false, {renderbuffer, texture}, {}},
    };
    for (const auto& c : cases)
    {
        gGraphicsCapsGLES.hasDrawBuffersNV = c.extension;
        gDrawBufferLists.clear();
        std::vector<RenderSurfaceHandle> colors = c.colors;
        m_Device->SetRenderTargets(int(colors.size()), colors.data(), nullptr, 0, -1);
        // Forces the delayed bind, during which the list is passed on.
        m_Device->BeforePluginEvent();
        EXPECT_EQ(gDrawBufferLists, c.lists) << c.name;
        // Leaves the case's target so that the next case makes a real switch; a list recorded on
        // the way is dropped when the loop clears them.
        Target(m_BackColor, m_BackDepth);
        m_Device->BeforePluginEvent();
    }
    gGraphicsCapsGLES.hasDrawBuffersNV = hadExtension;
    gGLESExtensions->drawBuffersNV = driverEntry;
}

TEST_P(GLESRenderSurfaceTest, DepthStorageChoices)
{
    GLESRenderSurface* depth16 = static_cast<GLESRenderSurface*>(Depth(1));
    ASSERT_NE(depth16, nullptr);
    if (GetParam())
    {
        // Without the shadow-map flag both depth sizes get depth and stencil.
        EXPECT_EQ(depth16->internalFormat, unsigned(GL_DEPTH24_STENCIL8));
        EXPECT_TRUE(depth16->hasStencil);
        return;
    }
    EXPECT_EQ(depth16->internalFormat, unsigned(GL_DEPTH_COMPONENT16));
    gGraphicsCapsGLES.hasNonLinearDepth = true;
    // The flag is read when a surface is created, so a new one is made after changing it and gets
    // another format.
    EXPECT_EQ(static_cast<GLESRenderSurface*>(Depth(1))->internalFormat, 0x8E2Cu);
    gGraphicsCapsGLES.hasNonLinearDepth = false;
}

TEST_P(GLESRenderSurfaceTest, MultisampledTargetsResolveIntoTheirTexture)
{
    if (!GetParam() || gGraphicsCaps.gl.maxAASamples < 4)
        GTEST_SKIP() << "ES 2.0 resolves only through an extension this platform lacks";
    // Color passes a texture ID here too, yet four samples give a renderbuffer; the image reaches
    // a texture through the resolve.
    GLESRenderSurface* multisampled = static_cast<GLESRenderSurface*>(Color(4));
    RenderSurfaceHandle resolved = Color();
    ASSERT_NE(multisampled, nullptr);
    EXPECT_EQ(multisampled->kind, GLESRenderSurface::kRenderbuffer);
    Target(multisampled, nullptr);
    Fill(kBlue);
    m_Device->ResolveColorSurface(multisampled, resolved);
    // This surface was never filled itself, so blue in it can come from the resolve alone.
    Target(resolved, nullptr);
    EXPECT_EQ(At(8, 8), kBlue);
}

TEST_P(GLESRenderSurfaceTest, DestroyingTheCurrentTargetFallsBackToTheBackBuffer)
{
    Target(m_BackColor, m_BackDepth);
    Fill(kRed);
    RenderSurfaceHandle color = Color();
    Target(color, nullptr);
    Fill(kGreen);
    {
        LogCapture log;
        // The surface is still the current target, so the device has to leave it, without touching
        // the red in the back buffer.
        m_Device->DestroyRenderSurface(m_Surfaces.back());
        EXPECT_EQ(log.Contains("RenderTexture warning: Destroying active render texture. Switching to main context."),
                  !GetParam());
    }
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), m_BackColor);
    EXPECT_EQ(At(40, 40), kRed);
    EXPECT_EQ(m_Device->GetCachedFramebufferCount(), GetParam() ? 0 : 1) << "only the back buffer's entry stays";
}

TEST_P(GLESRenderSurfaceTest, ScreenshotsOfTargetsAndCopiesOfTheBackBuffer)
{
    Target(m_BackColor, m_BackDepth);
    Fill(kRed);
    RenderSurfaceHandle color = Color();
    m_Device->CopyBackBufferIntoRenderTexture(color, nullptr, 0, 0, 16, 16);
    Target(color, nullptr);
    EXPECT_EQ(At(8, 8), kRed);
    if (!GetParam())
        return;
    // A copy from inside the current target goes through a scratch framebuffer kept for the next one.
    RenderSurfaceHandle other = Color();
    // The source is the current target, color. Its square from (4, 4) to (11, 11) lands at (0, 0),
    // so (2, 2) in other is inside the copy.
    m_Device->CopyBackBufferIntoRenderTexture(other, nullptr, 4, 4, 8, 8);
    // The second copy is there for the count, which stays 1 only if the scratch framebuffer is
    // reused.
    m_Device->CopyBackBufferIntoRenderTexture(other, nullptr, 4, 4, 8, 8);
    EXPECT_EQ(m_Device->GetScratchFramebufferCount(), 1);
    Target(other, nullptr);
    EXPECT_EQ(At(2, 2), kRed);
    RenderSurfaceHandle floats = Color(1, kRTFormatARGBFloat);
    Target(floats, nullptr);
    LogCapture log;
    std::vector<unsigned char> pixels(4);
    // A float target is refused with a log message, and the caller learns of it from the false
    // result.
    EXPECT_FALSE(m_Device->CaptureScreenshot(0, 0, 1, 1, pixels.data()));
    EXPECT_TRUE(log.Contains("Active FBO is not compatible with screenshots"));
}

INSTANTIATE_TEST_SUITE_P(BothVersions, GLESRenderSurfaceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ES3" : "ES2"; });
