#pragma once

#include "Runtime/Shaders/Parser/ParsedShader.h"
#include "Runtime/Shaders/Parser/ShaderErrors.h"

#include <cstddef>
#include <memory>
#include <string>

// What the running device tells the parse: its renderer kind (0 OpenGL,
// 1 Direct3D 9, 2 Direct3D 11, 4 null, 8 OpenGL ES 2.0, 10 OpenGL ES on
// desktop drivers, 11 OpenGL ES 3.0) and, for Direct3D 11, its feature level
// (0 9.1, 1 9.2, 2 9.3, 3 10.0, 4 10.1, 5 11.0). Sub-programs named for other
// renderers are dropped while parsing.
struct ShaderParseOptions
{
    int rendererKind = 4;
    int d3d11FeatureLevel = 5;
};

enum ShaderTextParseResult
{
    kShaderTextParsed = 0,
    kShaderTextSyntaxError = 1,      // also when the input ended early
    kShaderTextMemoryExhausted = 2,  // nesting deeper than the parser stack allows
};

// Parses a shader description text (a leading UTF-8 signature is skipped)
// into its parse records. Errors and warnings are added to `errors` (which is
// not cleared first). Returns null when the grammar failed; the result code
// goes to `outResult` when given. Parses never run at the same time: a lock
// serialises them, since the name, tag and keyword registries are shared.
std::unique_ptr<ParsedShader> ParseShaderText(const char* text, size_t size, ShaderErrors& errors,
                                              const ShaderParseOptions& options, int* outResult = nullptr);

// Name given by the "Shader" line of the most recent parse; empty when none.
const std::string& GetLastParsedShaderName();
void SetLastParsedShaderName(const std::string& name);

// Empties what parses fill process-wide: the property-name registry, the tag and keyword
// registries and the last-parsed name. The runtime's clean-up and the shader system's shut-down.
void CleanupShaderParserStatics();

// True when a sub-program named `list` is not meant for the renderer kind.
bool IsRendererExcludedByList(int rendererKind, int d3d11FeatureLevel, const char* list);
