// Immediate-mode drawing through scripts: modes mapped to the device's primitives and refused ones
// raising before the device hears of them, texture coordinates for all units or one, viewport
// rounding, the device projection convention, the matrix stacks at their limits, and a player
// without a graphics device.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/MatrixStack.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct ScopedGLDevice
{
    ScopedGLDevice() { SetGfxDevice(&device); }
    ~ScopedGLDevice()
    {
        SetGfxDevice(nullptr);
        GetViewMatrixStack().Reset();
        GetWorldMatrixStack().Reset();
        GetProjectionMatrixStack().Reset();
    }
    RecordingGfxDevice device;
    ScopedGraphicsCaps caps{GraphicsCapsPreset::kDesktop};
};

std::vector<std::string> CallsNamed(const RecordingGfxDevice& device, const char* prefix)
{
    std::vector<std::string> found;
    for (const RecordedGfxCall& call : device.Calls())
        if (std::string(call.name).rfind(prefix, 0) == 0)
            found.push_back(std::string(call.name) + "(" + call.arguments + ")");
    return found;
}
} // namespace

TEST(GLBindings, ImmediateVerticesReachTheDeviceAndBadModesRaiseFirst)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedGLDevice device;
    EXPECT_EQ(RunCheckOf("GLChecks", "Vertices"), "MorvoEngine.MorvoException: Invalid mode for GL.Begin|ok");
    const std::vector<std::string> expected = {
        "ImmediateBegin(2)",           "ImmediateSetColor(1, 0.5, 0, 1)", "ImmediateSetTexCoordAll(0.5, 0.25, 0)",
        "ImmediateSetTexCoord(1, 0.5, 0.25, 0)", "ImmediateSetTexCoord(2, 1, 2, 3)", "ImmediateAddVertex(1, 2, 3)",
        "ImmediateAddVertex(4, 5, 6)", "ImmediateEnd()", "ImmediateBegin(3)", "ImmediateEnd()"};
    EXPECT_EQ(CallsNamed(device.device, "Immediate"), expected);
    // Edges rounded to the nearest pixel, halves upward: 10.5 -> 11, -0.5 -> 0 (the height is
    // clamped to the test's zero-sized screen).
    const std::vector<std::string> viewports = CallsNamed(device.device, "SetViewport");
    ASSERT_EQ(viewports.size(), 1u);
    EXPECT_EQ(viewports[0].rfind("SetViewport(11, 0, 100, ", 0), 0u) << viewports[0];
}

TEST(GLBindings, DeviceProjectionFollowsTheDevicesConvention)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedGLDevice device;
    bool intoTexture = true;
    void* arguments[] = {&intoTexture};
    device.device.SetGLConventionsForTests(true);
    EXPECT_EQ(RunCheckWith("GLChecks", "Projection", arguments, 1), "1 -3 -2 -1");
    device.device.SetGLConventionsForTests(false);
    // Depth to 0..1 (row 2 = half row 2 + half row 3), y flipped only into textures.
    EXPECT_EQ(RunCheckWith("GLChecks", "Projection", arguments, 1), "-1 -2 -1 -1");
    intoTexture = false;
    EXPECT_EQ(RunCheckWith("GLChecks", "Projection", arguments, 1), "1 -2 -1 -1");
}

TEST(GLBindings, MatrixStacksHoldFifteenAndReportBothEnds)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedGLDevice device;
    LogEntryCapture log;
    device.device.ClearCalls();
    EXPECT_EQ(RunCheckOf("GLChecks", "MatrixStacks"), "ok");
    // One refusal per stack at each end; every pop still hands the device the stacks' tops.
    EXPECT_EQ(log.Containing("Matrix stack full depth reached").size(), 3u);
    EXPECT_EQ(log.Containing("Matrix stack empty").size(), 3u);
    EXPECT_EQ(device.device.CountCalls("SetViewMatrix"), 16);
    EXPECT_EQ(device.device.CountCalls("SetProjectionMatrix"), 16);
    EXPECT_EQ(GetViewMatrixStack().GetCount(), 1);
    EXPECT_EQ(GetWorldMatrixStack().GetCount(), 1);
}

TEST(GLBindings, WithoutAGraphicsDeviceNothingIsDrawnAndNothingRaised)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ASSERT_FALSE(IsGfxDeviceCreated());
    EXPECT_EQ(RunCheckOf("GLChecks", "WithoutDevice"), "False,False,1,1 -3 -2 -1|MorvoEngine.MorvoException: Invalid mode for GL.Begin");
}
