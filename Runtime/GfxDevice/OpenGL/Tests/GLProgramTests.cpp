// ARB and GLSL programs on Mesa's software GL: compilation, fog variants checked by the colour they
// draw, the stage bindings by GL call counts and order, parameters and per-draw built-in values.
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLPrograms.h"
#include "Runtime/Shaders/FastPropertyName.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// GL calls the tests watch, in the order they were made, each forwarded to the driver.
struct LoggedCall
{
    // What a and b hold depends on the call: a is the capability or target, b the program handle,
    // parameter index or uniform location. Whichever a call does not use stays 0.
    std::string name;
    GLenum a = 0;
    GLuint b = 0;
    std::vector<float> values;
};
// The hooks are plain functions with no object to reach, so the log is a static they can all get
// at. It outlives a single test, which is why the fixture's SetUp clears it.
std::vector<LoggedCall>& CallLog()
{
    static std::vector<LoggedCall> log;
    return log;
}

// Fetches the driver's own entry for a hook to forward to. Calling the replaceable gl:: entry from
// a hook would lead back into the hook without end. Function must match the real signature of the
// entry, because the cast checks nothing.
template <typename Function>
Function Driver(GLEntryPoint entry)
{
    return reinterpret_cast<Function>(GetDriverGLCall(entry));
}

// Logs before forwarding, so the real binding still changes and can be read back from GL. A handle
// of 0 in b means that the program was unbound.
void LogUseProgram(GLhandleARB program)
{
    CallLog().push_back({"UseProgram", 0, program, {}});
    Driver<void (*)(GLhandleARB)>(kGL_glUseProgramObjectARB)(program);
}
void LogEnable(GLenum capability)
{
    CallLog().push_back({"Enable", capability, 0, {}});
    Driver<void (*)(GLenum)>(kGL_glEnable)(capability);
}
void LogDisable(GLenum capability)
{
    CallLog().push_back({"Disable", capability, 0, {}});
    Driver<void (*)(GLenum)>(kGL_glDisable)(capability);
}
// The target goes into a and the parameter index into b, so a test can tell which row of a matrix
// a call carried.
void LogLocal4f(GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    CallLog().push_back({"Local4f", target, index, {x, y, z, w}});
    Driver<void (*)(GLenum, GLuint, GLfloat, GLfloat, GLfloat, GLfloat)>(kGL_glProgramLocalParameter4fARB)(
        target, index, x, y, z, w);
}
// Logs just the first vector, whatever the count, while the driver gets all of them. The count
// must be at least 1 for the four reads to be valid.
void LogUniform4fv(GLint location, GLsizei count, const GLfloat* v)
{
    CallLog().push_back({"Uniform4fv", 0, GLuint(location), {v[0], v[1], v[2], v[3]}});
    Driver<void (*)(GLint, GLsizei, const GLfloat*)>(kGL_glUniform4fvARB)(location, count, v);
}

// The output is local parameter 0 and nothing else, so the colour read back is the value that was
// uploaded, mixed with fog if there is any.
const char kConstantFragment[] = "!!ARBfp1.0\nPARAM c = program.local[0];\nMOV result.color, c;\nEND\n";
// Positions through the four rows at local parameters 0-3 (the model-view-projection matrix).
const char kMatrixVertex[] = "!!ARBvp1.0\n"
                             "PARAM m[4] = { program.local[0..3] };\n"
                             "DP4 result.position.x, m[0], vertex.position;\n"
                             "DP4 result.position.y, m[1], vertex.position;\n"
                             "DP4 result.position.z, m[2], vertex.position;\n"
                             "DP4 result.position.w, m[3], vertex.position;\n"
                             "MOV result.color, vertex.color;\n"
                             "END\n";
// One text holds both stages, chosen by the VERTEX and FRAGMENT macros. The colour drawn is _Tint
// alone, since _Pad is multiplied by zero.
const char kTintGLSL[] = "#ifdef VERTEX\n"
                         "void main() {\n"
                         "  gl_Position = gl_Vertex;\n"
                         "}\n"
                         "#endif\n"
                         "#ifdef FRAGMENT\n"
                         "uniform vec4 _Pad;\n"
                         "uniform vec4 _Tint;\n"
                         "void main() {\n"
                         "  gl_FragColor = _Tint + _Pad * 0.0;\n"
                         "}\n"
                         "#endif\n";

