// GLSL ES programs on Mesa's ES 3 context: reflection into parameters, the uniform value cache,
// fog variants built from patched texts, and variants that fail once.
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESPrograms.h"
#include "Runtime/GfxDevice/OpenGLES/Tests/GLESTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GpuProgramKinds.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/FastPropertyName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Builds GLSL ES programs on a live context and checks them from three sides: the parameters that
// construction reflects, the uniforms the driver itself reports, and counters hooked into the
// loader's entry point table. The fixture makes the context current and sets the capability
// globals first, because building a program depends on them. A test that hooks an entry point
// saves the driver's pointer, counts calls and puts the pointer back, as the table is shared with
// later tests. This shared text carries an array of 120, two samplers and a built-in matrix, so
// one program meets several reflection rules.
const char* const kLitProgram = "#ifdef VERTEX\n"
                                "attribute highp vec4 _glesVertex;\n"
                                "uniform highp mat4 glstate_matrix_mvp;\n"
                                "uniform highp vec4 offsets[120];\n"
                                "void main() { gl_Position = glstate_matrix_mvp * _glesVertex + offsets[int(_glesVertex.w)]; }\n"
                                "#endif\n"
                                "#ifdef FRAGMENT\n"
                                "uniform lowp vec4 _Color;\n"
                                "uniform sampler2D _MainTex;\n"
                                "uniform samplerCube _Cube;\n"
                                "void main() { gl_FragColor = _Color * texture2D(_MainTex, vec2(0.5)) * textureCube(_Cube, vec3(1.0)); }\n"
                                "#endif\n";

// Lives across tests, so a test sets it to zero after installing the hook and before the calls it
// counts.
int gUniform4fvCalls = 0;
// Must be filled from the table before the hook goes in; afterwards the table holds the hook, and
// forwarding through it would recurse.
void* gDriverUniform4fv = nullptr;
// Counts and still forwards, so the value reaches the program and can be read back with
// glGetUniformfv.
void CountingUniform4fv(GLint location, GLsizei count, const GLfloat* value)
{
    ++gUniform4fvCalls;
    // The table holds untyped pointers, so the call needs the exact GL signature, which decltype
    // takes from the header's declaration.
    reinterpret_cast<decltype(&::glUniform4fv)>(gDriverUniform4fv)(location, count, value);
}

int gUseProgramCalls = 0;
void* gDriverUseProgram = nullptr;
// Counts binds of program 0 as well, which is how an unbind followed by a bind shows up as two
// calls.
void CountingUseProgram(GLuint program)
{
    ++gUseProgramCalls;
    reinterpret_cast<decltype(&::glUseProgram)>(gDriverUseProgram)(program);
}

// Gives the tests a current ES 3 context and known capabilities. A test may change the
// capabilities, but must do so before the call that reads them.
class GlslGpuProgramGLESTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no GL call runs without a
        // context.
        ASSERT_TRUE(MakeTestGLESContextCurrent());
        gGraphicsCapsGLES = GraphicsCapsGLES();
        // Room for the two samplers of the shared text; the test of the unit limit lowers this to
        // 1.
        gGraphicsCaps.maxTexImageUnits = 8;
        gGraphicsCaps.hasVertexTextures = true;
        // Forgets the program remembered from an earlier test. A program made here could have the
        // same number, and binding it would then be skipped as already current.
        InvalidateCurrentProgramGLES();
    }
    // Covers the OpenGL ES capabilities; the two fields of gGraphicsCaps changed by SetUp are
    // written again by the next SetUp.
    void TearDown() override { gGraphicsCapsGLES = GraphicsCapsGLES(); }
};

// Linear search that returns a pointer into params.valueParams, or null when the name is absent.
// The pointer holds only while that list is not changed.
const GpuProgramParameters::ValueParameter* FindValue(const GpuProgramParameters& params, const char* name)
{
    for (const auto& value : params.valueParams)
        if (value.name == FastPropertyName(name))
            return &value;
    return nullptr;
}
} // namespace

