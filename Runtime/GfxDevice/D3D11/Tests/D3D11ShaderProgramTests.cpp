/*
 * Checks how shader programs are built from encoded text, how they hand out fog variants and how
 * they write constant values. MakeTexts generates a vertex and a pixel shader and encodes them
 * behind a profile line; the tests pass those texts to D3D11ShaderProgram directly or through the
 * program factory. A recorder keeps the device calls and the objects they create, so names, bytes
 * and call counts are compared instead of rendered images. Tests on the fixture share its recorder
 * and layout cache, while the last two make a whole graphics device, which they must delete before
 * resetting the global caps.
 */
#include "Runtime/GfxDevice/D3D11/D3D11ProgramBytecode.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11ConstantBuffers.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/D3D11/D3D11InputLayouts.h"
#include "Runtime/GfxDevice/GpuProgramKinds.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/D3D11/D3D11ShaderApi.h"
#include "Runtime/GfxDevice/D3D11/D3D11ShaderProgram.h"
#include "Runtime/GfxDevice/D3D11/FixedFunctionShadersD3D11.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Writes two letters from 'a' to 'p' per byte, high half first: 0x4F becomes "ep". The text is
// therefore twice as long as the data.
std::string Encode(const std::uint8_t* bytes, std::size_t size)
{
    std::string text;
    for (std::size_t k = 0; k < size; ++k)
    {
        text += char('a' + (bytes[k] >> 4));
        text += char('a' + (bytes[k] & 15));
    }
    return text;
}

// Program texts of a plain textured fixed-function pair, which both take a fog variant.
struct Texts
{
    std::string vertex, pixel;
    Bytes vertexBytes, pixelBytes;
};

// The profile is only the first line of the text and does not influence the generated bytes, so a
// caller can put the same code under another profile. The vertex shader is generated first, and
// both calls work on the same pair.
Texts MakeTexts(const char* vertexProfile, const char* pixelProfile)
{
    FixedFunctionStateD3D11 state;
    state.unitCount = 1;
    // The shift binds tighter than the or, so both combiners hold 0x01010100.
    state.colorCombiners[0] = state.alphaCombiners[0] = 0x01000100u | 1u << 16;
    FixedFunctionShaderPair pair;
    std::size_t size = 0;
    Texts texts;
    std::uint8_t* vs = GenerateFixedFunctionVertexShader(state, pair, pair.matrixBindings, size);
    texts.vertex = std::string(vertexProfile) + "\n" + Encode(vs, size);
    texts.vertexBytes.assign(vs, vs + size);
    // The generator's memory belongs to the caller. It is freed once text and bytes are copied,
    // and the vertex copies must be finished before the pixel call below overwrites size.
    MORVO_FREE(kMemGfxDevice, vs);
    std::uint8_t* ps = GenerateFixedFunctionPixelShader(state, pair, size);
    texts.pixel = std::string(pixelProfile) + "\n" + Encode(ps, size);
    texts.pixelBytes.assign(ps, ps + size);
    MORVO_FREE(kMemGfxDevice, ps);
    return texts;
}

// Programs are locals of the test bodies, so they are gone when TearDown compares the live objects
// with the baseline. The layout cache is still alive then, and a recorded object it kept would
// count as a leak.
class D3D11Programs : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(recorder.LiveObjectCount(), baseline);
        EXPECT_TRUE(recorder.errors.empty());
    }
    D3D11Recorder recorder;
    ID3D11ShaderCreator* device = recorder.ShaderCreator();
    // Members are initialised in the order they are declared, so the recorder and its creator
    // exist before this count is taken. Moving it above them would read an unbuilt recorder.
    int baseline = recorder.LiveObjectCount();
    InputLayoutCacheD3D11 layouts;
};

