/*
 * Checks what reaches Direct3D 9 between setting state and drawing. Binding a program sends its
 * shader at once, while built-in matrices, property block values and the choice of software vertex
 * processing are settled in PrepareForDraw. Immediate-mode vertices are gathered and drawn in
 * batches of whole primitives. Many tests note the length of the recorder's log, act, and compare
 * only the calls added since. The back end skips state it has already sent, so earlier steps of a
 * test affect what later ones produce.
 */
#include <gtest/gtest.h>


#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/D3D9/D3D9ShaderProgram.h"
#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsHelper.h"

namespace
{
struct D3D9Preparation : D3D9DeviceFixture
{
    void SetUp() override
    {
        ASSERT_TRUE(Create());
        // Set after Create, because creation writes to gGraphicsCaps. The invalidation then drops
        // the remembered state, so a test does not depend on what creation had sent.
        gGraphicsCaps.shaderLevel = 30;
        device->InvalidateState();
    }
    void TearDown() override { EXPECT_EQ(recorder.errors, std::vector<std::string>{}); }
    // Binds a vertex and a pixel program (either may be null) with their parameter sets.
    void Bind(GpuProgram* vertex, const GpuProgramParameters* vertexParams, GpuProgram* pixel = nullptr,
              const GpuProgramParameters* pixelParams = nullptr)
    {
        // The places in these arrays are shader types: 0 stays empty, 1 is vertex and 2 is pixel.
        // The value buffers below stay null, so no parameter values come with the binding.
        GpuProgram* programs[kShaderTypeCount] = {nullptr, vertex, pixel};
        const GpuProgramParameters* params[kShaderTypeCount] = {nullptr, vertexParams, pixelParams};
        const UInt8* values[kShaderTypeCount] = {};
        Device().SetShadersThreadable(programs, params, values);
    }
    std::vector<std::string> Named(std::size_t from, const char* prefix) const
    {
        // A prefix may end in a space to match the whole name: "SetVertexShader " leaves out
        // SetVertexShaderConstantF, while "SetVertexShader" takes both.
        std::vector<std::string> found;
        for (const std::string& call : CallsFrom(from))
            if (call.rfind(prefix, 0) == 0)
                found.push_back(call);
        return found;
    }
};
} // namespace

