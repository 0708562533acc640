// Drawing through the devices: immediate mode with generated fixed-function programs and with a
// bound GLSL ES program, batch splitting, the generated-program caches and the transform state.
#include "Runtime/GfxDevice/OpenGLES/Tests/X11/GLESXTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESPrograms.h"
#include "Runtime/Shaders/ShaderStateValues.h"
#include "Runtime/Shaders/Properties/TexEnv.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Draws through a whole device of each version and checks pixels, frame counters and built-in
// values. The fixture makes the device, points the built-in storage at it, clears to black and
// sets identity matrices, so a test changes just what it is about. Quads go through immediate
// mode, where vertices are gathered between begin and end and then drawn with a bound GLSL ES
// program or with a generated fixed-function one. Generated programs are cached for each version,
// and the last tests check that this cache follows the life of the context.
typedef std::vector<unsigned char> Pixel;
// Components are 0 or 255 only, so no rounding in the colour buffer can upset an exact comparison.
const Pixel kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255};

// Elements 0 and 5 are the x and y places on the diagonal, so z and w stay as they are.
Matrix4x4f Scale(float x, float y)
{
    Matrix4x4f m;
    m.SetIdentity();
    m[0] = x, m[5] = y;
    return m;
}

// The parameter is true for ES 3.0 and false for ES 2.0. SetUp and TearDown form a complete cycle
// that a test may also run by hand to get a new device.
class GLESDrawTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        m_Device = CreateTestDevice(GetParam());
        ASSERT_NE(m_Device, nullptr);
        // Built-in values reach programs through the current device's storage.
        SetBuiltinPropertyStorage(&m_Device->GetBuiltinPropertyStorage());
        m_Device->BeginFrame();
        m_Device->SetViewport(0, 0, kTestWindowWidth, kTestWindowHeight);
        const float black[4] = {0, 0, 0, 1};
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, black, 1.0f, 0);
        Matrix4x4f identity;
        identity.SetIdentity();
        m_Device->SetProjectionMatrix(identity);
        // Also puts the world matrix back to identity, so a test that wants its own world has to
        // set it after the view.
        m_Device->SetViewMatrix(identity.GetPtr());
        RasterStateDesc noCulling;
        // Without culling, the winding of a quad or a mirroring matrix cannot make it vanish.
        noCulling.cullMode = kCullOff;
        m_Device->SetRasterState(m_Device->CreateRasterState(noCulling));
    }
    void TearDown() override
    {
        // The storage belongs to the device, so the global pointer is cleared before the device
        // goes.
        SetBuiltinPropertyStorage(nullptr);
        DestroyTestDevice(m_Device);
    }

    // One quad over the whole clip square.
    void DrawQuad(float r, float g, float b)
    {
        m_Device->ImmediateBegin(kImmediateQuads);
        // Set before the vertices, since a vertex takes the colour that is current when it is
        // added.
        m_Device->ImmediateSetColor(r, g, b, 1.0f);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& corner : corners)
            m_Device->ImmediateAddVertex(corner[0], corner[1], 0.0f);
        m_Device->ImmediateEnd();
    }

    GLESGfxDevice* m_Device = nullptr;
};
} // namespace

TEST_P(GLESDrawTest, FixedFunctionQuadTakesVertexColoursAndTheTransforms)
{
    m_Device->SetProjectionMatrix(Scale(0.5f, 0.5f));
    Matrix4x4f world;
    world.SetIdentity();
    world[12] = 0.5f; // half a clip unit to the right, before the projection halves it
    m_Device->SetWorldMatrix(world.GetPtr());
    DrawQuad(1, 0, 0);
    // x spans clip -0.25 .. 0.75: pixels 24 .. 56; y spans -0.5 .. 0.5: pixels 12 .. 36.
    EXPECT_EQ(ReadPixel(*m_Device, 20, 24), kBlack);
    EXPECT_EQ(ReadPixel(*m_Device, 30, 24), kRed);
    EXPECT_EQ(ReadPixel(*m_Device, 54, 30), kRed);
    EXPECT_EQ(ReadPixel(*m_Device, 60, 24), kBlack);
    // Inside the quad in x but above it in y, so the scale has to act on both axes.
    EXPECT_EQ(ReadPixel(*m_Device, 30, 40), kBlack);
}

