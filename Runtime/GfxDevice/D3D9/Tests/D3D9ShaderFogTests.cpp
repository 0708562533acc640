/*
 * Checks the text patches that add fog to shader model 3 assembly, and the helpers that pick and
 * fill the constants they read. The vertex patch copies depth into o9 under dcl_fog; the pixel
 * patch reads it back as v9.x, turns it into a factor and blends the colour towards the fog
 * colour. Both patches must agree on register 9. The functions work on strings and plain values,
 * so no device is needed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/GfxDevice/D3D9/D3D9ShaderFog.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"

TEST(D3D9ShaderFog, PixelProgramsBlendTheirColourWithTheFogThemselves)
{
    const std::string program = "ps_3_0\ndcl_texcoord0 v0\ntexld r0, v0, s0\nmov oC0, r0\nmov oC0.w, c0.x";
    struct Case
    {
        int mode;
        const char* fogLines;
    };
    // Mode 1 computes z * depth + w, mode 2 takes 2^-(y * depth) and mode 3 takes 2^-((x *
    // depth)^2). The lrp then keeps the program's colour at factor 1 and gives c5 at factor 0,
    // leaving alpha alone.
    const Case cases[] = {
        {1, "mad_sat r31.x, c6.z, v9.x, c6.w\n"},
        {2, "mul r31.x, c6.y, v9.x\nexp_sat r31.x, -r31.x\n"},
        {3, "mul r31.x, c6.x, v9.x\nmul r31.x, r31.x, r31.x\nexp_sat r31.x, -r31.x\n"},
    };
    for (const Case& c : cases)
    {
        std::string text = program;
        ASSERT_TRUE(PatchPixelShaderFog(text, c.mode, 5, 6));
        EXPECT_EQ(text, std::string("ps_3_0\ndcl_fog v9.x\ndcl_texcoord0 v0\ntexld r0, v0, s0\nmov r30, r0\n"
                                    "mov r30.w, c0.x\n") +
                            c.fogLines + "lrp r30.rgb, r31.x, r30, c5\nmov oC0, r30\n");
    }

    // An input already at v9 or above leaves no room for the fog depth.
    std::string full = "ps_3_0\ndcl_texcoord9 v9\nmov oC0, v9\n";
    EXPECT_FALSE(PatchPixelShaderFog(full, 1, 5, 6));
    // Other shader models are left alone.
    std::string older = "ps_2_0\nmov oC0, c0\n";
    EXPECT_TRUE(PatchPixelShaderFog(older, 1, 5, 6));
    EXPECT_EQ(older, "ps_2_0\nmov oC0, c0\n");
    std::string oneLine = "ps_3_0";
    EXPECT_FALSE(PatchPixelShaderFog(oneLine, 1, 5, 6));
}

TEST(D3D9ShaderFog, VertexProgramsCopyTheirDepthIntoTheFogOutput)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* patched;
    };
    // The added mov must follow the write of depth and read the same source: r0.z for a whole
    // move, r1.x where z is written alone. A last line without a line break gets one first.
    const Case cases[] = {
        {"whole position", "vs_3_0\ndcl_position o0\nmov o0, r0\nmov o1, v1\n",
         "vs_3_0\ndcl_fog o9\ndcl_position o0\nmov o0, r0\nmov o9, r0.z\nmov o1, v1\n"},
        {"depth alone", "vs_3_0\r\ndcl_position o0\r\nmov o0.xyw, r0\r\nmov o0.z, r1.x\r\n",
         "vs_3_0\r\ndcl_fog o9\ndcl_position o0\r\nmov o0.xyw, r0\r\nmov o0.z, r1.x\r\nmov o9, r1.x\n"},
        {"last line", "vs_3_0\ndcl_position o0\nmov o0, r0", "vs_3_0\ndcl_fog o9\ndcl_position o0\nmov o0, r0\nmov o9, r0.z\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        ASSERT_TRUE(PatchVertexShaderFog(text));
        EXPECT_EQ(text, c.patched);
    }
    std::string noPosition = "vs_3_0\nmov o1, r0\n";
    EXPECT_FALSE(PatchVertexShaderFog(noPosition));
    std::string fullOutputs = "vs_3_0\ndcl_texcoord5 o9\nmov o0, r0\n";
    EXPECT_FALSE(PatchVertexShaderFog(fullOutputs));
    std::string older = "vs_2_0\nmov oPos, r0\n";
    EXPECT_TRUE(PatchVertexShaderFog(older));
    EXPECT_EQ(older, "vs_2_0\nmov oPos, r0\n");
}

TEST(D3D9ShaderFog, FogConstantsGoAfterEveryRegisterInUse)
{
    GpuProgramParameters params;
    GpuProgramParameters::ValueParameter matrix;
    matrix.index = 9;
    matrix.rows = 4;
    params.valueParams.push_back(matrix);
    // The matrix at 9 with 4 rows ends at c12, so 13 is free unless the def of c20 pushes the
    // answer to 21. The built-in at 14 counts as four registers, giving 18.
    EXPECT_EQ(FindFirstFreeConstantRegister(params, "ps_3_0\ndef c20, 0, 0, 0, 0\n"), 21);
    EXPECT_EQ(FindFirstFreeConstantRegister(params, "ps_3_0\n"), 13);
    params.builtinIndices.entries[0].index = 14;
    EXPECT_EQ(FindFirstFreeConstantRegister(params, "ps_3_0\n"), 18);
    EXPECT_EQ(FindFirstFreeConstantRegister(GpuProgramParameters(), "ps_3_0\n"), 0);

    EXPECT_EQ(FindHighestDeclaredRegister("ps_3_0\ndcl_texcoord0 v3\ndcl_color v12\ndcl_2d s0\n", 'v'), 12);
    EXPECT_EQ(FindHighestDeclaredRegister("ps_3_0\ndcl_2d s0\n", 'v'), -1);

    float linear[4];
    // Linear fog from 10 to 30 has slope -1/20 and offset 30/20, so the factor is 1 at depth 10
    // and 0 at depth 30.
    ComputeD3D9FogParams(1, 0.5f, 10.0f, 30.0f, linear);
    EXPECT_FLOAT_EQ(linear[2], -0.05f);
    EXPECT_FLOAT_EQ(linear[3], 1.5f);
    // Equal start and end would divide by zero; both terms must become plain 0, not -0.
    ComputeD3D9FogParams(1, 0.5f, 10.0f, 10.0f, linear);
    EXPECT_EQ(linear[2], 0.0f);
    EXPECT_FALSE(std::signbit(linear[2]));
    EXPECT_EQ(linear[3], 0.0f);
    float exponential[4];
    // The shader's exp is base 2, so density 2 is divided by sqrt(ln 2) for x and by ln 2 for y.
    ComputeD3D9FogParams(3, 2.0f, 10.0f, 30.0f, exponential);
    EXPECT_FLOAT_EQ(exponential[0], 2.4022448f);
    EXPECT_FLOAT_EQ(exponential[1], 2.88539f);
    EXPECT_EQ(exponential[2], 0.0f);
}