// An array is reflected as separate values named with their index. Of the 120 elements of offsets,
// the test looks at both ends of the kept range: offsets98 is the last one present and offsets99
// the first one dropped.
TEST_F(GlslGpuProgramGLESTest, UniformsAreReflectedWithArraysCutAt99AndTexturesGivenUnits)
{
    GpuProgramParameters params;
    ChannelBinding channels;
    // Has to exist before the program, since the array error is logged during construction.
    LogCapture log;
    GlslGpuProgramGLES program(kLitProgram, params, channels);
    ASSERT_TRUE(program.IsSupported());
    EXPECT_TRUE(log.Contains("GLSL: array sizes larger than 99 not supported"));
    EXPECT_NE(FindValue(params, "offsets0"), nullptr);
    EXPECT_NE(FindValue(params, "offsets98"), nullptr);
    EXPECT_EQ(FindValue(params, "offsets99"), nullptr);
    // The matrix is a per-draw built-in: it goes to the built-in entries, not the material values.
    int perDraw = -1;
    // Yields the slot of this matrix in the built-in entries. The assertion stops the test before
    // the starting value of -1 could be used as an index.
    ASSERT_TRUE(FindBuiltinPerDrawMatrixParam("glstate_matrix_mvp", &perDraw));
    EXPECT_EQ(FindValue(params, "glstate_matrix_mvp"), nullptr);
    // The entry stores the GL uniform location itself, so it can be compared with the driver's
    // answer.
    EXPECT_EQ(params.builtinIndices.entries[perDraw].index,
              GLES_CALL(glGetUniformLocation)(program.GetProgram(0), "glstate_matrix_mvp"));
    EXPECT_EQ(params.builtinIndices.entries[perDraw].rows, 4);
    ASSERT_EQ(params.textureParams.size(), 2u);
    int cubeDimension = 0;
    // Searches by name because the order of the two textures is not fixed here; a dimension still
    // 0 would mean _Cube was not reflected.
    for (const auto& texture : params.textureParams)
        if (texture.name == FastPropertyName("_Cube"))
            cubeDimension = texture.dimension;
    EXPECT_EQ(cubeDimension, 4);
    EXPECT_EQ(channels.targetToSource[1], kShaderChannelVertex);
}

// Both failures leave an object that reports itself unsupported, so callers have to ask
// IsSupported after construction.
TEST_F(GlslGpuProgramGLESTest, TooManyTexturesOrAFailedCompileMarkTheProgramUnsupported)
{
    // The text has two samplers, one more than this limit allows.
    gGraphicsCaps.maxTexImageUnits = 1;
    GpuProgramParameters params;
    ChannelBinding channels;
    // This message goes to the console, not to the log. gtest allows one stdout capture at a time,
    // so it is ended before the next one starts.
    testing::internal::CaptureStdout();
    GlslGpuProgramGLES tooMany(kLitProgram, params, channels);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("exceeds the number of texture image units"), std::string::npos);
    EXPECT_FALSE(tooMany.IsSupported());

    // Fresh parameters, so nothing reflected from the first program mixes with the second.
    GpuProgramParameters otherParams;
    LogCapture log;
    testing::internal::CaptureStdout();
    // The vertex part uses an undeclared name and cannot compile, while the fragment part is
    // valid.
    GlslGpuProgramGLES broken("#ifdef VERTEX\nvoid main() { gl_Position = nope; }\n#endif\n#ifdef FRAGMENT\nvoid main() {}\n#endif\n",
                              otherParams, channels);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Warning: Creation of shader"), std::string::npos);
    EXPECT_FALSE(broken.IsSupported());
    // GL never gives the number 0 to a program object, so it can stand for no program.
    EXPECT_EQ(broken.GetProgram(0), 0u);

    GlslGpuProgramGLES empty("", otherParams, channels);
    EXPECT_TRUE(empty.IsSupported());
}

