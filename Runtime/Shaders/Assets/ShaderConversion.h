#pragma once

#include <cstddef>
#include <memory>

#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Parser/ShaderParser.h"
#include "Runtime/Shaders/ShaderDefinition.h"

// Parses a shader text and, when it parsed without errors, builds the runtime shader for the
// current device: default sheet, passes with their state, programs and texture stages, use-passes
// and grab passes, then the fallback, dependency and support checks. The error list is cleared
// first. Null when the text did not parse or no sub-shader can run here. The parse records go to
// outParsed when given. Fallbacks and use-passes find other shaders through the owner's list
// (Shader::FindDependency), which may parse them: this never runs under the parse lock.
ShaderDefinition* ParseShader(const char* text, std::size_t size, ShaderDependencyList& dependencies, bool baked,
                              std::unique_ptr<ParsedShader>* outParsed, ShaderErrors& errors,
                              const ShaderParseOptions& options);

// The parse options of the current device (null device when none is created).
ShaderParseOptions CurrentDeviceParseOptions();

// Shared state of the shader system: the global sheet with its six default environments. Start
// is idempotent; shutdown also empties the property-name, tag and keyword registries.
void StartShaderSystem();
void ShutdownShaderSystem();
bool IsShaderSystemStarted();