// Only the stage number tells the constructor what to make. The geometry, hull and domain cases
// reuse the vertex text, which is enough because the recorder does not check that the bytes suit
// the stage.
TEST_F(D3D11Programs, EachStageMakesItsShaderNamedByTheTextLength)
{
    const Texts texts = MakeTexts("vs_4_0", "ps_4_0");
    struct Case
    {
        int kind;
        const std::string* text;
        const char* objectKind;
        const char* prefix;
    };
    const Case cases[] = {
        {kD3D11StageVertex, &texts.vertex, "VertexShader", "VS-"},
        {kD3D11StagePixel, &texts.pixel, "PixelShader", "PS-"},
        {kD3D11StageGeometry, &texts.vertex, "GeometryShader", "GS-"},
        {kD3D11StageHull, &texts.vertex, "HullShader", "HS-"},
        {kD3D11StageDomain, &texts.vertex, "DomainShader", "DS-"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.objectKind);
        D3D11ShaderProgram program(*device, &layouts, c.kind, c.text->c_str(), false, false);
        EXPECT_TRUE(program.IsSupported());
        EXPECT_EQ(program.shaderModel, 4);
        const RecordedD3DObject* record = recorder.Find(program.shaders[0]);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->kind, c.objectKind);
        // The number is the length of the whole text with its profile line. For 100 bytes of code
        // under "vs_4_0" it would be 7 + 200, giving "VS-207".
        EXPECT_EQ(record->debugName, c.prefix + std::to_string(c.text->size()));
        EXPECT_EQ(record->bytes, c.kind == kD3D11StagePixel ? texts.pixelBytes : texts.vertexBytes);
        // Vertex programs carry their interned input signature for the layout cache.
        EXPECT_EQ(program.inputSignature,
                  c.kind == kD3D11StageVertex ? layouts.GetInputSignature(texts.vertexBytes.data(), texts.vertexBytes.size())
                                              : nullptr);
    }
    // The next pixel shader creation fails. The program must then report itself unsupported, and a
    // fog request returns null because there is no plain shader to fall back on.
    recorder.FailCall("CreatePixelShader", 1);
    D3D11ShaderProgram refused(*device, &layouts, kD3D11StagePixel, texts.pixel.c_str(), false, false);
    EXPECT_FALSE(refused.IsSupported());
    EXPECT_EQ(refused.shaders[0], nullptr);
    bool failed = false;
    EXPECT_EQ(refused.GetShaderForFog(1, false, failed), nullptr);
}

// Follows one pixel program through the plain mode, a variant that succeeds and a variant the
// device refuses. The order matters, because the call count taken after the first variant is the
// base for the later checks.
TEST_F(D3D11Programs, FogVariantsAreMadeOnceAndFailedModesAreNotRetried)
{
    const Texts texts = MakeTexts("vs_4_0", "ps_4_0");
    D3D11ShaderProgram vertex(*device, &layouts, kD3D11StageVertex, texts.vertex.c_str(), false, false);
    D3D11ShaderProgram pixel(*device, &layouts, kD3D11StagePixel, texts.pixel.c_str(), false, false);
    // Starts as true so that the check below proves the call clears the flag, not merely that it
    // leaves it alone.
    bool failed = true;
    EXPECT_EQ(pixel.GetShaderForFog(0, false, failed), pixel.shaders[0]);
    EXPECT_FALSE(failed);

    ID3D11DeviceChild* fogged = pixel.GetShaderForFog(2, false, failed);
    EXPECT_FALSE(failed);
    ASSERT_NE(fogged, pixel.shaders[0]);
    // Repeats the patch on a copy of the plain bytes to learn what the variant must contain.
    dynamic_array<std::uint8_t> expected(kMemGfxDevice);
    expected.assign(texts.pixelBytes.begin(), texts.pixelBytes.end());
    ASSERT_TRUE(PatchPixelShaderForFog(expected, 2));
    const RecordedD3DObject* record = recorder.Find(fogged);
    EXPECT_EQ(record->bytes, Bytes(expected.begin(), expected.end()));
    // Variants are named by the size of their patched bytecode in bytes and by the fog mode,
    // unlike the plain shader, whose name uses the length of the text.
    EXPECT_EQ(record->debugName, "PS-" + std::to_string(expected.size()) + "-fog-2");
    EXPECT_EQ(Bytes(pixel.bytecode.begin(), pixel.bytecode.end()), texts.pixelBytes); // the program's own bytes stay
    // Asking again for mode 2 must return the same object and leave this count unchanged.
    const std::size_t created = recorder.CallsNamed("CreatePixelShader").size();
    EXPECT_EQ(pixel.GetShaderForFog(2, false, failed), fogged);
    EXPECT_EQ(recorder.CallsNamed("CreatePixelShader").size(), created);

    // With a domain stage the vertex program stays plain and nothing is recorded as failed.
    EXPECT_EQ(vertex.GetShaderForFog(1, true, failed), vertex.shaders[0]);
    EXPECT_FALSE(failed);
    // The bit for mode 1 must stay clear here, since the next request, without a domain stage, has
    // to build that very variant.
    EXPECT_EQ(vertex.failedFogMask, 0u);
    EXPECT_NE(vertex.GetShaderForFog(1, false, failed), vertex.shaders[0]);
    // Variants are stored under their fog mode, so mode 1 is found at index 1, with the plain
    // shader at index 0.
    EXPECT_EQ(recorder.Find(vertex.shaders[1])->debugName.rfind("VS-", 0), 0u);

    // A variant the device refuses is reported now and on every later request, without a retry.
    recorder.FailCall("CreatePixelShader", 1);
    EXPECT_EQ(pixel.GetShaderForFog(3, false, failed), pixel.shaders[0]);
    EXPECT_TRUE(failed);
    EXPECT_EQ(pixel.GetShaderForFog(3, false, failed), pixel.shaders[0]);
    EXPECT_TRUE(failed);
    // The refused attempt is recorded as one call. The second request for mode 3 adds none, which
    // shows that the failure was remembered.
    EXPECT_EQ(recorder.CallsNamed("CreatePixelShader").size(), created + 1);
}

