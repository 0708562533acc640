/*
 * Turns what the grammar recognises into parse records: values, properties, tags, passes and
 * sub-programs. State between calls lives in the context. BeginNormalPass pushes a state block and
 * empties the program slots, SetProgramSlot fills them, and EndNormalPass moves them into the pass
 * before popping. A sub-program runs through JudgeSubProgramRenderer, BeginSubProgram, the Add
 * functions and EndSubProgram, with a null record standing for a skipped one. Several functions
 * take over the heap lists they receive, so callers must not touch those afterwards.
 */
#include "Runtime/Shaders/Parser/ShaderGrammarActions.h"

#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Parser/ShaderParser.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

FloatValue MakePropertyReference(const char* name)
{
    FloatValue result = {0.0f, FastPropertyName(name).index};
    return result;
}

FloatValue MakeKeywordValue(int value)
{
    return MakeFloatValue(float(value));
}

VectorValue MakeColorValue(FloatValue x, FloatValue y, FloatValue z, FloatValue w)
{
    // The -1 says no property stands for the whole vector; the four components may still be
    // references of their own.
    VectorValue result = {x, y, z, w, -1};
    return result;
}

VectorValue MakeColorReference(const char* name)
{
    VectorValue result = MakeVectorValue(0, 0, 0, 0);
    result.propertyId = FastPropertyName(name).index;
    return result;
}

int TruncateNumber(float number)
{
    // A plain cast of an out-of-range float is undefined; texts are outside input.
    if (std::isnan(number))
        return 0;
    // The constant rounds up to 2147483648.0f, the first float too large for an int; the next one
    // below, 2147483520, still reaches the cast.
    if (number >= 2147483647.0f)
        return 2147483647;
    if (number <= -2147483648.0f)
        return -2147483647 - 1;
    return int(number);
}

std::string UpperCaseAscii(const char* text)
{
    std::string result(text);
    for (char& c : result)
    {
        if (c >= 'a' && c <= 'z')
            c = char(c - ('a' - 'A'));
    }
    return result;
}

// The name is also kept process-wide, so it can still be read when a later syntax error makes
// ParseShaderText drop the shader.
void SetParsedShaderName(ShaderParseContext* context, const char* name)
{
    context->shader->name = name;
    SetLastParsedShaderName(name);
}

// Takes over `attributes`, which must not be null, and deletes it. The two names tested here, in
// either case, become flag bits and are not stored as attributes; the others are kept in order.
ParsedProperty* MakeProperty(std::vector<std::string>* attributes, const char* name, const char* description,
                             int type)
{
    ParsedProperty* property = new ParsedProperty();
    property->name = name;
    property->description = description;
    property->type = type;
    for (const std::string& attribute : *attributes)
    {
        if (strcasecmp(attribute.c_str(), "HideInInspector") == 0)
            property->flags |= kParsedPropFlagHideInInspector;
        else if (strcasecmp(attribute.c_str(), "PerRendererData") == 0)
            property->flags |= kParsedPropFlagPerRendererData;
        else
            property->attributes.push_back(attribute);
    }
    delete attributes;
    return property;
}

void SetPropertyVector(ParsedProperty* property, const float values[4])
{
    for (int i = 0; i < 4; ++i)
        property->defaultValue[i] = values[i];
}

ParsedProperty* MakeTextureProperty(std::vector<std::string>* attributes, const char* name,
                                    const char* description, int dimension, const char* defaultTexture,
                                    ParsedProperty* options)
{
    ParsedProperty* property = MakeProperty(attributes, name, description, kParsedPropTexture);
    property->defaultTextureName = defaultTexture;
    // `options` may be null; when given it is consumed here, so the caller must not delete it
    // again.
    if (options != nullptr)
    {
        property->texGenMode = options->texGenMode;
        property->textureMatrixName = options->textureMatrixName;
        delete options;
    }
    // The declared dimension wins over any dimension in the options.
    property->textureDimension = dimension;
    return property;
}