TEST_P(GLESDrawTest, ABoundProgramGetsItsValuesAndThePerDrawMatrix)
{
    const char* text = "#ifdef VERTEX\n"
                       "attribute highp vec4 _glesVertex;\n"
                       "uniform highp mat4 glstate_matrix_mvp;\n"
                       "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
                       "#endif\n"
                       "#ifdef FRAGMENT\n"
                       "uniform lowp vec4 _Color;\n"
                       "void main() { gl_FragColor = _Color; }\n"
                       "#endif\n";
    GpuProgramParameters params;
    ChannelBinding channels;
    GlslGpuProgramGLES program(text, params, channels);
    ASSERT_TRUE(program.IsSupported());
    params.MakeReady();
    // The matrix is a per-draw built-in and not a value, which leaves _Color alone in the stream.
    // The four floats of green are therefore the complete stream of 16 bytes.
    ASSERT_EQ(params.valueParams.size(), 1u);
    ASSERT_EQ(params.valuesSize, int(GpuProgramParameters::kVectorBytes));
    const float green[4] = {0, 1, 0, 1};
    GpuProgram* programs[kShaderTypeCount] = {};
    const GpuProgramParameters* layouts[kShaderTypeCount] = {};
    const UInt8* values[kShaderTypeCount] = {};
    // Filling the vertex slot is enough: a GLSL ES program holds both stages, and so the fragment
    // stage is reported active below.
    programs[kShaderVertex] = &program;
    layouts[kShaderVertex] = &params;
    values[kShaderVertex] = reinterpret_cast<const UInt8*>(green);
    m_Device->SetShadersThreadable(programs, layouts, values);
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderFragment));
    // Changed after the program was set, so the matrix has to be sent at draw time to have an
    // effect.
    m_Device->SetProjectionMatrix(Scale(0.5f, 0.5f));
    // Drawn in red on purpose: the program ignores vertex colours, so green proves that it was
    // used.
    DrawQuad(1, 0, 0);
    EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kGreen);
    // At half scale the quad covers pixels 16 to 48 by 12 to 36, which leaves this corner
    // untouched.
    EXPECT_EQ(ReadPixel(*m_Device, 4, 4), kBlack);

    // Anything but a GLSL ES program selects fixed function again.
    programs[kShaderVertex] = nullptr;
    m_Device->SetShadersThreadable(programs, layouts, values);
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderFragment));
    DrawQuad(1, 0, 0);
    // With fixed function back, the vertex colour decides again.
    EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kRed);
}

TEST_P(GLESDrawTest, LongBatchesSplitAtPrimitiveBoundaries)
{
    // A batch ends on a whole primitive: 2044 is 511 quads, or 1022 triangles, and 2046 is 682
    // triangles. A strip of 2050 would give 2048 triangles unsplit; as 2044 and 6 vertices it
    // gives 2042 and 4, so two are lost at the join.
    const struct
    {
        const char* name;
        GfxPrimitiveType kind;
        int vertices, drawCalls, primitives;
    } cases[] = {
        {"quads: 2044 in one batch", kImmediateQuads, 2044, 1, 1022},
        {"quads: the 2045th starts a batch", kImmediateQuads, 2048, 2, 1024},
        {"strip of 2050: 2044 and 6, the join not drawn", kImmediateTriangleStrip, 2050, 2, 2042 + 4},
        {"triangles: 2049 as 2046 and 3", kImmediateTriangles, 2049, 2, 682 + 1},
        {"quads: a trailing partial quad is not counted", kImmediateQuads, 6, 1, 2},
        {"empty batch", kImmediateLines, 0, 0, 0},
    };
    GfxDeviceStats& stats = m_Device->GetFrameStats();
    stats.collecting = true;
    for (const auto& c : cases)
    {
        // Counters add up over draws, so each case starts from zero.
        stats.ResetCounters();
        m_Device->ImmediateBegin(c.kind);
        for (int i = 0; i < c.vertices; ++i)
            m_Device->ImmediateAddVertex(float(i % 2), float(i % 3), 0.0f);
        m_Device->ImmediateEnd();
        EXPECT_EQ(stats.drawCalls, c.drawCalls) << c.name;
        EXPECT_EQ(stats.primitives, c.primitives) << c.name;
        // Counts the vertices handed in, including the last two of the six that form no quad.
        EXPECT_EQ(stats.vertices, c.vertices) << c.name;
    }
}

