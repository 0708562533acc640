// Shader, Material and MaterialPropertyBlock through scripts.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

#include <gtest/gtest.h>

namespace
{
// Shaders are checked against a device; fixed-function stages are accepted (the handle is only
// compared with null).
struct ScopedShaderDevice
{
    // The members are already built when this body runs, so the device is complete before the
    // global pointer names it. The global keeps only the address of a member, so the struct has to
    // stay alive as long as shaders or materials are in use.
    ScopedShaderDevice()
    {
        // Any non-null address would serve here. The answer is set before the device is installed,
        // so no shader check can meet the device without it.
        device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(&device));
        SetGfxDevice(&device);
    }
    // A destructor body runs before the members are destroyed, so the global pointer is cleared
    // while the device still exists.
    ~ScopedShaderDevice() { SetGfxDevice(nullptr); }
    RecordingGfxDevice device;
    ScopedGraphicsCaps caps{GraphicsCapsPreset::kDesktop};
};
} // namespace

TEST(MaterialBindings, MaterialsMadeFromShaderTextReadAndWriteTheirValues)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedShaderDevice device;
    EXPECT_EQ(RunCheckOf("MaterialChecks", "MaterialValues"),
              "Checks/Lit|True|2|2|(1,0.5,0.25,1)|3.5|(0.25,0.5,0.75,1)|True|False|True|3000,5000,3000|Glass|none|"
              "SPOT,MY_CHECK|POINT|0|System.NullReferenceException: ");
}

TEST(MaterialBindings, CopiesLerpsAndRefusals)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedShaderDevice device;
    LogCapture log;
    EXPECT_EQ(RunCheckOf("MaterialChecks", "CopiesAndRefusals"), "10|4|10|False|System.NullReferenceException: |True|");
    EXPECT_EQ(log.CountContaining("Trying to copy properties from null material."), 1);
    // Two valid passes means indices 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ(log.CountContaining("Trying to access pass 2, but material 'Checks/Lit' subshader (0) has only 2 valid passes."),
              1);
}

TEST(MaterialBindings, PropertyBlocksKeepShapesAndFirstEntries)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedShaderDevice device;
    LogCapture log;
    EXPECT_EQ(RunCheckOf("MaterialChecks", "PropertyBlock"), "1|(0,0,0,0)|(1,2,3,4)|True|True|0|5");
    // The refusal is a log entry and not an exception: the check still runs to its end and returns
    // all its fields.
    EXPECT_EQ(log.CountContaining("Invalid argument for AddTexture()"), 1);
}
