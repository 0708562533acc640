// The capability fill on Mesa's contexts, and on drivers Mesa is not (other renderer strings,
// extension lists and limits answered through the loader's table).
#include "Runtime/GfxDevice/OpenGLES/Tests/X11/GLESXTestSupport.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/Textures/TextureFormat.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Answers of a driver that is not there: strings and limits by name; the rest from the driver.
const char* gRenderer = nullptr;
// Null lets the driver's own list through. A set pointer replaces the whole list, so an extension
// it does not name counts as absent.
const char* gExtensions = nullptr;
// Holds just the limits a test wants to change; a name that is missing here is passed on to the
// driver.
std::map<GLenum, GLint> gLimits;
void* gDriverGetString = nullptr;
void* gDriverGetIntegerv = nullptr;

// A null override falls through to the saved driver function, so strings that no test sets stay
// real.
const GLubyte* FakeGetString(GLenum name)
{
    if (name == GL_RENDERER && gRenderer != nullptr)
        return reinterpret_cast<const GLubyte*>(gRenderer);
    if (name == GL_EXTENSIONS && gExtensions != nullptr)
        return reinterpret_cast<const GLubyte*>(gExtensions);
    return reinterpret_cast<decltype(&::glGetString)>(gDriverGetString)(name);
}

// Writes one integer for a faked name, so it suits limits that have a single value.
void FakeGetIntegerv(GLenum name, GLint* value)
{
    auto found = gLimits.find(name);
    if (found != gLimits.end())
        *value = found->second;
    else
        reinterpret_cast<decltype(&::glGetIntegerv)>(gDriverGetIntegerv)(name, value);
}

// Its address serves as a pointer that is not null. It is data and not code, so nothing may call
// through it.
int gFakeEntryPoint = 0;
// Answers any name with the same address, which is enough for tests that check whether an entry
// point is present.
void* EveryNameFound(const char*)
{
    return &gFakeEntryPoint;
}

// The parameter picks the version: true for ES 3.0, false for ES 2.0. The fakes sit in the entry
// point table from SetUp to TearDown.
class GLESCapsTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // Created before the fakes go in, so the device starts on the driver's real answers and
        // the table holds the pointers saved below.
        m_Device = CreateTestDevice(GetParam());
        ASSERT_NE(m_Device, nullptr);
        gDriverGetString = gGLESEntryPoints[kGLES_glGetString];
        gDriverGetIntegerv = gGLESEntryPoints[kGLES_glGetIntegerv];
        gGLESEntryPoints[kGLES_glGetString] = reinterpret_cast<void*>(&FakeGetString);
        gGLESEntryPoints[kGLES_glGetIntegerv] = reinterpret_cast<void*>(&FakeGetIntegerv);
        // These globals outlast a test, so an override left by the previous one has to be cleared.
        gRenderer = gExtensions = nullptr;
        gLimits.clear();
    }
    void TearDown() override
    {
        // Put back before the device is destroyed, so that tear-down runs on the driver's own
        // functions.
        gGLESEntryPoints[kGLES_glGetString] = gDriverGetString;
        gGLESEntryPoints[kGLES_glGetIntegerv] = gDriverGetIntegerv;
        SetGLESProcAddressLookup(nullptr);
        DestroyTestDevice(m_Device);
    }
    // Runs the fill of the tested version on fresh capabilities and returns them; the OpenGL ES
    // part lands in the global gGraphicsCapsGLES. It can be called again after an override
    // changes. Console output is dropped.
    GraphicsCaps Fill()
    {
        GraphicsCaps caps;
        caps.maxMRTs = 3; // a value neither fill would choose
        testing::internal::CaptureStdout();
        if (GetParam())
            FillGLES30Caps(caps);
        else
            FillGLES20Caps(caps);
        testing::internal::GetCapturedStdout();
        return caps;
    }
    GLESGfxDevice* m_Device = nullptr;
};
// Items ES 2.0 takes from extensions and vendors, where ES 3.0 has them in its core.
class GLES20CapsTest : public GLESCapsTest
{
};
} // namespace

TEST_P(GLESCapsTest, TextureUnitsAndRenderTargetsAreClamped)
{
    // Units are held between 1 and 16 and targets to at most 4: 32 units become 16, 0 becomes 1,
    // and 8 attachments become 4 targets. Values inside the range pass unchanged.
    const struct
    {
        GLint units, expectedUnits, attachments, expectedTargets;
    } cases[] = {
        {32, 16, 8, 4},
        {0, 1, 1, 1},
        {8, 8, 2, 2},
    };
    for (const auto& c : cases)
    {
        gLimits[GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS] = c.units;
        gLimits[GL_MAX_COLOR_ATTACHMENTS] = c.attachments;
        const GraphicsCaps caps = Fill();
        EXPECT_EQ(caps.maxTexUnits, c.expectedUnits) << c.units;
        EXPECT_EQ(caps.maxTexImageUnits, c.expectedUnits) << c.units;
        EXPECT_EQ(caps.maxTexCoords, c.expectedUnits) << c.units;
        // ES 2.0 without the NV draw-buffer extensions leaves the count as it was.
        EXPECT_EQ(caps.maxMRTs, GetParam() ? c.expectedTargets : 3) << c.attachments;
    }
}

