// Texture combiners: which words a device can run, the GL values a word becomes, the unit cache by
// GL call counts, and the colours drawn on Mesa's software GL.
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLTextureCombiners.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Shaders/ShaderStateValues.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Word layout: scale << 24 | argument 0 (operand << 2 | source) << 16 | operation << 8 | argument 1.
constexpr UInt32 Word(UInt32 scale, UInt32 source0, UInt32 operand0, UInt32 operation, UInt32 source1 = 0,
                      UInt32 operand1 = 0)
{
    // Nothing is masked, so each field must fit its bits or it spills into the next. Scale 4,
    // texture colour, operation 6 and primary with operand 2 give 0x0401060B: the low byte is 2 <<
    // 2 | 3 = 11.
    return scale << 24 | ((operand0 << 2 | source0) << 16) | operation << 8 | (operand1 << 2 | source1);
}
// Sources fill two bits of an argument, so the values stop at 3.
enum { kPrevious = 0, kTexture = 1, kConstant = 2, kPrimary = 3 };
// Bit 0 of an operand picks alpha. The tests write 2 directly for one minus colour, which makes
// one minus alpha 3.
enum { kColor = 0, kAlpha = 1 };
// Three arguments: bit 7, kind in bits 5-6, argument 2's operand in bit 3, its source in bits 0-1.
constexpr UInt32 ThreeArguments(UInt32 kind, UInt32 source2, bool oneMinus = false)
{
    // Multiply-add (kind 1) with one minus primary is 0x80 | 0x20 | 8 | 3 = 0xAB. The result goes
    // in as the operation byte of Word().
    return 0x80 | kind << 5 | (oneMinus ? 8u : 0u) | source2;
}

// Runs each test on a fresh device and owns one GL texture made outside the device. A drawing test
// first calls WhiteTextureOnUnit0(), then sets its combiners with the binding that returns, and
// then reads the result through DrawCentre().
class GLTextureCombinerTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A fatal failure here skips the test body but still runs TearDown(), which then finds
        // m_Texture at 0.
        ASSERT_NE(CreateDevice(), nullptr);
    }
    void TearDown() override
    {
        // The name was generated straight from GL, so the fixture deletes it itself, before the
        // base class takes down what the tests run on.
        if (m_Texture != 0)
            gl::glDeleteTextures(1, &m_Texture);
        GLDeviceTest::TearDown();
    }
    // A white 1 x 1 texture on unit 0, enabled, so that the unit's environment takes part.
    TexEnvData WhiteTextureOnUnit0()
    {
        const std::uint8_t white[4] = {255, 255, 255, 255};
        // Binding and enabling below act on the active unit, so unit 0 is selected first.
        gl::glActiveTextureARB(GL_TEXTURE0);
        gl::glGenTextures(1, &m_Texture);
        gl::glBindTexture(GL_TEXTURE_2D, m_Texture);
        // GL's default minification filter works on mip levels; nearest keeps sampling on the
        // single level uploaded.
        gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        // Fixed-function GL skips the texture environment of a unit with no texture target
        // enabled, and the combiner would then have no effect on the pixel.
        gl::glEnable(GL_TEXTURE_2D);
        const TextureID id = 4242;
        // The device knows textures by TextureID, not by GL name. The hand-made texture is entered
        // in the map so that the binding below can refer to it.
        TextureIdMapSet(id, std::intptr_t(m_Texture));
        TexEnvData data;
        // Clears the fields that are not set below. The cast to void* marks the raw fill of a
        // class type as intended.
        std::memset(static_cast<void*>(&data), 0, sizeof(data));
        data.texture = id;
        // The identity flag describes the matrix set on the next line, so the two have to agree.
        data.flags = kTexDim2D | TexEnvData::kIdentityMatrixBit;
        data.matrix.SetIdentity();
        return data;
    }
    std::vector<std::uint8_t> DrawCentre(const float* vertexColor)
    {
        // Black differs from the colours the tests expect, so a quad that did not draw shows up in
        // the pixel.
        const float black[4] = {0, 0, 0, 1};
        m_Device->Clear(kGfxClearColor, black, 1.0f, 0);
        // With both matrices at identity the corners at -1 and 1 are clip space corners, and the
        // quad covers the whole viewport.
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Device->SetViewMatrix(Matrix4x4f::identity.GetPtr());
        m_Device->ImmediateBegin(kImmediateQuads);
        // Colour and texture coordinate are set once before the vertices, so the quad is flat and
        // one pixel stands for all of it.
        m_Device->ImmediateSetColor(vertexColor[0], vertexColor[1], vertexColor[2], vertexColor[3]);
        m_Device->ImmediateSetTexCoordAll(0.5f, 0.5f, 0.0f);
        m_Device->ImmediateAddVertex(-1, -1, 0);
        m_Device->ImmediateAddVertex(1, -1, 0);
        m_Device->ImmediateAddVertex(1, 1, 0);
        m_Device->ImmediateAddVertex(-1, 1, 0);
        m_Device->ImmediateEnd();
        // (32, 32) lies in the middle of the 64 x 64 framebuffer, away from the edges; the result
        // is four bytes, RGBA.
        return ReadRGBA(32, 32, 1, 1);
    }
    static bool DriverHas(const char* extension)
    {
        // glGetString returns null when it fails, for instance without a current context; that
        // counts as not having the extension.
        const char* all = reinterpret_cast<const char*>(gl::glGetString(GL_EXTENSIONS));
        return all != nullptr && HasExtensionWord(all, extension);
    }
    // Finds a whole word in a space-separated list. A plain find would accept GL_EXT_texture
    // inside GL_EXT_texture3D; here the match must have a space or an end of the string on both
    // sides.
    static bool HasExtensionWord(const std::string& all, const std::string& word)
    {
        std::size_t at = 0;
        while ((at = all.find(word, at)) != std::string::npos)
        {
            const std::size_t end = at + word.size();
            if ((at == 0 || all[at - 1] == ' ') && (end == all.size() || all[end] == ' '))
                return true;
            // The match was part of a longer name, so the search goes on behind it.
            at = end;
        }
        return false;
    }

    // Stays 0 until WhiteTextureOnUnit0() runs. It holds one name, so a test calls that function
    // once.
    GLuint m_Texture = 0;
};
} // namespace