TEST_F(D3D9Preparation, ImmediateBatchesEndOnWholePrimitivesAfter8187Vertices)
{
    device->GetFrameStats().collecting = true;
    // A batch has to hold whole triangles: 2730 of them take 8190 vertices, so the cut comes there
    // and the next vertex starts a new batch.
    device->ImmediateBegin(kImmediateTriangles);
    for (int i = 0; i < 8191; ++i)
        device->ImmediateAddVertex(float(i), 0, 0);
    // The 8191st vertex began a second batch after drawing 8190.
    EXPECT_EQ(recorder.CallsNamed("DrawPrimitiveUP"), std::vector<std::string>{"DrawPrimitiveUP 4 2730 stride 124"});
    EXPECT_EQ(Device().GetImmediateVertexCount(), 1);
    // Position is at 0, normal at 12, colour at 24 and eight three-float coordinates start at 28:
    // 28 + 8 * 12 gives the stride of 124.
    EXPECT_EQ(Last("CreateVertexDeclaration"),
              "CreateVertexDeclaration 0:0:2:0:0 0:12:2:3:0 0:24:4:10:0 0:28:2:5:0 0:40:2:5:1 0:52:2:5:2 0:64:2:5:3 "
              "0:76:2:5:4 0:88:2:5:5 0:100:2:5:6 0:112:2:5:7");
    device->ImmediateEnd(); // one vertex is no triangle
    EXPECT_EQ(recorder.CallsNamed("DrawPrimitiveUP").size(), 1u);
    EXPECT_EQ(device->GetFrameStats().primitives, 2730);
    EXPECT_EQ(device->GetFrameStats().vertices, 8190);

    device->ImmediateBegin(kImmediateQuads);
    for (int i = 0; i < 8189; ++i)
        device->ImmediateAddVertex(float(i), 0, 0);
    // Direct3D 9 has no quad primitive, so each quad becomes two indexed triangles: 8188 vertices
    // are 2047 quads or 4094 triangles. Vertex 8189 waits for the next batch.
    EXPECT_EQ(Last("DrawIndexedPrimitiveUP"), "DrawIndexedPrimitiveUP 4 0 8188 4094 fmt 101 stride 124");
    for (int i = 0; i < 5; ++i)
        device->ImmediateAddVertex(float(i), 0, 0);
    device->ImmediateEnd(); // six vertices: one quad
    EXPECT_EQ(Last("DrawIndexedPrimitiveUP"), "DrawIndexedPrimitiveUP 4 0 6 2 fmt 101 stride 124");

    struct Case
    {
        GfxPrimitiveType mode;
        int vertices;
        const char* draw; // null: nothing
    };
    // A strip of n vertices draws n - 2 triangles, so 5 give 3 and 2 give none. Five vertices make
    // two lines and the odd one is dropped. Value 7 is a mode for which nothing is drawn.
    const Case cases[] = {
        {kImmediateTriangleStrip, 5, "DrawPrimitiveUP 5 3 stride 124"},
        {kImmediateTriangleStrip, 2, nullptr},
        {kImmediateLines, 5, "DrawPrimitiveUP 2 2 stride 124"},
        {kImmediateQuads, 3, nullptr},
        {GfxPrimitiveType(7), 6, nullptr},
    };
    for (const Case& c : cases)
    {
        const std::size_t before = recorder.calls.size();
        device->ImmediateBegin(c.mode);
        for (int i = 0; i < c.vertices; ++i)
            device->ImmediateAddVertex(0, 0, 0);
        device->ImmediateEnd();
        const std::vector<std::string> draws = Named(before, "Draw");
        EXPECT_EQ(draws, c.draw != nullptr ? std::vector<std::string>{c.draw} : std::vector<std::string>{})
            << c.mode << " " << c.vertices;
        // Ending clears the gathered vertices even when nothing was drawn, so leftovers cannot
        // join the next batch.
        EXPECT_EQ(Device().GetImmediateVertexCount(), 0);
    }
}

TEST_F(D3D9Preparation, TexCoordsOfUnitsPastSevenAreRefused)
{
    LogCapture log;
    device->ImmediateSetTexCoord(8, 1, 2, 3);
    device->ImmediateSetTexCoord(-1, 1, 2, 3);
    device->ImmediateSetTexCoord(7, 1, 2, 3);
    EXPECT_EQ(log.Count(), 2u);
    EXPECT_EQ(log.CountContaining("Invalid unit for texcoord"), 2);
}

