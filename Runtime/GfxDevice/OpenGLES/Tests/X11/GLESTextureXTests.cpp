// Textures drawn through the devices: native, converted and decompressed uploads, dropped and
// skipped levels, sub-rectangle updates, deletion, and the uploads each version refuses.
#include "Runtime/GfxDevice/OpenGLES/Tests/X11/GLESXTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESPrograms.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Shaders/ShaderStateValues.h"
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/Image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
typedef std::vector<unsigned char> Pixel;
// Every channel is either 0 or 255, so the colours survive the trip through RGB565 unchanged and
// can be compared exactly.
const Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};

// Both stages share one source and are told apart by the VERTEX and FRAGMENT defines. Positions
// pass through untransformed, so Draw can give its corners directly in clip space.
const char* const kTexturedProgram = "#ifdef VERTEX\n"
                                     "attribute highp vec4 _glesVertex;\n"
                                     "attribute highp vec4 _glesMultiTexCoord0;\n"
                                     "varying highp vec2 uv;\n"
                                     "void main() { gl_Position = _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"
                                     "#endif\n"
                                     "#ifdef FRAGMENT\n"
                                     "uniform sampler2D _MainTex;\n"
                                     "varying highp vec2 uv;\n"
                                     "void main() { gl_FragColor = texture2D(_MainTex, uv); }\n"
                                     "#endif\n";

// A 2 x 2 picture, rows from the bottom: red, green / blue, white.
std::vector<UInt8> Quadrants(TextureFormat format)
{
    Image source(2, 2, kTexFormatRGBA32);
    const UInt8 pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    std::memcpy(source.GetImageData(), pixels, sizeof(pixels));
    std::vector<UInt8> out(std::size_t(CalculateImageSize(2, 2, format)));
    // The reference wraps the memory of out, so the blit converts the RGBA32 source straight into
    // the returned bytes. Size and row length both come from the format.
    BlitImage(ImageReference(2, 2, GetRowBytes(2, format), format, out.data()), source, 0);
    return out;
}

// Tightly packed RGBA32, four bytes a texel: Solid(4, ...) is 64 bytes.
std::vector<UInt8> Solid(int size, const Pixel& color)
{
    std::vector<UInt8> out;
    for (int i = 0; i < size * size; ++i)
        out.insert(out.end(), color.begin(), color.end());
    return out;
}

// Runs each test on an ES 2.0 device (false) and an ES 3.0 one (true), with a program that samples
// one texture. Tests upload to m_Texture, call Draw and read one pixel from each quarter of the
// window.
class GLESTextureTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        m_Device = CreateTestDevice(GetParam());
        ASSERT_NE(m_Device, nullptr);
        m_Caps = gGraphicsCaps;
        m_Device->BeginFrame();
        m_Device->SetViewport(0, 0, kTestWindowWidth, kTestWindowHeight);
        ChannelBinding channels;
        // The constructor fills m_Params from the program; MakeReady has to run before Draw uses
        // valuesSize.
        m_Program = std::make_unique<GlslGpuProgramGLES>(kTexturedProgram, m_Params, channels);
        ASSERT_TRUE(m_Program->IsSupported());
        m_Params.MakeReady();
        // Draw places exactly one texture binding in the value block, so the program must have
        // exactly one texture parameter.
        ASSERT_EQ(m_Params.textureParams.size(), 1u);
        // Reserves an ID only. There is no texture behind it until a test uploads one, which the
        // refusal test relies on.
        m_Texture = NextTextureID();
    }
    void TearDown() override
    {
        // Tests change format support and size limits in the global caps, so these are restored
        // for the next test.
        gGraphicsCaps = m_Caps;
        if (m_Device != nullptr)
            m_Device->DeleteTexture(m_Texture);
        // Released while the device it was compiled on still exists.
        m_Program.reset();
        DestroyTestDevice(m_Device);
    }

    // The texture over the whole window, sampled at its texel centres.
    void Draw()
    {
        m_Device->SetTextureParams(m_Texture, kTexDim2D, 0, 1, 1, false, 0);
        std::vector<UInt8> values(std::size_t(m_Params.valuesSize), 0);
        TexEnvData binding{};
        binding.texture = m_Texture;
        binding.flags = kTexDim2D;
        // The single texture binding occupies the last bytes of the value block, so it is copied
        // to the end and the rest stays zero.
        std::memcpy(values.data() + values.size() - sizeof(binding), &binding, sizeof(binding));
        GpuProgram* programs[kShaderTypeCount] = {};
        const GpuProgramParameters* layouts[kShaderTypeCount] = {};
        const UInt8* data[kShaderTypeCount] = {};
        // Only the vertex slot is filled, because this one program object carries both stages.
        programs[kShaderVertex] = m_Program.get();
        layouts[kShaderVertex] = &m_Params;
        data[kShaderVertex] = values.data();
        m_Device->SetShadersThreadable(programs, layouts, data);
        m_Device->ImmediateBegin(kImmediateQuads);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& corner : corners)
        {
            // Maps clip -1 to 0 and clip 1 to 1, so the picture fills the window exactly once. The
            // coordinate is set before the vertex that takes it.
            m_Device->ImmediateSetTexCoordAll((corner[0] + 1) / 2, (corner[1] + 1) / 2, 0);
            m_Device->ImmediateAddVertex(corner[0], corner[1], 0.0f);
        }
        m_Device->ImmediateEnd();
    }
    // The four sample points lie well inside their quarters, away from the seams between texels.
    // Rows count from the bottom, as in GL.
    Pixel BottomLeft() { return ReadPixel(*m_Device, 8, 8); }
    Pixel BottomRight() { return ReadPixel(*m_Device, 56, 8); }
    Pixel TopLeft() { return ReadPixel(*m_Device, 8, 40); }
    Pixel TopRight() { return ReadPixel(*m_Device, 56, 40); }

    GLESGfxDevice* m_Device = nullptr;
    GraphicsCaps m_Caps;
    GpuProgramParameters m_Params;
    std::unique_ptr<GlslGpuProgramGLES> m_Program;
    TextureID m_Texture = 0;
};
} // namespace