// The uniform cache remembers the last value sent to a location and skips the driver call when the
// next one is equal.
TEST_F(GlslGpuProgramGLESTest, SameVectorValueIsSentOnce)
{
    GpuProgramParameters params;
    ChannelBinding channels;
    GlslGpuProgramGLES program(kLitProgram, params, channels);
    ASSERT_TRUE(program.IsSupported());
    // glUniform calls act on the current program, so it has to be bound before any value is set.
    UseProgramGLES(program.GetProgram(0));
    const GLint location = GLES_CALL(glGetUniformLocation)(program.GetProgram(0), "_Color");
    ASSERT_GE(location, 0);
    gDriverUniform4fv = gGLESEntryPoints[kGLES_glUniform4fv];
    // Installed after construction, so uniform calls made while the program was built are not
    // counted.
    gGLESEntryPoints[kGLES_glUniform4fv] = reinterpret_cast<void*>(&CountingUniform4fv);
    gUniform4fvCalls = 0;
    const Vector4f red(1.0f, 0.0f, 0.0f, 1.0f);
    SetUniformVectorGLES(program.GetUniformCache(0), false, location, red, 4);
    SetUniformVectorGLES(program.GetUniformCache(0), false, location, red, 4);
    EXPECT_EQ(gUniform4fvCalls, 1);
    SetUniformVectorGLES(program.GetUniformCache(0), false, location, Vector4f(0.0f, 1.0f, 0.0f, 1.0f), 4);
    EXPECT_EQ(gUniform4fvCalls, 2);
    gGLESEntryPoints[kGLES_glUniform4fv] = gDriverUniform4fv;
    GLfloat sent[4] = {};
    GLES_CALL(glGetUniformfv)(program.GetProgram(0), location, sent);
    // Green is 1 in the second value and 0 in the first, so this shows that the later value is the
    // one the program holds.
    EXPECT_EQ(sent[1], 1.0f);
}

// GetFogVariant returns the mode it was asked for when that variant exists, and 0 when the plain
// program has to serve.
TEST_F(GlslGpuProgramGLESTest, FogVariantsLinkAndReceiveTheFogUniforms)
{
    GpuProgramParameters params;
    ChannelBinding channels;
    GlslGpuProgramGLES program(kLitProgram, params, channels);
    ASSERT_TRUE(program.IsSupported());
    for (int mode = 1; mode <= 3; ++mode)
    {
        EXPECT_EQ(program.GetFogVariant(mode, params), mode) << mode;
        EXPECT_NE(program.GetProgram(mode), 0u) << mode;
        // Each variant is a program object of its own; the plain one stays usable beside it.
        EXPECT_NE(program.GetProgram(mode), program.GetProgram(0)) << mode;
    }
    FogStateGLES fog;
    fog.mode = 1;
    fog.color = Vector4f(0.25f, 0.5f, 0.75f, 1.0f);
    fog.start = 10.0f;
    fog.end = 30.0f;
    fog.density = 2.0f;
    ASSERT_EQ(program.ApplyFogParams(fog, params), 1);
    const GLint location = GLES_CALL(glGetUniformLocation)(program.GetProgram(1), "_morvo_FogParams");
    ASSERT_GE(location, 0);
    GLfloat sent[4] = {};
    GLES_CALL(glGetUniformfv)(program.GetProgram(1), location, sent);
    // The factors are 1/sqrt(ln 2) and 1/ln 2, which turn powers of e into powers of two:
    // 2^-(d*z/ln 2) equals e^-(d*z). Density 2 gives about 2.402 and 2.885.
    EXPECT_FLOAT_EQ(sent[0], 2.0f * 1.2011224031448364f);
    EXPECT_FLOAT_EQ(sent[1], 2.0f * 1.4426950216293335f);
    // Linear fog as slope and offset: -1/(end - start) = -0.05 and end/(end - start) = 1.5. The
    // factor 1.5 - 0.05*z is then 1 at the start distance 10 and 0 at the end distance 30.
    EXPECT_FLOAT_EQ(sent[2], -1.0f / 20.0f);
    EXPECT_FLOAT_EQ(sent[3], 30.0f / 20.0f);
    // Mode 0 means no fog and gives the plain program, even after variants have been built.
    EXPECT_EQ(program.GetFogVariant(0, params), 0);
}