// Covers programs that answer a fog request with their plain shader. A pixel program that cannot
// be patched also sets failed, while a stage that needs no variant clears it.
TEST_F(D3D11Programs, StagesWithoutAFogVariant)
{
    const Texts level9 = MakeTexts("vs_4_0_level_9_1", "ps_4_0_level_9_1");
    D3D11ShaderProgram pixel(*device, &layouts, kD3D11StagePixel, level9.pixel.c_str(), true, false);
    // The level 9 profile line alone lowers the shader model to 3, because the bytes are the same
    // as under "ps_4_0".
    EXPECT_EQ(pixel.shaderModel, 3);
    bool failed = false;
    EXPECT_EQ(pixel.GetShaderForFog(1, false, failed), pixel.shaders[0]);
    EXPECT_TRUE(failed);

    // Geometry and hull programs serve every mode with their plain shader.
    const Texts texts = MakeTexts("vs_4_0", "ps_4_0");
    D3D11ShaderProgram geometry(*device, &layouts, kD3D11StageGeometry, texts.vertex.c_str(), false, false);
    EXPECT_EQ(geometry.GetShaderForFog(3, false, failed), geometry.shaders[0]);
    EXPECT_FALSE(failed);
    // The shader has two references after serving mode 3, and the program must drop both or
    // TearDown sees a leak.
    EXPECT_EQ(recorder.Find(geometry.shaders[0])->references, 2);

    // Bytes that are no sound container take no variant (the stand-in device creates anything).
    Bytes truncated = texts.pixelBytes;
    // Half of the container keeps its beginning but loses its end, so patching has to notice the
    // missing data.
    truncated.resize(truncated.size() / 2);
    const std::string text = "ps_4_0\n" + Encode(truncated.data(), truncated.size());
    D3D11ShaderProgram damaged(*device, &layouts, kD3D11StagePixel, text.c_str(), false, false);
    EXPECT_EQ(damaged.GetShaderForFog(1, false, failed), damaged.shaders[0]);
    EXPECT_TRUE(failed);
    // The mask has one bit per fog mode, so a failure of mode 1 alone gives 2.
    EXPECT_EQ(damaged.failedFogMask, 1u << 1);
}