// One vector value per value parameter of params (in its gathered order) from the names given.
std::vector<UInt8> VectorValues(GpuProgramParameters& params,
                                std::initializer_list<std::pair<const char*, std::array<float, 4>>> named)
{
    // MakeReady has to come first, because the size and the parameter order used below are those
    // of the ready block.
    params.MakeReady();
    // A parameter that is not in the named list keeps zeros.
    std::vector<UInt8> values(std::size_t(params.valuesSize), 0);
    UInt8* cursor = values.data();
    for (const GpuProgramParameters::ValueParameter& param : params.valueParams)
    {
        for (const auto& value : named)
        {
            // Sixteen bytes are one vector of four floats, so only vector parameters should be
            // named here. A matrix slot is laid out differently, with an element count in front of
            // its floats.
            if (FastPropertyName(value.first) == param.name)
                std::memcpy(cursor, value.second.data(), 16);
        }
        // The cursor moves past every parameter, named or not, by the size of its slot. Without
        // that step, later values would be written into the wrong slots.
        cursor += param.rows > 1 ? GpuProgramParameters::kMatrixBytes : GpuProgramParameters::kVectorBytes;
    }
    return values;
}

// Tests build programs with Make, attach them with Bind, draw a quad and read a pixel back. Where
// the picture cannot tell, they look at call counts or at the ordered call log filled by the
// hooks. The hooks are installed in the middle of a test, so the log begins with the step under
// test.
class GLProgramTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        ASSERT_NE(CreateDevice(), nullptr);
        CallLog().clear();
    }
    void TearDown() override
    {
        // The programs are destroyed before the base class takes its part down, so their
        // destructors still run with the device there.
        m_Programs.clear();
        GLDeviceTest::TearDown();
    }
    // The fixture keeps ownership and the caller gets a borrowed pointer, valid until TearDown. It
    // survives later calls because the vector moves its unique_ptrs and not the programs. The cast
    // is sound as the last element was just built as a Program.
    template <typename Program, typename... Args>
    Program* Make(Args&&... args)
    {
        m_Programs.push_back(std::make_unique<Program>(std::forward<Args>(args)...));
        return static_cast<Program*>(m_Programs.back().get());
    }
    // Slot 0 stays empty, vertex is slot 1 and fragment slot 2. A null program leaves its stage to
    // fixed function. A GLSL program is passed as the vertex program and covers both stages.
    // Parameters and values may be null when a program takes none.
    void Bind(GpuProgram* vertex, const GpuProgramParameters* vertexParams, const UInt8* vertexValues,
              GpuProgram* fragment, const GpuProgramParameters* fragmentParams, const UInt8* fragmentValues)
    {
        GpuProgram* programs[kShaderTypeCount] = {nullptr, vertex, fragment};
        const GpuProgramParameters* params[kShaderTypeCount] = {nullptr, vertexParams, fragmentParams};
        const UInt8* values[kShaderTypeCount] = {nullptr, vertexValues, fragmentValues};
        m_Device->SetShadersThreadable(programs, params, values);
    }
    // A white quad over [x0, x1] x [y0, y1] at depth z with every matrix the identity.
    void DrawQuad(float x0, float y0, float x1, float y1, float z, const float* color = nullptr)
    {
        static const float kWhite[4] = {1, 1, 1, 1};
        const float* c = color != nullptr ? color : kWhite;
        // Identity matrices make the corners clip coordinates, so -1 to 1 fills the viewport. The
        // view is set on each call, so a test that needs its own world matrix has to issue the
        // draw itself.
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Device->SetViewMatrix(Matrix4x4f::identity.GetPtr());
        m_Device->ImmediateBegin(kImmediateQuads);
        m_Device->ImmediateSetColor(c[0], c[1], c[2], c[3]);
        m_Device->ImmediateAddVertex(x0, y0, z);
        m_Device->ImmediateAddVertex(x1, y0, z);
        m_Device->ImmediateAddVertex(x1, y1, z);
        m_Device->ImmediateAddVertex(x0, y1, z);
        m_Device->ImmediateEnd();
    }
    void ClearBlack()
    {
        const float black[4] = {0, 0, 0, 1};
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, black, 1.0f, 0);
    }
    // The tolerance of 3 levels absorbs rounding, since half of 255 is 127.5 and may be stored as
    // 127 or 128. Alpha is not compared.
    void ExpectPixel(int x, int y, int r, int g, int b, const char* what)
    {
        const std::vector<std::uint8_t> p = ReadRGBA(x, y, 1, 1);
        EXPECT_NEAR(p[0], r, 3) << what;
        EXPECT_NEAR(p[1], g, 3) << what;
        EXPECT_NEAR(p[2], b, 3) << what;
    }
    static GfxFogParams LinearFog(float start, float end, float r, float g, float b)
    {
        // Mode 1 is linear fog. The share of the object's colour is (end - distance) / (end -
        // start), so the density has no effect and stays 0.
        GfxFogParams fog{1, {r, g, b, 1.0f}, start, end, 0.0f};
        return fog;
    }

    // Owns the programs made through Make; a program that is handed to another owner must not be
    // put here.
    std::vector<std::unique_ptr<GpuProgram>> m_Programs;
};

