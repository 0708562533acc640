/*
 * Checks how the header of a program text decides which renderers accept it and which creator
 * builds it. Each test walks a table of texts and switches one recording device between renderers.
 * A text goes through IsGpuProgramSourceSupported, CreateGpuProgram or both; the creators
 * installed by ScopedKindsDevice append the kind and text they receive to gCreated, and the test
 * compares that list, the captured stdout or the error output with the row. gCreated is shared by
 * the tests, so it has to be emptied before a creation whose calls are counted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramKinds.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

namespace
{
// The device kinds the table is judged against, in column order.
struct DeviceColumn
{
    GfxDeviceRenderer renderer;
    // Columns 2 and 3 of kColumns share the D3D11 renderer and differ only in this level, which
    // separates the level_9 texts from the plain 4_0 and 5_0 ones.
    int featureLevel;
};
// The accepted strings in kRows are indexed by position in this array, so adding, removing or
// moving an entry means editing the string of every row.
const DeviceColumn kColumns[] = {
    {kGfxRendererOpenGL, 0},      {kGfxRendererD3D9, 0},          {kGfxRendererD3D11, 2 /* 9.3 */},
    {kGfxRendererD3D11, 3 /* 10.0 */}, {kGfxRendererNull, 0},     {kGfxRendererOpenGLES20, 0},
    {kGfxRendererOpenGLES20Desktop, 0}, {kGfxRendererOpenGLES30, 0},
};

struct KindRow
{
    const char* text;
    GpuProgramKind kind; // kGpuProgramUnknown: no creator is ever called
    // Needs a character for each entry of kColumns, because the test indexes it without checking
    // its length. For instance "00011000" has its '1's at indexes 3 and 4: D3D11 at level 3 and
    // the null renderer.
    const char* accepted; // one '1' per column of kColumns that accepts the text
};

// Some headers begin with another header, and the rows pin down which one wins: "!!GLES3" is
// kGpuProgramGLES3 although it also starts with "!!GLES", and "vs_4_0_level_9_1" belongs to D3D11
// level 2 while "vs_4_0" belongs to level 3. The null renderer, index 4, accepts every row. The
// last two texts have no known header and are accepted in all columns.
const KindRow kRows[] = {
    {"!!ARBvp1.0 MOV", kGpuProgramARBVertex, "10001000"},
    {"3.0-!!ARBvp1.0 MOV", kGpuProgramARBVertex, "10001000"},
    {"!!ARBfp1.0 MOV", kGpuProgramARBFragment, "10001000"},
    {"3.0-!!ARBfp1.0 MOV", kGpuProgramARBFragment, "10001000"},
    {"!!GLSL void main", kGpuProgramGLSL, "10001000"},
    {"!!GLES3 void main", kGpuProgramGLES3, "00001001"},
    {"!!GLES void main", kGpuProgramGLES, "00001110"},
    {"!!ATIfs1.0 x", kGpuProgramUnknown, "00001000"},
    {"vs_1_1 dcl", kGpuProgramD3D9Vertex, "01001000"},
    {"vs_2_0 dcl", kGpuProgramD3D9Vertex, "01001000"},
    {"vs_3_0 dcl", kGpuProgramD3D9Vertex, "01001000"},
    {"ps_2_0 dcl", kGpuProgramD3D9Pixel, "01001000"},
    {"ps_3_0 dcl", kGpuProgramD3D9Pixel, "01001000"},
    {"vs_4_0_level_9_1 x", kGpuProgramD3D11Vertex, "00101000"},
    {"ps_4_0_level_9_3 x", kGpuProgramD3D11Pixel, "00101000"},
    {"vs_dx11 x", kGpuProgramD3D11Vertex, "00011000"},
    {"vs_4_0 x", kGpuProgramD3D11Vertex, "00011000"},
    {"vs_5_0 x", kGpuProgramD3D11Vertex, "00011000"},
    {"ps_dx11 x", kGpuProgramD3D11Pixel, "00011000"},
    {"ps_4_0 x", kGpuProgramD3D11Pixel, "00011000"},
    {"ps_5_0 x", kGpuProgramD3D11Pixel, "00011000"},
    {"gs_4_0 x", kGpuProgramD3D11Geometry, "00011000"},
    {"gs_5_0 x", kGpuProgramD3D11Geometry, "00011000"},
    {"hs_5_0 x", kGpuProgramD3D11Hull, "00011000"},
    {"ds_5_0 x", kGpuProgramD3D11Domain, "00011000"},
    {"vs_360 x", kGpuProgramOtherPlatform, "00001000"},
    {"ps_360 x", kGpuProgramOtherPlatform, "00001000"},
    {"sce_vp_rsx x", kGpuProgramOtherPlatform, "00001000"},
    {"sce_fp_rsx x", kGpuProgramOtherPlatform, "00001000"},
    {"agal_vs x", kGpuProgramOtherPlatform, "00001000"},
    {"agal_ps x", kGpuProgramOtherPlatform, "00001000"},
    {"sce_vp_psp2 x", kGpuProgramOtherPlatform, "00001000"},
    {"sce_fp_psp2 x", kGpuProgramOtherPlatform, "00001000"},
    {"sce_vs x", kGpuProgramOtherPlatform, "00001000"},
    {"sce_ps x", kGpuProgramOtherPlatform, "00001000"},
    {"sce_hs x", kGpuProgramOtherPlatform, "00001000"},
    {"sce_ds x", kGpuProgramOtherPlatform, "00001000"},
    {"sce_gs x", kGpuProgramOtherPlatform, "00001000"},
    {"hello world program", kGpuProgramUnknown, "11111111"},
    {"", kGpuProgramUnknown, "11111111"},
};

