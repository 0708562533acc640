// The GLSL programs of the engine resource file's shaders compiled and linked by Mesa's software
// OpenGL, one per keyword variant and pass, taken from the very texts the data writers store.
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Parser/ShaderErrors.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Textures/TextureFormat.h"
#include "Tools/EngineResources/EngineShaderTexts.h"

#include <algorithm>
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

// Values for a program's reflected parameters: vectors and matrices (16 floats, column by column)
// by name, textures by name; anything unnamed stays zero.
struct NamedValues
{
    std::map<std::string, std::vector<float>> numbers;
    std::map<std::string, TextureID> textures;
};

std::vector<UInt8> ParameterValues(GpuProgramParameters& params, const NamedValues& named)
{
    params.MakeReady();
    std::vector<UInt8> out(std::size_t(params.valuesSize), 0);
    UInt8* cursor = out.data();
    for (const GpuProgramParameters::ValueParameter& param : params.valueParams)
    {
        const bool matrix = param.rows > 1 || param.arraySize > 1;
        for (const auto& [name, floats] : named.numbers)
        {
            if (param.name != FastPropertyName(name.c_str()))
                continue;
            if (matrix)
            {
                const std::int32_t count = 16;
                std::memcpy(cursor, &count, sizeof(count));
                std::memcpy(cursor + sizeof(count), floats.data(), std::min<std::size_t>(floats.size(), 16) * 4);
            }
            else
                std::memcpy(cursor, floats.data(), std::min<std::size_t>(floats.size(), 4) * 4);
        }
        cursor += matrix ? GpuProgramParameters::kMatrixBytes : GpuProgramParameters::kVectorBytes;
    }
    for (const GpuProgramParameters::TextureParameter& param : params.textureParams)
    {
        TexEnvData data{};
        data.matrix.SetIdentity();
        data.flags = std::uint32_t(kTexDim2D) | TexEnvData::kIdentityMatrixBit;
        for (const auto& [name, texture] : named.textures)
            if (param.name == FastPropertyName(name.c_str()))
                data.texture = texture;
        std::memcpy(cursor, static_cast<const void*>(&data), sizeof(data));
        cursor += GpuProgramParameters::kTextureBytes;
    }
    return out;
}

class EngineShaderGLTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        ASSERT_NE(CreateDevice(), nullptr);
    }
    void TearDown() override
    {
        for (TextureID texture : m_Textures)
            m_Device->DeleteTexture(texture);
        GLDeviceTest::TearDown();
    }
    // A point-filtered, clamped texture one row high of RGBA pixels.
    TextureID Row(std::vector<UInt8> pixels)
    {
        const int width = int(pixels.size() / 4);
        const TextureID id = m_Device->CreateTextureID();
        m_Device->UploadTexture2D(id, kTexDim2D, pixels.data(), int(pixels.size()), width, 1, kTexFormatRGBA32, 1, 1,
                                  0, 0, 0);
        m_Device->SetTextureParams(id, kTexDim2D, 0, 1, 1, false, 0);
        m_Textures.push_back(id);
        return id;
    }
    // Binds the program with its values and draws a full-screen quad whose normals are normal, with
    // texture coordinates 0..1 across it.
    void DrawScreen(GpuProgram& program, GpuProgramParameters& params, const std::vector<UInt8>& values,
                    const float* normal, float z)
    {
        GpuProgram* programs[kShaderTypeCount] = {nullptr, &program, nullptr};
        const GpuProgramParameters* blocks[kShaderTypeCount] = {nullptr, &params, nullptr};
        const UInt8* blockValues[kShaderTypeCount] = {nullptr, values.data(), nullptr};
        const float black[4] = {0, 0, 0, 0};
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, black, 1.0f, 0);
        m_Device->SetShadersThreadable(programs, blocks, blockValues);
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Device->SetViewMatrix(Matrix4x4f::identity.GetPtr());
        m_Device->ImmediateBegin(kImmediateQuads);
        m_Device->ImmediateSetNormal(normal[0], normal[1], normal[2]);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& corner : corners)
        {
            m_Device->ImmediateSetTexCoordAll(corner[0] * 0.5f + 0.5f, corner[1] * 0.5f + 0.5f, 0.0f);
            m_Device->ImmediateAddVertex(corner[0], corner[1], z);
        }
        m_Device->ImmediateEnd();
    }

    std::vector<TextureID> m_Textures;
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