const std::array<float, 4> kRed = {1, 0, 0, 1};
} // namespace

// Works on text alone and needs no device. The fragment patch inserts its option after the header
// and the blank lines that follow it. The vertex patch repeats the depth as fog coordinate: a
// whole position from r0 adds r0.z, a separate z row is copied with its operands, and a write mask
// such as .xy is carried over.
TEST(GLProgramTextTest, ARBFogRules)
{
    const struct
    {
        const char* name;
        bool fragment;
        const char* text;
        // The return value expected from the patch. When it is false, the text must come back
        // unchanged and expected is null.
        bool applies;
        const char* expected;
    } cases[] = {
        {"option after the header", true, "!!ARBfp1.0\r\n\r\nMOV result.color, c;\nEND\n", true,
         "!!ARBfp1.0\r\n\r\nOPTION ARB_fog_exp;\nMOV result.color, c;\nEND\n"},
        {"already fogged", true, "!!ARBfp1.0\nOPTION ARB_fog_exp2;\nEND\n", false, nullptr},
        {"no header", true, "MOV result.color, c;\n", false, nullptr},
        {"header ends the text", true, "!!ARBfp1.0\n", false, nullptr},
        {"whole position", false, "!!ARBvp1.0\nMOV result.position, r0;\nEND\n", true,
         "!!ARBvp1.0\nMOV result.position, r0;\nMOV result.fogcoord, r0.z;\nEND\n"},
        {"depth row first", false,
         "!!ARBvp1.0\nDP4 result.position.x, m0, v;\nDP4 result.position.z, m2, v;\nEND\n", true,
         "!!ARBvp1.0\nDP4 result.position.x, m0, v;\nDP4 result.position.z, m2, v;\nDP4 result.fogcoord, m2, v;\nEND\n"},
        {"only xy written", false, "!!ARBvp1.0\nMOV result.position.xy, r0;\nEND\n", true,
         "!!ARBvp1.0\nMOV result.position.xy, r0;\nMOV result.fogcoord.xy, r0.z;\nEND\n"},
        {"writes fog already", false, "!!ARBvp1.0\nMOV result.position, r0;\nMOV result.fogcoord, r0;\nEND\n", false,
         nullptr},
        {"no position", false, "!!ARBvp1.0\nMOV result.color, r0;\nEND\n", false, nullptr},
    };
    for (const auto& c : cases)
    {
        std::string text = c.text;
        // Mode 2 is exponential fog, which is why the option inserted in the table is ARB_fog_exp.
        const bool applied = c.fragment ? PatchARBFragmentFog(text, 2) : PatchARBVertexFog(text);
        EXPECT_EQ(applied, c.applies) << c.name;
        EXPECT_EQ(text, c.applies ? c.expected : c.text) << c.name;
    }
}

TEST(GLProgramTextTest, TruncatedTextsArePatchedWholeOrLeftAlone)
{
    // Program texts come from shader files: every cut of a valid text is either left as it was or
    // patched with the complete insertion.
    const std::string fragment = "!!ARBfp1.0\r\nPARAM c = program.local[0];\nMOV result.color, c;\nEND\n";
    // This text mixes both line endings and has no newline at its end, so the cuts also fall
    // between \r and \n and inside the position writes.
    const std::string vertex = "!!ARBvp1.0\nDP4 result.position.z, m2, v;\r\nMOV result.position, r0;\nEND";
    // Runs up to the longer of the two texts, both ends included. substr accepts the larger length
    // for the shorter text only as long as its start is in range, which 0 is, and then returns the
    // whole text again.
    for (std::size_t length = 0; length <= vertex.size() || length <= fragment.size(); ++length)
    {
        std::string cut = fragment.substr(0, length);
        // Mode 3 asks for ARB_fog_exp2. The search includes the newlines on both sides, so a
        // half-written line would fail.
        if (PatchARBFragmentFog(cut, 3))
            EXPECT_NE(cut.find("\nOPTION ARB_fog_exp2;\n"), std::string::npos) << length;
        else
            EXPECT_EQ(cut, fragment.substr(0, length)) << length;
        cut = vertex.substr(0, length);
        if (PatchARBVertexFog(cut))
            EXPECT_NE(cut.find("result.fogcoord"), std::string::npos) << length;
        else
            EXPECT_EQ(cut, vertex.substr(0, length)) << length;
    }
}