void MergeTags(ShaderTagMap& into, const ShaderTagMap& from)
{
    for (const ShaderTagMap::value_type& tag : from)
        into[tag.first] = tag.second;
}

void AddTag(ShaderTagMap& tags, const char* name, const char* value)
{
    int nameID = GetShaderTagID(name);
    tags[nameID] = GetShaderTagID(value);
}

namespace
{
// A negative source is refused first, so a target of 13 or more cannot let it through. Below 13
// the pairs are fixed: source 0 fits target 1, but not target 5.
bool IsValidChannelBinding(int source, int target)
{
    if (source < 0)
        return false;
    if (target >= 13)
        return true;
    switch (source)
    {
        case 0: return target == 1; // VERTEX
        case 1: return target == 3; // NORMAL
        case 2: return target == 2; // COLOR
        default: return target >= 4 && target <= 12; // TEXCOORD, TEXCOORD1, TANGENT
    }
}
} // namespace

ChannelAssigns* AddChannelBinding(ShaderParseContext* context, ChannelAssigns* channels, const char* sourceName,
                                  int target)
{
    int source = GetShaderChannelSourceFromName(sourceName);
    if (!IsValidChannelBinding(source, target))
    {
        char message[96];
        std::snprintf(message, sizeof(message), "Invalid channel binding (%d to %d)", source, target);
        context->errors->AddShaderError(message, 0, false);
        return channels;
    }
    channels->Bind(source, target);
    return channels;
}

void ApplyChannelBindings(ShaderStateBlock& block, const ChannelAssigns& channels)
{
    // Copies just the targets whose mask bit is set, so the block keeps its other bindings: mask
    // 0b1010 overwrites targets 1 and 3.
    for (int target = 0; target < ChannelAssigns::kTargetCount; ++target)
    {
        if (channels.targetMask & (1u << target))
            block.channels.Bind(channels.targets[target], target);
    }
}

void SetProgramSlot(ShaderParseContext* context, const char* typeName, ParsedSubProgramList* programs)
{
    static const char* const kTypeNames[kShaderProgramTypeCount] = {nullptr, "vp", "fp", "gp", "hp", "dp"};
    // Owning the list from the start frees it on the early return below.
    std::unique_ptr<ParsedSubProgramList> list(programs);
    int type = kShaderProgramNone;
    // Starts at 1 because entry 0 is null, which strcmp cannot take.
    for (int i = 1; i < kShaderProgramTypeCount; ++i)
    {
        if (std::strcmp(typeName, kTypeNames[i]) == 0)
            type = i;
    }
    if (type == kShaderProgramNone)
    {
        context->errors->AddShaderError("Shader program had errors", context->line, false);
        return;
    }
    if (context->programSlots[type])
    {
        std::string message = "Shader program of type '";
        message += typeName;
        message += "' already exists";
        context->errors->AddShaderError(message, context->line, false);
    }
    // After a duplicate has been reported, the later list still replaces and frees the earlier
    // one.
    context->programSlots[type] = std::move(list);
}

void BeginNormalPass(ShaderParseContext* context)
{
    // The pushed block is a copy of the enclosing one, so the pass starts with the inherited
    // state.
    context->PushState();
    for (std::unique_ptr<ParsedSubProgramList>& slot : context->programSlots)
        slot.reset();
}

ParsedPass* EndNormalPass(ShaderParseContext* context, std::vector<TextureStage>* stages)
{
    ParsedNormalPass* pass = new ParsedNormalPass();
    // The state must be copied before PopState, which destroys the block that CurrentBlock refers
    // to.
    pass->state = context->CurrentBlock();
    for (int type = 0; type < kShaderProgramTypeCount; ++type)
        pass->programs[type] = std::move(context->programSlots[type]);
    pass->textureStages = std::move(*stages);
    delete stages;
    context->PopState();
    return pass;
}