// A point light in front of a surface that faces the camera, drawn as a screen quad into the low
// dynamic range light buffer: the depth and normals textures place the surface at distance 5 (near
// 1, far 10), the light of range 4 2 units in front of it with a colour of (1, 0.5, 0); the buffer
// gets 2^-(colour, specular times brightness) with full diffuse and specular. The attenuation ramp
// is full up to half the range and zero beyond.
TEST_F(EngineShaderGLTest, ThePointLightProgramLightsTheSurfaceTheDepthAndNormalsTexturesDescribe)
{
    const std::string source = ProgramOf("Hidden/Internal-PrePassLighting", 0);
    ASSERT_NE(source.find("#define POINT\n#define SHADOWS_OFF\n"), std::string::npos);
    GfxGpuProgramCreateOutput output;
    std::unique_ptr<GpuProgram> program(m_Device->CreateGpuProgram(EngineString(source.c_str()), output));
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());

    NamedValues named;
    // Stored depth 227/255 reads back as 1 / (-9 x 0.89 + 10), half the far plane.
    named.textures["_CameraDepthTexture"] = Row({227, 0, 0, 255});
    // World normal (0, 0, -1), the largest specular power.
    named.textures["_CameraNormalsTexture"] = Row({128, 128, 0, 255});
    named.textures["_LightTextureB0"] = Row({255, 255, 255, 255, 255, 255, 255, 0});
    named.numbers["_LightPos"] = {0.0f, 0.0f, 3.0f, 1.0f / 16.0f};
    named.numbers["_LightColor"] = {1.0f, 0.5f, 0.0f, 0.0f};
    named.numbers["_ProjectionParams"] = {1.0f, 1.0f, 10.0f, 0.1f};
    named.numbers["_ZBufferParams"] = {-9.0f, 10.0f, -0.9f, 1.0f};
    named.numbers["_WorldSpaceCameraPos"] = {0.0f, 0.0f, 0.0f, 0.0f};
    named.numbers["_LightAsQuad"] = {1.0f};
    named.numbers["_CameraToWorld"] = std::vector<float>(Matrix4x4f::identity.GetPtr(), Matrix4x4f::identity.GetPtr() + 16);
    const std::vector<UInt8> values = ParameterValues(*output.params, named);
    // Every corner looks straight ahead to the far plane.
    const float farPoint[3] = {0.0f, 0.0f, 10.0f};
    DrawScreen(*program, *output.params, values, farPoint, 0.0f);

    const std::vector<std::uint8_t> pixel = ReadRGBA(32, 32, 1, 1);
    EXPECT_NEAR(pixel[0], 128, 3) << "2^-1";
    EXPECT_NEAR(pixel[1], 180, 3) << "2^-0.5";
    EXPECT_NEAR(pixel[2], 255, 3) << "no blue light";
    EXPECT_NEAR(pixel[3], 172, 4) << "2^-(specular 1 x brightness 0.57)";

    // A surface facing away from the light, or one on the far plane (out of the light's range),
    // gets none: the buffer stays white.
    const struct
    {
        const char* name;
        std::vector<UInt8> depth, normal;
    } unlitCases[] = {
        {"facing away", {227, 0, 0, 255}, {128, 128, 255, 255}},
        {"out of range", {255, 0, 0, 255}, {128, 128, 0, 255}},
    };
    for (const auto& c : unlitCases)
    {
        named.textures["_CameraDepthTexture"] = Row(c.depth);
        named.textures["_CameraNormalsTexture"] = Row(c.normal);
        DrawScreen(*program, *output.params, ParameterValues(*output.params, named), farPoint, 0.0f);
        EXPECT_EQ(ReadRGBA(32, 32, 1, 1), (std::vector<std::uint8_t>{255, 255, 255, 255})) << c.name;
    }
}

