// The GLSL programs of the engine resource file's shaders compiled and linked by Mesa's software
// OpenGL, one per keyword variant and pass, taken from the very texts the data writers store.
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Parser/ShaderErrors.h"
#include "Tools/EngineResources/EngineShaderTexts.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The quoted program texts of a shader text that start with the GLSL header. The texts hold no
// quotes of their own, so each ends at the next one.
std::vector<std::string> GLSLPrograms(const std::string& shaderText)
{
    std::vector<std::string> programs;
    for (std::size_t at = shaderText.find("\"!!GLSL"); at != std::string::npos;
         at = shaderText.find("\"!!GLSL", at + 1))
    {
        const std::size_t end = shaderText.find('"', at + 1);
        if (end == std::string::npos)
            break;
        programs.push_back(shaderText.substr(at + 1, end - at - 1));
    }
    return programs;
}

std::string FirstLines(const std::string& text)
{
    return text.substr(0, text.find("\n#ifdef"));
}

std::string ProgramOf(const char* shaderName, std::size_t index)
{
    for (int i = 0; i < kEngineShaderTextCount; ++i)
    {
        if (std::strcmp(kEngineShaderTexts[i].shaderName, shaderName) != 0)
            continue;
        const std::vector<std::string> programs = GLSLPrograms(kEngineShaderTexts[i].text);
        return index < programs.size() ? programs[index] : std::string();
    }
    return std::string();
}

class EngineShaderGLTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        ASSERT_NE(CreateDevice(), nullptr);
    }
};
} // namespace

TEST_F(EngineShaderGLTest, EveryProgramVariantCompilesAndLinks)
{
    // Programs per shader: a pass per render type, the lighting's two passes of eleven light and
    // shadow forms, the collector's four shadow forms.
    const std::map<std::string, std::size_t> expected = {
        {"Hidden/Camera-DepthTexture", 2},
        {"Hidden/Camera-DepthNormalTexture", 2},
        {"Hidden/Internal-CombineDepthNormals", 1},
        {"Hidden/Shadow-ScreenBlur", 1},
        {"Hidden/Shadow-ScreenBlurRotated", 1},
        {"Hidden/Internal-PrePassLighting", 22},
        {"Hidden/Internal-PrePassCollectShadows", 4},
    };
    std::map<std::string, std::size_t> found;
    for (int i = 0; i < kEngineShaderTextCount; ++i)
    {
        const std::vector<std::string> programs = GLSLPrograms(kEngineShaderTexts[i].text);
        if (programs.empty())
            continue;
        found[kEngineShaderTexts[i].shaderName] = programs.size();
        for (const std::string& source : programs)
        {
            SCOPED_TRACE(FirstLines(source));
            GfxGpuProgramCreateOutput output;
            std::unique_ptr<GpuProgram> program(m_Device->CreateGpuProgram(EngineString(source.c_str()), output));
            ASSERT_NE(program, nullptr);
            if (output.errors != nullptr)
            {
                for (const ShaderErrorRecord& error : output.errors->GetErrors())
                    ADD_FAILURE() << error.message;
            }
            EXPECT_TRUE(program->IsSupported());
            // Each program reads its vertex positions.
            ASSERT_NE(output.channelAssigns, nullptr);
            EXPECT_EQ(output.channelAssigns->targetToSource[1], kShaderChannelVertex);
        }
    }
    EXPECT_EQ(found, expected);
}

// The depth-normals form drawn for real: a quad at view depth 0.5 with a far plane of 2 (depth 0.25
// of the far plane) and a normal turned towards +x, through the device's own per-draw matrices.
TEST_F(EngineShaderGLTest, TheDepthNormalsProgramWritesTheViewNormalAndThePackedDepth)
{
    const std::string source = ProgramOf("Hidden/Camera-DepthNormalTexture", 0);
    ASSERT_FALSE(source.empty());
    GfxGpuProgramCreateOutput output;
    std::unique_ptr<GpuProgram> program(m_Device->CreateGpuProgram(EngineString(source.c_str()), output));
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());
    GpuProgramParameters& params = *output.params;
    params.MakeReady();
    std::vector<UInt8> values(std::size_t(params.valuesSize), 0);
    UInt8* cursor = values.data();
    const float projectionParams[4] = {1.0f, 0.1f, 2.0f, 0.5f};
    for (const GpuProgramParameters::ValueParameter& param : params.valueParams)
    {
        if (param.name == FastPropertyName("_ProjectionParams"))
            std::memcpy(cursor, projectionParams, sizeof(projectionParams));
        cursor += param.rows > 1 ? GpuProgramParameters::kMatrixBytes : GpuProgramParameters::kVectorBytes;
    }
    GpuProgram* programs[kShaderTypeCount] = {nullptr, program.get(), nullptr};
    const GpuProgramParameters* blocks[kShaderTypeCount] = {nullptr, &params, nullptr};
    const UInt8* blockValues[kShaderTypeCount] = {nullptr, values.data(), nullptr};

    const float black[4] = {0, 0, 0, 0};
    m_Device->Clear(kGfxClearColor | kGfxClearDepth, black, 1.0f, 0);
    m_Device->SetShadersThreadable(programs, blocks, blockValues);
    m_Device->SetProjectionMatrix(Matrix4x4f::identity);
    m_Device->SetViewMatrix(Matrix4x4f::identity.GetPtr());
    m_Device->ImmediateBegin(kImmediateQuads);
    m_Device->ImmediateSetNormal(0.6f, 0.0f, 0.8f);
    m_Device->ImmediateAddVertex(-1, -1, -0.5f);
    m_Device->ImmediateAddVertex(1, -1, -0.5f);
    m_Device->ImmediateAddVertex(1, 1, -0.5f);
    m_Device->ImmediateAddVertex(-1, 1, -0.5f);
    m_Device->ImmediateEnd();

    const std::vector<std::uint8_t> pixel = ReadRGBA(32, 32, 1, 1);
    EXPECT_NEAR(pixel[0], 204, 2) << "x 0.6 mapped to 0.8";
    EXPECT_NEAR(pixel[1], 128, 2) << "y 0 mapped to 0.5";
    // 0.25 packs as 0.25 - 0.75 / 255 and 0.75.
    EXPECT_NEAR(pixel[2], 63, 1);
    EXPECT_NEAR(pixel[3], 191, 1);
    const float unpacked = pixel[2] / 255.0f + pixel[3] / (255.0f * 255.0f);
    EXPECT_NEAR(unpacked, 0.25f, 1.0f / 255.0f);
}