ParsedSubShader* EndSubShader(ShaderParseContext* context, std::vector<std::unique_ptr<ParsedPass>>* passes)
{
    ParsedSubShader* subShader = new ParsedSubShader();
    subShader->passes = std::move(*passes);
    delete passes;
    // Tags and level of detail are read from the sub-shader's own block, hence before the pop.
    subShader->tags = context->CurrentBlock().tags;
    subShader->lod = context->CurrentBlock().lod;
    context->PopState();
    return subShader;
}

std::uint32_t MakeCombiner(int firstSource, int operation, int secondSource, int scale)
{
    // From the top byte down: scale, first source, operation, second source. Sources 1 and 3 with
    // operation 2 and scale 4 give 0x04010203. The masks stop a value from spilling into its
    // neighbour.
    return (std::uint32_t(scale & 0xFF) << 24) | (std::uint32_t(firstSource & 0xFF) << 16) |
           (std::uint32_t(operation & 0xFF) << 8) | std::uint32_t(secondSource & 0xFF);
}

std::uint32_t ForceCombinerAlpha(std::uint32_t combiner)
{
    // Marks both source bytes; the operation byte is untouched, and DecodeCombiner gives a third
    // operand its alpha modifier anyway.
    return combiner | (std::uint32_t(kCombinerSourceAlphaBit) << 16) | std::uint32_t(kCombinerSourceAlphaBit);
}

ParsedSubProgram* BeginSubProgram(ShaderParseContext* context)
{
    return context->skipSubProgram ? nullptr : new ParsedSubProgram();
}

void EndSubProgram(ShaderParseContext* context, ParsedSubProgramList* list, ParsedSubProgram* program)
{
    if (program != nullptr)
        list->emplace_back(program);
    // The next sub-program is judged afresh.
    context->skipSubProgram = false;
}

void JudgeSubProgramRenderer(ShaderParseContext* context, const char* rendererList)
{
    // The flag is read by the next BeginSubProgram, so the judgement has to come before it.
    context->skipSubProgram =
        IsRendererExcludedByList(context->rendererKind, context->d3d11FeatureLevel, rendererList);
}

void AddValueParam(ParsedSubProgram* program, int kind, float index, const char* name, int components)
{
    if (program == nullptr)
        return;
    ParsedValueParameter parameter;
    parameter.name = name;
    parameter.index = TruncateNumber(index);
    parameter.kind = kind;
    parameter.components = components;
    // Order matters: once the program has a constant buffer, values go to the latest one, and
    // before that to the program itself. AddMatrixParam follows the same rule.
    if (program->constantBuffers.empty())
        program->values.push_back(parameter);
    else
        program->constantBuffers.back().values.push_back(parameter);
}

void AddMatrixParam(ParsedSubProgram* program, float index, const char* name, int rows)
{
    if (program == nullptr)
        return;
    ParsedMatrixParameter parameter;
    parameter.name = name;
    parameter.index = TruncateNumber(index);
    parameter.rows = rows;
    if (program->constantBuffers.empty())
        program->matrices.push_back(parameter);
    else
        program->constantBuffers.back().matrices.push_back(parameter);
}

void AddTextureParam(ParsedSubProgram* program, int index, const char* name, int dimension, int sampler)
{
    if (program == nullptr)
        return;
    ParsedTextureParameter parameter;
    parameter.name = name;
    parameter.index = index;
    parameter.samplerIndex = sampler;
    parameter.dimension = dimension;
    // Textures stay at program level even after a constant buffer was opened.
    program->textures.push_back(parameter);
}

void SetSubProgramKeywords(ParsedSubProgram* program, const std::vector<std::string>* keywords)
{
    if (program == nullptr)
        return;
    // Starting from an empty mask means a second call replaces the earlier keywords instead of
    // adding to them.
    ShaderKeywordMask mask;
    for (const std::string& keyword : *keywords)
        mask.Enable(GetOrCreateShaderKeyword(keyword));
    program->keywords = mask;
}
