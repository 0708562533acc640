/*
 * Runs vertex and pixel programs against a recording Direct3D device and checks what they
 * assemble, create, send and release. A program builds variants[0] in its constructor and makes
 * fog variants from its kept source when GetFogVariant first asks for a mode. ApplyGpuProgram then
 * writes values and fog constants into a cache, which reaches the device at Upload. The tests
 * therefore compare both the returned shaders and the recorded calls.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/GfxDevice/D3D9/D3D9ShaderProgram.h"
#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"

namespace
{
struct D3D9Programs : D3D9DeviceFixture
{
    void SetUp() override
    {
        ASSERT_TRUE(Create());
        // gGraphicsCaps is global and one test lowers the level to 20, so it is set again before
        // each test.
        gGraphicsCaps.shaderLevel = 30;
        device->InvalidateState();
    }
    std::string Text(const void* shader) const
    {
        const RecordedD3DObject* record = recorder.Find(shader);
        return record != nullptr ? RecordedText(*record) : "none";
    }
    // Uploads both constant caches and returns the recorded lines that start with the given call
    // name. Uploading uses up the pending changes, so a second call shows just what was written
    // since the first.
    std::vector<std::string> ConstantsSent(const char* call)
    {
        const std::size_t before = recorder.calls.size();
        Device().PixelConstants().Upload(recorder.device, D3D9ConstantCache::kPixel);
        Device().VertexConstants().Upload(recorder.device, D3D9ConstantCache::kVertex);
        std::vector<std::string> sent;
        for (const std::string& line : CallsFrom(before))
            if (line.rfind(call, 0) == 0)
                sent.push_back(line);
        return sent;
    }
};

// The position reaches o0 through a move from r0, which gives the fog patch a source for depth.
// The def of c20 in the pixel text makes c21 the first free constant.
const char kVertex3[] = "vs_3_0\ndcl_position v0\ndcl_position o0\nm4x4 r0, v0, c0\nmov o0, r0\n";
const char kPixel3[] = "ps_3_0\ndcl_texcoord0 v0\ndef c20, 1, 0, 0, 0\nmov oC0, c20\n";
} // namespace

TEST_F(D3D9Programs, ProgramsAreAssembledAndOnlyShaderModel3KeepsItsText)
{
    D3D9VertexProgram older("vs_2_0\nmov oPos, v0\n");
    ASSERT_TRUE(older.IsSupported());
    EXPECT_EQ(older.shaderModel, 2);
    EXPECT_TRUE(older.source.empty());
    EXPECT_EQ(Text(older.variants[0]), "vs_2_0\nmov oPos, v0\n");
    // 20 is the length of the text: 6 characters, a line break, 12 characters and another line
    // break.
    EXPECT_EQ(Last("D3DXAssembleShader"), "D3DXAssembleShader 20 flags 0x2");
    // Starts as true so that the check below proves GetFogVariant wrote false.
    bool failed = true;
    EXPECT_EQ(older.GetFogVariant(2, &failed), older.variants[0]);
    EXPECT_FALSE(failed);

    D3D9VertexProgram first("vs_1_1\nmov oPos, v0\n");
    EXPECT_EQ(first.shaderModel, 1);
    D3D9PixelProgram pixel(kPixel3);
    EXPECT_EQ(pixel.shaderModel, 3);
    EXPECT_EQ(pixel.source, kPixel3);

    // Below shader level 30 a shader model 3 text is never assembled.
    gGraphicsCaps.shaderLevel = 20;
    const std::size_t assembled = recorder.CallsNamed("D3DXAssembleShader").size();
    D3D9VertexProgram unsupported(kVertex3);
    EXPECT_FALSE(unsupported.IsSupported());
    EXPECT_EQ(recorder.CallsNamed("D3DXAssembleShader").size(), assembled);
}

TEST_F(D3D9Programs, AssemblyAndCreationFailuresLeaveTheProgramUnsupported)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    D3D9PixelProgram broken("ps_2_0\nbad r0\n");
    const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_FALSE(broken.IsSupported());
    EXPECT_NE(log.find("D3D shader assembly failed with: (2): error X5000: unknown instruction\nShader Assembly: ps_2_0"),
              std::string::npos);
    EXPECT_EQ(recorder.ObjectsOfKind("AssemblerErrors").at(0)->references, 0);

    // Assembly succeeds this time and creation is refused, so a token buffer exists and must be
    // released on this path as well.
    recorder.FailCall("CreateVertexShader", 1);
    testing::internal::CaptureStdout();
    D3D9VertexProgram refused("vs_2_0\nmov oPos, v0\n");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("D3D shader create error for shader vs_2_0\n"),
              std::string::npos);
    EXPECT_FALSE(refused.IsSupported());
    for (const RecordedD3DObject* tokens : recorder.ObjectsOfKind("AssembledShader"))
        EXPECT_EQ(tokens->references, 0);
}

TEST_F(D3D9Programs, VertexFogVariantsAreMadeOnceAndFailuresAreNotRetried)
{
    D3D9VertexProgram program(kVertex3);
    bool failed = true;
    IDirect3DVertexShader9* linear = program.GetFogVariant(1, &failed);
    EXPECT_FALSE(failed);
    EXPECT_NE(linear, program.variants[0]);
    EXPECT_EQ(Text(linear), "vs_3_0\ndcl_fog o9\ndcl_position v0\ndcl_position o0\nm4x4 r0, v0, c0\nmov o0, r0\n"
                            "mov o9, r0.z\n");
    // The second request for mode 1 must return the stored variant, which shows as an unchanged
    // number of assembler calls.
    const std::size_t assembled = recorder.CallsNamed("D3DXAssembleShader").size();
    EXPECT_EQ(program.GetFogVariant(1, &failed), linear);
    EXPECT_EQ(recorder.CallsNamed("D3DXAssembleShader").size(), assembled);

    D3D9VertexProgram noPosition("vs_3_0\ndcl_texcoord o1\nmov o1, v0\n");
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        EXPECT_EQ(noPosition.GetFogVariant(3, &failed), noPosition.variants[0]);
        EXPECT_TRUE(failed);
    }
    // The bit number is the fog mode, so a failure in mode 3 leaves 8. Callers still get the plain
    // shader, with the flag telling them that it has no fog.
    EXPECT_EQ(noPosition.failedFogModes, 1u << 3);
}

TEST_F(D3D9Programs, PixelFogVariantsReadTheFogFromRegistersAfterTheProgramsOwn)
{
    GpuProgramParameters params;
    GpuProgramParameters::ValueParameter tint;
    tint.index = 12;
    params.valueParams.push_back(tint);
    D3D9PixelProgram program(kPixel3);
    IDirect3DPixelShader9* linear = program.GetFogVariant(1, params);
    ASSERT_NE(linear, program.variants[0]);
    // The value at c12 would allow c13, but the program's own def of c20 moves the fog colour to
    // c21 and the parameters to c22.
    EXPECT_EQ(program.fogRegisters[1], 21);
    EXPECT_NE(Text(linear).find("mad_sat r31.x, c22.z, v9.x, c22.w\nlrp r30.rgb, r31.x, r30, c21\nmov oC0, r30\n"),
              std::string::npos);

    // Start equals end, so the linear terms sent below are 0, while density 0.5 still gives 0.5 /
    // sqrt(ln 2) = 0.600561 and 0.5 / ln 2 = 0.721348.
    GfxFogParams fog = {1, {1.0f, 0.5f, 0.25f, 1.0f}, 10.0f, 10.0f, 0.5f};
    device->EnableFog(fog);
    const float value[4] = {7, 7, 7, 7};
    program.ApplyGpuProgram(params, reinterpret_cast<const std::uint8_t*>(value));
    EXPECT_EQ(ConstantsSent("SetPixelShaderConstantF"),
              (std::vector<std::string>{"SetPixelShaderConstantF 12 1 7,7,7,7 .. 7,7,7,7",
                                        "SetPixelShaderConstantF 21 2 1,0.5,0.25,1 .. 0.600561,0.721348,0,0"}));

    // A program that already reads v9 has no fog variant and gets no fog constants.
    D3D9PixelProgram full("ps_3_0\ndcl_texcoord9 v9\nmov oC0, v9\n");
    EXPECT_EQ(full.GetFogVariant(1, params), full.variants[0]);
    full.ApplyGpuProgram(params, reinterpret_cast<const std::uint8_t*>(value));
    // Register 12 gets the same four sevens it already holds, so the upload has nothing to send
    // for it either.
    EXPECT_TRUE(ConstantsSent("SetPixelShaderConstantF").empty());
}

TEST_F(D3D9Programs, ValuesAreWrittenAsVectorsAndTransposedMatrices)
{
    GpuProgramParameters params;
    GpuProgramParameters::ValueParameter vector;
    vector.index = 0;
    GpuProgramParameters::ValueParameter matrix;
    matrix.index = 4;
    matrix.rows = 4;
    params.valueParams = {vector, matrix};
    // Values lie packed in parameter order: 16 bytes of vector, a 4-byte element count, then 64
    // bytes of matrix from offset 20. The returned pointer must land exactly at the end.
    std::uint8_t buffer[GpuProgramParameters::kVectorBytes + GpuProgramParameters::kMatrixBytes] = {};
    const float v[4] = {1, 2, 3, 4};
    std::memcpy(buffer, v, sizeof(v));
    const std::int32_t count = 16;
    std::memcpy(buffer + 16, &count, sizeof(count));
    float m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = float(i); // column-major: column 0 is 0, 1, 2, 3
    std::memcpy(buffer + 20, m, sizeof(m));
    D3D9ConstantCache cache;
    EXPECT_EQ(ApplyD3D9ProgramValues(params, cache, buffer), buffer + sizeof(buffer));
    // Each register takes one matrix row, so c4 holds elements 0, 4, 8, 12 and c7 starts with
    // element 3.
    const float* row0 = cache.Values(4);
    EXPECT_EQ(row0[1], 4.0f);
    EXPECT_EQ(row0[3], 12.0f);
    EXPECT_EQ(cache.Values(7)[0], 3.0f);
    EXPECT_EQ(cache.Values(0)[3], 4.0f);
}

TEST_F(D3D9Programs, FogStatesAreSentOnlyWhenTheyChange)
{
    GfxFogParams fog = {2, {0, 0, 0, 1}, 1.0f, 5.0f, 0.25f};
    device->EnableFog(fog);
    const std::size_t before = recorder.calls.size();
    fog.density = 0.5f;
    device->EnableFog(fog);
    device->DisableFog();
    device->DisableFog();
    // State 38 is D3DRS_FOGDENSITY and takes the bits of the float: 1056964608 is 0x3F000000, or
    // 0.5. State 28 is D3DRS_FOGENABLE, sent once although fog is disabled twice.
    EXPECT_EQ(CallsFrom(before), (std::vector<std::string>{"SetRenderState 38 1056964608", "SetRenderState 28 0"}));
    EXPECT_EQ(device->GetCurrentFogMode(), 0);
}

TEST_F(D3D9Programs, DestroyingAProgramReleasesEveryVariant)
{
    {
        D3D9VertexProgram program(kVertex3);
        bool failed;
        program.GetFogVariant(1, &failed);
        program.GetFogVariant(3, &failed);
    }
    // The three shaders are the plain one and modes 1 and 3. The recorder keeps their records
    // after release, so the counts can still be read.
    ASSERT_EQ(recorder.ObjectsOfKind("VertexShader").size(), 3u);
    for (const RecordedD3DObject* shader : recorder.ObjectsOfKind("VertexShader"))
        EXPECT_EQ(shader->references, 0);
}
