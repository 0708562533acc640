#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
TEST(GraphicsCaps, StartValuesBeforeAnyDevice)
{
    GraphicsCaps caps;
    EXPECT_EQ(20, caps.shaderLevel);
    EXPECT_EQ(16.0f, caps.videoMemoryMB);
    EXPECT_EQ(256, caps.maxTextureSize);
    EXPECT_EQ(64, caps.maxCubeMapSize);
    EXPECT_EQ(128, caps.maxRenderTextureSize);
    EXPECT_EQ(8, caps.maxLights);
    EXPECT_EQ(8, caps.maxTexImageUnits);
    EXPECT_TRUE(caps.hasFixedFunction);
    EXPECT_TRUE(caps.hasGrabPass);
    EXPECT_TRUE(caps.clearHonoursViewport);
    EXPECT_TRUE(caps.collectsShadowsInScreenSpace);
    EXPECT_TRUE(caps.usesRGBMLightmaps);
    EXPECT_FALSE(caps.hasStencil);
    for (int i = 0; i < kTextureFormatCount; ++i)
        EXPECT_EQ(i <= 14, caps.supportsTextureFormat[i]) << i;
    for (int i = 0; i < kRenderTextureFormatCount; ++i)
        EXPECT_EQ(i == 7 || i == 9, caps.supportsRenderTextureFormat[i]) << i;
    EXPECT_EQ(0, caps.d3d11.d3d11FeatureLevel);
    EXPECT_STREQ("", caps.rendererString.c_str());
}

GraphicsCaps DeferredCapable()
{
    GraphicsCaps caps;
    caps.shaderLevel = 30;
    caps.hasRenderToTexture = true;
    caps.supportsRenderTextureFormat[1] = true;
    caps.hasRenderTargetStencil = true;
    caps.hasTwoSidedStencil = true;
    return caps;
}

TEST(GraphicsCaps, DeferredLightingNeedsEveryFeatureAndMemory)
{
    struct Case
    {
        const char* name;
        int memoryMB;
        void (*change)(GraphicsCaps&);
        bool expected;
    };
    const Case cases[] = {
        {"all there, 450 MiB", 450, [](GraphicsCaps&) {}, true},
        {"448 MiB", 448, [](GraphicsCaps&) {}, false},
        {"memory unknown", 0, [](GraphicsCaps&) {}, true},
        {"shader level 20", 1024, [](GraphicsCaps& c) { c.shaderLevel = 20; }, false},
        {"no depth format", 1024, [](GraphicsCaps& c) { c.supportsRenderTextureFormat[1] = false; }, false},
        {"no two-sided stencil", 1024, [](GraphicsCaps& c) { c.hasTwoSidedStencil = false; }, false},
    };
    for (const Case& c : cases)
    {
        GraphicsCaps caps = DeferredCapable();
        c.change(caps);
        caps.FinishDerivedFlags(c.memoryMB);
        EXPECT_EQ(c.expected, caps.deferredLightingCapable) << c.name;
    }
}

TEST(GraphicsCaps, RenderTextureFormatAbove20IsAnArgumentError)
{
    GraphicsCaps caps;
    EXPECT_TRUE(caps.SupportsRenderTextureFormat(7));
    EXPECT_FALSE(caps.SupportsRenderTextureFormat(21));
    EXPECT_FALSE(caps.SupportsRenderTextureFormat(-1));
}

TEST(ExtensionList, WholeWordsOnly)
{
    struct Case
    {
        const char* list;
        const char* name;
        bool found;
    };
    const Case cases[] = {
        {"GL_ARB_foo GL_ARB_foobar", "GL_ARB_foo", true},
        {"GL_ARB_foo GL_ARB_foobar", "GL_ARB_foob", false},
        {"GL_ARB_foo GL_ARB_foobar", "GL_ARB_foobar", true},
        {"GL_ARB_foobar GL_ARB_foo", "GL_ARB_foo", true},
        {"XGL_ARB_foo", "GL_ARB_foo", false},
        {"GL_ARB_foo", "GL_ARB foo", false},
        {"GL_ARB_foo", "", false},
        {"GL_ARB_foo", nullptr, false},
        {nullptr, "GL_ARB_foo", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.found, IsWordInExtensionList(c.list, c.name))
            << (c.list ? c.list : "(null)") << " / " << (c.name ? c.name : "(null)");
}

int gGetStringCalls = 0;
const char* gDriverExtensions = nullptr;
const unsigned char* FakeGetString(unsigned name)
{
    gGetStringCalls++;
    return name == 0x1F03 ? reinterpret_cast<const unsigned char*>(gDriverExtensions) : nullptr;
}

TEST(ExtensionList, DriverStringFetchedOnceAndRetriedWhileNull)
{
    ResetGLExtensionCache();
    SetGLESGetStringFunction(&FakeGetString);
    gGetStringCalls = 0;
    gDriverExtensions = nullptr;
    EXPECT_FALSE(IsGLExtensionSupported("GL_OES_x"));
    EXPECT_EQ(1, gGetStringCalls);
    gDriverExtensions = "GL_OES_x GL_OES_y";
    EXPECT_TRUE(IsGLExtensionSupported("GL_OES_y"));
    EXPECT_TRUE(IsGLExtensionSupported("GL_OES_x"));
    EXPECT_EQ(2, gGetStringCalls);
    SetGLESGetStringFunction(nullptr);
    ResetGLExtensionCache();
}
} // namespace