TEST_P(GLESDrawTest, QuadBatchesDrawWholeQuadsOnly)
{
    // Drawn from client memory, the vertex list still holds an earlier batch's vertices past its
    // end: the indices of a trailing partial quad would reach them.
    gGraphicsCapsGLES.clientMemoryDynamicData = true;
    const float earlier[8][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {1, 1}, {1, 1}};
    // Vertices 4 and 5 are the start of a second quad. With the old vertex 6 at (1,1) they would
    // make the triangle (-1,-1), (1,-1), (1,1), which covers the pixel read below.
    const float partial[6][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {1, -1}};
    // The longer batch has to come first, as it leaves behind the vertices that the shorter one
    // must not reach.
    for (const auto* batch : {&earlier[0], &partial[0]})
    {
        const int count = batch == &earlier[0] ? 8 : 6;
        m_Device->ImmediateBegin(kImmediateQuads);
        m_Device->ImmediateSetColor(1, 0, 0, 1);
        for (int i = 0; i < count; ++i)
            m_Device->ImmediateAddVertex(batch[i][0], batch[i][1], 0.0f);
        m_Device->ImmediateEnd();
    }
    // Every whole quad is degenerate; the earlier batch's seventh vertex would span the lower right.
    EXPECT_EQ(ReadPixel(*m_Device, 56, 8), kBlack);
}

// Units run from 0 to 7, so 8 is the first one refused, with an error in the log.
TEST_P(GLESDrawTest, TexCoordUnitsAboveSevenAreRefused)
{
    LogCapture log;
    m_Device->ImmediateSetTexCoord(8, 1, 1, 1);
    EXPECT_TRUE(log.Contains("Invalid unit for texcoord"));
}

// Programs are cached by key, and their two shaders separately. A combiner affects the fragment
// text alone, so a new key can reuse the vertex shader.
TEST_P(GLESDrawTest, KeysDifferingOnlyInACombinerShareTheVertexShader)
{
    // Empties the cache, so the counts below come from this test's draws.
    DeleteFixedFunctionPrograms(GetParam());
    ShaderLabTextureStages stages[2];
    stages[1].colorCombiner = 0x01020000; // another operation than the default
    TexEnvData bindings[1] = {};
    const float colors[1][4] = {{0, 0, 0, 0}};
    TextureCombinersHandle first = m_Device->CreateTextureCombiners(1, &stages[0], nullptr, false, false);
    TextureCombinersHandle second = m_Device->CreateTextureCombiners(1, &stages[1], nullptr, false, false);
    ASSERT_NE(first, nullptr);
    // The third draw returns to the first combiners and must be served from the cache: three
    // draws, but two programs and two fragment shaders.
    for (TextureCombinersHandle combiners : {first, second, first})
    {
        m_Device->SetTextureCombinersThreadable(combiners, bindings, colors);
        DrawQuad(1, 1, 1);
    }
    int programs = 0, vertexShaders = 0, fragmentShaders = 0;
    GetFixedFunctionCacheSizes(GetParam(), programs, vertexShaders, fragmentShaders);
    EXPECT_EQ(programs, 2);
    EXPECT_EQ(vertexShaders, 1);
    EXPECT_EQ(fragmentShaders, 2);
    m_Device->DeleteTextureCombiners(first);
    m_Device->DeleteTextureCombiners(second);
    // Deleting also sets the caller's handle to null, so it cannot be used again by mistake.
    EXPECT_EQ(first, nullptr);
}

TEST_P(GLESDrawTest, CombinersNeedAnAttributeForEachUnitBesidesThree)
{
    ShaderLabTextureStages stages[8];
    const int attributes = gGraphicsCapsGLES.maxVertexAttribs;
    TextureCombinersHandle eight = m_Device->CreateTextureCombiners(8, stages, nullptr, false, false);
    // ES 3.0 caps the attributes at 11, so eight units never fit there.
    EXPECT_EQ(eight != nullptr, 8 + 3 < attributes);
    if (GetParam())
        EXPECT_EQ(eight, nullptr);
    m_Device->DeleteTextureCombiners(eight);
}

TEST_P(GLESDrawTest, ViewAndProjectionMatrices)
{
    // The x scales 2, 5 and 7 all differ, so a single element tells which matrix was read, and a
    // product such as 35 would stand out.
    Matrix4x4f world = Scale(2.0f, 3.0f), view = Scale(5.0f, 1.0f), projection = Scale(7.0f, 1.0f);
    m_Device->SetWorldMatrix(world.GetPtr());
    m_Device->SetViewMatrix(view.GetPtr());
    // Setting the view resets the world.
    EXPECT_EQ(m_Device->GetWorldMatrix()[0], 1.0f);
    float worldView[16];
    m_Device->GetWorldViewMatrix(worldView);
    EXPECT_EQ(worldView[0], 5.0f);
    m_Device->SetProjectionMatrix(projection);
    EXPECT_EQ(m_Device->GetProjectionMatrix()[0], 7.0f);
    EXPECT_EQ(m_Device->GetBuiltinValues().matrices[kBuiltinMatrixProjection][0], 7.0f);
    // The view-projection is refreshed by the view alone.
    EXPECT_EQ(m_Device->GetBuiltinValues().matrices[kBuiltinMatrixViewProjection][0], 5.0f);
}

