/*
 * Checks fixed-function state by reading back the calls that a recording device logs as text, and
 * vertex lights by reading the builtin vectors they fill. The Apply functions take no device
 * argument and reach the current one, so CurrentRecordingDevice installs its device for the length
 * of a test. Values may be constants or references to properties; the sheet passed to the call
 * resolves them, unless a display list is being recorded, which keeps the references.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/FixedFunctionState.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderStateValues.h"

namespace
{
struct CurrentRecordingDevice
{
    CurrentRecordingDevice() { SetGfxDevice(&device); }
    // Runs before the device member is destroyed, so the device is uninstalled while it is still
    // alive.
    ~CurrentRecordingDevice() { SetGfxDevice(nullptr); }
    // Formats each logged call as name(arguments). Taking the calls empties the log, so each use
    // sees only what was logged since the previous one.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (const RecordedGfxCall& call : device.TakeCalls())
            lines.push_back(std::string(call.name) + "(" + call.arguments + ")");
        return lines;
    }
    RecordingGfxDevice device;
};

TEST(FixedFunctionState, ResolvedValuesOrUnresolvedWhileRecordingADisplayList)
{
    CurrentRecordingDevice current;
    FastPropertyName cutoff("_FFCutoff");
    FastPropertyName tint("_FFTint");
    ShaderPropertySheet sheet;
    sheet.SetFloat(cutoff, 0.5f);
    sheet.SetVector(tint, Vector4f(0.1f, 0.2f, 0.3f, 0.4f));

    // Holds only the property's index; the number 0.5 is looked up in the sheet when the state is
    // applied.
    const ShaderFloatValue alphaRef = ShaderFloatValue::FromProperty(cutoff.index);
    const ShaderVectorValue color = ShaderVectorValue::FromProperty(tint.index);
    ShaderVectorValue mixed(1, 0, 0, 1);
    // One component refers to a property while the other three stay constants, so resolving has to
    // work per component.
    mixed.y = ShaderFloatValue::FromProperty(cutoff.index);
    const ShaderFloatValue two(2.0f), three(3.0f), four(4.0f);

    // The same four calls run in both modes. Immediate mode must log final numbers, recording mode
    // the unresolved references together with the sheet's pointer.
    for (bool recording : {false, true})
    {
        current.device.SetRecordingDisplayListForTests(recording);
        ApplyFixedFunctionBlendState(nullptr, alphaRef, &sheet);
        ApplyFixedFunctionMaterial(color, mixed, ShaderVectorValue(0, 0, 0, 1), ShaderVectorValue(1, 1, 1, 1), two,
                                   &sheet);
        ApplyFixedFunctionColor(mixed, &sheet);
        ApplyFixedFunctionFog(3, two, three, four, color, &sheet);
        // Property indices are known only at run time, so the expected text is put together from
        // them.
        const std::string p = std::to_string(cutoff.index);
        const std::string t = std::to_string(tint.index);
        // Floats are printed with nine significant digits, which is why 0.1f appears as
        // 0.100000001.
        const std::vector<std::string> expected =
            recording ? std::vector<std::string>{
                            "RecordSetBlendState(null, prop " + p + ", ptr)",
                            "RecordSetMaterial(prop " + t + ", [1 prop " + p + " 0 1], [0 0 0 1], [1 1 1 1], 2, ptr)",
                            "RecordSetColor([1 prop " + p + " 0 1], ptr)",
                            "RecordEnableFog(3, 2, 3, 4, prop " + t + ", ptr)",
                        }
                      : std::vector<std::string>{
                            "SetBlendState(null, 0.5)",
                            "SetMaterial([0.100000001 0.200000003 0.300000012 0.400000006], [1 0.5 0 1], [0 0 0 1], "
                            "[1 1 1 1], 2)",
                            "SetColor([1 0.5 0 1])",
                            "EnableFog(fog 3 [0.100000001 0.200000003 0.300000012 0.400000006][2 3 4])",
                        };
        EXPECT_EQ(expected, current.Lines()) << recording;
    }
    // Emptying the call log leaves the fog mode alone; only DisableFog brings it back to 0.
    EXPECT_EQ(3, current.device.GetCurrentFogMode());
    current.device.DisableFog();
    EXPECT_EQ(0, current.device.GetCurrentFogMode());
}

TEST(FixedFunctionState, TexEnvDataBindsTextureAndOnlyFixedFunctionUnitsGetTransforms)
{
    CurrentRecordingDevice current;
    TexEnvData data{};
    data.texture = 42;
    data.mipBias = -0.5f;
    // Three values share the flags: the texture dimension in the low bits, a mode of 3 from bit 4
    // upwards and the identity bit. They come back below as the 4, the 3 and the true of the
    // transform call.
    data.flags = kTexDimCUBE | (3u << 4) | TexEnvData::kIdentityMatrixBit;
    data.matrix.SetIdentity();

    // Units 7 and 8 lie on either side of the limit: both bind the texture, but only unit 7 gets a
    // transform, hence three lines.
    ApplyTexEnvData(7, 2, data);
    ApplyTexEnvData(8, 9, data);
    const std::vector<std::string> lines = current.Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("SetTexture(2, 7, 2, 42, 4, -0.5)", lines[0]);
    // rfind starting at position 0 can match only there, so this tests the beginning of the line
    // and leaves the rest of it open.
    EXPECT_EQ(0u, lines[1].rfind("SetTextureTransform(7, 4, 3, true, ", 0)) << lines[1];
    EXPECT_EQ("SetTexture(2, 8, 9, 42, 4, -0.5)", lines[2]);
}

TEST(FixedFunctionState, VertexLightsInViewSpace)
{
    RecordingGfxDevice device;
    BuiltinShaderValues& values = device.GetBuiltinValues();
    // View: rotate 90 degrees about y (x -> -z, z -> x), then move by (1, 2, 3).
    Matrix4x4f& view = values.matrices[kBuiltinMatrixView];
    view.SetIdentity();
    view.Get(0, 0) = 0;
    view.Get(0, 2) = 1;
    view.Get(2, 0) = -1;
    view.Get(2, 2) = 0;
    // The move must show up in the position of the spot light but not in any direction, since
    // directions are only rotated.
    view.Get(0, 3) = 1;
    view.Get(1, 3) = 2;
    view.Get(2, 3) = 3;

    GfxVertexLight directional{};
    directional.type = 1;
    directional.position[0] = 1; // direction +x
    directional.color[0] = 0.5f;
    directional.color[3] = 1;
    directional.range = 3;
    directional.quadAtten = 0.25f;
    device.SetupVertexLight(0, directional);
    const float* pos0 = values.vectors[kBuiltinVectorLightPosition0];
    EXPECT_EQ(0.0f, pos0[0]);
    EXPECT_EQ(0.0f, pos0[1]);
    EXPECT_EQ(1.0f, pos0[2]); // -(view . +x) = -(-z) = +z
    EXPECT_EQ(0.0f, pos0[3]);
    EXPECT_EQ(0.5f, values.vectors[kBuiltinVectorLightColor0][0]);
    const float* atten0 = values.vectors[kBuiltinVectorLightAtten0];
    // The first two components are cone terms, -1 and 1 for this light without a cone. The third
    // is quadAtten unchanged and the fourth the squared range, 3 * 3 = 9.
    EXPECT_EQ(-1.0f, atten0[0]);
    EXPECT_EQ(1.0f, atten0[1]);
    EXPECT_EQ(0.25f, atten0[2]);
    EXPECT_EQ(9.0f, atten0[3]);
    const float* dir0 = values.vectors[kBuiltinVectorSpotDirection0];
    EXPECT_EQ(1.0f, dir0[2]);

    GfxVertexLight spot{};
    spot.type = 0;
    spot.position[0] = 0;
    spot.position[2] = 2; // at +2 z: view x = 2 + 1
    spot.spotDirection[2] = 1;
    spot.spotAngle = 90.0f;
    device.SetupVertexLight(5, spot);
    // The point (0, 0, 2) turns into (2, 0, 0) and moves to (3, 2, 3). Here w is 1, where the
    // directional light has 0.
    const float* pos5 = values.vectors[kBuiltinVectorLightPosition0 + 5];
    EXPECT_EQ(3.0f, pos5[0]);
    EXPECT_EQ(2.0f, pos5[1]);
    EXPECT_EQ(3.0f, pos5[2]);
    EXPECT_EQ(1.0f, pos5[3]);
    const float* atten5 = values.vectors[kBuiltinVectorLightAtten0 + 5];
    // For the 90 degree cone this is the cosine of the half angle, about 0.7071. The next value is
    // one over the cosine at a quarter of the angle minus that, 1 / (0.9239 - 0.7071), about
    // 4.613.
    EXPECT_NEAR(std::cos(3.14159265f / 4), atten5[0], 1e-6f);
    EXPECT_NEAR(1.0f / (std::cos(3.14159265f / 8) - std::cos(3.14159265f / 4)), atten5[1], 1e-4f);
    const float* dir5 = values.vectors[kBuiltinVectorSpotDirection0 + 5];
    EXPECT_EQ(-1.0f, dir5[0]); // -(view . +z) = -(+x)
    EXPECT_EQ(0.0f, dir5[3]);

    // Out-of-range lights leave the values alone.
    const float before = values.vectors[kBuiltinVectorLightColor0 + 7][0];
    // Slots 0 to 7 exist, so 8 and -1 are the nearest bad indices. Clamping 8 to the last slot
    // would write this light's red of 0.5 there.
    device.SetupVertexLight(8, directional);
    device.SetupVertexLight(-1, directional);
    EXPECT_EQ(before, values.vectors[kBuiltinVectorLightColor0 + 7][0]);
}

TEST(FixedFunctionState, TexturedQuadIsTheUnitSquareFlippedOnRequest)
{
    RecordingGfxDevice device;
    // The two numbers are the extents in u and v. With the flag set, v runs downwards: the
    // vertices at y = 0 get 0.25 and those at y = 1 get 0.
    DrawTexturedQuad(device, true, 0.5f, 0.25f);
    const std::vector<RecordedGfxCall> calls = device.TakeCalls();
    std::vector<std::string> lines;
    for (const RecordedGfxCall& call : calls)
        lines.push_back(std::string(call.name) + "(" + call.arguments + ")");
    // In immediate mode a vertex takes the attributes current at that moment, so each texture
    // coordinate has to precede its vertex, while one colour serves all four.
    const std::vector<std::string> expected = {
        "ImmediateBegin(2)",
        "ImmediateSetColor(1, 1, 1, 1)",
        "ImmediateSetTexCoordAll(0, 0.25, 0)",
        "ImmediateAddVertex(0, 0, 0.100000001)",
        "ImmediateSetTexCoordAll(0, 0, 0)",
        "ImmediateAddVertex(0, 1, 0.100000001)",
        "ImmediateSetTexCoordAll(0.5, 0, 0)",
        "ImmediateAddVertex(1, 1, 0.100000001)",
        "ImmediateSetTexCoordAll(0.5, 0.25, 0)",
        "ImmediateAddVertex(1, 0, 0.100000001)",
        "ImmediateEnd()",
    };
    EXPECT_EQ(expected, lines);
}
} // namespace
