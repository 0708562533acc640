// Fog patching and the scanning helpers of GLSL texts, and how compile errors are reported.
#include "Runtime/GfxDevice/GLSLSourceHelpers.h"
#include "Runtime/Shaders/Parser/ShaderErrors.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(GLSLSourceHelpersTest, VersionIsReadOnlyFromADirectiveAtTheStart)
{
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
    const std::size_t after = FindLineAfter("#ifdef VERTEX", text);
    ASSERT_NE(after, std::string::npos);
    EXPECT_EQ(text.compare(after, 9, "#define A"), 0);
    EXPECT_EQ(text.compare(SkipSpaceAndDirectives(after, text), 9, "attribute"), 0);
    EXPECT_EQ(FindLineAfter("x = 1;", text), std::string::npos); // nothing after its line
    EXPECT_EQ(FindLineAfter("#ifdef FRAGMENT", text), std::string::npos);

    std::size_t pos = text.find("x = 1");
    EXPECT_FALSE(SkipToNextStatement(pos, text)); // the statement ends the text
    EXPECT_EQ(pos, text.size());

    std::string replaced = "aXa aXa";
    ReplaceAllFrom(replaced, "a", "aa", 1);
    EXPECT_EQ(replaced, "aXaa aaXaa");
}

TEST(GLSLSourceHelpersTest, UniformArraysByCountOrByAZeroIndexSuffix)
{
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
        bool zero = !c.zeroSuffix;
        EXPECT_EQ(IsUniformArray(c.name, std::strlen(c.name), c.size, zero), c.array) << c.name;
        EXPECT_EQ(zero, c.zeroSuffix) << c.name;
    }
}

TEST(GLSLSourceHelpersTest, FogPatchDeclaresItsUniformsAndMixesTheFragmentOutput)
{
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
    ASSERT_TRUE(PatchFogGLSL(text, 1));
    const std::size_t vertexDecl = text.find("uniform vec4 _morvo_FogColor; uniform vec4 _morvo_FogParams;\n"
                                             "varying float _morvo_FogVar;\nvoid main()");
    EXPECT_NE(vertexDecl, std::string::npos);
    EXPECT_NE(text.find("gl_Position = ftransform();\n_morvo_FogVar = gl_Position.z;\n}"), std::string::npos);
    // The fragment data output wins over gl_FragColor even when it comes later.
    EXPECT_NE(text.find("gl_FragData[0] = vec4(0.5);\n"
                        "  float _patchFog = clamp (_morvo_FogParams.z * _morvo_FogVar + _morvo_FogParams.w, 0.0, 1.0);\n"
                        "  gl_FragData[0].rgb = mix (_morvo_FogColor.rgb, gl_FragData[0].rgb, _patchFog);\n}"),
              std::string::npos);

    std::string squared = source;
    ASSERT_TRUE(PatchFogGLSL(squared, 3));
    EXPECT_NE(squared.find("_patchFog = _patchFog * _patchFog;"), std::string::npos);

    std::string versioned = "#ifdef VERTEX\n#version 150\nvoid main() { gl_Position = vec4(0.0); }\n#endif\n";
    ASSERT_TRUE(PatchVertexFogGLSL(versioned));
    EXPECT_NE(versioned.find("#version 150\nuniform vec4 _morvo_FogColor; uniform vec4 _morvo_FogParams;\nout float"),
              std::string::npos);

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
    ReportGLSLError(message, 7, errors);
    ASSERT_EQ(errors.GetErrors().size(), 2u);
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
