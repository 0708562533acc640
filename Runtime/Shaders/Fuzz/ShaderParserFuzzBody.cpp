/*
 * Parses one input under three option sets and aborts as soon as the result, the shader, the
 * errors or the dump contradict each other.
 */
#include "Runtime/Shaders/Fuzz/ShaderParserFuzzBody.h"

#include "Runtime/Shaders/Parser/ParsedShaderDump.h"
#include "Runtime/Shaders/Parser/ShaderParser.h"

#include <cstdlib>

void ShaderParserFuzzOne(const std::uint8_t* data, std::size_t size)
{
    static const ShaderParseOptions kOptions[] = {{4, 5}, {0, 5}, {2, 1}};
    for (const ShaderParseOptions& options : kOptions)
    {
        ShaderErrors errors;
        // Starts outside the valid range, so a parse that leaves the result unset is caught.
        int result = -1;
        std::unique_ptr<ParsedShader> shader =
            ParseShaderText(reinterpret_cast<const char*>(data), size, errors, options, &result);
        if (result < 0 || result > 2 || (shader != nullptr) != (result == 0))
            std::abort();
        if (result != 0 && !errors.HasErrors())
            std::abort(); // a failed parse always says why
        // Failed parses are dumped too, with a null shader.
        std::string dump = DumpParsedShader(shader.get(), result, errors);
        if (dump.empty())
            std::abort();
    }
}