TEST_F(GLProgramTest, FragmentProgramDrawsItsParameterAndItsFogVariantMixesInTheFogColour)
{
    ARBGpuProgram* fragment = Make<ARBGpuProgram>(kConstantFragment, kGLProgramARBFragment);
    ASSERT_TRUE(fragment->IsSupported());
    GpuProgramParameters params;
    // Index 0 is program.local[0] in the text, so these four floats are the colour drawn.
    params.AddVectorParam("_Color", 0, 0, 4, -1, nullptr);
    const std::vector<UInt8> values = VectorValues(params, {{"_Color", kRed}});

    ClearBlack();
    Bind(nullptr, nullptr, nullptr, fragment, &params, values.data());
    DrawQuad(-1, -1, 1, 1, -0.5f);
    ExpectPixel(32, 32, 255, 0, 0, "no fog");

    // Eye distance 0.5 between start 0 and end 1: half the fog colour.
    m_Device->EnableFog(LinearFog(0.0f, 1.0f, 0.0f, 0.0f, 1.0f));
    const unsigned base = fragment->GetProgramName(0);
    Bind(nullptr, nullptr, nullptr, fragment, &params, values.data());
    // Another name in the state cache shows that the bind chose the fog variant and not the base
    // program.
    EXPECT_NE(m_Device->GetStateCache().program[1], base);
    DrawQuad(-1, -1, 1, 1, -0.5f);
    // The factor is (1 - 0.5) / (1 - 0) = 0.5, so red keeps 127.5 and the blue fog adds 127.5.
    ExpectPixel(32, 32, 128, 0, 128, "linear fog");
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));

    // A program that computes its own fog runs as it is in every mode.
    ARBGpuProgram* fogged =
        Make<ARBGpuProgram>("!!ARBfp1.0\nOPTION ARB_fog_exp2;\nMOV result.color, fragment.color;\nEND\n",
                            kGLProgramARBFragment);
    ASSERT_TRUE(fogged->IsSupported());
    for (int mode = 1; mode < 4; ++mode)
        EXPECT_EQ(fogged->GetProgramName(mode), fogged->GetProgramName(0)) << mode;
}

TEST_F(GLProgramTest, VertexProgramFogVariantWritesTheFogCoordinate)
{
    const char text[] = "!!ARBvp1.0\nMOV result.position, vertex.position;\nMOV result.color, vertex.color;\nEND\n";
    ARBGpuProgram* vertex = Make<ARBGpuProgram>(text, kGLProgramARBVertex);
    ASSERT_TRUE(vertex->IsSupported());
    m_Device->EnableFog(LinearFog(0.0f, 1.0f, 0.0f, 1.0f, 0.0f));
    // The base program was compiled in Make, before this reset, so the count below is that of the
    // variant alone. Fog is enabled before the bind because the bind picks the variant for the
    // current mode.
    ResetGLCallCounts();
    ClearBlack();
    Bind(vertex, nullptr, nullptr, nullptr, nullptr, nullptr);
    const int compiles = GetGLCallCount(kGL_glProgramStringARB);
    EXPECT_EQ(compiles, 1); // the linear variant, built on first use
    DrawQuad(-1, -1, 1, 1, 0.5f);
    // White is mixed half and half with green: red and blue drop to 127.5, while green is 255 in
    // both and stays.
    ExpectPixel(32, 32, 128, 255, 128, "fog coordinate 0.5");
    // The second bind must find the variant already built, so the compile count does not move.
    Bind(vertex, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(GetGLCallCount(kGL_glProgramStringARB), compiles);
}

TEST_F(GLProgramTest, CompileFailuresAndShaderLevelLeaveTheProgramUnsupported)
{
    testing::internal::CaptureStdout();
    ARBGpuProgram* broken = Make<ARBGpuProgram>("!!ARBfp1.0\nMOV result.color, nowhere;\nEND\n", kGLProgramARBFragment);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(broken->IsSupported());
    // 0 is the name GL uses for no program, so a failed program has nothing that could be bound.
    EXPECT_EQ(broken->GetProgramName(2), 0u);
    EXPECT_NE(printed.find("ARB shader compile error: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("nowhere"), std::string::npos) << printed;
    // A rejected program string raises a GL error. It must have been read during the compile, or
    // it would show up in some later, unrelated check.
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));

    // The number before the header is the shader level the program needs: 3.0 is beyond level 20
    // and met by level 30.
    const std::string level30 = std::string("3.0-") + kConstantFragment;
    gGraphicsCaps.shaderLevel = 20;
    ResetGLCallCounts();
    EXPECT_FALSE(Make<ARBGpuProgram>(level30.c_str(), kGLProgramARBFragment)->IsSupported());
    // The level is checked before any GL object is made, so a refused program costs no GL name.
    EXPECT_EQ(GetGLCallCount(kGL_glGenProgramsARB), 0);
    gGraphicsCaps.shaderLevel = 30;
    EXPECT_TRUE(Make<ARBGpuProgram>(level30.c_str(), kGLProgramARBFragment)->IsSupported());

    // An unsupported program is never bound.
    Bind(nullptr, nullptr, nullptr, broken, nullptr, nullptr);
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderFragment));
}