TEST_F(GlslGpuProgramGLESTest, AFogVariantThatCannotBePatchedIsNeverRetried)
{
    // No output the patch knows: the fragment writes nothing it can reroute.
    const char* text = "#ifdef VERTEX\nattribute highp vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
                       "#ifdef FRAGMENT\nvoid main() { discard; }\n#endif\n";
    GpuProgramParameters params;
    ChannelBinding channels;
    GlslGpuProgramGLES program(text, params, channels);
    // The plain program links, so the zeros below come from the patch and not from a broken text.
    ASSERT_TRUE(program.IsSupported());
    testing::internal::CaptureStdout();
    EXPECT_EQ(program.GetFogVariant(2, params), 0);
    EXPECT_EQ(program.GetFogVariant(2, params), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Compares the whole output: a second attempt would print the message twice and make the
    // strings differ.
    EXPECT_EQ(printed, "failed to patch fog code into shader");
}

TEST_F(GlslGpuProgramGLESTest, RebindWorkaroundBindsTheCurrentProgramAgain)
{
    GpuProgramParameters params;
    ChannelBinding channels;
    GlslGpuProgramGLES program(kLitProgram, params, channels);
    // Hooked after construction, so the binds made while building are left out of the count.
    gDriverUseProgram = gGLESEntryPoints[kGLES_glUseProgram];
    gGLESEntryPoints[kGLES_glUseProgram] = reinterpret_cast<void*>(&CountingUseProgram);
    gUseProgramCalls = 0;
    UseProgramGLES(program.GetProgram(0));
    UseProgramGLES(program.GetProgram(0));
    EXPECT_EQ(gUseProgramCalls, 0); // construction left it current: not bound again
    gGraphicsCapsGLES.rebindProgram = true;
    UseProgramGLES(program.GetProgram(0));
    EXPECT_EQ(gUseProgramCalls, 2); // unbound, then bound again
    gGLESEntryPoints[kGLES_glUseProgram] = gDriverUseProgram;
    GLint current = 0;
    // Asks the driver instead of the cache, to show that the unbinding did not leave program 0
    // current.
    GLES_CALL(glGetIntegerv)(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), program.GetProgram(0));
}

namespace
{
// One call of the texture callback, kept for checking after the stream has been applied.
struct BoundTexture
{
    int unit;
    float bias;
};
// The user pointer is the vector handed to ApplyUniformParamsGLES as its last argument, so that
// vector must outlive the call. The texture bytes are ignored.
void RecordBinding(void* user, int unit, const std::uint8_t*, float mipBias)
{
    static_cast<std::vector<BoundTexture>*>(user)->push_back({unit, mipBias});
}
} // namespace

TEST_F(GlslGpuProgramGLESTest, AValueStreamReachesTheUniformsAndTheTextureUnits)
{
    GpuProgramParameters params;
    ChannelBinding channels;
    GlslGpuProgramGLES program(kLitProgram, params, channels);
    ASSERT_TRUE(program.IsSupported());
    // The layout is taken after this call: valuesSize and the order of the parameters are both
    // read from here on.
    params.MakeReady();
    // The stream as the parameters lay it out: each vector 16 bytes, each matrix its count and 16 floats.
    std::vector<std::uint8_t> stream(std::size_t(params.valuesSize), 0);
    std::size_t offset = 0;
    for (const auto& param : params.valueParams)
    {
        if (param.name == FastPropertyName("_Color"))
        {
            const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
            std::memcpy(stream.data() + offset, color, sizeof(color));
        }
        // Advances for each parameter, matched or not, because a value's place is the sum of the
        // sizes before it: after two plain vectors _Color starts at byte 32. More than one row, or
        // an array, takes the matrix size.
        offset += (param.rows > 1 || param.arraySize > 1) ? GpuProgramParameters::kMatrixBytes : GpuProgramParameters::kVectorBytes;
    }
    Matrix4x4f perDraw[BuiltinShaderParamIndices::kMatrixCount];
    int mvp = -1;
    ASSERT_TRUE(FindBuiltinPerDrawMatrixParam("glstate_matrix_mvp", &mvp));
    // Each element holds its own index, so a transposed copy would show: position 13 would then
    // read 7.
    for (int i = 0; i < 16; ++i)
        perDraw[mvp].GetPtr()[i] = float(i);
    std::vector<BoundTexture> bound;
    UseProgramGLES(program.GetProgram(0));
    ApplyUniformParamsGLES(params, stream.data(), program.GetUniformCache(0), perDraw, &RecordBinding, &bound);

    GLfloat color[4] = {};
    GLES_CALL(glGetUniformfv)(program.GetProgram(0), GLES_CALL(glGetUniformLocation)(program.GetProgram(0), "_Color"), color);
    // 0.75 is exact in binary, so equality without a tolerance is sound.
    EXPECT_EQ(color[2], 0.75f);
    GLfloat matrix[16] = {};
    GLES_CALL(glGetUniformfv)(program.GetProgram(0), GLES_CALL(glGetUniformLocation)(program.GetProgram(0), "glstate_matrix_mvp"), matrix);
    EXPECT_EQ(matrix[13], 13.0f);
    ASSERT_EQ(bound.size(), 2u);
    // Tests the sum because either texture may come first in the list.
    EXPECT_EQ(bound[0].unit + bound[1].unit, 1); // units 0 and 1
    EXPECT_TRUE(std::isinf(bound[0].bias));
}

