/*
 * Runs shader texts through the parser and compares result codes, trees and exact error lists,
 * then checks the renderer filter, the combiner decoder and the error list on their own. Parse
 * gathers what one call yields into a ParseOutcome, and Messages turns the error records into a
 * single string, so one comparison covers their order, line, severity and text. The last parsed
 * name and the keyword table outlive a call, so the tests on them depend on call order, and the
 * keyword tests clear the table before and after.
 */
#include "Runtime/Shaders/Parser/ParsedShaderDump.h"
#include "Runtime/Shaders/Parser/ShaderParser.h"
#include "Runtime/Shaders/Parser/TextureCombiner.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct ParseOutcome
{
    std::unique_ptr<ParsedShader> shader;
    ShaderErrors errors;
    int result = -1;
};

ParseOutcome Parse(const std::string& text, ShaderParseOptions options = ShaderParseOptions())
{
    ParseOutcome outcome;
    outcome.shader = ParseShaderText(text.data(), text.size(), outcome.errors, options, &outcome.result);
    return outcome;
}

std::string Messages(const ShaderErrors& errors)
{
    std::string text;
    for (const ShaderErrorRecord& record : errors.GetErrors())
        text += (record.warning ? "W" : "E") + std::to_string(record.line) + " " + record.message + "\n";
    return text;
}