// The screen shadow blur over a texture two texels wide: shadowed on the left, lit on the right. A
// pixel of the left half with taps reaching half the texture takes the three taps that land on the
// right; when the right half lies at another depth it takes none of them.
TEST_F(EngineShaderGLTest, TheShadowBlurAveragesTapsOfTheSameSurfaceOnly)
{
    const std::string source = ProgramOf("Hidden/Shadow-ScreenBlur", 0);
    GfxGpuProgramCreateOutput output;
    std::unique_ptr<GpuProgram> program(m_Device->CreateGpuProgram(EngineString(source.c_str()), output));
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());
    const float offsets[8][2] = {{-0.957152f, -0.387798f}, {-0.799006f, 0.953368f}, {0.940856f, 0.726248f},
                                 {0.599230f, -0.881100f},  {-0.288248f, -0.855525f}, {0.038728f, 0.890072f},
                                 {0.954100f, -0.130284f},  {-0.455428f, 0.317178f}};
    NamedValues named;
    for (int i = 0; i < 8; ++i)
        named.numbers["_BlurOffsets" + std::to_string(i)] = {offsets[i][0] * 0.5f, offsets[i][1] * 0.5f, 0.0f, 0.0f};
    // A depth tolerance of 0.002 of the far plane, no shrinking with distance.
    named.numbers["morvo_ShadowBlurParams"] = {0.002f, 0.0f, 0.0f, 0.0f};
    named.numbers["_ProjectionParams"] = {1.0f, 0.1f, 100.0f, 0.01f};
    const float noNormal[3] = {0, 0, 1};
    const struct
    {
        const char* name;
        UInt8 rightDepth;
        int expected;
    } cases[] = {{"one surface", 64, 85}, {"the right half farther", 192, 0}};
    for (const auto& c : cases)
    {
        named.textures["_MainTex"] = Row({0, 64, 0, 255, 255, c.rightDepth, 0, 255});
        DrawScreen(*program, *output.params, ParameterValues(*output.params, named), noNormal, 0.0f);
        const std::vector<std::uint8_t> pixel = ReadRGBA(16, 32, 1, 1);
        EXPECT_NEAR(pixel[0], c.expected, 2) << c.name;
        EXPECT_EQ(pixel[1], 64) << c.name << ": the depth is kept";
    }
}

// The main light's shadows collected on screen (first cascade, a shadow map that stores 0.4): the
// light-space depth is a tenth of the world z, so a surface at distance 5 (near 1, far 10) lies
// behind the stored depth and gets the shadow strength's remainder, one at 3 is lit. Green and blue
// keep the surface's packed depth for the blur.
TEST_F(EngineShaderGLTest, TheShadowCollectorComparesEachPixelsLightSpaceDepthWithTheMap)
{
    const std::string source = ProgramOf("Hidden/Internal-PrePassCollectShadows", 0);
    ASSERT_NE(source.find("#define SHADOWS_DEPTH\n#ifdef"), std::string::npos) << "the variant without native maps";
    GfxGpuProgramCreateOutput output;
    std::unique_ptr<GpuProgram> program(m_Device->CreateGpuProgram(EngineString(source.c_str()), output));
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());
    NamedValues named;
    named.textures["_ShadowMapTexture"] = Row({102, 0, 0, 255});
    named.numbers["_World2Shadow"] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.1f, 0, 0.5f, 0.5f, 0, 1};
    named.numbers["_CameraToWorld"] = std::vector<float>(Matrix4x4f::identity.GetPtr(), Matrix4x4f::identity.GetPtr() + 16);
    named.numbers["_LightSplitsNear"] = {0.0f, 20.0f, 20.0f, 20.0f};
    named.numbers["_LightSplitsFar"] = {20.0f, 20.0f, 20.0f, 20.0f};
    named.numbers["_LightShadowData"] = {0.2f, 0.0f, 0.0f, 0.0f};
    named.numbers["_ProjectionParams"] = {1.0f, 1.0f, 10.0f, 0.1f};
    named.numbers["_ZBufferParams"] = {-9.0f, 10.0f, -0.9f, 1.0f};
    const float farPoint[3] = {0.0f, 0.0f, 10.0f};
    const struct
    {
        const char* name;
        UInt8 storedDepth;
        int shadow;
    } cases[] = {{"behind the map's depth", 227, 51}, {"in front of it", 189, 255}};
    for (const auto& c : cases)
    {
        named.textures["_CameraDepthTexture"] = Row({c.storedDepth, 0, 0, 255});
        DrawScreen(*program, *output.params, ParameterValues(*output.params, named), farPoint, 0.0f);
        const std::vector<std::uint8_t> pixel = ReadRGBA(32, 32, 1, 1);
        EXPECT_NEAR(pixel[0], c.shadow, 2) << c.name;
        const float depth = 1.0f / (-9.0f * c.storedDepth / 255.0f + 10.0f);
        EXPECT_NEAR(pixel[1] / 255.0f + pixel[2] / (255.0f * 255.0f), depth, 1.0f / 255.0f) << c.name;
    }
}