TEST_P(GLESCapsTest, VersionItemsOnMesa)
{
    const GraphicsCaps caps = Fill();
    EXPECT_EQ(caps.shaderLevel, 30);
    EXPECT_EQ(caps.maxLights, 4);
    EXPECT_EQ(caps.has3DTexture, GetParam());
    EXPECT_EQ(caps.hasAutoMipMapGeneration, !GetParam());
    EXPECT_FALSE(caps.hasTimerQuery);
    EXPECT_TRUE(caps.supportsRenderTextureFormat[kRTFormatARGB32]);
    // The core half float type of ES 3.0 and the one from the OES extension are different numbers,
    // so the fill has to choose by version.
    EXPECT_EQ(gGraphicsCapsGLES.halfFloatType, GetParam() ? 0x140Bu : 0x8D61u);
    EXPECT_EQ(gGraphicsCapsGLES.hasTransformFeedbackSkinning, GetParam());
    if (GetParam())
    {
        EXPECT_FALSE(caps.hasSRGBReadWrite);
        // ES 3.0 guarantees at least 16 attributes, so a value of 11 or less can only come from a
        // cap in the fill.
        EXPECT_LE(gGraphicsCapsGLES.maxVertexAttribs, 11);
        EXPECT_TRUE(caps.supportsTextureFormat[kTexFormatETC2_RGB]);
    }
    else
    {
        // The probe renders into 5-6-5 on Mesa.
        EXPECT_TRUE(caps.supportsRenderTextureFormat[kRTFormatRGB565]);
        EXPECT_FALSE(caps.supportsTextureFormat[kTexFormatARGB32]);
    }
}

// An extension counts only when its name is listed and its functions are found. The same list is
// filled twice, first without and then with a lookup that yields pointers.
TEST_P(GLES20CapsTest, ExtensionItemsNeedEntryPointsTheLookupNeverYields)
{
    gExtensions = "GL_EXT_discard_framebuffer GL_OES_mapbuffer GL_APPLE_framebuffer_multisample";
    Fill();
    EXPECT_FALSE(gGraphicsCapsGLES.hasDiscardFramebuffer);
    EXPECT_FALSE(gGraphicsCapsGLES.hasMapBuffer);
    EXPECT_FALSE(gGraphicsCapsGLES.hasMultisampleRenderbuffersApple);

    SetGLESProcAddressLookup(&EveryNameFound);
    const GraphicsCaps caps = Fill();
    EXPECT_TRUE(gGraphicsCapsGLES.hasDiscardFramebuffer);
    EXPECT_TRUE(gGraphicsCapsGLES.hasMapBuffer);
    EXPECT_TRUE(gGraphicsCapsGLES.hasMultisampleRenderbuffersApple);
    EXPECT_TRUE(caps.hasMultiSample);
    EXPECT_EQ(gGraphicsCapsGLES.samplesQuery, 0x8D57u);
}

TEST_P(GLES20CapsTest, AdrenoWithoutDepthCubeMapsHasStencilButNoPackedDepthStencil)
{
    gRenderer = "Adreno (TM) 330";
    // On this renderer, packed depth and stencil are not used for render targets unless depth cube
    // maps are listed too; plain stencil is still reported.
    gExtensions = "GL_OES_packed_depth_stencil GL_OES_depth_texture";
    const GraphicsCaps caps = Fill();
    EXPECT_TRUE(caps.hasStencil);
    EXPECT_TRUE(caps.hasTwoSidedStencil);
    EXPECT_FALSE(caps.hasRenderTargetStencil);
    EXPECT_FALSE(caps.hasSampleableDepthStencil);
    EXPECT_TRUE(gGraphicsCapsGLES.flushAfterTextureUpload);
    EXPECT_TRUE(gGraphicsCapsGLES.alphaTestTweak);

    // Adds one name to the list and fills again; that name alone turns the result round.
    gExtensions = "GL_OES_packed_depth_stencil GL_OES_depth_texture GL_OES_depth_texture_cube_map";
    EXPECT_TRUE(Fill().hasSampleableDepthStencil);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, GLESCapsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ES3" : "ES2"; });
// Runs with false alone, since the items tested here are part of the core in ES 3.0.
INSTANTIATE_TEST_SUITE_P(ES2, GLES20CapsTest, ::testing::Values(false));