TEST_F(D3D9Preparation, VertexProgramsBindOnceAndTakeTheirCoordinatesAsGiven)
{
    D3D9VertexProgram program("vs_2_0\nmov oPos, v0\n");
    GpuProgramParameters params;
    GetD3D9Context().mixedVertexProcessing = true;
    std::size_t before = recorder.calls.size();
    Bind(&program, &params);
    EXPECT_TRUE(device->IsShaderActive(kShaderVertex));
    EXPECT_FALSE(device->IsShaderActive(kShaderFragment));
    EXPECT_EQ(Named(before, "SetVertexShader "), std::vector<std::string>{"SetVertexShader " +
                                                                          recorder.Name(program.variants[0])});
    std::vector<std::string> stages = Named(before, "SetTextureStageState");
    // Two states for each of 8 stages. State 11 is the coordinate index, set to the stage's own
    // number, and state 24 at 0 turns the texture transform off, so the program gets its
    // coordinates unchanged.
    ASSERT_EQ(stages.size(), 16u);
    EXPECT_EQ(stages[14], "SetTextureStageState 7 11 0x7");
    EXPECT_EQ(stages[15], "SetTextureStageState 7 24 0x0");
    device->PrepareForDraw(false);
    EXPECT_EQ(Last("SetSoftwareVertexProcessing"), "SetSoftwareVertexProcessing 1");

    // The same program again sends nothing; none unbinds it and software processing ends.
    before = recorder.calls.size();
    Bind(&program, &params);
    device->PrepareForDraw(false);
    // The prefix "Set" matches setter calls of all kinds, so a second bind and draw with equal
    // state must send none.
    EXPECT_TRUE(Named(before, "Set").empty());
    Bind(nullptr, nullptr);
    device->PrepareForDraw(false);
    // (The fixed-function pipeline then takes over the draw with a generated shader.)
    EXPECT_EQ(Named(before, "SetVertexShader null"), std::vector<std::string>{"SetVertexShader null"});
    EXPECT_EQ(Named(before, "SetSoftwareVertexProcessing"),
              std::vector<std::string>{"SetSoftwareVertexProcessing 0"});
    EXPECT_FALSE(device->IsShaderActive(kShaderVertex));

    // A program of the wrong kind or one that failed binds nothing.
    D3D9VertexProgram failed("vs_2_0\nbad\n");
    before = recorder.calls.size();
    Bind(&failed, &params);
    // The vertex program is passed in the pixel slot, and no shader is set for it. The short
    // prefixes below also catch constant uploads.
    Bind(nullptr, nullptr, &program, &params);
    EXPECT_TRUE(Named(before, "SetVertexShader").empty());
    EXPECT_TRUE(Named(before, "SetPixelShader").empty());
}

TEST_F(D3D9Preparation, DestroyingABoundProgramForgetsItsShader)
{
    D3D9PixelProgram* pixel = new D3D9PixelProgram("ps_2_0\nmov oC0, c0\n");
    // The subprogram takes over the pixel program, so destroying it frees both and the test
    // deletes neither.
    ShaderSubProgram* sub = new ShaderSubProgram(pixel, ChannelBinding(), false);
    GpuProgramParameters params;
    Bind(nullptr, nullptr, pixel, &params);
    EXPECT_TRUE(device->IsShaderActive(kShaderFragment));
    device->DestroySubProgram(sub);
    EXPECT_FALSE(device->IsShaderActive(kShaderFragment));
    // A later draw binds its new program even when it lands at the freed address.
    D3D9PixelProgram other("ps_2_0\nmov oC0, c1\n");
    const std::size_t before = recorder.calls.size();
    Bind(nullptr, nullptr, &other, &params);
    EXPECT_EQ(Named(before, "SetPixelShader"), std::vector<std::string>{"SetPixelShader " +
                                                                        recorder.Name(other.variants[0])});
    device->PrepareForDraw(false); // the forgotten program's values are not read
}

