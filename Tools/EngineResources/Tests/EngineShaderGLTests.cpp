// The GLSL programs of the engine resource file's shaders compiled and linked by Mesa's software
// OpenGL, one per keyword variant and pass, taken from the very texts the data writers store.
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"
#include "Runtime/Shaders/Parser/ShaderErrors.h"
#include "Tools/EngineResources/EngineShaderTexts.h"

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