TEST_F(GLProgramTest, RebindingTheSameProgramsCallsNothingAndLeavingGLSLUnbindsItFirst)
{
    // Holds the parameters, channel assignments and errors that a GLSL program fills in while it
    // is built. It has to outlive the program's use of them.
    GfxGpuProgramCreateOutput output;
    GLSLGpuProgram* glsl = Make<GLSLGpuProgram>(kTintGLSL, output.CreateParams(), output.CreateChannelAssigns(),
                                                output.CreateErrors());
    ARBGpuProgram* fragment = Make<ARBGpuProgram>(kConstantFragment, kGLProgramARBFragment);
    ASSERT_TRUE(glsl->IsSupported());
    Bind(glsl, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderVertex));
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderFragment)); // the linked program holds both
    ResetGLCallCounts();
    Bind(glsl, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(GetTotalGLCallCount(), 0);

    // The hooks go in after the GLSL bind, so the log holds only the calls that make the switch.
    ReplaceGLCall(kGL_glUseProgramObjectARB, reinterpret_cast<void*>(&LogUseProgram));
    ReplaceGLCall(kGL_glEnable, reinterpret_cast<void*>(&LogEnable));
    Bind(nullptr, nullptr, nullptr, fragment, nullptr, nullptr);
    // First and last are checked because other enables may lie between them. The order matters, as
    // a GLSL program in use takes precedence over the ARB targets and would hide the fragment
    // program.
    ASSERT_GE(CallLog().size(), 2u);
    EXPECT_EQ(CallLog().front().name, "UseProgram");
    EXPECT_EQ(CallLog().front().b, 0u);
    EXPECT_EQ(CallLog().back().name, "Enable");
    EXPECT_EQ(CallLog().back().a, GLenum(GL_FRAGMENT_PROGRAM_ARB));
    GLint current = -1;
    // Read from GL itself, which shows that the change reached the driver and not just the log.
    gl::glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderVertex));
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderFragment));
    ResetGLCallCounts();
    Bind(nullptr, nullptr, nullptr, fragment, nullptr, nullptr);
    EXPECT_EQ(GetTotalGLCallCount(), 0);

    // Nothing bound: the fragment target goes off and fixed function draws again.
    ReplaceGLCall(kGL_glDisable, reinterpret_cast<void*>(&LogDisable));
    CallLog().clear();
    Bind(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // All three hooks are active here, so one entry means one disable and no enable or program
    // change. The vertex target was not on and is left alone.
    ASSERT_EQ(CallLog().size(), 1u);
    EXPECT_EQ(CallLog()[0].a, GLenum(GL_FRAGMENT_PROGRAM_ARB));
    EXPECT_FALSE(gl::glIsEnabled(GL_FRAGMENT_PROGRAM_ARB));
}

