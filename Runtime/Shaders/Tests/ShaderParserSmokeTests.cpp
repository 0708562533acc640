/*
 * Confirms that a shader with one empty pass gives a tree and result 0.
 */
#include "Runtime/Shaders/Parser/ParsedShaderDump.h"
#include "Runtime/Shaders/Parser/ShaderParser.h"

#include <gtest/gtest.h>

TEST(ShaderParserSmoke, ParsesMinimalShader)
{
    const char text[] = "Shader \"A\" { SubShader { Pass { } } }";
    ShaderErrors errors;
    int result = -1;
    // The length leaves out the literal's closing zero byte.
    std::unique_ptr<ParsedShader> shader = ParseShaderText(text, sizeof(text) - 1, errors, ShaderParseOptions(), &result);
    ASSERT_NE(shader, nullptr) << DumpParsedShader(shader.get(), result, errors);
    EXPECT_EQ(result, 0);
}
