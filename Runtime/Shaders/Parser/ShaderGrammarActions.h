#pragma once

// What the grammar's actions build. Kept out of the grammar file so that the
// grammar reads as the language and these read as plain functions.

#include "Runtime/Shaders/Parser/ShaderParseContext.h"

#include <string>
#include <vector>

// Value forms.
FloatValue MakePropertyReference(const char* name);
FloatValue MakeKeywordValue(int value);
VectorValue MakeColorValue(FloatValue x, FloatValue y, FloatValue z, FloatValue w);
VectorValue MakeColorReference(const char* name);
// Numbers are truncated toward zero; values beyond the int range saturate.
int TruncateNumber(float number);
std::string UpperCaseAscii(const char* text);

// Shader level.
void SetParsedShaderName(ShaderParseContext* context, const char* name);

// Properties.
ParsedProperty* MakeProperty(std::vector<std::string>* attributes, const char* name, const char* description,
                             int type);
void SetPropertyVector(ParsedProperty* property, const float values[4]);
ParsedProperty* MakeTextureProperty(std::vector<std::string>* attributes, const char* name,
                                    const char* description, int dimension, const char* defaultTexture,
                                    ParsedProperty* options);

// State commands.
void MergeTags(ShaderTagMap& into, const ShaderTagMap& from);
void AddTag(ShaderTagMap& tags, const char* name, const char* value);
ChannelAssigns* AddChannelBinding(ShaderParseContext* context, ChannelAssigns* channels, const char* source,
                                  int target);
void ApplyChannelBindings(ShaderStateBlock& block, const ChannelAssigns& channels);
void SetProgramSlot(ShaderParseContext* context, const char* typeName, ParsedSubProgramList* programs);

// Passes and sub-shaders.
void BeginNormalPass(ShaderParseContext* context);
ParsedPass* EndNormalPass(ShaderParseContext* context, std::vector<TextureStage>* stages);
ParsedSubShader* EndSubShader(ShaderParseContext* context, std::vector<std::unique_ptr<ParsedPass>>* passes);

// Texture combiners.
std::uint32_t MakeCombiner(int firstSource, int operation, int secondSource, int scale);
std::uint32_t ForceCombinerAlpha(std::uint32_t combiner);

// Sub-programs; a null sub-program is one being skipped, and every item of
// it is dropped unread.
ParsedSubProgram* BeginSubProgram(ShaderParseContext* context);
void EndSubProgram(ShaderParseContext* context, ParsedSubProgramList* list, ParsedSubProgram* program);
void JudgeSubProgramRenderer(ShaderParseContext* context, const char* rendererList);
void AddValueParam(ParsedSubProgram* program, int kind, float index, const char* name, int components);
void AddMatrixParam(ParsedSubProgram* program, float index, const char* name, int rows);
void AddTextureParam(ParsedSubProgram* program, int index, const char* name, int dimension, int sampler);
void SetSubProgramKeywords(ParsedSubProgram* program, const std::vector<std::string>* keywords);