TEST_F(GLProgramTest, MatricesGoAsRowsAndPerDrawBuiltinsFollowTheWorldMatrix)
{
    ARBGpuProgram* vertex = Make<ARBGpuProgram>(kMatrixVertex, kGLProgramARBVertex);
    ASSERT_TRUE(vertex->IsSupported());
    GpuProgramParameters params;
    params.AddMatrixParam("glstate_matrix_mvp", 0, 4, 4, -1, nullptr);
    // Three rows from index 4 on, so this matrix takes local parameters 4, 5 and 6, right behind
    // the four rows of the built-in one.
    params.AddMatrixParam("_Extra", 4, 3, 4, -1, nullptr);
    params.MakeReady();
    std::vector<UInt8> values(std::size_t(params.valuesSize), 0);
    Matrix4x4f extra;
    // Each element holds its own index, so a wrong row or a transposed upload shows in the
    // numbers.
    for (int i = 0; i < 16; ++i)
        extra[i] = float(i);
    const std::int32_t count = 16;
    // A matrix slot is a 4-byte element count followed by the 64 bytes of its floats. It starts at
    // byte 0 although _Extra was added second, since the built-in matrix takes no room in the
    // values.
    std::memcpy(values.data(), &count, 4);
    std::memcpy(values.data() + 4, extra.GetPtr(), 64);

    ReplaceGLCall(kGL_glProgramLocalParameter4fARB, reinterpret_cast<void*>(&LogLocal4f));
    // Three logged calls mean that the bind sends _Extra alone. The built-in matrix depends on the
    // world matrix and waits for the draw.
    Bind(vertex, &params, values.data(), nullptr, nullptr, nullptr);
    // The three-row matrix takes three rows, each a row of the column-major values.
    ASSERT_EQ(CallLog().size(), 3u);
    for (int r = 0; r < 3; ++r)
    {
        EXPECT_EQ(CallLog()[r].b, GLuint(4 + r));
        // The values are column-major, so a row takes every fourth element: row 1 is 1, 5, 9, 13.
        EXPECT_EQ(CallLog()[r].values, (std::vector<float>{float(r), float(r + 4), float(r + 8), float(r + 12)}));
    }

    // The quad at the centre moves right with the world matrix.
    ClearBlack();
    Matrix4x4f world;
    // A shift of 0.5 moves the quad from -0.25..0.25 to 0.25..0.75, which is columns 40 to 55 of
    // 64. Column 48 must then be white and the centre black.
    world.SetTranslate(Vector3f(0.5f, 0.0f, 0.0f));
    DrawQuad(-0.25f, -0.25f, 0.25f, 0.25f, 0.0f); // sets the view; world is identity
    ExpectPixel(32, 32, 255, 255, 255, "identity world");
    ClearBlack();
    // The draw is written out here because DrawQuad sets the view itself and leaves no place to
    // set the world matrix between the view and the vertices.
    m_Device->SetProjectionMatrix(Matrix4x4f::identity);
    m_Device->SetViewMatrix(Matrix4x4f::identity.GetPtr());
    m_Device->SetWorldMatrix(world.GetPtr());
    m_Device->ImmediateBegin(kImmediateQuads);
    m_Device->ImmediateSetColor(1, 1, 1, 1);
    m_Device->ImmediateAddVertex(-0.25f, -0.25f, 0);
    m_Device->ImmediateAddVertex(0.25f, -0.25f, 0);
    m_Device->ImmediateAddVertex(0.25f, 0.25f, 0);
    m_Device->ImmediateAddVertex(-0.25f, 0.25f, 0);
    m_Device->ImmediateEnd();
    ExpectPixel(32, 32, 0, 0, 0, "moved away from the centre");
    ExpectPixel(48, 32, 255, 255, 255, "moved right");
}

TEST_F(GLProgramTest, PropertyBlockValuesReachTheBoundProgramForOneDraw)
{
    ARBGpuProgram* fragment = Make<ARBGpuProgram>(kConstantFragment, kGLProgramARBFragment);
    GpuProgramParameters params;
    params.AddVectorParam("_Color", 0, 0, 4, -1, nullptr);
    const std::vector<UInt8> values = VectorValues(params, {{"_Color", kRed}});
    Bind(nullptr, nullptr, nullptr, fragment, &params, values.data());
    MaterialPropertyBlock block;
    block.AddVector(FastPropertyName("_Color"), Vector4f(0, 1, 0, 1));
    // The bind has already supplied red, so green in the picture proves that the block's value
    // overrides it at the draw.
    m_Device->SetMaterialPropertyBlock(&block);
    ClearBlack();
    DrawQuad(-1, -1, 1, 1, 0);
    ExpectPixel(32, 32, 0, 255, 0, "the block's colour");
    // The block is used up by the draw, so it cannot colour the next one.
    EXPECT_TRUE(m_Device->GetMaterialPropertyBlock().IsEmpty());
}