TEST_F(GLTextureCombinerTest, ThreeArgumentWordsNeedTheExtensionsForTheirKind)
{
    // The capability flags are set by hand for each row, so the answers follow from the flags and
    // not from the driver running the test.
    const struct
    {
        const char* name;
        bool ati, nv;
        UInt32 operation;
        bool supported;
    } cases[] = {
        {"two arguments anywhere", false, false, 1, true},
        {"lerp anywhere", false, false, ThreeArguments(0, kPrimary), true},
        {"multiply-add on NV", false, true, ThreeArguments(1, kPrimary), true},
        {"multiply-signed-add on NV", false, true, ThreeArguments(2, kPrimary), true},
        {"multiply-subtract on NV", false, true, ThreeArguments(3, kPrimary), false},
        {"multiply-add on neither", false, false, ThreeArguments(1, kPrimary), false},
        {"multiply-subtract on ATI", true, false, ThreeArguments(3, kPrimary), true},
    };
    for (const auto& c : cases)
    {
        gGraphicsCaps.gl.hasTextureEnvCombine3ATI = c.ati;
        gGraphicsCaps.gl.hasTextureEnvCombine3NV = c.nv;
        // The operation goes into bits 8 to 15: multiply-subtract with primary is 0xE3, and the
        // whole word is 0x0101E300.
        EXPECT_EQ(m_Device->IsCombineModeSupported(Word(1, kTexture, kColor, c.operation)), c.supported) << c.name;
    }
    // A pass whose stage cannot run, or with more stages than units, gets no combiners.
    gGraphicsCaps.gl.hasTextureEnvCombine3ATI = false;
    gGraphicsCaps.gl.hasTextureEnvCombine3NV = true;
    ShaderLabTextureStages stage;
    // Multiply-subtract is the kind the table above refuses when just the NV flag is set.
    stage.colorCombiner = Word(1, kTexture, kColor, ThreeArguments(3, kPrimary));
    EXPECT_EQ(m_Device->CreateTextureCombiners(1, &stage, nullptr, false, false), nullptr);
    gGraphicsCaps.gl.hasTextureEnvCombine3ATI = true;
    // With the ATI flag on, the stage count alone is left as a reason to refuse: one more than the
    // units there are.
    std::vector<ShaderLabTextureStages> many(std::size_t(gGraphicsCaps.maxTexUnits) + 1);
    EXPECT_EQ(m_Device->CreateTextureCombiners(int(many.size()), many.data(), nullptr, false, false), nullptr);
    // The same stage that was refused under NV now gets a handle, which ties the first refusal to
    // the flag.
    TextureCombinersHandle fits = m_Device->CreateTextureCombiners(1, &stage, nullptr, false, false);
    EXPECT_NE(fits, nullptr);
    m_Device->DeleteTextureCombiners(fits);
    // Deleting is expected to clear the caller's handle as well.
    EXPECT_EQ(fits, nullptr);
}

