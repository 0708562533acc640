// Fog patching and the scanning helpers of GLSL texts, and how compile errors are reported.
#include "Runtime/GfxDevice/GLSLSourceHelpers.h"
#include "Runtime/Shaders/Parser/ShaderErrors.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(GLSLSourceHelpersTest, VersionIsReadOnlyFromADirectiveAtTheStart)
{
    // A version of 0 means that none was found. Only white space may come before the directive: in
    // the third case a comment is enough to hide a valid one.
    const struct
    {
        const char* name;
        const char* text;
        int version;
    } cases[] = {
        {"es directive", "#version 300 es\nvoid main(){}", 300},
        {"space around the hash", "  \n# version  150\n", 150},
        {"comment first", "// note\n#version 120\n", 0},
        {"no directive", "void main(){}", 0},
        {"other directive", "#define X 1\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetGLSLVersion(0, c.text), c.version) << c.name;
}

TEST(GLSLSourceHelpersTest, ScanningHelpersStopWhereTheTextEnds)
{
    const std::string text = "#ifdef VERTEX\r\n\r\n#define A\n  attribute vec4 a;\nx = 1;\n";
    // The result skips the CRLF and the blank line as well and lands on the next line with
    // content.
    const std::size_t after = FindLineAfter("#ifdef VERTEX", text);
    ASSERT_NE(after, std::string::npos);
    EXPECT_EQ(text.compare(after, 9, "#define A"), 0);
    // Passes over the #define line and the indent of the line after it to reach the first real
    // token.
    EXPECT_EQ(text.compare(SkipSpaceAndDirectives(after, text), 9, "attribute"), 0);
    EXPECT_EQ(FindLineAfter("x = 1;", text), std::string::npos); // nothing after its line
    EXPECT_EQ(FindLineAfter("#ifdef FRAGMENT", text), std::string::npos);

    // The position is passed in and moved: even when the call fails, it is left at the end of the
    // text.
    std::size_t pos = text.find("x = 1");
    EXPECT_FALSE(SkipToNextStatement(pos, text)); // the statement ends the text
    EXPECT_EQ(pos, text.size());

    // The replacement contains the text being searched for, so the scan has to go on behind each
    // insertion or it would never finish. Starting at 1 leaves the first letter as it is.
    std::string replaced = "aXa aXa";
    ReplaceAllFrom(replaced, "a", "aa", 1);
    EXPECT_EQ(replaced, "aXaa aaXaa");
}

TEST(GLSLSourceHelpersTest, UniformArraysByCountOrByAZeroIndexSuffix)
{
    // Either sign is enough: a count above 1, or a "[0]" behind a name. A bare "[0]" has no name
    // in front and counts as neither an array nor a suffix.
    const struct
    {
        const char* name;
        int size;
        bool array, zeroSuffix;
    } cases[] = {
        {"a[0]", 1, true, true},
        {"[0]", 1, false, false},
        {"colors", 3, true, false},
        {"color", 1, false, false},
    };
    for (const auto& c : cases)
    {
        // Starts with the opposite of the expected answer, so the check fails if the function
        // leaves its output unwritten.
        bool zero = !c.zeroSuffix;
        EXPECT_EQ(IsUniformArray(c.name, std::strlen(c.name), c.size, zero), c.array) << c.name;
        EXPECT_EQ(zero, c.zeroSuffix) << c.name;
    }
}

TEST(GLSLSourceHelpersTest, FogPatchDeclaresItsUniformsAndMixesTheFragmentOutput)
{
    // Both stages share one text, split by #ifdef sections, and the patch has to find and change
    // each section.
    const std::string source = "#ifdef VERTEX\n"
                               "void main() {\n"
                               "  gl_Position = ftransform();\n"
                               "}\n"
                               "#endif\n"
                               "#ifdef FRAGMENT\n"
                               "void main() {\n"
                               "  gl_FragColor = vec4(1.0);\n"
                               "  gl_FragData[0] = vec4(0.5);\n"
                               "}\n"
                               "#endif\n";
    std::string text = source;
    // Mode 1 is linear fog: the vertex stage passes on gl_Position.z, and the fragment stage turns
    // it into a factor with z * depth + w, clamped to 0 to 1.
    ASSERT_TRUE(PatchFogGLSL(text, 1));
    const std::size_t vertexDecl = text.find("uniform vec4 _morvo_FogColor; uniform vec4 _morvo_FogParams;\n"
                                             "varying float _morvo_FogVar;\nvoid main()");
    EXPECT_NE(vertexDecl, std::string::npos);
    // The varying copies gl_Position, so its assignment must come after the statement that writes
    // the position.
    EXPECT_NE(text.find("gl_Position = ftransform();\n_morvo_FogVar = gl_Position.z;\n}"), std::string::npos);
    // The fragment data output wins over gl_FragColor even when it comes later.
    EXPECT_NE(text.find("gl_FragData[0] = vec4(0.5);\n"
                        "  float _patchFog = clamp (_morvo_FogParams.z * _morvo_FogVar + _morvo_FogParams.w, 0.0, 1.0);\n"
                        "  gl_FragData[0].rgb = mix (_morvo_FogColor.rgb, gl_FragData[0].rgb, _patchFog);\n}"),
              std::string::npos);

    // Mode 3 squares the fog term.
    std::string squared = source;
    ASSERT_TRUE(PatchFogGLSL(squared, 3));
    EXPECT_NE(squared.find("_patchFog = _patchFog * _patchFog;"), std::string::npos);

    // GLSL wants #version ahead of any declaration, so the uniforms go in behind it. At version
    // 150 the varying is declared with out.
    std::string versioned = "#ifdef VERTEX\n#version 150\nvoid main() { gl_Position = vec4(0.0); }\n#endif\n";
    ASSERT_TRUE(PatchVertexFogGLSL(versioned));
    EXPECT_NE(versioned.find("#version 150\nuniform vec4 _morvo_FogColor; uniform vec4 _morvo_FogParams;\nout float"),
              std::string::npos);

    // Each of these two texts lacks one thing only, first the vertex position and then the
    // fragment output, so each failure has a single cause.
    std::string noPosition = "#ifdef VERTEX\nvoid main() { }\n#endif\n#ifdef FRAGMENT\ngl_FragColor = x;\n#endif\n";
    EXPECT_FALSE(PatchFogGLSL(noPosition, 1));
    std::string noOutput = "#ifdef VERTEX\ngl_Position = x;\n#endif\n#ifdef FRAGMENT\nvoid main() {}\n#endif\n";
    EXPECT_FALSE(PatchFogGLSL(noOutput, 2));
}

TEST(GLSLSourceHelpersTest, CompileErrorsCarryTheirLineAndLinkErrorsLineZero)
{
    const std::string message = "0:12(7): error: syntax error";
    ShaderErrors errors;
    ReportGLSLError(message, kGLSLErrorVertex, errors);
    ReportGLSLError(message, kGLSLErrorLink, errors);
    // 7 is not a known kind of error and must add nothing: three calls leave two records.
    ReportGLSLError(message, 7, errors);
    ASSERT_EQ(errors.GetErrors().size(), 2u);
    // Flags are used so that the test does not depend on the order in which the errors are stored.
    bool sawVertex = false, sawLink = false;
    for (const ShaderErrorRecord& record : errors.GetErrors())
    {
        EXPECT_FALSE(record.warning);
        if (record.message == "GLSL Error in Vertex Shader: " + message)
        {
            sawVertex = true;
            EXPECT_EQ(record.line, 7);
        }
        if (record.message == "GLSL Error while linking: " + message)
        {
            sawLink = true;
            EXPECT_EQ(record.line, 0);
        }
    }
    EXPECT_TRUE(sawVertex);
    EXPECT_TRUE(sawLink);
}

TEST(GLSLSourceHelpersTest, ESFogPerVertexRoutesTheOutputThroughALocalColour)
{
    std::string vertex = "attribute vec4 v;\nvoid main() {\n  gl_Position = v;\n}\n";
    // GLSL ES expects #extension before other code, so the inserted declarations must not end up
    // in front of it.
    std::string fragment = "#extension GL_OES_standard_derivatives : enable\nvoid main() {\n"
                           "  gl_FragColor = vec4(1.0);\n}\n";
    // With the last argument true, the vertex stage computes both the fog factor and the fog
    // colour times one minus that factor. The fragment stage then needs one multiply and one add:
    // a factor of 0.25 gives a quarter of the shader's colour plus three quarters of the fog
    // colour.
    ASSERT_TRUE(PatchFogGLSLES(vertex, fragment, 1, true));
    // Setting the factor's alpha to 1 makes the alpha of the fog part 0, so the shader's own alpha
    // comes through unchanged.
    EXPECT_EQ(vertex, "uniform highp vec4 _morvo_FogParams;\nuniform lowp vec4 _morvo_FogColor;\n"
                      "varying lowp vec4 _morvo_FogColorPreMul;\nvarying lowp vec4 _morvo_FogVar;\n"
                      "attribute vec4 v;\nvoid main() {\n  gl_Position = v;\n"
                      "  _morvo_FogVar = vec4(clamp (_morvo_FogParams.z * gl_Position.z + _morvo_FogParams.w, 0.0, "
                      "1.0)); _morvo_FogVar.a = 1.0;\n"
                      "  _morvo_FogColorPreMul = _morvo_FogColor * (vec4(1.0)-_morvo_FogVar);\n}\n");
    // The declarations follow the directive; the tail lands between the last statement and its line break.
    EXPECT_EQ(fragment, "#extension GL_OES_standard_derivatives : enable\n"
                        "varying lowp vec4 _morvo_FogColorPreMul;\nvarying lowp vec4 _morvo_FogVar;\n"
                        "void main() {\nlowp vec4 _patchFragColor;\n\n  _patchFragColor = vec4(1.0);"
                        "\n  gl_FragColor = _patchFragColor * _morvo_FogVar + _morvo_FogColorPreMul;\n\n}\n");
}

TEST(GLSLSourceHelpersTest, ESFogPerPixelMixesAndVersion300UsesInAndOut)
{
    // Version 300 es has in and out in place of attribute and varying, and its fragment output is
    // declared by the shader itself. The inserted declarations have to follow the same style.
    std::string vertex = "#version 300 es\nin vec4 v;\nvoid main() {\n  gl_Position = v;\n}\n";
    std::string fragment = "#version 300 es\nout lowp vec4 _glesFragData[0];\nvoid main() {\n"
                           "  _glesFragData[0] = vec4(1.0);\n}\n";
    // With the last argument false, the vertex stage still computes the factor but passes it on as
    // a single float, and the fragment stage does the mix. Mode 3 squares the term before the
    // exponential: a term of 2 gives 2 to the power -4, or 0.0625.
    ASSERT_TRUE(PatchFogGLSLES(vertex, fragment, 3, false));
    EXPECT_NE(vertex.find("#version 300 es\nuniform highp vec4 _morvo_FogParams;\nout lowp float _morvo_FogVar;\n"),
              std::string::npos);
    EXPECT_NE(vertex.find("  _patchFog = _patchFog * _patchFog;\n  _morvo_FogVar = clamp (exp2(-_patchFog), 0.0, 1.0);\n}"),
              std::string::npos);
    EXPECT_NE(fragment.find("uniform lowp vec4 _morvo_FogColor;\nin lowp float _morvo_FogVar;\n"), std::string::npos);
    // The declaration of the output keeps its name: only the body after the brace is rerouted.
    EXPECT_NE(fragment.find("out lowp vec4 _glesFragData[0];"), std::string::npos);
    EXPECT_NE(fragment.find("_patchFragColor.rgb = mix (_morvo_FogColor.rgb, _patchFragColor.rgb, _morvo_FogVar); "
                            "_glesFragData[0] = _patchFragColor;\n"),
              std::string::npos);
}

TEST(GLSLSourceHelpersTest, ESFogFailsWithoutPositionOrOutput)
{
    // The fragment text is complete, so the missing gl_Position alone must make the patch fail.
    std::string vertex = "void main() { }\n", fragment = "void main() { gl_FragColor = vec4(1.0); }\n";
    EXPECT_FALSE(PatchFogGLSLES(vertex, fragment, 2, false));
    std::string noOutput = "void main() { discard; }\n";
    EXPECT_FALSE(PatchFragmentOutputForFogGLES(noOutput, true));
    // The output is named, but there is no function body in which the local colour could be
    // declared.
    std::string noBody = "gl_FragColor";
    EXPECT_FALSE(PatchFragmentOutputForFogGLES(noBody, true));
    std::string unknownMode = "void main() { gl_Position = v; }";
    const std::string before = unknownMode;
    // Mode 0 has no fog code to insert: that counts as success, and the text must stay as it was.
    EXPECT_TRUE(InsertVertexFogGLSLES(unknownMode, 0, true));
    EXPECT_EQ(unknownMode, before);
}

TEST(GLSLSourceHelpersTest, FogVaryingRoomCountsDeclaredVaryings)
{
    const std::string text = "varying vec4 a;\nvarying vec2 b;\nvoid main(){}";
    // Two varyings are declared, so a limit of 4 leaves two free, as many as the per-vertex ES
    // patch adds. A limit of 3 leaves only one.
    EXPECT_TRUE(HasRoomForFogVaryings(text, 4));
    EXPECT_FALSE(HasRoomForFogVaryings(text, 3));
}

TEST(GLSLSourceHelpersTest, Hex128WritesEachWordMostSignificantDigitFirst)
{
    // Each word must fill eight digits: the first needs its leading zero kept, and the third is
    // written as eight zeros. Four words give 32 digits.
    const unsigned words[4] = {0x0123abcdu, 0xffffffffu, 0u, 0x80000001u};
    EXPECT_EQ(Hash128ToString(words), "0123abcdffffffff0000000080000001");
    // CreateGuid writes 16 bytes into the caller's buffer, and two calls in a row must not give
    // the same value.
    unsigned char a[16], b[16];
    CreateGuid(a);
    CreateGuid(b);
    EXPECT_NE(std::memcmp(a, b, 16), 0);
}