TEST_P(GLESTextureTest, FormatsReachTheGPUNativelyConvertedOrDecompressed)
{
    const bool gles3 = GetParam();
    // DXT1 holds two colours per block exactly: a solid red block.
    std::vector<UInt8> dxt1(8);
    DXTCompressImage(4, 4, Solid(4, kRed).data(), dxt1.data(), false, false);
    const struct
    {
        const char* name;
        TextureFormat format;
        std::vector<UInt8> data;
        int width;
        bool dxtSupported;
        // The exact console output expected from the upload. ES 3.0 announces the ARGB32
        // conversion while ES 2.0 does it silently, and the two word the DXT1 warning differently.
        const char* console;
        Pixel topRight;
    } cases[] = {
        {"RGBA32 as is", kTexFormatRGBA32, Quadrants(kTexFormatRGBA32), 2, true, "", kWhite},
        {"ARGB32 converted", kTexFormatARGB32, Quadrants(kTexFormatARGB32), 2, true,
         gles3 ? "WARNING: no native support for texture format 5, converting to 4!\n" : "", kWhite},
        {"RGB565", kTexFormatRGB565, Quadrants(kTexFormatRGB565), 2, true, "", kWhite},
        {"DXT1 decompressed", kTexFormatDXT1, dxt1, 4, false,
         gles3 ? "WARNING: DXT compressed texture format not supported, decompressing!\n"
               : "WARNING: DXT texture format is not supported, decompressing texture\n",
         kRed},
    };
    for (const auto& c : cases)
    {
        // Clearing the flag is what forces the decompression path, even on a driver that supports
        // DXT1.
        gGraphicsCaps.supportsTextureFormat[kTexFormatDXT1] = c.dxtSupported;
        // The capture covers the upload alone, so output from drawing cannot disturb the
        // comparison.
        testing::internal::CaptureStdout();
        // The same ID is uploaded again with another format, and in the last case another size, so
        // a repeated upload has to replace the earlier texture.
        m_Device->UploadTexture2D(m_Texture, kTexDim2D, c.data.data(), int(c.data.size()), c.width, c.width, c.format, 1,
                                  0, 0, 0, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.name;
        Draw();
        EXPECT_EQ(BottomLeft(), kRed) << c.name;
        EXPECT_EQ(TopRight(), c.topRight) << c.name;
        // The DXT1 block is red all over and has no separate quarters to check.
        if (c.format != kTexFormatDXT1)
        {
            EXPECT_EQ(BottomRight(), kGreen) << c.name;
            EXPECT_EQ(TopLeft(), kBlue) << c.name;
        }
    }
}

// Draws without a GLSL program of the test's own: the device has to sample the texture from a
// texture combiner stage.
TEST_P(GLESTextureTest, AFixedFunctionStageSamplesTheUnitsTexture)
{
    const std::vector<UInt8> picture = Quadrants(kTexFormatRGBA32);
    m_Device->UploadTexture2D(m_Texture, kTexDim2D, picture.data(), int(picture.size()), 2, 2, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    m_Device->SetTextureParams(m_Texture, kTexDim2D, 0, 1, 1, false, 0);
    // The matrices set below and the fixed-function draw go through this storage; it is cleared
    // again at the end because it belongs to the device.
    SetBuiltinPropertyStorage(&m_Device->GetBuiltinPropertyStorage());
    Matrix4x4f identity;
    identity.SetIdentity();
    m_Device->SetProjectionMatrix(identity);
    m_Device->SetViewMatrix(identity.GetPtr());
    RasterStateDesc noCulling;
    noCulling.cullMode = kCullOff;
    m_Device->SetRasterState(m_Device->CreateRasterState(noCulling));
    // One stage whose colour is the texture's.
    ShaderLabTextureStages stage;
    TexEnvData binding{};
    binding.texture = m_Texture;
    // The flag marks the texture matrix as identity, so the coordinates reach the sampler as
    // given.
    binding.flags = kTexDim2D | TexEnvData::kIdentityMatrixBit;
    const float colors[1][4] = {{0, 0, 0, 0}};
    TextureCombinersHandle combiners = m_Device->CreateTextureCombiners(1, &stage, nullptr, false, false);
    m_Device->SetTextureCombinersThreadable(combiners, &binding, colors);
    m_Device->ImmediateBegin(kImmediateQuads);
    m_Device->ImmediateSetColor(1, 1, 1, 1);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& corner : corners)
    {
        m_Device->ImmediateSetTexCoordAll((corner[0] + 1) / 2, (corner[1] + 1) / 2, 0);
        m_Device->ImmediateAddVertex(corner[0], corner[1], 0.0f);
    }
    m_Device->ImmediateEnd();
    EXPECT_EQ(BottomLeft(), kRed);
    EXPECT_EQ(BottomRight(), kGreen);
    EXPECT_EQ(TopLeft(), kBlue);
    EXPECT_EQ(TopRight(), kWhite);
    // Deleted once the draw that used them is over.
    m_Device->DeleteTextureCombiners(combiners);
    SetBuiltinPropertyStorage(nullptr);
}

TEST_P(GLESTextureTest, SkippedAndOversizedLevels)
{
    // Three levels: 4 x 4 red, 2 x 2 green, 1 x 1 blue.
    std::vector<UInt8> chain = Solid(4, kRed);
    // Levels follow each other without padding: 64, 16 and 4 bytes, 84 in all.
    for (const auto& level : {Solid(2, kGreen), Solid(1, kBlue)})
        chain.insert(chain.end(), level.begin(), level.end());
    // The 2 after the zero is the number of top levels to skip, which leaves the 1 x 1 blue level
    // as the whole texture.
    m_Device->UploadTexture2D(m_Texture, kTexDim2D, chain.data(), int(chain.size()), 4, 4, kTexFormatRGBA32, 3, 0, 2, 0, 0);
    Draw();
    EXPECT_EQ(BottomLeft(), kBlue) << "two top levels skipped";
    if (GetParam())
        return;
    // ES 2.0 drops levels above the size limit: the 2 x 2 level becomes level 0.
    gGraphicsCaps.maxTextureSize = 2;
    // Nothing is skipped by request this time. The 4 x 4 level exceeds the limit of 2 and is
    // dropped, so the green level is the largest one left.
    m_Device->UploadTexture2D(m_Texture, kTexDim2D, chain.data(), int(chain.size()), 4, 4, kTexFormatRGBA32, 3, 0, 0, 0, 0);
    Draw();
    EXPECT_EQ(BottomLeft(), kGreen);
}

TEST_P(GLESTextureTest, AChainLongerThanItsDataUploadsOnlyWhatIsThere)
{
    // Three levels claimed, one level of data given (exactly sized, so a read past it is caught).
    const std::vector<UInt8> level0 = Solid(4, kGreen);
    // A plain array of exactly 64 bytes; a vector could own spare capacity that would hide a read
    // beyond the end.
    std::unique_ptr<UInt8[]> exact(new UInt8[level0.size()]);
    std::memcpy(exact.get(), level0.data(), level0.size());
    m_Device->UploadTexture2D(m_Texture, kTexDim2D, exact.get(), int(level0.size()), 4, 4, kTexFormatRGBA32, 3, 0, 0, 0, 0);
    Draw();
    EXPECT_EQ(BottomLeft(), kGreen);
    // A sub-rectangle larger than its data is refused.
    m_Device->UploadTextureSubData2D(m_Texture, exact.get(), 4, 0, 0, 0, 2, 2, kTexFormatRGBA32, 0);
    Draw();
    EXPECT_EQ(BottomLeft(), kGreen);
}

TEST_P(GLESTextureTest, SubRectangleUpdateAndDeletion)
{
    const std::vector<UInt8> picture = Quadrants(kTexFormatRGBA32);
    m_Device->UploadTexture2D(m_Texture, kTexDim2D, picture.data(), int(picture.size()), 2, 2, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    const std::vector<UInt8> white = Solid(1, kWhite);
    // One texel at (0, 0), the bottom left one, turns from red to white while its neighbour stays
    // green.
    m_Device->UploadTextureSubData2D(m_Texture, white.data(), int(white.size()), 0, 0, 0, 1, 1, kTexFormatRGBA32, 0);
    Draw();
    EXPECT_EQ(BottomLeft(), kWhite);
    EXPECT_EQ(BottomRight(), kGreen);

    EXPECT_NE(m_Device->GetNativeTextureID(m_Texture), 0);
    // TearDown deletes the same ID once more, by then without a texture behind it.
    m_Device->DeleteTexture(m_Texture);
    EXPECT_EQ(m_Device->GetNativeTextureID(m_Texture), 0);
}

TEST_P(GLESTextureTest, UploadsAVersionRefuses)
{
    const std::vector<UInt8> picture = Quadrants(kTexFormatRGBA32);
    if (GetParam())
    {
        LogCapture log;
        // Two slices of 4 x 4 make one 8-byte block each, so the size is right and the format is
        // the reason for the refusal.
        std::vector<UInt8> dxt(8 * 2, 0);
        m_Device->UploadTexture3D(m_Texture, dxt.data(), int(dxt.size()), 4, 4, 2, kTexFormatDXT1, 1, 0);
        EXPECT_TRUE(log.Contains("Compressed 3D textures are not supported!"));
        return;
    }
    {
        LogCapture log;
        // 1 x 2 x 2 texels of four bytes match the 16 bytes of the picture, so only the missing 3D
        // support can refuse it.
        m_Device->UploadTexture3D(m_Texture, picture.data(), int(picture.size()), 1, 2, 2, kTexFormatRGBA32, 1, 0);
        EXPECT_TRUE(log.Contains("3D textures are not supported by OpenGLES!"));
        EXPECT_EQ(TextureIdMapGet(m_Texture), 0);
    }
    {
        LogCapture log;
        // A 3D dimension handed to the 2D upload is reported by its number and nothing is
        // uploaded.
        m_Device->UploadTexture2D(m_Texture, kTexDim3D, picture.data(), int(picture.size()), 2, 2, kTexFormatRGBA32, 1, 0, 0, 0, 0);
        EXPECT_TRUE(log.Contains("Incorrect texture dimension! (dimension = 3)"));
    }
    // A sub-rectangle of a texture never uploaded does nothing.
    m_Device->UploadTextureSubData2D(m_Texture, picture.data(), int(picture.size()), 0, 0, 0, 2, 2, kTexFormatRGBA32, 0);
    EXPECT_EQ(TextureIdMapGet(m_Texture), 0);
    {
        // No sRGB column for PVRTC.
        LogCapture log;
        // With native support claimed, the upload cannot fall back to decompressing and has to
        // look up a GL format for PVRTC itself.
        gGraphicsCaps.supportsTextureFormat[kTexFormatPVRTC_RGB4] = true;
        // 8 x 8 texels at 4 bits each are 32 bytes.
        std::vector<UInt8> pvrtc(32, 0);
        // The final 1 asks for sRGB, for which this format has no entry.
        m_Device->UploadTexture2D(m_Texture, kTexDim2D, pvrtc.data(), int(pvrtc.size()), 8, 8, kTexFormatPVRTC_RGB4, 1, 0, 0, 0, 1);
        EXPECT_TRUE(log.Contains("Format not supported: 32!"));
    }
}

// The names ES2 and ES3 become the suffixes of the test names in place of bare indices.
INSTANTIATE_TEST_SUITE_P(BothVersions, GLESTextureTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ES3" : "ES2"; });