TEST_F(GLTextureCombinerTest, WordsDecodeIntoTheirGLValues)
{
    gGraphicsCaps.gl.hasTextureEnvCombine3ATI = false;
    // Dot products on the alpha side are sent as replace, with every operand in its alpha form.
    const UInt32 dot3 = Word(4, kTexture, kColor, 6, kPrimary, 2);
    // Argument 1 of this word is 0x0B: operand 2 over source 3, one minus the primary colour.
    const GLCombinerSetting color = DecodeGLCombinerWord(dot3, false);
    EXPECT_EQ(color.combine, unsigned(GL_DOT3_RGB));
    EXPECT_EQ(color.operands[1], unsigned(GL_ONE_MINUS_SRC_COLOR));
    EXPECT_EQ(color.scale, 4.0f);
    // GL_DOT3_RGB is not a valid alpha combine mode, so the same word needs another mode on this
    // side. Operand 0 becomes alpha and operand 2 becomes one minus alpha: the inversion is kept.
    const GLCombinerSetting alpha = DecodeGLCombinerWord(dot3, true);
    EXPECT_EQ(alpha.combine, unsigned(GL_REPLACE));
    EXPECT_EQ(alpha.sources[0], unsigned(GL_TEXTURE));
    EXPECT_EQ(alpha.operands[0], unsigned(GL_SRC_ALPHA));
    EXPECT_EQ(alpha.operands[1], unsigned(GL_ONE_MINUS_SRC_ALPHA));

    // Multiply-add without the ATI extension: argument 0 x argument 2 + argument 1 x 1.
    const GLCombinerSetting nv = DecodeGLCombinerWord(Word(1, kConstant, kColor, ThreeArguments(1, kPrimary, true),
                                                           kTexture, kColor),
                                                      false);
    // The NV form computes slot 0 x slot 1 + slot 2 x slot 3 under GL_ADD. The word's argument 2
    // therefore moves to slot 1 and its argument 1 to slot 2.
    EXPECT_TRUE(nv.nvForm);
    EXPECT_EQ(nv.combine, unsigned(GL_ADD));
    EXPECT_EQ(nv.sources[0], unsigned(GL_CONSTANT));
    EXPECT_EQ(nv.sources[1], unsigned(GL_PRIMARY_COLOR));
    // Argument 2 has a single operand bit, for one minus; it reads alpha even when the colour side
    // is decoded.
    EXPECT_EQ(nv.operands[1], unsigned(GL_ONE_MINUS_SRC_ALPHA));
    EXPECT_EQ(nv.sources[2], unsigned(GL_TEXTURE));
}