TEST_F(D3D9Preparation, ColourGoesToTheTextureFactorAndC4OnlyWithoutPixelProgram)
{
    const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    device->SetColor(color);
    EXPECT_EQ(recorder.renderStates[D3DRS_TEXTUREFACTOR], 0xFFFF8000u);
    device->PrepareForDraw(false);
    EXPECT_EQ(Last("SetPixelShaderConstantF"), "SetPixelShaderConstantF 4 1 1,0.5,0,1 .. 1,0.5,0,1");

    D3D9PixelProgram pixel("ps_2_0\nmov oC0, c0\n");
    GpuProgramParameters params;
    Bind(nullptr, nullptr, &pixel, &params);
    const std::size_t before = recorder.calls.size();
    const float other[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    device->SetColor(other);
    device->PrepareForDraw(false);
    // With a pixel program bound, c4 may hold one of its own values, so the colour must not
    // overwrite it; the texture factor is left alone as well.
    EXPECT_TRUE(Named(before, "SetRenderState").empty());
    EXPECT_TRUE(Named(before, "SetPixelShaderConstantF").empty());
}

TEST_F(D3D9Preparation, DrawsWriteTheBuiltInsTheProgramsReadAndThePendingValues)
{
    D3D9VertexProgram vertex("vs_2_0\nmov oPos, v0\n");
    GpuProgramParameters vertexParams;
    // An index is the first register where the program expects that value. This matrix fills c0 to
    // c3 and the world matrix c4 to c7, so both go out as one run of 8.
    vertexParams.builtinIndices.entries[0].index = 0;  // the model-view-projection matrix at c0
    vertexParams.builtinIndices.entries[2].index = 4;  // object to world at c4
    vertexParams.builtinIndices.entries[5].index = 20; // inverse transpose of the model view at c20
    vertexParams.builtinIndices.entries[BuiltinShaderParamIndices::kScaleEntry].index = 9;
    D3D9PixelProgram pixel("ps_2_0\nmov oC0, c0\n");
    GpuProgramParameters pixelParams;
    pixelParams.AddVectorParam("_Tint", 6, 0, 4, -1, nullptr);
    pixelParams.AddMatrixParam("_Warp", 10, 4, 4, -1, nullptr);
    pixelParams.MakeReady();
    // The programs are bound before the matrices are set; PrepareForDraw works out the built-ins,
    // so values set after the binding still count.
    Bind(&vertex, &vertexParams, &pixel, &pixelParams);
    device->SetInverseScale(0.5f);
    Matrix4x4f identity, world;
    identity.SetIdentity();
    world.SetTranslate(Vector3f(1, 2, 3));
    device->SetViewMatrix(identity.GetPtr());
    device->SetWorldMatrix(world.GetPtr());

    MaterialPropertyBlock block;
    block.AddVector(FastPropertyName("_Tint"), Vector4f(1, 2, 3, 4));
    // Neither program has this parameter, so the draw has to pass over it: just _Tint and _Warp
    // appear below.
    block.AddFloat(FastPropertyName("_Unused"), 7.0f);
    Matrix4x4f warp;
    warp.SetTranslate(Vector3f(5, 6, 7));
    block.AddMatrix(FastPropertyName("_Warp"), warp);
    device->SetMaterialPropertyBlock(&block);
    const std::size_t before = recorder.calls.size();
    device->PrepareForDraw(false);
    const std::vector<std::string> vertexSent = Named(before, "SetVertexShaderConstantF");
    // Registers take rows: the world matrix arrives transposed (translation ending each row);
    // the inverse transpose of the model view is sent as it is (its columns are the rows of the
    // inverse transpose).
    ASSERT_EQ(vertexSent.size(), 3u);
    // Only the start of this run and its last register are compared, as the first four registers
    // also depend on the projection; the c4 check below covers the world matrix.
    EXPECT_EQ(vertexSent[0].substr(0, 28), "SetVertexShaderConstantF 0 8");
    EXPECT_EQ(vertexSent[0].substr(vertexSent[0].size() - 11), " .. 0,0,0,1");
    // The inverse of moving by 1, 2, 3 moves by -1, -2, -3, which ends up in the last of the four
    // registers.
    EXPECT_EQ(vertexSent[1], "SetVertexShaderConstantF 20 4 1,0,0,0 .. -1,-2,-3,1");
    // Here c9 follows c20, so the order is that of the uploads and not of the registers. The scale
    // sits in the fourth component.
    EXPECT_EQ(vertexSent[2], "SetVertexShaderConstantF 9 1 0,0,0,0.5 .. 0,0,0,0.5");
    const float* c4 = Device().VertexConstants().Values(4);
    EXPECT_EQ(std::vector<float>(c4, c4 + 4), (std::vector<float>{1, 0, 0, 1}));
    // The translation is the last column: the first row register ends with 5.
    EXPECT_EQ(Named(before, "SetPixelShaderConstantF"),
              (std::vector<std::string>{"SetPixelShaderConstantF 6 1 1,2,3,4 .. 1,2,3,4",
                                        "SetPixelShaderConstantF 10 4 1,0,0,5 .. 0,0,0,1"}));
    // The block is used up by the draw.
    const std::size_t second = recorder.calls.size();
    device->PrepareForDraw(false);
    EXPECT_TRUE(Named(second, "SetPixelShaderConstantF").empty());
}

TEST_F(D3D9Preparation, InvalidatingResetsShadersAndVertexProcessingOnTheDevice)
{
    GetD3D9Context().mixedVertexProcessing = true;
    const std::size_t before = recorder.calls.size();
    device->InvalidateState();
    const std::vector<std::string> calls = CallsFrom(before);
    for (const char* expected : {"SetVertexShader null", "SetPixelShader null", "SetSoftwareVertexProcessing 0",
                                 "SetRenderState 142 1"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;

    // A lost device is not touched.
    Device().SetDeviceLost(true);
    const std::size_t lost = recorder.calls.size();
    device->InvalidateState();
    EXPECT_TRUE(CallsFrom(lost).empty());
    // The device never was lost, only the flag was set, so the flag is put back before the fixture
    // tears down.
    Device().SetDeviceLost(false);
}

TEST_F(D3D9Preparation, ShaderBindingReachesTheDeviceThroughTheThreadablePath)
{
    EXPECT_TRUE(device->IsThreadable());
    ShaderSubProgram* vertex = new ShaderSubProgram(new D3D9VertexProgram("vs_2_0\nmov oPos, v0\n"), ChannelBinding(),
                                                    false);
    ShaderSubProgram* programs[kShaderTypeCount] = {nullptr, vertex};
    GraphicsHelper::SetShadersOn(*device, programs, nullptr);
    EXPECT_TRUE(device->IsShaderActive(kShaderVertex));
    EXPECT_EQ(Last("SetVertexShader"),
              "SetVertexShader " + recorder.Name(static_cast<D3D9VertexProgram*>(vertex->program)->variants[0]));
    device->DestroySubProgram(vertex);
    EXPECT_FALSE(device->IsShaderActive(kShaderVertex));
}

TEST_F(D3D9Preparation, SphereMapsTheHardwareCannotGenerateAskForSoftwareProcessing)
{
    GetD3D9Context().mixedVertexProcessing = true;
    // No capability bits means no generated sphere maps, so asking for one (the third argument 1)
    // needs software vertex processing until it is set back to 0.
    GetD3D9DeviceCaps().d3dCaps.VertexProcessingCaps = 0;
    std::size_t before = recorder.calls.size();
    device->SetTextureTransform(0, kTexDim2D, 1, true, nullptr);
    device->PrepareForDraw(false);
    device->SetTextureTransform(0, kTexDim2D, 0, true, nullptr);
    device->PrepareForDraw(false);
    EXPECT_EQ(Named(before, "SetSoftwareVertexProcessing"),
              (std::vector<std::string>{"SetSoftwareVertexProcessing 1", "SetSoftwareVertexProcessing 0"}));

    // Hardware that generates sphere maps, or a device without mixed processing, needs none.
    GetD3D9DeviceCaps().d3dCaps.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN_SPHEREMAP;
    before = recorder.calls.size();
    device->SetTextureTransform(0, kTexDim2D, 1, true, nullptr);
    device->PrepareForDraw(false);
    GetD3D9DeviceCaps().d3dCaps.VertexProcessingCaps = 0;
    // Unit 0 still asks for a sphere map and the hardware can no longer make it, but without mixed
    // processing there is nothing to switch, so no call may follow.
    GetD3D9Context().mixedVertexProcessing = false;
    device->SetTextureTransform(1, kTexDim2D, 1, true, nullptr);
    device->PrepareForDraw(false);
    EXPECT_TRUE(Named(before, "SetSoftwareVertexProcessing").empty());
}