std::string Repeat(const std::string& piece, int count)
{
    std::string text;
    text.reserve(piece.size() * size_t(count));
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

TEST(ShaderParserNesting, DeepCategoriesExhaustTheParserStackWithAnError)
{
    const int depth = 20000;
    std::string text = "Shader \"Deep\" {\n" + Repeat("Category { ", depth) + "SubShader { Pass { } }" +
                       Repeat(" }", depth) + "\n}\n";
    ParseOutcome outcome = Parse(text);
    EXPECT_EQ(outcome.result, kShaderTextMemoryExhausted);
    EXPECT_EQ(outcome.shader, nullptr);
    EXPECT_EQ(Messages(outcome.errors), "E2 Parse error: memory exhausted\n");
}

TEST(ShaderParserNesting, NestedCategoriesFlattenTheirSubShaders)
{
    // Well within the stack limit, unlike the test above. Each level adds one subshader, and all
    // 300 land in the shader's single list however deep they were.
    const int depth = 300;
    std::string text = "Shader \"Nested\" {\n" + Repeat("Category { ZWrite Off SubShader { Pass { } } ", depth) +
                       Repeat(" }", depth) + "\n}\n";
    ParseOutcome outcome = Parse(text);
    ASSERT_EQ(outcome.result, kShaderTextParsed) << Messages(outcome.errors);
    EXPECT_EQ(outcome.shader->subShaders.size(), size_t(depth));
    const ParsedNormalPass& last =
        static_cast<const ParsedNormalPass&>(*outcome.shader->subShaders.back()->passes[0]);
    // ZWrite Off is stored as 0 and stands on the categories only, so the innermost pass must
    // inherit it.
    EXPECT_EQ(last.state.zWrite.value, 0.0f);
}

TEST(ShaderParserSize, HugeTextsParseWithoutTrouble)
{
    // 8 MiB of program text in a single string, next to 50000 small passes. The pass with the
    // program comes last, hence 50001.
    std::string program(8 << 20, 'x');
    std::string text = "Shader \"Huge\" { SubShader {" + Repeat(" Pass { Name \"p\" ZWrite Off }", 50000) +
                       " Pass { Program \"vp\" { SubProgram { \"" + program + "\" } } } } }";
    ParseOutcome outcome = Parse(text);
    ASSERT_EQ(outcome.result, kShaderTextParsed);
    ASSERT_EQ(outcome.shader->subShaders[0]->passes.size(), 50001u);
    const ParsedNormalPass& last = static_cast<const ParsedNormalPass&>(*outcome.shader->subShaders[0]->passes.back());
    EXPECT_EQ((*last.programs[kShaderProgramVertex])[0]->programText.size(), program.size());
}

TEST(ShaderParserSize, HugeGarbageFailsAtOnce)
{
    // The first brace is already wrong, so the parser must stop there with one error instead of
    // one per brace.
    std::string text(4 << 20, '{');
    ParseOutcome outcome = Parse(text);
    EXPECT_EQ(outcome.result, kShaderTextSyntaxError);
    EXPECT_EQ(Messages(outcome.errors), "E1 Parse error: syntax error\n");
}

TEST(ShaderParserInput, EmptyAndNullTextsAreSyntaxErrors)
{
    ShaderErrors errors;
    int result = -1;
    EXPECT_EQ(ParseShaderText(nullptr, 5, errors, ShaderParseOptions(), &result), nullptr);
    EXPECT_EQ(result, kShaderTextSyntaxError);
    EXPECT_EQ(Parse("").result, kShaderTextSyntaxError);
    // Two bytes of a signature are not skipped: they are unknown characters.
    EXPECT_EQ(Parse("\xEF\xBB").result, kShaderTextSyntaxError);
}

TEST(ShaderParserInput, ZeroByteInsideAStringIsKeptOutOfTheName)
{
    // The explicit length of 41 carries the zero byte into the string; without it the constructor
    // would stop after Na. The parser reads on to the closing quote, but the name ends at the
    // zero.
    std::string text("Shader \"Na\0me\" { SubShader { Pass { } } }", 41);
    ParseOutcome outcome = Parse(text);
    ASSERT_EQ(outcome.result, kShaderTextParsed);
    EXPECT_EQ(outcome.shader->name, "Na");
}

struct ZeroByteCase
{
    const char* label;
    std::string text;
    int result;
    const char* messages;
};

// The comment and directive readers stop at a zero byte as at the end of the text.
TEST(ShaderParserInput, ZeroByteEndsCommentsAndDirectives)
{
    const std::string complete = "Shader \"x\" { SubShader { Pass { } } }\n";
    const ZeroByteCase cases[] = {
        {"BlockCommentAfterShader", complete + std::string("/* a \0 */\n", 10), kShaderTextParsed,
         "E2 Parse error: Block comment not closed (EOF in comment)\n"},
        {"BlockCommentInsidePass", std::string("Shader \"x\" { SubShader { Pass { /* \0 */ } } }", 46),
         kShaderTextSyntaxError,
         "E1 Parse error: Block comment not closed (EOF in comment)\nE1 Parse error: syntax error\n"},
        {"WarningMessage", complete + std::string("#warning abc\0def\n", 18), kShaderTextParsed,
         "E2 Parse error: #warning not terminated\n"},
        {"LineDirective", complete + std::string("#line 4\0\n", 9), kShaderTextParsed,
         "E2 Parse error: EOF in #LINE directive\n"},
    };
    for (const ZeroByteCase& row : cases)
    {
        ParseOutcome outcome = Parse(row.text);
        EXPECT_EQ(outcome.result, row.result) << row.label;
        EXPECT_EQ(Messages(outcome.errors), row.messages) << row.label;
    }
}

TEST(ShaderParserInput, HighBytesAreUnknownTokensNotEndOfInput)
{
    // 0xFF becomes -1 when widened from a signed char and would then look like the end of the
    // input.
    ParseOutcome outcome = Parse("Shader \"x\" { SubShader { Pass { \xFF } } }");
    EXPECT_EQ(outcome.result, kShaderTextSyntaxError);
    EXPECT_EQ(Messages(outcome.errors), "E1 Parse error: syntax error\n");
}

TEST(ShaderParserInput, LineDirectiveKeepsAtMost255Digits)
{
    std::string text = "Shader \"x\" {\n#line " + std::string(300, '9') + "\n}";
    ParseOutcome outcome = Parse(text);
    // The 256th digit ends the directive; the rest of the digits form a number
    // token, which the grammar refuses. The huge value saturates.
    EXPECT_EQ(outcome.result, kShaderTextSyntaxError);
    EXPECT_EQ(Messages(outcome.errors), "E2147483647 Parse error: syntax error\n");
}

TEST(ShaderParserInput, LinesAfterTheLargestLineDirectiveStayAtTheLargestCount)
{
    struct Row
    {
        const char* label;
        std::string breaks;
    };
    const Row rows[] = {
        {"line feeds", "\n\n\n"},
        {"carriage returns", "\r\r"},
        {"in a string", "\"a\nb\" "},
        {"in a block comment", "/* \n \r\n */"},
    };
    for (const Row& row : rows)
    {
        // Counting starts one below 2147483647, so the breaks would carry a plain counter past the
        // largest int. The rows put their breaks in different kinds of text, and each must stop at
        // the maximum.
        const std::string text = "Shader \"x\" {\n#line 2147483646\n" + row.breaks + "\n Oops }";
        ParseOutcome outcome = Parse(text);
        EXPECT_EQ(outcome.result, kShaderTextSyntaxError) << row.label;
        EXPECT_EQ(Messages(outcome.errors), "E2147483647 Parse error: syntax error\n") << row.label;
    }
}

TEST(ShaderParserState, LastParsedNameFollowsTheShaderLine)
{
    Parse("Shader \"First\" { SubShader { Pass { } } }");
    EXPECT_EQ(GetLastParsedShaderName(), "First");
    // Fails before any Shader line, so the name left by the previous call must be cleared.
    Parse("{");
    EXPECT_EQ(GetLastParsedShaderName(), "");
    // The name is recorded once the Shader line is read and stays although the body fails.
    Parse("Shader \"Broken\" { Oops }");
    EXPECT_EQ(GetLastParsedShaderName(), "Broken");
}

TEST(ShaderParserPrograms, SkippedSubProgramsRegisterNoKeywords)
{
    DestroyShaderKeywords();
    ShaderParseOptions openGL;
    openGL.rendererKind = 0;
    ParseOutcome outcome = Parse("Shader \"x\" { SubShader { Pass { Program \"vp\" {"
                                 " SubProgram \"d3d9 \" { Keywords { \"ONLY_IN_D3D9\" } \"a\" }"
                                 " SubProgram { Keywords { \"IN_ALL\" } \"b\" } } } } }",
                                 openGL);
    ASSERT_EQ(outcome.result, kShaderTextParsed);
    // 19 is the first free number. Had the skipped d3d9 block registered its keyword, that would
    // have taken 19 and left 20 for IN_ALL. ONLY_IN_D3D9 gets 20 because the query below creates
    // it.
    EXPECT_EQ(GetOrCreateShaderKeyword("IN_ALL"), 19);
    EXPECT_EQ(GetOrCreateShaderKeyword("ONLY_IN_D3D9"), 20);
    DestroyShaderKeywords();
}

TEST(ShaderParserPrograms, KeywordsBeyondTheLimitAddNoBit)
{
    DestroyShaderKeywords();
    for (int i = kBuiltinShaderKeywordCount; i < kMaxShaderKeywords; ++i)
        GetOrCreateShaderKeyword("FILL_" + std::to_string(i));
    ParseOutcome outcome = Parse("Shader \"x\" { SubShader { Pass { Program \"fp\" {"
                                 " SubProgram { Keywords { \"SPOT\" \"NO_ROOM\" } \"b\" } } } } }");
    ASSERT_EQ(outcome.result, kShaderTextParsed);
    const ParsedNormalPass& pass = static_cast<const ParsedNormalPass&>(*outcome.shader->subShaders[0]->passes[0]);
    // SPOT is bit 0, giving 1. NO_ROOM found the table full after the numbers 19 to 63 were taken;
    // it adds nothing and does not fail the parse.
    EXPECT_EQ((*pass.programs[kShaderProgramFragment])[0]->keywords.bits, 1u);
    DestroyShaderKeywords();
}

struct ExclusionCase
{
    const char* label;
    int renderer;
    int featureLevel;
    const char* list;
    bool excluded;
};

class RendererExclusion : public testing::TestWithParam<ExclusionCase>
{
};

TEST_P(RendererExclusion, ByNameList)
{
    const ExclusionCase& row = GetParam();
    EXPECT_EQ(IsRendererExcludedByList(row.renderer, row.featureLevel, row.list), row.excluded);
}

// The space after each name is part of the match: it keeps "gles " from matching inside
// "glesdesktop " and "d3d11 " from matching inside "d3d11_9x ". For renderer 2 the feature level
// counts too: level 3 is accepted by "d3d11 ", while level 2 needs "d3d11_9x ". Renderers 4 and 11
// are kept although their lists do not name them.
const ExclusionCase kExclusionCases[] = {
    {"NullListNeverExcludes", 0, 5, nullptr, false},
    {"OpenGLFound", 0, 5, "d3d9 opengl ", false},
    {"OpenGLMissing", 0, 5, "d3d9 ", true},
    {"OpenGLCaseSensitive", 0, 5, "OpenGL ", true},
    {"D3D9Found", 1, 5, "d3d9 ", false},
    {"D3D9Missing", 1, 5, "d3d11 ", true},
    {"D3D11Level11", 2, 5, "d3d11 ", false},
    {"D3D11Level10", 2, 3, "d3d11 ", false},
    {"D3D11Level93WithoutNineX", 2, 2, "d3d11 ", true},
    {"D3D11Level93WithNineX", 2, 2, "d3d11_9x ", false},
    {"D3D11Level91NineXOnly", 2, 0, "_9x ", true},
    {"GLES2Mobile", 8, 5, "gles ", false},
    {"GLES2DesktopOnly", 8, 5, "glesdesktop ", true},
    {"GLESDesktop", 10, 5, "gles glesdesktop ", false},
    {"GLESDesktopMissing", 10, 5, "gles ", true},
    {"GLES3NeverExcludes", 11, 5, "d3d9 ", false},
    {"NullDeviceNeverExcludes", 4, 5, "", false},
    {"Flash", 9, 5, "flash ", false},
    {"XboxOneMissing", 14, 5, "xbox360 ", true},
};

INSTANTIATE_TEST_SUITE_P(Lists, RendererExclusion, testing::ValuesIn(kExclusionCases),
                         [](const testing::TestParamInfo<ExclusionCase>& info) { return info.param.label; });

TEST(TextureCombinerDecode, TwoOperandWord)
{
    // Combine texture * primary Double
    DecodedCombiner decoded;
    // From the top, the bytes are scale, first operand, operation and second operand: 02, 01, 01,
    // 03 gives scale 2, input 1, operation 1 and input 3.
    EXPECT_EQ(DecodeCombiner(0x02010103u, true, decoded), 0);
    EXPECT_EQ(decoded.inputs[0], 1);
    EXPECT_EQ(decoded.modifiers[0], 0);
    EXPECT_EQ(decoded.operation, 1);
    EXPECT_EQ(decoded.inputs[1], 3);
    EXPECT_EQ(decoded.scale, 2);
    EXPECT_EQ(decoded.inputs[2], 0);
    EXPECT_EQ(decoded.modifiers[2], 0);

    // One - texture alpha + previous
    EXPECT_EQ(DecodeCombiner(0x040D0200u, true, decoded), 0);
    EXPECT_EQ(decoded.inputs[0], 1);
    EXPECT_EQ(decoded.modifiers[0], kCombinerModifierAlpha | kCombinerModifierOneMinus);
    EXPECT_EQ(decoded.operation, 2);
    EXPECT_EQ(decoded.scale, 4);
}

TEST(TextureCombinerDecode, ThreeOperandWords)
{
    // Bit 0x80 in the third byte marks a third operand. The bits under 0x60 pick the operation
    // (0x00 is 5, 0x20 is 8, 0x60 is 9, 0x40 is 10) and the low bits pick the input, so 0xA2 is
    // operation 8 with input 2.
    DecodedCombiner decoded;
    // previous Lerp (texture) primary
    EXPECT_EQ(DecodeCombiner(0x01008103u, true, decoded), 5);
    EXPECT_EQ(decoded.inputs[0], 0);
    EXPECT_EQ(decoded.inputs[1], 3);
    EXPECT_EQ(decoded.inputs[2], 1);
    // The byte 0x81 sets no modifier bit; the third operand reads alpha regardless.
    EXPECT_EQ(decoded.modifiers[2], kCombinerModifierAlpha);
    // texture * constant + previous
    EXPECT_EQ(DecodeCombiner(0x0101A200u, true, decoded), 8);
    EXPECT_EQ(decoded.inputs[2], 2);
    // texture * One - primary - previous
    EXPECT_EQ(DecodeCombiner(0x0101EB00u, true, decoded), 9);
    EXPECT_EQ(decoded.inputs[2], 3);
    EXPECT_EQ(decoded.modifiers[2], kCombinerModifierAlpha | kCombinerModifierOneMinus);
    // texture * constant alpha + - previous: signed multiply-add, reported as
    // interpolation to callers without it.
    EXPECT_EQ(DecodeCombiner(0x0201C600u, true, decoded), 10);
    EXPECT_EQ(decoded.operation, 10);
    EXPECT_EQ(DecodeCombiner(0x0201C600u, false, decoded), 10);
    EXPECT_EQ(decoded.operation, 5);
}

TEST(ShaderErrorList, OrderedDedupedAndClearedByApi)
{
    ShaderErrors errors;
    errors.AddShaderError("b", 5, true);
    errors.AddShaderError("b", 5, true);
    errors.AddShaderError("z", 9, false);
    errors.AddShaderError("a", 9, false);
    errors.AddShaderError("kept", 1, false, 3);
    // Errors come before warnings, then the order is by line and then by message. The repeated b
    // appears once.
    EXPECT_EQ(Messages(errors), "E1 kept\nE9 a\nE9 z\nW5 b\n");
    EXPECT_TRUE(errors.HasErrors());
    errors.Clear();
    // Clear without an argument drops the other records but keeps the one added with 3.
    EXPECT_EQ(Messages(errors), "E1 kept\n");

    ShaderErrors warningsOnly;
    warningsOnly.AddShaderError("w", 2, true);
    EXPECT_FALSE(warningsOnly.HasErrors());
}
} // namespace
