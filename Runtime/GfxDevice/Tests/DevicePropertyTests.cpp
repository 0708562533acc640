/*
 * Checks the builtin shader values a graphics device owns and the material property block it is
 * given. The builtin tests work through one shared state, the current device set by SetGfxDevice:
 * builtin lookups answer from that device's values, so a test that installs a local device has to
 * leave none installed. The block tests hand over a pointer, then change, drop or reuse the
 * caller's block to see what the device kept.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

namespace
{
MaterialPropertyBlock MakeBlock()
{
    MaterialPropertyBlock block;
    block.AddVector(FastPropertyName("_Color"), Vector4f(1, 0.5f, 0, 1));
    block.AddTexture(FastPropertyName("_MainTex"), 2, 34);
    block.AddFloat(FastPropertyName("_Cutoff"), 0.25f);
    return block;
}

TEST(GfxDeviceBuiltins, FourteenDefaultTextureEnvironments)
{
    NullGfxDevice device;
    const BuiltinShaderValues& values = device.GetBuiltinValues();
    ASSERT_EQ(sizeof(values.texEnvs) / sizeof(values.texEnvs[0]), 14u);
    for (const TexEnv& env : values.texEnvs)
    {
        EXPECT_EQ(env.GetDeclaredDimension(), kTexEnvDimAny);
        EXPECT_EQ(env.GetBoundDimension(), 0);
        EXPECT_EQ(env.GetEffectiveTexture(), 0u);
        EXPECT_TRUE(env.IsIdentity());
        EXPECT_FALSE(env.GetFallbackName().IsValid());
    }
    for (int m = 0; m < kBuiltinMatrixCount; ++m)
        EXPECT_EQ(values.matrices[m][0], 0.0f);
}

TEST(GfxDeviceBuiltins, CurrentDeviceAnswersBuiltinProperties)
{
    NullGfxDevice device;
    // Holds only while no earlier test has left a device installed.
    EXPECT_EQ(GetBuiltinPropertyStorage(), nullptr);
    SetGfxDevice(&device);
    ASSERT_EQ(GetBuiltinPropertyStorage(), &device.GetBuiltinPropertyStorage());
    // Written through the device's own values, so the address check below shows that "black" leads
    // to slot 1 itself and not to a copy.
    device.GetBuiltinValues().texEnvs[1].SetTexture(77, 2, nullptr, nullptr);
    PropertySource source;
    TexEnv* black = ShaderPropertySheet::ResolveTexEnv(nullptr, FastPropertyName("black"), 2, source);
    EXPECT_EQ(black, &device.GetBuiltinValues().texEnvs[1]);
    EXPECT_EQ(source, kPropertySourceBuiltin);
    // A float lookup on a vector property reads its first component, here the 3 just written.
    device.GetBuiltinValues().vectors[0][0] = 3.0f;
    EXPECT_EQ(*ShaderPropertySheet::ResolveFloat(nullptr, FastPropertyName("morvo_LightColor0"), source), 3.0f);
    SetGfxDevice(nullptr);
    EXPECT_EQ(GetBuiltinPropertyStorage(), nullptr);
}

TEST(GfxDeviceBuiltins, DestroyedCurrentDeviceLeavesNoStorageBehind)
{
    {
        // The inner scope ends the device's life while it is still current, so the global pointer
        // would dangle if destruction did not clear it.
        NullGfxDevice device;
        SetGfxDevice(&device);
    }
    EXPECT_EQ(GetBuiltinPropertyStorage(), nullptr);
    SetGfxDevice(nullptr);
}

TEST(GfxDevicePropertyBlock, NullDeviceKeepsACopy)
{
    NullGfxDevice device;
    EXPECT_TRUE(device.GetMaterialPropertyBlock().IsEmpty());
    {
        MaterialPropertyBlock block = MakeBlock();
        device.SetMaterialPropertyBlock(&block);
        // Changed after the hand-over and destroyed at the brace: the device must still answer
        // 0.25, not 0.75.
        block.SetFloat(FastPropertyName("_Cutoff"), 0.75f);
    }
    const MaterialPropertyBlock& copy = device.GetMaterialPropertyBlock();
    ASSERT_EQ(copy.GetEntries().size(), 3u);
    EXPECT_EQ(*copy.GetFloat(FastPropertyName("_Cutoff")), 0.25f);
    EXPECT_EQ(copy.GetTexture(FastPropertyName("_MainTex")), 34u);
    device.SetMaterialPropertyBlock(nullptr);
    EXPECT_TRUE(device.GetMaterialPropertyBlock().IsEmpty());
}

TEST(GfxDevicePropertyBlock, RecordingDeviceRecordsTheBlockByValue)
{
    RecordingGfxDevice device;
    MaterialPropertyBlock block = MakeBlock();
    device.SetMaterialPropertyBlock(&block);
    device.SetMaterialPropertyBlock(nullptr);
    std::vector<RecordedGfxCall> calls = device.TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].ordinal, 50);
    EXPECT_EQ(calls[0].arguments, "block(_Color 1x4 = [1 0.5 0 1]; _MainTex 1x1 tex2 = 34; _Cutoff 1x1 = [0.25])");
    EXPECT_EQ(calls[1].arguments, "null");
    EXPECT_TRUE(device.GetMaterialPropertyBlock().IsEmpty());
    device.SetMaterialPropertyBlock(&block);
    // Four floats for _Color plus one slot each for _MainTex and _Cutoff make 6.
    EXPECT_EQ(device.GetMaterialPropertyBlock().GetValues().size(), 6u);
}
} // namespace
