#pragma once

#include <string>

struct GpuProgramParameters;

// Shader model 3 has no fixed-function fog: with fog on, a vertex program also writes its
// clip-space depth to a fog output (o9), and a pixel program blends its colour with the fog
// colour itself, reading the depth from v9. These turn program text into such variants.

// The largest register number of that letter named by a "dcl_" declaration; -1 without any.
int FindHighestDeclaredRegister(const std::string& text, char registerLetter);
// Inserts "dcl_fog <register>" as the second line; false when the text has no second line.
bool InsertFogDeclaration(std::string& text, const std::string& registerText);
// Fog modes 1 linear, 2 exponential, 3 exponential squared; `colorRegister` holds the fog colour,
// `paramsRegister` the fog parameters. Texts of other shader models are left alone.
bool PatchPixelShaderFog(std::string& text, int fogMode, int colorRegister, int paramsRegister);
bool PatchVertexShaderFog(std::string& text);
// The register after every one the parameters and the text's constants use.
int FindFirstFreeConstantRegister(const GpuProgramParameters& params, const std::string& text);
// The fog parameters register: (density / sqrt(ln 2)-scaled, density / ln 2, linear scale, linear
// offset); the linear terms are 0 for the other modes and for an empty range.
void ComputeD3D9FogParams(int fogMode, float density, float start, float end, float out[4]);