TEST_F(GlslGpuProgramGLESTest, WithoutRoomForTwoMoreVaryingsFogIsMixedPerPixel)
{
    // Too few varyings for the usual patch, which needs two more. It is set before construction,
    // so the variants below are built under this limit.
    gGraphicsCapsGLES.maxVaryingVectors = 1;
    GpuProgramParameters params;
    ChannelBinding channels;
    GlslGpuProgramGLES program(kLitProgram, params, channels);
    ASSERT_TRUE(program.IsSupported());
    // The per-pixel texts (one float varying, the mix in the fragment) compile and link too.
    for (int mode = 1; mode <= 3; ++mode)
    {
        EXPECT_EQ(program.GetFogVariant(mode, params), mode) << mode;
        // A location of 0 or more means the linked program really uses the fog parameters; the
        // linker may drop a uniform that is not used.
        EXPECT_GE(GLES_CALL(glGetUniformLocation)(program.GetProgram(mode), "_morvo_FogParams"), 0) << mode;
    }
}

TEST_F(GlslGpuProgramGLESTest, CubeLodWorkaroundRetriesWithTheCoreNames)
{
    gGraphicsCapsGLES.buggyTextureCubeLodEXT = true;
    const std::string text = "uniform samplerCube c;\nvoid main() { gl_FragColor = textureCubeLodEXT(c, vec3(1.0), 0.0); }\n";
    LogCapture log;
    testing::internal::CaptureStdout();
    // Receives the shader number even though compiling fails, so the test has to delete it at the
    // end.
    unsigned shader = 0;
    // Mesa knows neither spelling without the extension: both attempts fail, and the second one's
    // text is the rewritten one.
    EXPECT_FALSE(CompileFragmentShaderGLES(shader, text));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("textureCubeLodEXT or textureCubeGradEXT usage detected.\n"
                           "GL_EXT_shader_texture_lod extension is buggy on PowerVR drivers.\n"),
              std::string::npos);
    // Three blanks take the place of EXT, so the rewritten text keeps its length.
    EXPECT_NE(printed.find("textureCubeLod   (c"), std::string::npos);
    // One error for each attempt, which proves that the retry took place.
    EXPECT_EQ(log.CountContaining("-------- GLSL error: "), 2);
    GLES_CALL(glDeleteShader)(shader);
}

TEST_F(GlslGpuProgramGLESTest, FactoryCreatesProgramsFromGLESHeaders)
{
    InstallGLESProgramFactory(true);
    // The header line in front of the text tells the factory which kind of program follows.
    const EngineString source = EngineString("!!GLES3\n") + kLitProgram;
    GfxGpuProgramCreateOutput output;
    GpuProgram* program = CreateGpuProgramFromSource(source, output, kGfxRendererOpenGLES30);
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->IsSupported());
    EXPECT_TRUE(output.perFogModeParamsEnabled);
    ASSERT_NE(output.params, nullptr);
    EXPECT_EQ(output.params->textureParams.size(), 2u);
    // The caller owns the program that the factory returns.
    delete program;
    // A desktop device never takes the OpenGL ES texts.
    GfxGpuProgramCreateOutput other;
    EXPECT_EQ(CreateGpuProgramFromSource(source, other, kGfxRendererOpenGL), nullptr);
    InstallGLESProgramFactory(false);
}