TEST_F(GLTextureCombinerTest, ConstantColourStageDrawsAndAnUnchangedStageSendsNothing)
{
    ShaderLabTextureStages stage;
    // Operation 0 passes argument 0 through, so the pixel should be the constant colour itself.
    stage.colorCombiner = Word(1, kConstant, kColor, 0);
    stage.alphaCombiner = Word(1, kConstant, kAlpha, 0);
    TextureCombinersHandle combiners = m_Device->CreateTextureCombiners(1, &stage, nullptr, false, false);
    ASSERT_NE(combiners, nullptr);
    const TexEnvData binding = WhiteTextureOnUnit0();
    const float color[1][4] = {{0.25f, 0.5f, 0.75f, 1.0f}};
    m_Device->SetTextureCombinersThreadable(combiners, &binding, color);
    // Shows that glTexEnvi calls reach the counter, which gives the zeros further down their
    // meaning.
    EXPECT_GT(GetGLCallCount(kGL_glTexEnvi), 0);
    const float white[4] = {1, 1, 1, 1};
    const std::vector<std::uint8_t> pixel = DrawCentre(white);
    // 0.25, 0.5 and 0.75 times 255 are 63.75, 127.5 and 191.25; the margin of 2 leaves room for
    // rounding. The vertex colour is white, so primary colour leaking through would show.
    EXPECT_NEAR(pixel[0], 64, 2);
    EXPECT_NEAR(pixel[1], 128, 2);
    EXPECT_NEAR(pixel[2], 191, 2);

    ResetGLCallCounts();
    // Handle, binding and colour are the same as before, and the draw in between must not have
    // made the cached values stale.
    m_Device->SetTextureCombinersThreadable(combiners, &binding, color);
    EXPECT_EQ(GetGLCallCount(kGL_glTexEnvi), 0);
    EXPECT_EQ(GetGLCallCount(kGL_glTexEnvf), 0);
    EXPECT_EQ(GetGLCallCount(kGL_glTexEnvfv), 0);
    // GL holds an error until it is read, so one check here covers the calls made before it too.
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
    m_Device->DeleteTextureCombiners(combiners);
}

TEST_F(GLTextureCombinerTest, MultiplyAddDrawsTheSameThroughEitherExtension)
{
    // constant x primary alpha + primary: 0.5 x 0.5 + (0.25, 0, 0) = (0.5, 0.25, 0.25).
    ShaderLabTextureStages stage;
    // Argument 0 is the constant, argument 2 the primary alpha and argument 1 the primary colour:
    // 0x0102A303. The primary alpha of 0.5 is the factor, and the primary red of 0.25 is added.
    stage.colorCombiner = Word(1, kConstant, kColor, ThreeArguments(1, kPrimary), kPrimary, kColor);
    stage.alphaCombiner = Word(1, kPrimary, kAlpha, 0);
    const float constant[1][4] = {{0.5f, 0.5f, 0.5f, 1.0f}};
    const float vertexColor[4] = {0.25f, 0.0f, 0.0f, 0.5f};
    const TexEnvData binding = WhiteTextureOnUnit0();
    const struct
    {
        const char* extension;
        bool ati;
    } forms[] = {{"GL_ATI_texture_env_combine3", true}, {"GL_NV_texture_env_combine4", false}};
    int drawn = 0;
    for (const auto& form : forms)
    {
        if (!DriverHas(form.extension))
            continue;
        // One flag is on and the other off, so each pass goes through one form even on a driver
        // that has both.
        gGraphicsCaps.gl.hasTextureEnvCombine3ATI = form.ati;
        gGraphicsCaps.gl.hasTextureEnvCombine3NV = !form.ati;
        // The second pass sets the same stage values in another GL form. State remembered from the
        // first pass must not stop them from being sent.
        m_Device->InvalidateState();
        gl::glActiveTextureARB(GL_TEXTURE0);
        // The unit has to be enabled again by hand after the invalidation for its environment to
        // count in the draw.
        gl::glEnable(GL_TEXTURE_2D);
        // Made after the flags are set, because how a word decodes depends on them.
        TextureCombinersHandle combiners = m_Device->CreateTextureCombiners(1, &stage, nullptr, false, false);
        ASSERT_NE(combiners, nullptr) << form.extension;
        m_Device->SetTextureCombinersThreadable(combiners, &binding, constant);
        const std::vector<std::uint8_t> pixel = DrawCentre(vertexColor);
        // Red is 0.5 x 0.5 + 0.25 = 0.5, or 127.5 of 255; green and blue are 0.25, or 63.75.
        EXPECT_NEAR(pixel[0], 128, 2) << form.extension;
        EXPECT_NEAR(pixel[1], 64, 2) << form.extension;
        EXPECT_NEAR(pixel[2], 64, 2) << form.extension;
        EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR)) << form.extension;
        m_Device->DeleteTextureCombiners(combiners);
        ++drawn;
    }
    // One drawn form is enough for a result; the test is skipped when the loop passed over both.
    if (drawn == 0)
        GTEST_SKIP() << "the driver has neither three-argument extension";
}
