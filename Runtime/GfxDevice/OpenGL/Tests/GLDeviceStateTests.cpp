// The state cache by GL call counts, and the fixed-function state read back from GL.
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/OpenGL/GLContexts.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/TextureFormat.h"

#include <cmath>
#include <cstring>

namespace
{
// The tests use two kinds of evidence. Call counts show what the device's cache let through, and
// values read back from GL show that what did go through was right. Counters run on until they are
// reset, so each counted stretch begins with a reset.
class GLDeviceStateTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        ASSERT_NE(CreateDevice(), nullptr);
    }
    // Only the named entries were called since the last reset, each the given number of times.
    void ExpectOnlyCalls(std::initializer_list<std::pair<GLEntryPoint, int>> calls)
    {
        int total = 0;
        for (const auto& call : calls)
        {
            EXPECT_EQ(GetGLCallCount(call.first), call.second) << GetGLEntryPointName(call.first);
            total += call.second;
        }
        // Comparing the sum with the total catches calls to entries that were not named. With
        // {glAlphaFunc, 1} the total must be 1, so one extra call to another entry fails here. An
        // empty list demands that nothing was called.
        EXPECT_EQ(GetTotalGLCallCount(), total);
        ResetGLCallCounts();
    }
    // Only for names with a single value, since glGetIntegerv writes as many integers as the name
    // has and there is room for one.
    static GLint Integer(GLenum name)
    {
        GLint value = 0;
        gl::glGetIntegerv(name, &value);
        return value;
    }
};

// Ordinary transparency, source times alpha plus destination times one minus alpha. The alpha test
// is on so that the reference value given to SetBlendState matters. It is returned by value, so a
// test can change a field to get a different record.
BlendStateDesc AlphaBlend()
{
    BlendStateDesc desc;
    desc.srcBlend = desc.srcBlendAlpha = kBlendSrcAlpha;
    desc.dstBlend = desc.dstBlendAlpha = kBlendOneMinusSrcAlpha;
    desc.alphaTest = kFuncGreater;
    return desc;
}
} // namespace

TEST_F(GLDeviceStateTest, SameBlendStateTwiceIssuesNothingAndANewReferenceOnlyTheAlphaFunction)
{
    const DeviceBlendState* state = m_Device->CreateBlendState(AlphaBlend());
    // Equal descriptions give the same pointer.
    EXPECT_EQ(state, m_Device->CreateBlendState(AlphaBlend()));
    m_Device->SetBlendState(state, 0.5f);
    EXPECT_GT(GetTotalGLCallCount(), 0);
    EXPECT_TRUE(gl::glIsEnabled(GL_BLEND));
    EXPECT_TRUE(gl::glIsEnabled(GL_ALPHA_TEST));
    EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    ResetGLCallCounts();

    m_Device->SetBlendState(state, 0.5f);
    ExpectOnlyCalls({});
    // The reference is an argument and not part of the record, so the cache has to compare it
    // separately. Going from 0.5 to 0.25 with the same pointer costs just the one call.
    m_Device->SetBlendState(state, 0.25f);
    ExpectOnlyCalls({{kGL_glAlphaFunc, 1}});
    GLfloat reference = 0.0f;
    gl::glGetFloatv(GL_ALPHA_TEST_REF, &reference);
    EXPECT_FLOAT_EQ(reference, 0.25f);
}

