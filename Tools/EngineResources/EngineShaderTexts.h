#pragma once

#include <cstdint>

// The engine resource file's shaders beyond the error and clear shaders, from our own texts: the
// fixed-function form every device with a fixed-function pipeline draws, and, for what only
// programs can draw, GLSL programs for desktop OpenGL (EngineProgramShaderTexts.h). The texts with
// programs are built when this table is initialised, so it is read only once start-up is done.
struct EngineShaderText
{
    const char* objectName; // the stored object's name (the resource name without ".shader")
    std::int32_t localIdentifier;
    const char* shaderName; // the name inside the text, which the renderer asks the script mapper for
    const char* text;
};
extern const EngineShaderText kEngineShaderTexts[];
extern const int kEngineShaderTextCount;