// What the recording creators received.
struct CreatorCall
{
    int kind;
    std::string text;
};
std::vector<CreatorCall> gCreated;

// A creator is not told its kind when called, so the kind is fixed as a template argument. One
// instantiation per kind lets the test see which slot of the table was used.
template <int Kind>
GpuProgram* RecordingCreator(const char* text, GfxGpuProgramCreateOutput&)
{
    // Stores the characters in a std::string, so the record does not depend on how long the
    // caller's text lives.
    gCreated.push_back({Kind, text});
    // A bare program is enough to give a non-null result; the tests hand it back through
    // DestroyGpuProgram.
    return new GpuProgram();
}

// The comma fold turns the sequence into one assignment per slot: with three kinds it would fill
// create[0], create[1] and create[2]. The parameter has no name because only its type carries the
// numbers.
template <int... Kinds>
GpuProgramCreators MakeRecordingCreators(std::integer_sequence<int, Kinds...>)
{
    GpuProgramCreators creators;
    ((creators.create[Kinds] = &RecordingCreator<Kinds>), ...);
    return creators;
}

struct ScopedKindsDevice
{
    ScopedKindsDevice()
    {
        SetGfxDevice(&device);
        // The sequence runs from 0 to kGpuProgramKindCount - 1, so a kind added below that count
        // gets a recording creator without an edit here.
        const GpuProgramCreators creators =
            MakeRecordingCreators(std::make_integer_sequence<int, kGpuProgramKindCount>());
        SetGpuProgramFactory(&creators);
        gCreated.clear();
    }
    // Members are destroyed after this body, so the current device is unset while the device
    // object still exists.
    ~ScopedKindsDevice()
    {
        SetGpuProgramFactory(nullptr);
        SetGfxDevice(nullptr);
    }
    RecordingGfxDevice device;
    ScopedGraphicsCaps caps;
};

TEST(GpuProgramKinds, EveryHeaderAgainstEveryDeviceKind)
{
    ScopedKindsDevice scope;
    for (const KindRow& row : kRows)
    {
        for (std::size_t column = 0; column < std::size(kColumns); ++column)
        {
            const DeviceColumn& device = kColumns[column];
            const std::string label = std::string("'") + row.text + "' on kind " + std::to_string(device.renderer) +
                                      " level " + std::to_string(device.featureLevel);
            // The device and caps are reused for all combinations, so both settings have to be
            // replaced before the check and the creation, or the previous column's values would
            // still apply.
            scope.device.SetRendererForTests(device.renderer);
            scope.caps.caps.d3d11.d3d11FeatureLevel = device.featureLevel;
            const bool accepted = row.accepted[column] == '1';

            // This capture spans the check alone, which keeps its output apart from what the
            // creation prints later.
            testing::internal::CaptureStdout();
            EXPECT_EQ(accepted, IsGpuProgramSourceSupported(EngineString(row.text))) << label;
            const std::string checkOutput = testing::internal::GetCapturedStdout();
            const bool atifs = std::string(row.text).rfind("!!ATIfs1.0", 0) == 0;
            // The ATIfs notice is expected from the check on every renderer except the null one,
            // which accepts that text silently. For any other text the check has to print nothing.
            EXPECT_EQ(atifs && device.renderer != kGfxRendererNull
                          ? "@TODO: found ATIfs1.0 shader; those are not supported anymore\n"
                          : "",
                      checkOutput)
                << label;

            gCreated.clear();
            GfxGpuProgramCreateOutput output;
            testing::internal::CaptureStdout();
            GpuProgram* program = scope.device.CreateGpuProgram(EngineString(row.text), output);
            const std::string createOutput = testing::internal::GetCapturedStdout();
            // Acceptance alone does not lead to a program: "hello world program" is accepted in
            // every column, but its kind is unknown, so no creator may run and the result has to
            // be null.
            const bool created = accepted && row.kind != kGpuProgramUnknown;
            EXPECT_EQ(created, program != nullptr) << label;
            if (created)
            {
                // Ends the test on a mismatch, since the next line reads element 0.
                ASSERT_EQ(1u, gCreated.size()) << label;
                EXPECT_EQ(int(row.kind), gCreated[0].kind) << label;
                EXPECT_FALSE(output.errors) << label;
                EXPECT_EQ("", createOutput) << label;
            }
            else if (row.kind != kGpuProgramUnknown)
            {
                // Another API's program: refused without a word.
                EXPECT_TRUE(gCreated.empty()) << label;
                EXPECT_FALSE(output.errors) << label;
                EXPECT_EQ("", createOutput) << label;
            }
            else
                EXPECT_TRUE(gCreated.empty()) << label;
            scope.device.DestroyGpuProgram(program);
        }
    }
}