TEST_F(GLDeviceStateTest, SubtractWithoutTheExtensionKeepsTheEquationAndStillBlends)
{
    gGraphicsCaps.hasBlendSub = false;
    BlendStateDesc desc = AlphaBlend();
    desc.alphaTest = kFuncDisabled;
    desc.blendOp = desc.blendOpAlpha = kBlendOpSub;
    m_Device->SetBlendState(m_Device->CreateBlendState(desc), 0.0f);
    // The equation can be set through either entry point, so a sum of zero rules out both.
    EXPECT_EQ(GetGLCallCount(kGL_glBlendEquation) + GetGLCallCount(kGL_glBlendEquationSeparateEXT), 0);
    EXPECT_TRUE(gl::glIsEnabled(GL_BLEND));
    EXPECT_EQ(Integer(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);

    gGraphicsCaps.hasBlendSub = true;
    // Without a changed field CreateBlendState would return the record already in use, and setting
    // that again would send nothing, leaving the equation at add.
    desc.srcBlend = kBlendOne; // another record
    m_Device->SetBlendState(m_Device->CreateBlendState(desc), 0.0f);
    EXPECT_EQ(Integer(GL_BLEND_EQUATION_RGB), GL_FUNC_SUBTRACT);
}

TEST_F(GLDeviceStateTest, ColourClearWithADepthRenderTextureClearsDepthAndStencilOnly)
{
    // The lambda below must convert to a plain function pointer and so cannot capture a local. A
    // static works without a capture, but keeps its value between runs of the test and is
    // therefore set to zero first.
    static GLbitfield cleared;
    cleared = 0;
    // The unary plus turns the lambda into a function pointer, which can then be cast. The
    // replacement only notes the mask and does not forward it, so nothing is cleared in this test.
    ReplaceGLCall(kGL_glClear, reinterpret_cast<void*>(+[](GLbitfield mask) { cleared = mask; }));
    RenderSurfaceHandle depthTexture =
        m_Device->CreateRenderColorSurface(20, 16, 16, 1, 0, kTexDim2D, kRTFormatDepth, 0);
    m_Device->SetRenderTargets(1, &depthTexture, nullptr, 0, 0);
    const float color[4] = {1, 0, 0, 1};
    m_Device->Clear(kGfxClearColor | kGfxClearDepth | kGfxClearStencil, color, 1.0f, 0);
    // Three bits were asked for and the colour bit is dropped. The two counts below show that the
    // colour mask and clear colour are not touched on the way either.
    EXPECT_EQ(cleared, GLbitfield(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    EXPECT_EQ(GetGLCallCount(kGL_glColorMask), 0);
    EXPECT_EQ(GetGLCallCount(kGL_glClearColor), 0);
    // A blend state under it writes no colour either.
    m_Device->SetBlendState(m_Device->CreateBlendState(BlendStateDesc()), 0.0f);
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    gl::glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    // GL_FALSE is 0, so the OR is 0 only when all four channels are off.
    EXPECT_EQ(mask[0] | mask[1] | mask[2] | mask[3], GL_FALSE);

    // Leaving the depth texture must bring the colour bit back, so the rule follows the bound
    // target. This also unbinds the surface before it is destroyed.
    m_Device->SetRenderTargets(0, nullptr, nullptr, 0, 0);
    m_Device->Clear(kGfxClearColor, color, 1.0f, 0);
    EXPECT_EQ(cleared, GLbitfield(GL_COLOR_BUFFER_BIT));
    m_Device->DestroyRenderSurface(depthTexture);
    EXPECT_EQ(depthTexture, nullptr);
}

TEST_F(GLDeviceStateTest, InvalidateStateForcesEveryValueAgain)
{
    const DeviceBlendState* blend = m_Device->CreateBlendState(AlphaBlend());
    DepthStateDesc depthDesc;
    const DeviceDepthState* depth = m_Device->CreateDepthState(depthDesc);
    RasterStateDesc rasterDesc;
    const DeviceRasterState* raster = m_Device->CreateRasterState(rasterDesc);
    const float ambient[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    // The same values are set in three rounds: the first fills the cache, the second must be
    // swallowed by it, and the third, after the invalidation, must reach GL again.
    auto setAll = [&] {
        m_Device->SetBlendState(blend, 0.5f);
        m_Device->SetDepthState(depth);
        m_Device->SetRasterState(raster);
        m_Device->SetViewport(0, 0, 32, 32);
        m_Device->SetAmbient(ambient);
        m_Device->SetFFLighting(true, false, 0);
    };
    setAll();
    ResetGLCallCounts();
    setAll();
    EXPECT_EQ(GetTotalGLCallCount(), 0);
    ResetGLCallCounts();
    m_Device->InvalidateState();
    // The raster state in use goes to GL again as part of the invalidation.
    EXPECT_EQ(GetGLCallCount(kGL_glCullFace), 1);
    EXPECT_EQ(GetGLCallCount(kGL_glPolygonOffset), 1);
    // Drops the calls made by the invalidation itself, so that the counts below come from setAll
    // alone.
    ResetGLCallCounts();
    setAll();
    EXPECT_EQ(GetGLCallCount(kGL_glAlphaFunc), 1);
    EXPECT_EQ(GetGLCallCount(kGL_glDepthFunc), 1);
    EXPECT_EQ(GetGLCallCount(kGL_glDepthMask), 1);
    EXPECT_EQ(GetGLCallCount(kGL_glViewport), 1);
    EXPECT_EQ(GetGLCallCount(kGL_glLightModelfv), 1);
    EXPECT_EQ(GetGLCallCount(kGL_glColorMask), 1);
    // A lower bound, because further enables would do no harm here.
    EXPECT_GE(GetGLCallCount(kGL_glEnable), 4); // blend, alpha test, depth test, lighting
    EXPECT_FALSE(gl::glIsEnabled(GL_FOG));
}

TEST_F(GLDeviceStateTest, LightsMaterialAndFogReadBackFromGL)
{
    GfxVertexLight light{};
    light.position[0] = 0.0f;
    light.position[1] = 0.0f;
    light.position[2] = 1.0f;
    light.position[3] = 0.0f; // directional
    light.color[0] = 1.0f;
    light.color[3] = 1.0f;
    light.quadAtten = 0.5f;
    light.spotAngle = -1.0f;
    // GL multiplies a light position by the current model-view matrix when it is set, so the
    // identity keeps the values read back comparable with those given.
    gl::glMatrixMode(GL_MODELVIEW);
    gl::glLoadIdentity();
    m_Device->SetLight(0, light);
    GLfloat values[4] = {};
    gl::glGetLightfv(GL_LIGHT0, GL_POSITION, values);
    // The light is described by the direction it shines in, while GL wants the direction towards
    // it, so z goes from 1 to -1. The w of 0 stays and keeps it directional.
    EXPECT_EQ(values[2], -1.0f);
    EXPECT_EQ(values[3], 0.0f);
    gl::glGetLightfv(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, values);
    EXPECT_EQ(values[0], 0.5f);
    gl::glGetLightfv(GL_LIGHT0, GL_SPOT_CUTOFF, values);
    // A negative angle means no spot, which GL expresses as a cutoff of 180 degrees.
    EXPECT_EQ(values[0], 180.0f);
    EXPECT_TRUE(gl::glIsEnabled(GL_LIGHT0));
    light.spotAngle = 60.0f;
    m_Device->SetLight(1, light);
    gl::glGetLightfv(GL_LIGHT1, GL_SPOT_CUTOFF, values);
    // The angle covers the whole cone and GL's cutoff is half of it, so 60 becomes 30.
    EXPECT_EQ(values[0], 30.0f);
    gl::glGetLightfv(GL_LIGHT1, GL_SPOT_EXPONENT, values);
    EXPECT_FLOAT_EQ(values[0], 12.0f);
    // The built-in light vectors follow for programs (identity view: the direction negated).
    const BuiltinShaderValues& builtins = m_Device->GetBuiltinValues();
    EXPECT_EQ(1.0f, builtins.vectors[kBuiltinVectorLightColor0 + 1][0]);
    // The x component holds the cosine of the half angle, about 0.866 for this spot, and z the
    // quadratic attenuation. Light 0 has -1 in x, the cosine of its 180 degree cutoff.
    EXPECT_FLOAT_EQ(std::cos(30.0f / 180.0f * 3.1415927f), builtins.vectors[kBuiltinVectorLightAtten0 + 1][0]);
    EXPECT_EQ(0.5f, builtins.vectors[kBuiltinVectorLightAtten0 + 1][2]);
    EXPECT_EQ(-1.0f, builtins.vectors[kBuiltinVectorLightAtten0][0]); // light 0 is no spot
    m_Device->DisableLights(0);
    EXPECT_FALSE(gl::glIsEnabled(GL_LIGHT0));
    EXPECT_FALSE(gl::glIsEnabled(GL_LIGHT1));

    const float ambient[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    const float diffuse[4] = {0.4f, 0.5f, 0.6f, 1.0f};
    // Shininess is scaled by 128 and limited to GL's range of 0 to 128: 0.5 gives 64, 2 would give
    // 256 and is cut to 128, and -1 becomes 0.
    for (const auto& shininess : {std::pair<float, float>{2.0f, 128.0f}, {-1.0f, 0.0f}, {0.5f, 64.0f}})
    {
        m_Device->SetMaterial(ambient, diffuse, ambient, diffuse, shininess.first);
        gl::glGetMaterialfv(GL_FRONT, GL_SHININESS, values);
        EXPECT_EQ(values[0], shininess.second) << shininess.first;
    }
    gl::glGetMaterialfv(GL_FRONT, GL_DIFFUSE, values);
    EXPECT_EQ(std::memcmp(values, diffuse, sizeof(diffuse)), 0);
    ResetGLCallCounts();
    // Repeats the last round of the loop exactly, so it must not reach GL. Another value at the
    // end of that list would break this check.
    m_Device->SetMaterial(ambient, diffuse, ambient, diffuse, 0.5f);
    EXPECT_EQ(GetTotalGLCallCount(), 0);

    GfxFogParams fog{};
    // Mode 2 is GL_EXP, which works from the density alone; start and end play no part in its
    // formula.
    fog.mode = 2;
    fog.color[0] = 0.5f;
    fog.start = 1.0f;
    fog.end = 10.0f;
    fog.density = 0.25f;
    m_Device->EnableFog(fog);
    EXPECT_TRUE(gl::glIsEnabled(GL_FOG));
    GLint mode = 0;
    gl::glGetIntegerv(GL_FOG_MODE, &mode);
    EXPECT_EQ(mode, GL_EXP);
    gl::glGetFloatv(GL_FOG_DENSITY, values);
    EXPECT_EQ(values[0], 0.25f);
    gl::glGetFloatv(GL_FOG_COLOR, values);
    EXPECT_EQ(values[0], 0.5f);
    m_Device->DisableFog();
    EXPECT_FALSE(gl::glIsEnabled(GL_FOG));
    gl::glGetFloatv(GL_FOG_DENSITY, values);
    // Disabling fog also writes a density of 0, besides clearing the enable.
    EXPECT_EQ(values[0], 0.0f);
}

TEST_F(GLDeviceStateTest, ImmediateModeAndScreenshotGiveTheDrawnPixels)
{
    m_Device->SetViewport(0, 0, 64, 64);
    const float black[4] = {0, 0, 0, 1};
    m_Device->Clear(kGfxClearColor | kGfxClearDepth, black, 1.0f, 0);
    // With both matrices the identity, vertices are clip coordinates, so x from -1 to 0 covers
    // columns 0 to 31 of the 64.
    gl::glMatrixMode(GL_PROJECTION);
    gl::glLoadIdentity();
    gl::glMatrixMode(GL_MODELVIEW);
    gl::glLoadIdentity();
    gl::glDisable(GL_DEPTH_TEST);
    gl::glDisable(GL_CULL_FACE);
    m_Device->ImmediateBegin(kImmediateQuads);
    m_Device->ImmediateSetColor(0.0f, 1.0f, 0.0f, 1.0f);
    // The left half of the target.
    m_Device->ImmediateAddVertex(-1, -1, 0);
    m_Device->ImmediateAddVertex(0, -1, 0);
    m_Device->ImmediateAddVertex(0, 1, 0);
    m_Device->ImmediateAddVertex(-1, 1, 0);
    m_Device->ImmediateEnd();
    std::vector<std::uint8_t> shot(64 * 64 * 4);
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 64, 64, shot.data()));
    // Rows follow each other without padding, four bytes to a pixel, so pixel (10, 30) starts at
    // byte (30 * 64 + 10) * 4 = 7720.
    auto pixel = [&](int x, int y) { return std::vector<std::uint8_t>(&shot[(y * 64 + x) * 4], &shot[(y * 64 + x) * 4 + 4]); };
    EXPECT_EQ(pixel(10, 30), (std::vector<std::uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(50, 30), (std::vector<std::uint8_t>{0, 0, 0, 255}));
    // An empty immediate run draws nothing.
    ResetGLCallCounts();
    // The vertices of the run above must be gone by now, or the quad would be drawn a second time.
    m_Device->ImmediateEnd();
    EXPECT_EQ(GetTotalGLCallCount(), 0);

    // Into an image at an offset: ARGB32 bytes, rows at destY.
    Image image(8, 8, kTexFormatARGB32);
    // The 7s mark bytes that were not written. Column 2 of row 4 lies just left of the 2 by 2
    // block at column 3 and must keep them.
    std::memset(image.GetImageData(), 7, static_cast<std::size_t>(image.GetRowBytes()) * 8);
    ASSERT_TRUE(m_Device->ReadPixelsIntoImage(image, 8, 8, 2, 2, 3, 4));
    const std::uint8_t* at = image.GetRowPtr(4) + 3 * 4;
    // The source pixel is green, 0, 255, 0, 255 as RGBA; with alpha moved to the front it reads
    // 255, 0, 255, 0.
    EXPECT_EQ(std::vector<std::uint8_t>(at, at + 4), (std::vector<std::uint8_t>{255, 0, 255, 0}));
    EXPECT_EQ(image.GetRowPtr(4)[2 * 4], 7);
    EXPECT_FALSE(m_Device->ReadPixelsIntoImage(image, 0, 0, 4, 4, 6, 6)); // would leave the image
    Image unsupported(4, 4, kTexFormatRGB565);
    // The rectangle fits this image, so it is the format that makes the call fail.
    EXPECT_FALSE(m_Device->ReadPixelsIntoImage(unsupported, 0, 0, 4, 4, 0, 0));
}

TEST_F(GLDeviceStateTest, ReadBackFromTheMainFramebufferObjectAtAnOffset)
{
    // The window's main framebuffer object: the fixture's, left half red, right half blue.
    GetGLBackEndRecords().defaultFramebuffer = m_Framebuffer;
    // The scissor rectangle limits glClear, so two clears paint the two halves without a draw. It
    // is turned off again because it would clip later clears and framebuffer blits too.
    gl::glEnable(GL_SCISSOR_TEST);
    gl::glScissor(0, 0, 32, 64);
    gl::glClearColor(1, 0, 0, 1);
    gl::glClear(GL_COLOR_BUFFER_BIT);
    gl::glScissor(32, 0, 32, 64);
    gl::glClearColor(0, 0, 1, 1);
    gl::glClear(GL_COLOR_BUFFER_BIT);
    gl::glDisable(GL_SCISSOR_TEST);
    std::vector<std::uint8_t> pixels(4 * 2 * 4, 0);
    // Columns 30 to 33 straddle the border at 32: the first pixel is column 30 and red, the third,
    // at byte 8, is column 32 and blue. If the x offset were ignored, both would be red.
    ASSERT_TRUE(m_Device->CaptureScreenshot(30, 40, 4, 2, pixels.data()));
    EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin() + 8, pixels.begin() + 12),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
    GLint bound = 0;
    gl::glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    // The capture must leave the main framebuffer object bound, or later drawing would land
    // elsewhere.
    EXPECT_EQ(static_cast<unsigned>(bound), m_Framebuffer);

    gGraphicsCaps.gl.hasFrameBufferBlit = false;
    LogCapture capture;
    EXPECT_FALSE(m_Device->CaptureScreenshot(0, 0, 4, 2, pixels.data()));
    EXPECT_TRUE(capture.Contains("Cannot read from image without framebuffer blit extension!"));
}