// Feeds a hand-built parameter block through ApplyParameters and reads the resulting 112 bytes
// back from the recorded buffer. It covers a partial vector, the conversion to integers, a matrix
// and the order in which values are read.
TEST(D3D11ProgramParameters, ConstantBufferValuesAreWrittenAtTheirOffsets)
{
    D3D11Recorder recorder;
    testing::internal::CaptureStdout();
    D3D11GfxDevice* gfx = static_cast<D3D11GfxDevice*>(CreateD3D11GfxDevice());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(gfx, nullptr);
    {
        // This scope destroys the program before the device is deleted below, since the program
        // was given the device's layout cache.
        const Texts texts = MakeTexts("vs_4_0", "ps_4_0");
        D3D11ShaderProgram program(*GetD3D11Device(), &gfx->GetInputLayouts(), kD3D11StageVertex, texts.vertex.c_str(),
                                   false, false);
        GpuProgramParameters params;
        GpuProgramParameters::ConstantBuffer buffer;
        buffer.name = FastPropertyName("ParamsCB");
        // Seven rows of 16 bytes: the float3 at 0, the int2 at 16, nothing at 32, the matrix from
        // 48 to 95 and the last vector at 96.
        buffer.size = 112;
        buffer.bindPoint = 3;
        auto value = [](int offset, int columns, std::uint32_t type, int rows) {
            GpuProgramParameters::ValueParameter p;
            p.index = offset;
            p.columns = std::uint8_t(columns);
            p.type = type;
            p.rows = std::uint8_t(rows);
            return p;
        };
        // A float3, an int2, the vector after a short matrix, then the 3x4 matrix itself.
        buffer.values = {value(0, 3, 0, 1), value(16, 2, 1, 1), value(96, 4, 0, 1), value(48, 4, 0, 3)};
        params.constantBuffers.push_back(buffer);
        // The buffer has to exist under this name and size before parameters are applied, and the
        // lookup further down uses the same pair.
        gfx->GetConstantBuffers().Ensure(buffer.name.index, buffer.size);

        std::vector<std::uint8_t> block;
        // The block has no offsets of its own, so the puts must follow the order of buffer.values.
        // A vector takes 16 bytes whatever its column count; a matrix takes a 4-byte element count
        // and then 64 bytes.
        auto put = [&](const void* data, std::size_t size) {
            const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
            block.insert(block.end(), bytes, bytes + size);
        };
        // The 99s fill unused components and must not show up in the buffer.
        const float float3[4] = {1, 2, 3, 99};
        // Integer parameters arrive as floats and are cut towards zero: 7.9 becomes 7 and -3.2
        // becomes -3.
        const float int2[4] = {7.9f, -3.2f, 99, 99};
        const float after[4] = {40, 41, 42, 43};
        const std::int32_t count = 12;
        float matrix[16] = {};
        for (int k = 0; k < 12; ++k)
            matrix[k] = float(20 + k);
        put(float3, 16);
        put(int2, 16);
        put(after, 16);
        put(&count, 4);
        put(matrix, 64);

        ConstantBuffersD3D11& buffers = gfx->GetConstantBuffers();
        recorder.calls.clear();
        program.ApplyParameters(*gfx, buffers, params, block.data());
        buffers.UpdateAndBind();
        const RecordedD3DObject* record = recorder.Find(buffers.GetBuffer(buffers.Find(buffer.name.index, 0, -1, 112)));
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->bytes.size(), 112u);
        // 28 floats are the 112 bytes, so the matrix at byte 48 starts at float 12 and the vector
        // at byte 96 at float 24.
        float floats[28];
        std::memcpy(floats, record->bytes.data(), sizeof(floats));
        EXPECT_EQ(std::vector<float>(floats, floats + 4), (std::vector<float>{1, 2, 3, 0})); // three components only
        std::int32_t integers[4];
        std::memcpy(integers, record->bytes.data() + 16, sizeof(integers));
        EXPECT_EQ(std::vector<std::int32_t>(integers, integers + 4), (std::vector<std::int32_t>{7, -3, 0, 0}));
        EXPECT_EQ(std::vector<float>(floats + 12, floats + 24), std::vector<float>(matrix, matrix + 12));
        EXPECT_EQ(std::vector<float>(floats + 24, floats + 28), (std::vector<float>{40, 41, 42, 43}));
        const std::vector<std::string> binds = recorder.CallsNamed("VSSetConstantBuffers");
        ASSERT_FALSE(binds.empty());
        // The bind must go to slot 3, the buffer's bindPoint.
        EXPECT_EQ(binds.back().rfind("VSSetConstantBuffers 3 ", 0), 0u) << binds.back();
    }
    DeleteWithLabel(gfx, kMemGfxDevice);
    gGraphicsCaps.ResetToStartValues();
}

// The factory receives just the text and the renderer, so the stage has to come from the text
// itself. It stays installed until both programs are deleted through it, and is removed before the
// device goes.
TEST(D3D11ProgramFactory, TextsOfEachStageBecomeProgramsOfThatStage)
{
    D3D11Recorder recorder;
    testing::internal::CaptureStdout();
    D3D11GfxDevice* gfx = static_cast<D3D11GfxDevice*>(CreateD3D11GfxDevice());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(gfx, nullptr);
    InstallD3D11ProgramFactory(true);
    const Texts texts = MakeTexts("vs_4_0", "ps_4_0");
    const struct
    {
        std::string text;
        int kind;
    } cases[] = {{texts.vertex, kD3D11StageVertex}, {texts.pixel, kD3D11StagePixel}};
    for (const auto& c : cases)
    {
        GfxGpuProgramCreateOutput output;
        GpuProgram* program = CreateGpuProgramFromSource(EngineString(c.text.c_str()), output, kGfxRendererD3D11);
        ASSERT_NE(program, nullptr);
        // The cast relies on the factory having made the D3D11 class for this renderer.
        D3D11ShaderProgram* d3d = static_cast<D3D11ShaderProgram*>(program);
        EXPECT_EQ(d3d->kind, c.kind);
        EXPECT_TRUE(d3d->IsSupported());
        EXPECT_EQ(d3d->inputSignature != nullptr, c.kind == kD3D11StageVertex);
        DeleteGpuProgramWithFactory(program);
    }
    InstallD3D11ProgramFactory(false);
    DeleteWithLabel(gfx, kMemGfxDevice);
    gGraphicsCaps.ResetToStartValues();
    // Checked after the device is deleted, so errors raised during its shutdown count as well.
    EXPECT_TRUE(recorder.errors.empty());
}
} // namespace