TEST_F(GLProgramTest, GLSLProgramReflectsUniformsAndAttributes)
{
    const char text[] = "#ifdef VERTEX\n"
                        "uniform vec4 _Colors[3];\n"
                        "uniform vec4 _Big[120];\n"
                        "attribute vec4 TANGENT;\n"
                        "varying vec4 c;\n"
                        "void main() {\n"
                        "  gl_Position = gl_Vertex;\n"
                        "  c = TANGENT + _Colors[0] + _Colors[1] + _Colors[2] + _Big[int(gl_MultiTexCoord0.x)] + gl_SecondaryColor;\n"
                        "}\n"
                        "#endif\n"
                        "#ifdef FRAGMENT\n"
                        "varying vec4 c;\n"
                        "uniform sampler2D _MainTex;\n"
                        "uniform mat4 _M;\n"
                        "uniform int _Count;\n"
                        "void main() {\n"
                        "  gl_FragColor = c + texture2D(_MainTex, vec2(0.5)) + _M[0] * float(_Count);\n"
                        "}\n"
                        "#endif\n";
    // The capture must exist before the program is created, as the messages checked below are
    // logged during creation.
    LogCapture capture;
    GfxGpuProgramCreateOutput output;
    // The prefix tells CreateGpuProgram which language follows. Tests that construct
    // GLSLGpuProgram directly pass the text without it.
    const std::string source = std::string("!!GLSL") + text;
    std::unique_ptr<GpuProgram> program(m_Device->CreateGpuProgram(EngineString(source.c_str()), output));
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());
    EXPECT_EQ(program->stage, int(kGLProgramGLSL));
    EXPECT_TRUE(output.perFogModeParamsEnabled);
    GpuProgramParameters& params = *output.params;
    params.MakeReady();
    // Returns a pointer into params, or null when the name is unknown, so the checks on a
    // parameter's fields are preceded by a null check. The buffer index it reports is not needed
    // here.
    auto find = [&](const char* name) {
        int buffer = 0;
        return params.FindValueParam(FastPropertyName(name), buffer);
    };
    ASSERT_NE(find("_Colors0"), nullptr);
    ASSERT_NE(find("_Colors1"), nullptr);
    ASSERT_NE(find("_Colors2"), nullptr);
    // An array becomes one parameter per element, named with its index and numbered consecutively.
    // With three elements _Colors2 is the last.
    EXPECT_EQ(find("_Colors1")->index, find("_Colors0")->index + 1);
    EXPECT_EQ(find("_Colors2")->index, find("_Colors0")->index + 2);
    EXPECT_EQ(find("_Colors3"), nullptr);
    // The 120 elements are cut to 99, numbered 0 to 98, and the cut is logged.
    EXPECT_NE(find("_Big98"), nullptr);
    EXPECT_EQ(find("_Big99"), nullptr);
    EXPECT_TRUE(capture.Contains("GLSL: array sizes larger than 99 not supported"));
    ASSERT_NE(find("_M"), nullptr);
    EXPECT_EQ(find("_M")->rows, 4);
    ASSERT_NE(find("_Count"), nullptr);
    // Type 1 marks an integer uniform.
    EXPECT_EQ(find("_Count")->type, 1u);
    ASSERT_EQ(params.textureParams.size(), 1u);
    // Just the low byte of the index is compared; what the higher bits hold is not part of this
    // check.
    EXPECT_EQ(params.textureParams[0].index & 0xFF, 0);
    EXPECT_EQ(params.textureParams[0].dimension, 2);

    const ChannelBinding& channels = *output.channelAssigns;
    EXPECT_EQ(channels.targetToSource[1], kShaderChannelVertex);
    EXPECT_EQ(channels.targetToSource[5], kShaderChannelTexCoord0);
    // The linker chooses the location of a named attribute, so the test searches the targets from
    // 13 up and does not expect a fixed one. -1 means that none was found and fails the check.
    int tangentTarget = -1;
    for (int target = 13; target < kVertexProgramTargetCount; ++target)
        if (channels.targetToSource[target] == kShaderChannelTangent)
            tangentTarget = target;
    EXPECT_GE(tangentTarget, 13);
    // An attribute without a matching channel is logged and the program still counts as supported.
    EXPECT_TRUE(capture.Contains("Unrecognized vertex attribute: gl_SecondaryColor"));
}

