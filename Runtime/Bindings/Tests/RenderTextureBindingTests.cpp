// RenderTexture through scripts.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// A recording device on desktop capabilities whose surfaces are records it owns.
struct SurfaceDevice : RecordingGfxDevice
{
    // The handle is a plain pointer to a record held by unique_ptr, so it stays valid when the
    // vector grows and moves its elements.
    RenderSurfaceHandle Make(TextureID texture, int width, int height, int samples, bool color)
    {
        surfaces.push_back(std::make_unique<RenderSurfaceBase>(
            RenderSurfaceBase{texture, width, height, samples, 0, color, false}));
        return surfaces.back().get();
    }
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int,
                                                 TextureDimension, int, UInt32) override
    {
        return Make(texture, width, height, samples, true);
    }
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 TextureDimension, int, UInt32) override
    {
        return Make(texture, width, height, samples, false);
    }
    // Only the caller's handle is cleared. The record stays in surfaces until the device itself is
    // destroyed, so another copy of the handle still points at live memory.
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override { surface = nullptr; }
    std::vector<std::unique_ptr<RenderSurfaceBase>> surfaces;
};

struct ScopedSurfaceDevice
{
    // Both members are built before this body runs, so the device is complete when it becomes the
    // global one. The destructor body clears the global before either member is destroyed.
    ScopedSurfaceDevice() : caps(GraphicsCapsPreset::kDesktop) { SetGfxDevice(&device); }
    ~ScopedSurfaceDevice() { SetGfxDevice(nullptr); }
    ScopedGraphicsCaps caps;
    SurfaceDevice device;
};
} // namespace

TEST(RenderTextureBindings, ParametersSurfacesAndTheActiveTarget)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedSurfaceDevice device;
    LogCapture log;
    // The last field is an exception with an empty message. The three log texts below must come
    // from this same call, since the capture begins just before it.
    EXPECT_EQ(RunCheckOf("RenderTextureChecks", "Parameters"),
              "256x100|24|False|16,0,24|True|1|True,False|False,True,True|1|True|True|False,True|True,True|True|"
              "True|System.NullReferenceException: ");
    EXPECT_TRUE(log.Contains("Invalid antiAliasing value (must be 1, 2, 4 or 8)"));
    EXPECT_TRUE(log.Contains("Setting anti-aliasing of already created render texture is not supported!"));
    EXPECT_TRUE(log.Contains("Releasing render texture that is set to be RenderTexture.active!"));
}

TEST(RenderTextureBindings, TemporariesComeFromThePool)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedSurfaceDevice device;
    // The fixture's device must be installed first, because the pool's textures get their surfaces
    // from the global device.
    EXPECT_EQ(RunCheckOf("RenderTextureChecks", "Temporaries"), "True|16|TempBuffer 1|True|True");
}

TEST(RenderTextureBindings, AHandlerThatDestroysTheTextureWhileItReportsLeavesTheNextOneAlone)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedSurfaceDevice device;
    LogCapture log;
    // The closing separator leaves an empty last field, which is part of the expected answer.
    EXPECT_EQ(RunCheckOf("RenderTextureChecks", "DestroyedWhileReporting"), "True,True|True,True|");
}
