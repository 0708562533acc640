/*
 * Checks how a pool of temporary render textures sizes, hands out, takes back and ages its
 * textures. A PoolRuntime owns the pool and installs a camera hook that reads three globals, so a
 * test sets up a camera by assigning them. Most checks follow one path: request a texture, release
 * it, request again, then compare the pointer and the created count to tell reuse from a new
 * texture. ReleaseUnused stands for the passing of a frame.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"

namespace
{
// The hook's lambda captures nothing, so the camera it reports has to live outside the fixture and
// is shared by the tests.
float g_CameraWidth = 0.0f, g_CameraHeight = 0.0f;
bool g_HasCamera = false;

struct PoolRuntime : ScopedTextureRuntime
{
    PoolRuntime()
    {
        caps.Apply(GraphicsCapsPreset::kDesktop);
        // The globals outlive a test, so a camera left by an earlier one is switched off here.
        g_HasCamera = false;
        RenderTextureCameraHooks hooks;
        hooks.currentCameraPixelSize = [](float& width, float& height) {
            width = g_CameraWidth;
            height = g_CameraHeight;
            return g_HasCamera;
        };
        SetRenderTextureCameraHooks(hooks);
    }
    ~PoolRuntime()
    {
        // This body runs before the members and the base are destroyed, so the pool gives up its
        // textures while the texture runtime still exists. The empty hooks then keep a later test
        // from seeing this camera.
        pool.ReleaseAll();
        SetRenderTextureCameraHooks(RenderTextureCameraHooks());
    }
    RenderTexture* Get(int width, int height, std::uint32_t flags = 0, int antiAliasing = 1)
    {
        // Depth, colour format and the sixth argument are fixed, so two calls through here can
        // differ only in size, flags and sample count.
        return pool.GetTemporary(width, height, kDepthFormat24, kRTFormatARGB32, flags, 1, antiAliasing);
    }
    TempRenderTexturePool pool;
};

TEST(TempRenderTexturePool, SizesBelowOneComeFromTheCurrentCamera)
{
    PoolRuntime runtime;
    EXPECT_EQ(runtime.Get(-2, -2), nullptr) << "no camera";
    g_HasCamera = true;
    g_CameraWidth = 1280.4f;
    g_CameraHeight = 719.6f;
    struct Case
    {
        int width, height, expectedWidth, expectedHeight;
    };
    // The camera's 1280.4 x 719.6 is rounded to 1280 x 720. A negative side divides it, so -2
    // gives 1280 / 2 = 640 and -3 gives 720 / 3 = 240, while 0 takes the full side. One side below
    // one is enough to replace both: the 512 is dropped.
    for (const Case& c : {Case{-2, -2, 640, 360}, Case{512, 0, 1280, 720}, Case{0, -3, 1280, 240}})
    {
        RenderTexture* texture = runtime.Get(c.width, c.height);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetWidth(), c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(texture->GetHeight(), c.expectedHeight) << c.width << "x" << c.height;
    }
    EXPECT_EQ(runtime.Get(0, 0, TempRenderTexturePool::kFlagCube), nullptr) << "cubes never take the camera's size";
}

// A camera narrower than a pixel, or a divisor larger than its size, still gets a texture of at
// least one pixel; the request matches that texture again once it is released, so a steady
// per-frame request reuses it instead of making a new one every frame.
TEST(TempRenderTexturePool, CameraSizesBelowOnePixelAreReusedAsOnePixel)
{
    PoolRuntime runtime;
    g_HasCamera = true;
    struct Case
    {
        const char* name;
        float cameraWidth, cameraHeight;
        int width, height, expectedWidth, expectedHeight;
    };
    const int lowest = std::numeric_limits<int>::min();
    // 0.3 rounds to 0 and 3 / 4 is 0 in whole pixels, and both are raised to 1, while 720 / 4
    // stays 180. The lowest int has no positive counterpart in int, so it can't simply be negated
    // to get the divisor; it still has to give 1.
    for (const Case& c : {Case{"sliver camera", 0.3f, 0.2f, 0, 0, 1, 1},
                          Case{"divided to nothing", 3.0f, 720.0f, -4, -4, 1, 180},
                          Case{"lowest divisor", 1280.0f, 720.0f, lowest, 0, 1, 720}})
    {
        g_CameraWidth = c.cameraWidth;
        g_CameraHeight = c.cameraHeight;
        RenderTexture* texture = runtime.Get(c.width, c.height);
        ASSERT_NE(texture, nullptr) << c.name;
        EXPECT_EQ(texture->GetWidth(), c.expectedWidth) << c.name;
        EXPECT_EQ(texture->GetHeight(), c.expectedHeight) << c.name;
        // Taken after the first request, so an unchanged count after the second one proves reuse.
        const int created = runtime.pool.GetCreatedCount();
        runtime.pool.ReleaseTemporary(texture);
        EXPECT_EQ(runtime.Get(c.width, c.height), texture) << c.name;
        EXPECT_EQ(runtime.pool.GetCreatedCount(), created) << c.name;
        runtime.pool.ReleaseTemporary(texture);
    }
}

// A request larger than the device takes is made at the halved size its texture gets; released, that
// texture answers the same request again rather than a new one being made (and created) each frame.
TEST(TempRenderTexturePool, RequestsTheDeviceRefusesAreReusedAtTheirFittedSize)
{
    PoolRuntime runtime;
    runtime.caps.caps.maxRenderTextureSize = 1024;
    RenderTexture* texture = runtime.Get(4096, 2048);
    ASSERT_NE(texture, nullptr);
    // Making the texture active has its surfaces created, which is when the device's limit
    // matters. 4096 x 2048 is halved twice to 1024 x 512, keeping its shape.
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    RenderTexture::SetActive(nullptr);
    EXPECT_EQ(texture->GetWidth(), 1024);
    EXPECT_EQ(texture->GetHeight(), 512);
    // Each round requests the original size, not the fitted one. The texture waits for a single
    // frame before it is taken again, so it stays far from the age limit of 15.
    for (int frame = 0; frame < 3; ++frame)
    {
        runtime.pool.ReleaseTemporary(texture);
        runtime.pool.ReleaseUnused(15);
        EXPECT_EQ(runtime.Get(4096, 2048), texture) << frame;
    }
    EXPECT_EQ(runtime.pool.GetCreatedCount(), 1);
}

// A script's colour format out of range is reported on every request and the texture is made in
// ARGB32, as its setter leaves it; released, it answers the same request again.
TEST(TempRenderTexturePool, InvalidColorFormatsAreReportedAndReusedAsARGB32)
{
    PoolRuntime runtime;
    // One value below the range, the first one past its end, and one far beyond it.
    for (int format : {-3, int(kRTFormatCount), 1000})
    {
        LogCapture log;
        RenderTexture* texture = runtime.pool.GetTemporary(32, 32, kDepthFormat24, format, 0, 1, 1);
        ASSERT_NE(texture, nullptr) << format;
        EXPECT_EQ(texture->GetColorFormat(), kRTFormatARGB32) << format;
        const int created = runtime.pool.GetCreatedCount();
        runtime.pool.ReleaseTemporary(texture);
        EXPECT_EQ(runtime.pool.GetTemporary(32, 32, kDepthFormat24, format, 0, 1, 1), texture) << format;
        EXPECT_EQ(runtime.pool.GetCreatedCount(), created) << format;
        // Two requests give two reports: the second is reported too, although it is answered by a
        // waiting texture.
        EXPECT_EQ(log.CountContaining("Invalid color format for render texture"), 2) << format;
        runtime.pool.ReleaseTemporary(texture);
    }
}

TEST(TempRenderTexturePool, InvalidRequestsGetNothingWithoutAReport)
{
    PoolRuntime runtime;
    LogCapture log;
    // Refused in turn for a sample count of 3, a cube that is not square, and a square cube whose
    // side is not a power of two.
    EXPECT_EQ(runtime.Get(64, 64, 0, 3), nullptr);
    EXPECT_EQ(runtime.Get(64, 32, TempRenderTexturePool::kFlagCube), nullptr);
    EXPECT_EQ(runtime.Get(48, 48, TempRenderTexturePool::kFlagCube), nullptr);
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(runtime.pool.GetCreatedCount(), 0);
    RenderTexture* cube = runtime.Get(64, 64, TempRenderTexturePool::kFlagCube);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetDimension(), kTexDimCUBE);
}

TEST(TempRenderTexturePool, ReleasedTexturesAreReusedByExactSettingsOldestFirst)
{
    PoolRuntime runtime;
    RenderTexture* first = runtime.Get(64, 64);
    RenderTexture* second = runtime.Get(64, 64);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(std::string(first->GetName()), "TempBuffer 1");
    EXPECT_EQ(first->GetHideFlags(), 4);
    // Only the first texture gets surfaces, which lets the discard counts below tell the two
    // apart.
    ASSERT_TRUE(RenderTexture::SetActive(first));
    RenderTexture::SetActive(nullptr);
    // Changed as a user of the texture might; the next one to receive it must find both back at 1.
    first->SetFilterMode(0);
    first->SetWrapMode(0);

    // Released in the opposite order to their creation, so that getting second back first shows
    // that waiting time counts and not age.
    runtime.pool.ReleaseTemporary(second);
    runtime.pool.ReleaseTemporary(first);
    // Another size or sample count does not match.
    RenderTexture* other = runtime.Get(64, 32);
    EXPECT_NE(other, first);
    EXPECT_NE(other, second);
    EXPECT_EQ(runtime.Get(64, 64, 0, 2)->GetAntiAliasing(), 2);
    runtime.device.ClearCalls();
    EXPECT_EQ(runtime.Get(64, 64, TempRenderTexturePool::kFlagDiscardOnReuse), second) << "oldest free first";
    EXPECT_EQ(runtime.device.CountCalls("DiscardContents"), 0) << "second was never created";
    RenderTexture* again = runtime.Get(64, 64, TempRenderTexturePool::kFlagDiscardOnReuse);
    ASSERT_EQ(again, first);
    EXPECT_TRUE(first->IsCreated()) << "surfaces survive the wait";
    // The count was still 0 after second was handed out, so both calls belong to first, the one
    // with surfaces.
    EXPECT_EQ(runtime.device.CountCalls("DiscardContents"), 2);
    EXPECT_EQ(first->GetFilterMode(), 1);
    EXPECT_EQ(first->GetWrapMode(), 1);
    // The four are first, second, the 64 x 32 one and the one with 2 samples; the last two
    // requests made none.
    EXPECT_EQ(runtime.pool.GetCreatedCount(), 4);
    EXPECT_EQ(runtime.pool.GetFreeCount(), 0);
}

TEST(TempRenderTexturePool, ReleasingWhatThePoolDidNotHandOutIsReported)
{
    PoolRuntime runtime;
    RenderTexture* own = runtime.Make<RenderTexture>();
    RenderTexture* pooled = runtime.Get(32, 32);
    LogCapture log;
    runtime.pool.ReleaseTemporary(own);
    // Null is passed over in silence, so the count of 1 below comes from the texture the pool did
    // not make.
    runtime.pool.ReleaseTemporary(nullptr);
    runtime.pool.ReleaseTemporary(pooled);
    EXPECT_EQ(log.CountContaining("Attempting to release RenderTexture that were not gotten as a temp buffer"), 1);
    // The first release moved it out of the used list, so a second one is reported and does not
    // enter it as free twice.
    runtime.pool.ReleaseTemporary(pooled);
    EXPECT_EQ(log.CountContaining("Attempting to release RenderTexture that were not gotten as a temp buffer"), 2);
    EXPECT_EQ(runtime.pool.GetFreeCount(), 1);
    EXPECT_EQ(runtime.pool.GetUsedCount(), 0);
}

TEST(TempRenderTexturePool, FreeTexturesLiveForMaxAgeFramesAndScriptDestructionIsTolerated)
{
    PoolRuntime runtime;
    RenderTexture* texture = runtime.Get(32, 32);
    const std::int32_t id = texture->GetInstanceID();
    runtime.pool.ReleaseTemporary(texture);
    // A waiting texture outlasts 15 calls with a limit of 15 and goes at the 16th. It is looked up
    // by ID because the pointer is dangling by then.
    for (int frame = 0; frame < 15; ++frame)
        runtime.pool.ReleaseUnused(15);
    ASSERT_NE(FindObjectByInstanceID(id), nullptr);
    runtime.pool.ReleaseUnused(15);
    EXPECT_EQ(FindObjectByInstanceID(id), nullptr);
    EXPECT_EQ(runtime.pool.GetFreeCount(), 0);

    RenderTexture* a = runtime.Get(32, 32);
    RenderTexture* b = runtime.Get(16, 16);
    const std::int32_t bID = b->GetInstanceID();
    runtime.pool.ReleaseTemporary(a);
    runtime.pool.ReleaseTemporary(b);
    // A script destroys a waiting texture: the pool drops the entry instead of handing it out.
    DestroyObjectImmediate(a);
    RenderTexture* fresh = runtime.Get(32, 32);
    ASSERT_NE(fresh, nullptr);
    // Only b is left waiting: the request for 32 x 32 dropped the entry of the destroyed texture
    // and made a new one.
    EXPECT_EQ(runtime.pool.GetFreeCount(), 1);
    // With a limit of 0 a waiting texture goes at the first call.
    runtime.pool.ReleaseUnused(0);
    EXPECT_EQ(FindObjectByInstanceID(bID), nullptr);
    EXPECT_EQ(runtime.pool.GetFreeCount(), 0);
    // The texture still handed out is destroyed as well, which leaves no render texture at all.
    runtime.pool.ReleaseAll();
    EXPECT_EQ(runtime.pool.GetUsedCount(), 0);
    EXPECT_EQ(RenderTexture::CountAll(), 0);
}
} // namespace