TEST_P(GLESDrawTest, LightsAndFog)
{
    GfxVertexLight light{};
    light.type = 2;
    light.color[0] = 1.0f;
    m_Device->SetLight(4, light);
    for (int i = 0; i < 4; ++i)
        m_Device->SetLight(i, light);
    // A reference to the device's own values, so later calls show through it without fetching it
    // again.
    const auto& vectors = m_Device->GetBuiltinValues().vectors;
    EXPECT_EQ(vectors[3][0], 1.0f);
    // The argument is the number of lights kept: lights 0 and 1 stay and those from 2 on are
    // reset.
    m_Device->DisableLights(2);
    EXPECT_EQ(vectors[1][0], 1.0f);
    for (int i = 2; i < 4; ++i)
    {
        EXPECT_EQ(std::vector<float>(vectors[i], vectors[i] + 4), (std::vector<float>{0, 0, 0, 0})) << i;
        // The second vector of a switched-off light goes to (0,0,1,0) and not to zero, unlike its
        // colour.
        EXPECT_EQ(std::vector<float>(vectors[8 + i], vectors[8 + i] + 4), (std::vector<float>{0, 0, 1, 0})) << i;
    }

    GfxFogParams fog{1, {0.5f, 0.5f, 0.5f, 1.0f}, 1.0f, 11.0f, 0.25f};
    m_Device->EnableFog(fog);
    m_Device->DisableFog();
    EXPECT_EQ(m_Device->GetFogParams().mode, 0);
    // Switching fog off clears the density as well as the mode, so no old value remains.
    EXPECT_EQ(m_Device->GetFogParams().density, 0.0f);
    m_Device->EnableFog(fog);
    // The fog vector is checked after a draw, with the fog switched on again.
    DrawQuad(1, 1, 1);
    // Linear fog from 1 to 11: c = -1/10, d = 11/10.
    EXPECT_FLOAT_EQ(vectors[117][2], -0.1f);
    // The factor is 1.1 - 0.1*z, which gives 1 at distance 1 and 0 at distance 11.
    EXPECT_FLOAT_EQ(vectors[117][3], 1.1f);
}

// Program numbers mean nothing outside their context, and a new context may hand out the same
// ones. A cache that survived the old device would bind wrong or missing programs.
TEST_P(GLESDrawTest, ADeviceMadeAfterAnotherDrawsWithProgramsOfItsOwnContext)
{
    DrawQuad(1, 0, 0);
    for (int round = 0; round < 2; ++round)
    {
        // Run by hand to replace the device in the middle of the test; gtest's own TearDown then
        // destroys the last one.
        TearDown();
        SetUp();
        // Another colour than the first draw, so an old picture cannot pass for a new one.
        DrawQuad(0, 1, 0);
        EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kGreen) << round;
    }
}

TEST_P(GLESDrawTest, AfterAContextLossEverythingIsMadeAgainOnUse)
{
    DrawQuad(1, 0, 0);
    // Keeps the address, to show at the end that the same object is reused and the caller's
    // reference stays good.
    DynamicVBO& dynamic = m_Device->GetDynamicVBO();
    m_Device->RecreateAfterContextLoss();
    int programs = 0, vertexShaders = 0, fragmentShaders = 0;
    GetFixedFunctionCacheSizes(GetParam(), programs, vertexShaders, fragmentShaders);
    // The sum is zero only if all three caches are empty: old programs are forgotten, and new ones
    // are made by the next draw.
    EXPECT_EQ(programs + vertexShaders + fragmentShaders, 0);
    // The raster state and the viewport are set again, as neither is counted on to survive the
    // loss.
    RasterStateDesc noCulling;
    noCulling.cullMode = kCullOff;
    m_Device->SetRasterState(m_Device->CreateRasterState(noCulling));
    m_Device->SetViewport(0, 0, kTestWindowWidth, kTestWindowHeight);
    DrawQuad(0, 1, 0);
    EXPECT_EQ(ReadPixel(*m_Device, 32, 24), kGreen);
    EXPECT_EQ(&m_Device->GetDynamicVBO(), &dynamic);
}

// Each test runs once for each version, and the suffix ES2 or ES3 in its name tells which one
// failed.
INSTANTIATE_TEST_SUITE_P(BothVersions, GLESDrawTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ES3" : "ES2"; });
