/*
 * Checks the capability record: its start values, the flag derived from them for deferred
 * lighting, the render texture format query, the extension lookup and the presets used by other
 * tests. Most tests work on a local GraphicsCaps, while the preset test goes through a scope that
 * writes to the global record. The extension tests replace the driver's string function with a
 * fake and must clear the cache around it, because the cached string outlives a single test.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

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
    // Formats 0 to 14 start out supported and the rest do not; the index is printed to show which
    // one differs.
    for (int i = 0; i < kTextureFormatCount; ++i)
        EXPECT_EQ(i <= 14, caps.supportsTextureFormat[i]) << i;
    // Just the two render texture formats 7 and 9 are on before a device has filled in the record.
    for (int i = 0; i < kRenderTextureFormatCount; ++i)
        EXPECT_EQ(i == 7 || i == 9, caps.supportsRenderTextureFormat[i]) << i;
    EXPECT_EQ(0, caps.d3d11.d3d11FeatureLevel);
    EXPECT_STREQ("", caps.rendererString.c_str());
}

// Builds a record that passes all the feature checks for deferred lighting, so that a case can
// take away one feature and be sure that this alone caused the failure.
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
    // The memory limit lies between 448, which fails, and 450, which passes; 0 means unknown and
    // does not block. The cases that remove a feature use 1024, so memory cannot be the reason
    // they fail.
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
        // The change has to come before FinishDerivedFlags, which computes deferredLightingCapable
        // from the fields as they stand at that moment.
        c.change(caps);
        caps.FinishDerivedFlags(c.memoryMB);
        EXPECT_EQ(c.expected, caps.deferredLightingCapable) << c.name;
    }
}

TEST(GraphicsCaps, RenderTextureFormatAbove20IsAnArgumentError)
{
    GraphicsCaps caps;
    EXPECT_TRUE(caps.SupportsRenderTextureFormat(7));
    // Values outside the table on either side answer false.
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
    // A match has to end at a space or at the end of the list, and start at the beginning or after
    // a space. In "GL_ARB_foobar GL_ARB_foo" the first hit for "GL_ARB_foo" at offset 0 runs on
    // into "bar", so the search must continue to offset 14. A name that is empty, null or contains
    // a space is not found.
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
    // The conditionals below keep null pointers out of the message stream, which must not be given
    // a null C string.
    for (const Case& c : cases)
        EXPECT_EQ(c.found, IsWordInExtensionList(c.list, c.name))
            << (c.list ? c.list : "(null)") << " / " << (c.name ? c.name : "(null)");
}

int gGetStringCalls = 0;
const char* gDriverExtensions = nullptr;
// Stands in for the driver. It counts each call whatever the name, and hands out gDriverExtensions
// for 0x1F03 alone.
const unsigned char* FakeGetString(unsigned name)
{
    gGetStringCalls++;
    return name == 0x1F03 ? reinterpret_cast<const unsigned char*>(gDriverExtensions) : nullptr;
}

TEST(ExtensionList, DriverStringFetchedOnceAndRetriedWhileNull)
{
    // Without this, a string cached by an earlier lookup would answer and the fake would not be
    // called.
    ResetGLExtensionCache();
    SetGLESGetStringFunction(&FakeGetString);
    gGetStringCalls = 0;
    gDriverExtensions = nullptr;
    EXPECT_FALSE(IsGLExtensionSupported("GL_OES_x"));
    // The driver returned null, which is not cached, so the next lookup has to ask again.
    EXPECT_EQ(1, gGetStringCalls);
    gDriverExtensions = "GL_OES_x GL_OES_y";
    EXPECT_TRUE(IsGLExtensionSupported("GL_OES_y"));
    EXPECT_TRUE(IsGLExtensionSupported("GL_OES_x"));
    // The first lookup after the string became available fetched it; the one for "GL_OES_x" was
    // served from the cache, so the count stays at 2.
    EXPECT_EQ(2, gGetStringCalls);
    // Removes the fake and its string so that later lookups in the process do not see them.
    SetGLESGetStringFunction(nullptr);
    ResetGLExtensionCache();
}
// The test presets: each lays its set over the start values (nothing of an earlier preset stays),
// and the scope ends with the start values again.
TEST(GraphicsCapsPresets, EachPresetIsItsOwnSetAndTheScopeEndsWithTheStartValues)
{
    struct Case
    {
        GraphicsCapsPreset preset;
        const char* name;
        int shaderLevel, maxTextureSize, npot;
        bool restrictedNoCompressed, dxt, renderTextures, cubemaps;
        int maxAniso;
    };
    // The order matters: start values come last, after presets that raised nearly all these
    // fields, so anything left behind would show.
    const Case cases[] = {
        {GraphicsCapsPreset::kDesktop, "desktop", 30, 8192, 2, false, true, true, true, 16},
        {GraphicsCapsPreset::kRestrictedNPOT, "restricted NPOT", 30, 8192, 1, true, true, true, true, 16},
        {GraphicsCapsPreset::kNoCompression, "no compression", 30, 8192, 2, false, false, true, true, 16},
        {GraphicsCapsPreset::kStartValues, "start values", 20, 256, 0, false, false, false, false, 1},
    };
    // Starting from the restricted preset makes the first case prove that desktop turns
    // npotRestrictedNoCompressed off again.
    ScopedGraphicsCaps scope(GraphicsCapsPreset::kRestrictedNPOT);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        scope.Apply(c.preset);
        EXPECT_EQ(scope.caps.shaderLevel, c.shaderLevel);
        EXPECT_EQ(scope.caps.maxTextureSize, c.maxTextureSize);
        EXPECT_EQ(scope.caps.npot, c.npot);
        EXPECT_EQ(scope.caps.npotRestrictedNoCompressed, c.restrictedNoCompressed);
        EXPECT_EQ(scope.caps.hasS3TCCompression, c.dxt);
        EXPECT_EQ(scope.caps.hasRenderToTexture, c.renderTextures);
        EXPECT_EQ(scope.caps.hasRenderToCubemap, c.cubemaps);
        EXPECT_EQ(scope.caps.maxAnisoLevel, c.maxAniso);
        // Depth render textures come with the desktop card only; the start values' two stay.
        EXPECT_EQ(scope.caps.supportsRenderTextureFormat[1], c.renderTextures);
        EXPECT_TRUE(scope.caps.supportsRenderTextureFormat[7]);
    }
    {
        // The inner scope shows through the global record while it lives, and its end brings 8192
        // back down to 256. The outer scope already stands at the start values from the last case.
        ScopedGraphicsCaps inner(GraphicsCapsPreset::kDesktop);
        EXPECT_EQ(gGraphicsCaps.maxTextureSize, 8192);
    }
    EXPECT_EQ(gGraphicsCaps.maxTextureSize, 256);
    EXPECT_FALSE(gGraphicsCaps.hasS3TCCompression);
    EXPECT_EQ(gGraphicsCaps.rendererString, EngineString());
}
} // namespace
