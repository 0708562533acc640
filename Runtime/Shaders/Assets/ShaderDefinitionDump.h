#pragma once

#include <string>

class ShaderDefinition;

// A canonical text form of a runtime shader: queue, LOD, active sub-shader and the default sheet,
// then each sub-shader (LOD, visible and total passes, only-shadow flag, channels, tags) with its
// passes (kind, name, tags, the device state values, texture stages and, per program stage, the
// variants' keyword masks with whether each program is supported). Property references print as
// [name]. "null" for no shader.
std::string DumpShaderDefinition(const ShaderDefinition* definition);
