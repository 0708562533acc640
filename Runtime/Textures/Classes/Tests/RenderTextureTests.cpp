/*
 * Checks render textures against a recording graphics device, from creation and settings through
 * memory estimates, activation, release, loading from stored bytes and the class's own start-up
 * and clean-up. Each test builds a runtime that owns the capabilities, the device and the
 * textures, changes capabilities or device answers, and then compares the surfaces, recorded calls
 * and captured log messages with what it expects. Capabilities are plain shared state, so a change
 * affects whatever the test does afterwards. The active texture and the enabled switch are static
 * to the class, so the order of steps inside a test matters.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"

namespace
{
// Shared fixture for these tests. Its Make hides the base class's template of the same name, so
// tests that need a bare texture call the base version by its qualified name.
struct RenderTextureRuntime : ScopedTextureRuntime
{
    // Desktop capabilities are the baseline that individual tests then alter. Render textures are
    // switched on explicitly because the switch is static and outlives any one runtime.
    RenderTextureRuntime()
    {
        caps.Apply(GraphicsCapsPreset::kDesktop);
        RenderTexture::SetEnabled(true);
    }
    // Turns the static switch back on, since one test leaves it off and later tests would
    // otherwise be unable to create anything.
    ~RenderTextureRuntime() { RenderTexture::SetEnabled(true); }

    // Returns a texture that is set up but not yet created. The size and format setters refuse
    // once surfaces exist, so callers can still change dimension, samples or mipmaps before they
    // call Create.
    RenderTexture* Make(int width, int height, int colorFormat = kRTFormatARGB32, int depthFormat = kDepthFormat24)
    {
        RenderTexture* texture = ScopedTextureRuntime::Make<RenderTexture>();
        texture->Reset();
        texture->AwakeAfterLoad(4);
        texture->SetWidth(width);
        texture->SetHeight(height);
        texture->SetColorFormat(colorFormat);
        texture->SetDepthFormat(depthFormat);
        return texture;
    }
    int CountCalls(const char* name) const { return device.CountCalls(name); }
};

TEST(RenderTextureCreate, RefusalsReportTheirReasonAndLeaveNoSurface)
{
    struct Case
    {
        const char* name;
        int width, height, colorFormat, dimension;
        // A null adjust leaves the desktop capabilities as they are.
        void (*adjust)(GraphicsCaps&);
        const char* message;
        // Defaults to one slice, so just the rows about volume depth have to give a value.
        int volumeDepth = 1;
    };
    // Each row is built to get past the other checks and reach its own. The 300 x 9000 row keeps
    // non-power-of-two support on, so it fails for size rather than shape, and the rows with no
    // slices or negative slices switch on render-to-3D so that the depth check is reached at all.
    const Case cases[] = {
        {"zero width", 0, 64, kRTFormatARGB32, kTexDim2D, nullptr,
         "RenderTexture.Create failed: width & height must be larger than 0"},
        {"non-square cube", 64, 32, kRTFormatARGB32, kTexDimCUBE, nullptr,
         "RenderTexture.Create failed: cube maps must be power of two and width must match height"},
        {"no NPOT render textures", 300, 200, kRTFormatARGB32, kTexDim2D,
         [](GraphicsCaps& caps) { caps.npotRenderTextures = 0; },
         "RenderTexture.Create failed: non-power-of-two sizes not supported."},
        {"too large and not a power of two", 300, 9000, kRTFormatARGB32, kTexDim2D, nullptr,
         "RenderTexture.Create failed: requested size is too large."},
        {"tiny size limit", 64, 64, kRTFormatARGB32, kTexDim2D,
         [](GraphicsCaps& caps) { caps.maxRenderTextureSize = 2; },
         "RenderTexture.Create failed: maxRenderTextureSize is too small"},
        {"unsupported format", 64, 64, kRTFormatARGBFloat, kTexDim2D, nullptr,
         "RenderTexture.Create failed: format unsupported."},
        {"depth cube", 64, 64, kRTFormatDepth, kTexDimCUBE, nullptr,
         "RenderTexture.Create failed: cubemap not supported."},
        {"volume without render-to-3D", 64, 64, kRTFormatARGB32, kTexDim3D, nullptr,
         "RenderTexture.Create failed: volume texture not supported."},
        {"volume of no slices", 64, 64, kRTFormatARGB32, kTexDim3D, [](GraphicsCaps& caps) { caps.hasRenderTo3D = true; },
         "RenderTexture.Create failed: volume depth must be larger than 0", 0},
        {"volume of negative slices", 64, 64, kRTFormatARGB32, kTexDim3D,
         [](GraphicsCaps& caps) { caps.hasRenderTo3D = true; },
         "RenderTexture.Create failed: volume depth must be larger than 0", -3},
    };
    for (const Case& c : cases)
    {
        // A fresh runtime per row keeps one row's capability changes from leaking into the next,
        // and lets the final check demand that the device holds no surfaces at all.
        RenderTextureRuntime runtime;
        if (c.adjust != nullptr)
            c.adjust(runtime.caps.caps);
        RenderTexture* texture = runtime.Make(c.width, c.height, c.colorFormat);
        texture->SetDimension(c.dimension);
        texture->SetVolumeDepth(c.volumeDepth);
        // Capturing starts after the setters, so a matching message must come from Create itself.
        LogCapture log;
        EXPECT_FALSE(texture->Create()) << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name;
        EXPECT_FALSE(texture->IsCreated()) << c.name;
        EXPECT_TRUE(runtime.device.surfaces.empty()) << c.name;
    }
}

// Both sides are halved in step until they fit, but a side does not drop below 4. With a limit of
// 1024, 4096 x 2048 becomes 2048 x 1024 and then 1024 x 512, while 4096 x 4 becomes 2048 x 4 and
// then 1024 x 4.
TEST(RenderTextureCreate, TooLargePowerOfTwoSizesAreHalvedTogetherUntilTheDeviceTakesThem)
{
    struct Case
    {
        int width, height, expectedWidth, expectedHeight;
    };
    for (const Case& c : {Case{4096, 4096, 1024, 1024}, Case{4096, 2048, 1024, 512}, Case{4096, 4, 1024, 4}})
    {
        RenderTextureRuntime runtime;
        runtime.caps.caps.maxRenderTextureSize = 1024;
        RenderTexture* texture = runtime.Make(c.width, c.height);
        ASSERT_TRUE(texture->Create()) << c.width << "x" << c.height;
        EXPECT_EQ(texture->GetWidth(), c.expectedWidth);
        EXPECT_EQ(texture->GetHeight(), c.expectedHeight);
        // The reduced size has to reach the surface and the texel size as well as the texture's
        // own fields, or shaders would sample with the step of the size first asked for.
        EXPECT_EQ(texture->GetColorSurface()->width, c.expectedWidth);
        EXPECT_FLOAT_EQ(texture->GetTexelSizeX(), 1.0f / float(c.expectedWidth));
    }
    // A device that refuses even 4 x 4 ends the halving instead of spinning.
    RenderTextureRuntime runtime;
    // The device now refuses every size, so 64 goes to 32, 16, 8 and 4, where Create gives up.
    runtime.device.SetAnswer(kRecordingIsRenderSizeSupportedOrdinal, false);
    RenderTexture* texture = runtime.Make(64, 64);
    LogCapture log;
    EXPECT_FALSE(texture->Create());
    EXPECT_TRUE(log.Contains("RenderTexture.Create failed: requested size is too large."));
    // The failed Create leaves the reduced size in the texture; it does not restore 64.
    EXPECT_EQ(texture->GetWidth(), 4);
}

// Follows one runtime through four kinds of texture, adding capabilities along the way. Each
// texture is checked under the capabilities in force when it was created, so the blocks can't be
// reordered freely.
TEST(RenderTextureCreate, SurfacesCarryTheTextureIDsAndFlagsForTheirKind)
{
    RenderTextureRuntime runtime;
    RenderTexture* color = runtime.Make(64, 32);
    color->SetMipMap(true);
    ASSERT_TRUE(color->Create());
    EXPECT_EQ(color->GetColorSurface()->textureID, color->GetTextureID());
    // Bit 2 is the one that follows mipmaps: it is set here, and the multisampled texture below
    // must not have it although mipmaps were requested there too.
    EXPECT_EQ(color->GetColorSurface()->createFlags, 2u | 128u);
    // Without sampleable depth-stencil the depth buffer has no texture.
    EXPECT_EQ(color->GetDepthSurface()->textureID, 0u);
    EXPECT_FALSE(color->HasSampleableDepth());
    // This holds while the colour texture is the sole one created, because the device's figure
    // covers all render textures. It also ties the estimate to the amount the device is told
    // about.
    EXPECT_EQ(runtime.device.GetFrameStats().renderTextureBytes, color->GetRuntimeMemorySize());

    // A depth texture on a device that samples depth: no colour texture, the depth carries the ID.
    RenderTexture* depth = runtime.Make(64, 64, kRTFormatDepth);
    depth->SetAnisoLevel(4);
    ASSERT_TRUE(depth->Create());
    // A colour surface still exists for a depth texture, but with texture ID 0, since the depth
    // surface carries the ID that materials sample.
    EXPECT_EQ(depth->GetColorSurface()->textureID, 0u);
    EXPECT_EQ(depth->GetColorSurface()->createFlags, 64u | 128u);
    EXPECT_EQ(depth->GetDepthSurface()->textureID, depth->GetTextureID());
    // The level of 4 requested above must read back as 0 for a depth texture.
    EXPECT_EQ(depth->GetAnisoLevel(), 0);

    // Sampleable depth-stencil publishes the depth buffer under the secondary ID.
    runtime.caps.caps.hasSampleableDepthStencil = true;
    RenderTexture* withDepth = runtime.Make(64, 64);
    ASSERT_TRUE(withDepth->Create());
    EXPECT_TRUE(withDepth->HasSampleableDepth());
    EXPECT_EQ(withDepth->GetDepthSurface()->textureID, withDepth->GetSecondaryTextureID());
    // The secondary ID must also lead back to the owning texture through the registry, not just be
    // stored on the surface.
    EXPECT_EQ(TextureRegistry::Find(withDepth->GetSecondaryTextureID()), withDepth);

    // Multisampling without multisample textures resolves into a single-sample texture.
    runtime.caps.caps.hasMultiSample = true;
    RenderTexture* msaa = runtime.Make(64, 64);
    msaa->SetAntiAliasing(4);
    msaa->SetMipMap(true);
    ASSERT_TRUE(msaa->Create());
    EXPECT_EQ(msaa->GetColorSurface()->samples, 4);
    // The multisampled surface can't be sampled here, so it has ID 0 and the texture's ID belongs
    // to the single-sample resolve surface instead.
    EXPECT_EQ(msaa->GetColorSurface()->textureID, 0u);
    EXPECT_EQ(msaa->GetColorSurface()->createFlags & 2u, 0u) << "no mips with several samples";
    ASSERT_NE(msaa->GetResolveSurface(), nullptr);
    EXPECT_EQ(msaa->GetResolveSurface()->textureID, msaa->GetTextureID());
    EXPECT_EQ(msaa->GetResolveSurface()->samples, 1);
    // Sampleable depth-stencil is still switched on from the block above, so it is the
    // multisampling that rules out sampling the depth here.
    EXPECT_FALSE(msaa->HasSampleableDepth());
}

// Covers a failure that comes from the device after the texture's own settings have passed. The
// byte count must stay at 0, or the statistics would report memory that was never obtained.
TEST(RenderTextureCreate, DeviceThatMakesNoSurfaceFailsTheCreate)
{
    RenderTextureRuntime runtime;
    runtime.device.failSurfaces = true;
    RenderTexture* texture = runtime.Make(64, 64);
    LogCapture log;
    EXPECT_FALSE(texture->Create());
    EXPECT_TRUE(log.Contains("RenderTexture.Create failed"));
    EXPECT_EQ(runtime.device.GetFrameStats().renderTextureBytes, 0);
}

// Goes through the three states a setter can meet: not created, created, and released again. A
// refused call must both report and leave the old value in place.
TEST(RenderTextureSettings, SettersRefuseWhileCreatedAndCheckTheirValues)
{
    RenderTextureRuntime runtime;
    RenderTexture* texture = runtime.Make(64, 64);
    {
        LogCapture log;
        texture->SetAntiAliasing(3);
        EXPECT_TRUE(log.Contains("Invalid antiAliasing value (must be 1, 2, 4 or 8)"));
        EXPECT_EQ(texture->GetAntiAliasing(), 1);
    }
    texture->SetAntiAliasing(4);
    ASSERT_TRUE(texture->Create());
    LogCapture log;
    // Setting the current sample count returns before the created check, so it logs nothing.
    texture->SetAntiAliasing(4);
    EXPECT_EQ(log.Count(), 0u) << "an unchanged value is not checked";
    texture->SetAntiAliasing(2);
    EXPECT_TRUE(log.Contains("Setting anti-aliasing of already created render texture is not supported!"));
    // Unlike the sample count, the width is refused even when the value is the one already set.
    texture->SetWidth(64);
    EXPECT_TRUE(log.Contains("Resizing of render texture that is loaded not supported!"));
    texture->SetColorFormat(kRTFormatRGB565);
    EXPECT_TRUE(log.Contains("Changing format of render texture that is loaded not supported!"));
    texture->SetDimension(kTexDimCUBE);
    EXPECT_TRUE(log.Contains("Setting dimension of already created render texture is not supported!"));
    // Read back after all the refusals, to show that the reports were not followed by the change.
    EXPECT_EQ(texture->GetAntiAliasing(), 4);
    EXPECT_EQ(texture->GetColorFormat(), kRTFormatARGB32);
    EXPECT_EQ(texture->GetDimension(), kTexDim2D);

    texture->Release();
    // Release makes the setters usable again. The default format is resolved when it is set, so
    // the getter returns the device's concrete format rather than the placeholder.
    texture->SetColorFormat(kRTFormatDefault);
    EXPECT_EQ(texture->GetColorFormat(), runtime.device.GetDefaultRenderTextureFormat());
    texture->SetMipMap(true);
    {
        LogCapture warning;
        // Make gave this texture a 24-bit depth buffer, which is what conflicts with manual mip
        // generation, so the flag stays true.
        texture->SetGenerateMips(false);
        EXPECT_TRUE(warning.Contains("Mipmapped RenderTextures with manual mip generation can't have depth buffer"));
        EXPECT_TRUE(texture->GetGenerateMips());
    }
    // Without automatic mip generation the request is turned down quietly.
    runtime.caps.caps.hasAutoMipMapGeneration = false;
    RenderTexture* plain = runtime.Make(64, 64);
    plain->SetMipMap(true);
    EXPECT_FALSE(plain->GetMipMap());
}

// The estimate is worked out from the settings alone; none of these textures is created.
TEST(RenderTextureMemory, EstimateCountsColourDepthMipsFacesAndSamples)
{
    RenderTextureRuntime runtime;
    RenderTexture* texture = runtime.Make(256, 256);
    texture->SetAntiAliasing(4);
    // Colour takes 256 * 256 * 4 = 262144 bytes and the 24-bit depth the same, since it is counted
    // as 4 bytes a pixel. Four samples multiply both, giving 2097152.
    EXPECT_EQ(texture->GetRuntimeMemorySize(), (262144 + 262144) * 4);
    RenderTexture* cube = runtime.Make(64, 64, kRTFormatARGB32, kDepthFormatNone);
    cube->SetDimension(kTexDimCUBE);
    cube->SetMipMap(true);
    // Six faces of 64 * 64 * 4 bytes make 98304, and the mip chain adds a third, 32768, for a
    // total of 131072.
    EXPECT_EQ(cube->GetRuntimeMemorySize(), 64 * 64 * 4 * 6 + 64 * 64 * 4 * 6 / 3);
    RenderTexture* depth = runtime.Make(64, 64, kRTFormatDepth, kDepthFormat16);
    // A depth texture counts just its depth buffer, here 2 bytes a pixel, and nothing for colour.
    EXPECT_EQ(depth->GetRuntimeMemorySize(), 64 * 64 * 2);
}

TEST(RenderTextureActivation, ActivatingCreatesSetsTheViewportAndSkipsRepeats)
{
    RenderTextureRuntime runtime;
    // Fixes the device to non-GL conventions, on which the inverted projection expected below
    // depends.
    runtime.device.SetGLConventionsForTests(false);
    RenderTexture* texture = runtime.Make(128, 64);
    texture->SetMipMap(true);
    runtime.device.ClearCalls();
    // The texture has not been created, so activation must do that first. Mip level 1 halves 128 x
    // 64, hence the 64 x 32 viewport below.
    ASSERT_TRUE(RenderTexture::SetActive(texture, 1));
    EXPECT_TRUE(texture->IsCreated());
    EXPECT_EQ(RenderTexture::GetActive(), texture);
    EXPECT_EQ(runtime.device.activeColor, texture->GetColorSurface());
    EXPECT_EQ(runtime.device.activeDepth, texture->GetDepthSurface());
    // Taking the calls also empties the device's record, so the zero viewport count further down
    // refers to the second activation alone.
    std::vector<RecordedGfxCall> calls = runtime.device.TakeCalls();
    // Finds the first call with the given name. The fallback is built as a std::string because a
    // lambda with a deduced return type needs the same type from each return.
    auto argumentsOf = [&](const char* name) {
        for (const RecordedGfxCall& call : calls)
            if (std::string(call.name) == name)
                return call.arguments;
        return std::string("missing");
    };
    EXPECT_EQ(argumentsOf("SetViewport"), "0, 0, 64, 32");
    EXPECT_EQ(argumentsOf("SetInvertProjectionMatrix"), "true");

    // The same target again changes nothing beyond the device's own binding.
    EXPECT_FALSE(RenderTexture::SetActive(texture, 1));
    EXPECT_EQ(runtime.device.CountCalls("SetViewport"), 0);

    // A multisampled texture resolves when another target takes over.
    runtime.caps.caps.hasMultiSample = true;
    RenderTexture* msaa = runtime.Make(64, 64);
    msaa->SetAntiAliasing(2);
    ASSERT_TRUE(RenderTexture::SetActive(msaa));
    // Cleared after the texture became active, so the single resolve counted below belongs to
    // switching away from it.
    runtime.device.ClearCalls();
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    EXPECT_EQ(runtime.device.CountCalls("ResolveColorSurface"), 1);
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    EXPECT_EQ(runtime.device.activeColor, &runtime.device.backBufferColor);
}

// Covers both ways an active texture can lose its surfaces. Either way the device must be moved to
// the back buffer, or it would keep pointing at freed surfaces.
TEST(RenderTextureLifetime, ReleasingOrDestroyingTheActiveTextureReportsAndFallsBackToTheBackBuffer)
{
    RenderTextureRuntime runtime;
    RenderTexture* texture = runtime.Make(64, 64);
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    {
        LogCapture log;
        texture->Release();
        EXPECT_TRUE(log.Contains("Releasing render texture that is set to be RenderTexture.active!"));
    }
    EXPECT_EQ(runtime.device.GetActiveRenderTexture(), nullptr);
    EXPECT_FALSE(texture->IsCreated());
    EXPECT_TRUE(runtime.device.surfaces.empty());
    EXPECT_EQ(runtime.device.GetFrameStats().renderTextureBytes, 0);

    // A released texture can be activated again, which recreates its surfaces for the second half
    // of the test.
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    const int before = RenderTexture::CountAll();
    LogCapture log;
    DeleteObject(texture);
    EXPECT_TRUE(log.Contains("Releasing render texture that is set to be RenderTexture.active!"));
    EXPECT_EQ(runtime.device.GetActiveRenderTexture(), nullptr);
    EXPECT_EQ(RenderTexture::CountAll(), before - 1);
    EXPECT_TRUE(runtime.device.surfaces.empty());
}

// A report runs the script's log handler, which may destroy the render texture that reported and
// make another (likely in the same memory): what the operation does after its report must not
// reach the other one.
TEST(RenderTextureLifetime, AHandlerThatDestroysTheTextureDuringAReportEndsTheOperation)
{
    struct Case
    {
        const char* name;
        // A width of 0 makes creation fail, which is how three of the rows provoke their report.
        int width;
        bool activate;
        // Makes the device itself report when bound surfaces are freed, so that the interruption
        // comes from deeper inside Create than the texture's own messages.
        bool deviceWarns;
        std::function<void(RenderTexture&)> run;
    };
    const Case cases[] = {
        {"releasing the active texture", 64, true, false, [](RenderTexture& t) { t.Release(); }},
        {"activating a texture that cannot be made", 0, false, false,
         [](RenderTexture& t) { RenderTexture::SetActive(&t); }},
        {"the colour buffer of one that cannot be made", 0, false, false,
         [](RenderTexture& t) { EXPECT_EQ(t.GetColorBuffer(), nullptr); }},
        {"grabbing into one that cannot be made", 0, false, false, [](RenderTexture& t) { t.GrabPixels(0, 0, 8, 8); }},
        {"making the active texture again while the device frees its bound surfaces", 64, true, true,
         [](RenderTexture& t) { t.Create(); }},
    };
    for (const Case& c : cases)
    {
        RenderTextureRuntime runtime;
        runtime.device.warnOnActiveDestroy = c.deviceWarns;
        RenderTexture* texture = runtime.Make(c.width, 64);
        if (c.activate)
            ASSERT_TRUE(RenderTexture::SetActive(texture)) << c.name;
        RenderTexture* other = nullptr;
        RenderSurfaceHandle otherColor = nullptr;
        {
            // Installed after activation, so the first report it sees comes from the operation
            // under test. The replacement is created inside the callback, and its colour surface
            // is remembered to show later that the interrupted operation did not touch it.
            ScopedDestroyingLogHandler handler(texture, [&] {
                other = runtime.Make(32, 32);
                other->Create();
                otherColor = other->GetColorSurface();
            });
            // The texture no longer exists once this returns, so the checks below use the
            // replacement and the device but not the old pointer.
            c.run(*texture);
            // Without this check a row whose operation reported nothing would not have tested the
            // interruption.
            ASSERT_TRUE(handler.Ran()) << c.name;
        }
        ASSERT_NE(other, nullptr) << c.name;
        EXPECT_TRUE(other->IsCreated()) << c.name;
        EXPECT_EQ(other->GetColorSurface(), otherColor) << c.name << ": the other texture keeps its surfaces";
        // Two surfaces are the colour and depth of the 32 x 32 replacement. More would mean that
        // the destroyed texture leaked some, fewer that the replacement lost its own.
        EXPECT_EQ(runtime.device.surfaces.size(), 2u) << c.name << ": only the other texture's surfaces are left";
        EXPECT_NE(RenderTexture::GetActive(), other) << c.name;
        // Grabbing must stop after the failed creation instead of going on to copy into a
        // destroyed texture.
        EXPECT_EQ(runtime.device.CountCalls("CopyBackBufferIntoRenderTexture"), 0) << c.name;
    }
}

// One texture is merely created and the other is also active, so switching off has to release both
// kinds and unbind the active one.
TEST(RenderTextureLifetime, SwitchingRenderTexturesOffReleasesEveryOneAndActivationFallsBack)
{
    RenderTextureRuntime runtime;
    RenderTexture* a = runtime.Make(64, 64);
    RenderTexture* b = runtime.Make(32, 32);
    ASSERT_TRUE(a->Create());
    ASSERT_TRUE(RenderTexture::SetActive(b));
    RenderTexture::SetEnabled(false);
    EXPECT_FALSE(a->IsCreated());
    EXPECT_FALSE(b->IsCreated());
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    EXPECT_EQ(runtime.device.GetFrameStats().renderTextureBytes, 0);
    EXPECT_FALSE(a->Create());
    EXPECT_EQ(RenderTexture::EnsureCreated(a), nullptr);
    // With the switch off, asking for a texture binds the back buffer, so drawing still has a
    // valid target.
    RenderTexture::SetActive(a);
    EXPECT_EQ(runtime.device.activeColor, &runtime.device.backBufferColor);
    EXPECT_TRUE(runtime.device.surfaces.empty());
}

// Stored render textures: the shape is normalised on load, and damaged values load as errors.
TEST(RenderTextureTransfer, StoredShapesAreNormalisedAndDamagedFormatsRefused)
{
    RenderTextureRuntime runtime;
    RenderTexture* source = runtime.Make(128, 64, kRTFormatRGB565, kDepthFormat16);
    source->SetAntiAliasing(2);
    source->SetWrapMode(0);
    ByteArray bytes;
    // These bytes are used twice: for the plain round trip here and as the base for the
    // flipped-byte loop below.
    WriteObjectToMemory(bytes, *source, 0);
    // Uses the base class's Make, which skips the settings the fixture would apply, so the values
    // read back must come from the stored bytes.
    RenderTexture* read = runtime.ScopedTextureRuntime::Make<RenderTexture>();
    ReadObjectFromMemory(*read, bytes, 0);
    read->AwakeAfterLoad(3);
    EXPECT_EQ(read->GetWidth(), 128);
    EXPECT_EQ(read->GetHeight(), 64);
    EXPECT_EQ(read->GetColorFormat(), kRTFormatRGB565);
    EXPECT_EQ(read->GetDepthFormat(), kDepthFormat16);
    EXPECT_EQ(read->GetAntiAliasing(), 2);
    EXPECT_EQ(read->GetWrapMode(), 0);
    EXPECT_FALSE(read->IsCreated()) << "reading makes no surfaces";

    struct Case
    {
        const char* name;
        int width, height, antiAliasing, depthFormat, colorFormat;
        const char* message;
    };
    // A null message marks rows whose values are expected to be brought into range, so no
    // particular text is looked for. The format rows must name the invalid field in the log.
    const Case cases[] = {
        {"negative sizes", -5, INT_MIN, 99, 2, 0, nullptr},
        {"huge sizes", INT_MAX, INT_MAX, 8, 2, 11, nullptr},
        {"colour format out of range", 64, 64, 1, 2, 0x7FFFFFFF, "invalid color format"},
        {"depth format out of range", 64, 64, 1, -3, 0, "invalid depth format"},
    };
    for (const Case& c : cases)
    {
        // The stream is written by hand, so its order and widths must match what the texture
        // reads: name length, five integers, four flag bytes, then four more integers. A field
        // added to the stored form has to be added here too.
        ByteArray damaged;
        AppendInt32(damaged, 0); // empty name
        for (std::int32_t value : {c.width, c.height, c.antiAliasing, c.depthFormat, c.colorFormat})
            AppendInt32(damaged, value);
        for (std::uint8_t flag : {7, 0, 1, 0})
            damaged.push_back(flag);
        for (std::int32_t value : {9, 300, 0, 5})
            AppendInt32(damaged, value);
        RenderTexture* texture = runtime.ScopedTextureRuntime::Make<RenderTexture>();
        // Opened before reading, because the format errors are reported while the bytes are
        // loaded.
        LogCapture log;
        ReadObjectFromMemory(*texture, damaged, 0);
        // The consistency check runs between reading and waking, and the assertions below depend
        // on the values having been brought into range by then.
        texture->CheckConsistency();
        texture->AwakeAfterLoad(3);
        if (c.message != nullptr)
            EXPECT_TRUE(log.Contains(c.message)) << c.name;
        // The row with -5 and INT_MIN shows why there is a lower bound: negative sizes must come
        // out as at least 1.
        EXPECT_GE(texture->GetWidth(), 1) << c.name;
        EXPECT_GE(texture->GetHeight(), 1) << c.name;
        EXPECT_LE(texture->GetAntiAliasing(), 8) << c.name;
        EXPECT_LE(texture->GetWrapMode(), 1) << c.name;
        // INT_MAX squared is about 4.6e18 pixels before bytes and samples are counted, far beyond
        // an int, so the result must stop at INT_MAX rather than wrap to a small or negative
        // number.
        if (c.width == INT_MAX)
            EXPECT_EQ(texture->GetRuntimeMemorySize(), INT_MAX) << "the estimate saturates";
        // Creating it either works or reports; it never asks the device for an impossible shape.
        if (texture->Create())
        {
            // A successful Create may have halved the stored size, so the limit is checked
            // afterwards.
            EXPECT_LE(texture->GetWidth(), runtime.caps.caps.maxRenderTextureSize) << c.name;
            EXPECT_LE(texture->GetHeight(), runtime.caps.caps.maxRenderTextureSize) << c.name;
        }
        else
            EXPECT_GT(log.Count(), 0u) << c.name;
    }

    // Every byte of a stored texture flipped in turn: it loads, normalises and creates or reports.
    const std::size_t surfacesBefore = runtime.device.surfaces.size();
    // Three values are tried at each position. 0xFF and 0x80 in the top byte of an integer make it
    // negative, while flipping the lowest bit gives a near miss, such as a width of 129 instead of
    // 128.
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (std::uint8_t value : {std::uint8_t(0xFF), std::uint8_t(0x80), std::uint8_t(bytes[at] ^ 0x01)})
        {
            // Works on a fresh copy, so each attempt has at most one damaged byte.
            ByteArray flipped = bytes;
            flipped[at] = value;
            RenderTexture* texture = runtime.ScopedTextureRuntime::Make<RenderTexture>();
            LogCapture quiet;
            ReadObjectFromMemory(*texture, flipped, 0);
            texture->CheckConsistency();
            texture->AwakeAfterLoad(3);
            // Assertions that stop the test are used here, so the first bad byte ends the loop and
            // its offset is printed.
            ASSERT_GE(texture->GetWidth(), 1) << at;
            ASSERT_GE(texture->GetHeight(), 1) << at;
            ASSERT_GE(texture->GetColorFormat(), 0) << at;
            ASSERT_LT(texture->GetColorFormat(), int(kRTFormatCount)) << at;
            ASSERT_LE(texture->GetDepthFormat(), int(kDepthFormat24)) << at;
            if (texture->Create())
                ASSERT_LE(texture->GetColorSurface()->width, runtime.caps.caps.maxRenderTextureSize) << at;
            // Deleted at once so surfaces don't pile up over the loop, which the count after it
            // relies on.
            DeleteObject(texture);
        }
    EXPECT_EQ(runtime.device.surfaces.size(), surfacesBefore) << "deleted textures leave no surface";

    // A cube loaded with a height other than its width takes the width.
    RenderTexture* cube = runtime.Make(128, 64);
    cube->SetDimension(kTexDimCUBE);
    // Waking again applies the shape rule after the dimension changed: 128 x 64 becomes 128 x 128.
    cube->AwakeAfterLoad(3);
    EXPECT_EQ(cube->GetHeight(), 128);
}
} // namespace

namespace
{
// The class's start-up hangs the pool and the reset step into the engine; its clean-up takes them out.
TEST(RenderTextureClass, ItsLifetimeCarriesThePoolTheFrameStepAndTheDeviceResetRelease)
{
    {
        // The inner block ends this runtime early, so the checks after it can see what the
        // clean-up removed.
        RenderTextureRuntime runtime;
        TempRenderTexturePool* pool = GetTempRenderTexturePool();
        ASSERT_NE(pool, nullptr);
        ASSERT_NE(GetPlayerLoopServices().releaseTemporaryRenderTextures, nullptr);
        RenderTexture* temporary = pool->GetTemporary(32, 32, kDepthFormat24, kRTFormatARGB32, 0, 1, 1);
        ASSERT_NE(temporary, nullptr);
        // The ID is kept because the pool is about to destroy the object, and the pointer can't be
        // used to ask whether it still exists.
        const std::int32_t id = temporary->GetInstanceID();
        pool->ReleaseTemporary(temporary);
        // A texture handed back to the pool is kept for a while for reuse. Sixteen frame steps
        // without a request are enough for it to be destroyed.
        for (int frame = 0; frame < 16; ++frame)
            GetPlayerLoopServices().releaseTemporaryRenderTextures();
        EXPECT_EQ(FindObjectByInstanceID(id), nullptr);

        RenderTexture* texture = runtime.Make(64, 64);
        ASSERT_TRUE(RenderTexture::SetActive(texture));
        // The release has to reach a texture that is currently active, so it must lose its
        // surfaces and stop being the active target.
        ReleaseGraphicsResources(kReleaseRenderTextures);
        EXPECT_FALSE(texture->IsCreated());
        EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    }
    // Both hooks must be gone with the runtime, or the player loop would call into a pool that no
    // longer exists.
    EXPECT_EQ(GetTempRenderTexturePool(), nullptr);
    EXPECT_EQ(GetPlayerLoopServices().releaseTemporaryRenderTextures, nullptr);
}
} // namespace