TEST(GpuProgramKinds, TextsWithoutAKnownHeaderAreReported)
{
    ScopedKindsDevice scope;
    struct Row
    {
        const char* text;
        const char* console;
        const char* error;
    };
    // The marker "!!error" counts inside the text too, as "// Compiled !!error" shows. An
    // unrecognized text is quoted by its first ten characters, so "0123456789abcdef" is reported
    // as "0123456789 ...", while "short" is quoted whole.
    const Row rows[] = {
        {"", "", "Empty program string"},
        {"!!error in program", "Shader had programs with errors, disabling subshader\n", nullptr},
        {"// Compiled !!error", "Shader had programs with errors, disabling subshader\n", nullptr},
        {"0123456789abcdef", "", "Unrecognized program string: 0123456789 ..."},
        {"short", "", "Unrecognized program string: short ..."},
        {"!!ATIfs1.0 x", "@TODO: found ATIfs1.0 shader; those are not supported anymore\n", nullptr},
    };
    for (GfxDeviceRenderer renderer : {kGfxRendererD3D9, kGfxRendererNull})
    {
        scope.device.SetRendererForTests(renderer);
        for (const Row& row : rows)
        {
            // The check lets every one of these through (the ATIfs header aside).
            if (std::string(row.text).rfind("!!ATIfs", 0) != 0)
            {
                EXPECT_TRUE(IsGpuProgramSourceSupported(EngineString(row.text))) << row.text;
            }
            GfxGpuProgramCreateOutput output;
            testing::internal::CaptureStdout();
            EXPECT_EQ(nullptr, scope.device.CreateGpuProgram(EngineString(row.text), output)) << row.text;
            // Creation prints the ATIfs notice on the null renderer as well, unlike the support
            // check.
            EXPECT_EQ(row.console, testing::internal::GetCapturedStdout()) << row.text;
            // A null error means output.errors has to stay unset, which leaves nothing further to
            // read.
            if (row.error == nullptr)
            {
                EXPECT_FALSE(output.errors) << row.text;
                continue;
            }
            ASSERT_TRUE(output.errors) << row.text;
            ASSERT_EQ(1u, output.errors->GetErrors().size()) << row.text;
            EXPECT_EQ(row.error, output.errors->GetErrors().begin()->message);
            EXPECT_FALSE(output.errors->GetErrors().begin()->warning);
        }
    }
    // Nothing in the loops clears the list, so a creator call for any row on either renderer would
    // show up here.
    EXPECT_TRUE(gCreated.empty());
}

TEST(GpuProgramKinds, CreatorsOfTheGLSLFamilyGetTheTextAfterTheHeader)
{
    ScopedKindsDevice scope;
    struct Row
    {
        GfxDeviceRenderer renderer;
        const char* text;
        const char* received;
    };
    // The GLSL-family headers are cut off, so "!!GLSL#version 120" arrives as "#version 120". The
    // ARB and D3D9 texts arrive whole, header included.
    const Row rows[] = {
        {kGfxRendererOpenGL, "!!GLSL#version 120", "#version 120"},
        {kGfxRendererOpenGLES20, "!!GLESprecision mediump float;", "precision mediump float;"},
        {kGfxRendererOpenGLES30, "!!GLES3#version 300 es", "#version 300 es"},
        {kGfxRendererOpenGL, "!!ARBvp1.0\nMOV", "!!ARBvp1.0\nMOV"},
        {kGfxRendererD3D9, "vs_2_0\ndcl_position v0", "vs_2_0\ndcl_position v0"},
    };
    for (const Row& row : rows)
    {
        scope.device.SetRendererForTests(row.renderer);
        gCreated.clear();
        GfxGpuProgramCreateOutput output;
        GpuProgram* program = scope.device.CreateGpuProgram(EngineString(row.text), output);
        ASSERT_NE(nullptr, program) << row.text;
        ASSERT_EQ(1u, gCreated.size());
        EXPECT_EQ(row.received, gCreated[0].text);
        scope.device.DestroyGpuProgram(program);
    }
    // Without a creator for the kind there is no program, and nothing to report.
    SetGpuProgramFactory(nullptr);
    // OpenGL takes "!!GLSL" texts, as the first row proved, so the removed factory is what makes
    // the result null.
    scope.device.SetRendererForTests(kGfxRendererOpenGL);
    GfxGpuProgramCreateOutput output;
    EXPECT_EQ(nullptr, scope.device.CreateGpuProgram(EngineString("!!GLSL x"), output));
    EXPECT_FALSE(output.errors);
}
} // namespace
