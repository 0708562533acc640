/*
 * Runs one parse from text to records under a process-wide lock: it sets up a context, creates the
 * scanner, runs the grammar and returns the shader if that succeeded. It also decides which
 * renderers a sub-program is meant for, and clears the registries that parses fill.
 */
#include "Runtime/Shaders/Parser/ShaderParser.h"

#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Parser/ShaderParseContext.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <cstring>
#include <mutex>

namespace
{
std::mutex s_ShaderParseMutex;
std::string s_LastParsedShaderName;

const unsigned char kUtf8Signature[3] = {0xEF, 0xBB, 0xBF};
} // namespace

const std::string& GetLastParsedShaderName()
{
    return s_LastParsedShaderName;
}

void SetLastParsedShaderName(const std::string& name)
{
    s_LastParsedShaderName = name;
}

std::unique_ptr<ParsedShader> ParseShaderText(const char* text, size_t size, ShaderErrors& errors,
                                              const ShaderParseOptions& options, int* outResult)
{
    std::lock_guard<std::mutex> lock(s_ShaderParseMutex);
    if (text == nullptr)
        size = 0;
    // The size test guards the three-byte compare, and a null text has size 0 by now.
    if (size > 2 && std::memcmp(text, kUtf8Signature, 3) == 0)
    {
        text += 3;
        size -= 3;
    }

    ShaderParseContext context;
    context.errors = &errors;
    context.rendererKind = options.rendererKind;
    context.d3d11FeatureLevel = options.d3d11FeatureLevel;
    // The grammar's actions need this bottom block: CurrentBlock reads the top of the stack, and
    // PushState copies it.
    context.stateStack.push_back(std::make_unique<ShaderStateBlock>());
    s_LastParsedShaderName.clear();

    std::unique_ptr<ParsedShader> shader = std::make_unique<ParsedShader>();
    context.shader = shader.get();

    // Stays in force when the scanner cannot be created.
    int result = kShaderTextSyntaxError;
    if (ShaderScannerCreate(&context, text != nullptr ? text : "", size))
    {
        result = ShaderGrammarParse(&context);
        ShaderScannerDestroy(&context);
    }
    context.stateStack.clear();

    if (outResult != nullptr)
        *outResult = result;
    // The records are freed on failure, but the reported errors and the last parsed name remain.
    if (result != kShaderTextParsed)
        return nullptr;
    return shader;
}

bool IsRendererExcludedByList(int rendererKind, int d3d11FeatureLevel, const char* list)
{
    if (list == nullptr)
        return false;
    const char* required = nullptr;
    switch (rendererKind)
    {
        case 0: required = "opengl"; break;
        case 1: required = "d3d9"; break;
        case 2:
            // At feature level 2, "d3d11" alone is excluded while "d3d11 d3d11_9x" is accepted;
            // from level 3 on, "d3d11" is enough.
            if (std::strstr(list, "d3d11") == nullptr)
                return true;
            // The 9.x feature levels need programs built for them.
            return d3d11FeatureLevel < 3 && std::strstr(list, "_9x") == nullptr;
        case 3: required = "ps3"; break;
        case 6: required = "xbox360"; break;
        // The trailing space keeps "gles " from matching inside "glesdesktop ", so the list must
        // have a space after the name.
        case 8: required = "gles "; break;
        case 9: required = "flash"; break;
        case 10: required = "glesdesktop "; break;
        case 12: required = "psp2"; break;
        case 13: required = "ps4"; break;
        case 14: required = "xboxone"; break;
        default: return false; // null, OpenGL ES 3.0 and kinds not built here exclude nothing
    }
    return std::strstr(list, required) == nullptr;
}

void CleanupShaderParserStatics()
{
    CleanupPropertyNames();
    ClearShaderTags();
    DestroyShaderKeywords();
    SetLastParsedShaderName(std::string());
}