TEST_F(GLProgramTest, GLSLCompileErrorIsReportedWithItsSection)
{
    GfxGpuProgramCreateOutput output;
    const char text[] = "!!GLSL#ifdef VERTEX\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"
                        "#ifdef FRAGMENT\nvoid main() { gl_FragColor = undefinedThing; }\n#endif\n";
    std::unique_ptr<GpuProgram> program(m_Device->CreateGpuProgram(EngineString(text), output));
    ASSERT_NE(program, nullptr);
    // A compile failure still returns an object, so callers have to ask IsSupported and not only
    // test for null.
    EXPECT_FALSE(program->IsSupported());
    ASSERT_TRUE(output.errors != nullptr);
    // The vertex section is valid, so a single error also shows that no link error was added after
    // the failed fragment section.
    ASSERT_EQ(output.errors->GetErrors().size(), 1u);
    EXPECT_EQ(output.errors->GetErrors().begin()->message.rfind("GLSL Error in Fragment Shader: ", 0), 0u);
}

TEST_F(GLProgramTest, GLSLFogVariantGetsItsOwnParametersAndTheFogUniforms)
{
    GfxGpuProgramCreateOutput output;
    // Plain new keeps the program out of m_Programs. It is handed to the sub-program below, which
    // is released through DestroySubProgram at the end.
    GLSLGpuProgram* program = new GLSLGpuProgram(kTintGLSL, output.CreateParams(), output.CreateChannelAssigns(),
                                                 output.CreateErrors());
    ASSERT_TRUE(program->IsSupported());
    ShaderSubProgram* sub = new ShaderSubProgram(program, *output.channelAssigns, true);
    *sub->params[0] = *output.params;

    // Linear fog from 10 to 110: z = -1/100, w = 110/100.
    m_Device->EnableFog(LinearFog(10.0f, 110.0f, 0.0f, 0.0f, 1.0f));
    // Mode 1 is linear fog. The block made for it is stored in the sub-program under the same
    // index and comes back ready for use.
    GpuProgramParameters* fogBlock = m_Device->CreateShaderParameters(sub, 1);
    ASSERT_EQ(fogBlock, sub->params[1]);
    EXPECT_EQ(fogBlock->state, int(GpuProgramParameters::kStateReady));
    // The values are laid out from the fog variant's own block, because a variant is linked
    // separately and may order its parameters differently from the base.
    std::vector<UInt8> values = VectorValues(*fogBlock, {{"_Tint", kRed}});
    ReplaceGLCall(kGL_glUniform4fvARB, reinterpret_cast<void*>(&LogUniform4fv));
    Bind(program, fogBlock, values.data(), nullptr, nullptr, nullptr);
    bool sawFogParams = false;
    for (const LoggedCall& call : CallLog())
    {
        // The upload is recognised by its z of -0.01, since the location of the fog uniform is not
        // known here. The factor is z * distance + w: at 10 it is -0.1 + 1.1 = 1, at 110 it is 0.
        if (call.values.size() == 4 && std::fabs(call.values[2] + 0.01f) < 1e-6f)
        {
            sawFogParams = true;
            EXPECT_NEAR(call.values[3], 1.1f, 1e-6f);
        }
    }
    EXPECT_TRUE(sawFogParams);

    // Drawn: depth 0.5 between start 0 and end 1 gives half the fog colour.
    m_Device->EnableFog(LinearFog(0.0f, 1.0f, 0.0f, 0.0f, 1.0f));
    // The mode is still linear, so the same variant and block serve. Binding again brings in the
    // new range, now z = -1 and w = 1, which gives a factor of 0.5 at depth 0.5.
    Bind(program, fogBlock, values.data(), nullptr, nullptr, nullptr);
    ClearBlack();
    DrawQuad(-1, -1, 1, 1, 0.5f);
    ExpectPixel(32, 32, 128, 0, 128, "GLSL linear fog");
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));

    // Destroying the bound variant's sub-program unbinds it.
    m_Device->DestroySubProgram(sub);
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderVertex));
    GLint current = -1;
    // GL only marks a program for deletion while it is in use, so without an unbind it would still
    // be reported as current here.
    gl::glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}
