/*
 * Turns a parse result into stable, line-based text that can be compared between runs.
 * DumpParsedShader writes the result code and messages first, then walks the shader from
 * properties through sub-shaders and passes down to sub-programs, handing one DumpWriter along to
 * collect indented lines. Small helpers turn numbers, strings, ids and masks into text, and render
 * state is printed only where it differs from a default block. ParseAndDumpShaderText drives the
 * whole path: it reads options from the text, empties the tag and keyword registries, parses, then
 * dumps. The registries must stay untouched between parsing and dumping, because tags and keywords
 * are looked up by id while the text is written.
 */
#include "Runtime/Shaders/Parser/ParsedShaderDump.h"

#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Parser/ShaderParser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
class DumpWriter
{
public:
    std::string text;

    void Line(int indent, const std::string& line)
    {
        // Two spaces per level. The indent must not be negative, as the cast to size_t would turn
        // it into a huge count.
        text.append(size_t(indent) * 2, ' ');
        text += line;
        text += '\n';
    }
};

// The shortest text that reads back as the same float.
std::string Number(float value)
{
    char buffer[32];
    // Nine significant digits are enough to restore any finite float, so the loop needs no failure
    // case. 0.1f stops at six digits with "0.1", while 1.0f/3 needs eight and gives "0.33333334".
    // A NaN never compares equal, so it runs to the last precision and is still printed.
    for (int precision = 6; precision <= 9; ++precision)
    {
        std::snprintf(buffer, sizeof(buffer), "%.*g", precision, double(value));
        if (std::strtof(buffer, nullptr) == value)
            break;
    }
    return buffer;
}

// Escapes line breaks, quotes and backslashes so that a string, even a whole program text, stays
// on one dump line and its end is clear. For example, a"b becomes "a\"b". Other characters pass
// through unchanged.
std::string Quoted(const std::string& text)
{
    std::string result = "\"";
    for (char c : text)
    {
        if (c == '\n')
            result += "\\n";
        else if (c == '\r')
            result += "\\r";
        else if (c == '"' || c == '\\')
            result += std::string("\\") + c;
        else
            result += c;
    }
    return result + "\"";
}

std::string Hex(std::uint64_t value, int digits)
{
    char buffer[32];
    // The width comes from the digits argument and pads with zeros, so 5 with 8 digits gives
    // 0x00000005. A larger value is not cut off. The cast matches the ll length, since uint64_t
    // may be a different type on some platforms.
    std::snprintf(buffer, sizeof(buffer), "0x%0*llx", digits, (unsigned long long)value);
    return buffer;
}

std::string PropertyName(int id)
{
    // The index is assigned directly to look up the name of an existing id, rather than building
    // the object from a string.
    FastPropertyName name;
    name.index = id;
    return std::string("[") + name.GetName() + "]";
}

std::string Value(const FloatValue& value)
{
    return value.propertyId == -1 ? Number(value.value) : PropertyName(value.propertyId);
}

std::string Value(const VectorValue& value)
{
    // The vector's own reference wins; its components are printed only without one. They go
    // through the scalar overload, so a mixed vector can read (1, [name], 0, 1).
    if (value.propertyId != -1)
        return PropertyName(value.propertyId);
    return "(" + Value(value.x) + ", " + Value(value.y) + ", " + Value(value.z) + ", " + Value(value.w) + ")";
}

bool Same(const FloatValue& a, const FloatValue& b)
{
    // Compares the bits rather than the numbers: 0 and -0 count as different, and a NaN equals
    // itself when the bits match. A literal also differs from a property reference that holds the
    // same value.
    return a.propertyId == b.propertyId && std::memcmp(&a.value, &b.value, sizeof(float)) == 0;
}

bool Same(const VectorValue& a, const VectorValue& b)
{
    return a.propertyId == b.propertyId && Same(a.x, b.x) && Same(a.y, b.y) && Same(a.z, b.z) && Same(a.w, b.w);
}

std::string Tags(const ShaderTagMap& tags)
{
    std::string result = "{";
    for (const ShaderTagMap::value_type& tag : tags)
    {
        // The opening brace is already there, so a size above 1 means an earlier tag was written
        // and a separator is needed.
        if (result.size() > 1)
            result += ' ';
        // Key and value are both ids and are turned back into text, which keeps id numbering out
        // of the dump.
        result += Quoted(GetShaderTagText(tag.first)) + "=" + Quoted(GetShaderTagText(tag.second));
    }
    return result + "}";
}

// Each entry begins with a space, which is why callers pass "channels =" without one after the
// sign. Source 0 on target 0 and source 3 on target 5 give " 0<-0 5<-3 (targets 0x00000021 sources
// 0x00000009)".
std::string Channels(const ChannelAssigns& channels)
{
    std::string result;
    for (int target = 0; target < ChannelAssigns::kTargetCount; ++target)
    {
        if (channels.targetMask & (1u << target))
            result += " " + std::to_string(target) + "<-" + std::to_string(channels.targets[target]);
    }
    return result + " (targets " + Hex(channels.targetMask, 8) + " sources " + Hex(channels.sourceMask, 8) + ")";
}

// Works for both value types: T selects the matching Same and Value overloads. A setting equal to
// its default leaves no line, so a missing line in the dump means "default".
template <typename T>
void Field(DumpWriter& out, int indent, const char* name, const T& value, const T& defaultValue)
{
    if (!Same(value, defaultValue))
        out.Line(indent, std::string(name) + " = " + Value(value));
}

void DumpStateBlock(DumpWriter& out, int indent, const ShaderStateBlock& state)
{
    // Built on the first call and then reused. It holds the ids of the fog properties, so those
    // ids have to keep naming the same properties for as long as the process runs.
    static const ShaderStateBlock kDefaults;
    const ShaderStateBlock& d = kDefaults;
    if (!state.name.empty())
        out.Line(indent, "name = " + Quoted(state.name));
    if (!state.tags.empty())
        out.Line(indent, "tags = " + Tags(state.tags));
    if (state.lod != 0)
        out.Line(indent, "lod = " + std::to_string(state.lod));
    Field(out, indent, "zTest", state.zTest, d.zTest);
    Field(out, indent, "zWrite", state.zWrite, d.zWrite);
    Field(out, indent, "alphaTestFunc", state.alphaTestFunc, d.alphaTestFunc);
    Field(out, indent, "alphaTestRef", state.alphaTestRef, d.alphaTestRef);
    Field(out, indent, "cull", state.cull, d.cull);
    Field(out, indent, "offsetFactor", state.offsetFactor, d.offsetFactor);
    Field(out, indent, "offsetUnits", state.offsetUnits, d.offsetUnits);
    Field(out, indent, "alphaToMask", state.alphaToMask, d.alphaToMask);
    Field(out, indent, "srcBlend", state.srcBlend, d.srcBlend);
    Field(out, indent, "destBlend", state.destBlend, d.destBlend);
    Field(out, indent, "srcBlendAlpha", state.srcBlendAlpha, d.srcBlendAlpha);
    Field(out, indent, "destBlendAlpha", state.destBlendAlpha, d.destBlendAlpha);
    Field(out, indent, "blendOp", state.blendOp, d.blendOp);
    Field(out, indent, "blendOpAlpha", state.blendOpAlpha, d.blendOpAlpha);
    Field(out, indent, "colorMask", state.colorMask, d.colorMask);
    // The default is off, so only the on case needs a line.
    if (state.lighting)
        out.Line(indent, "lighting = on");
    if (state.separateSpecular)
        out.Line(indent, "separateSpecular = on");
    Field(out, indent, "constantColor", state.constantColor, d.constantColor);
    Field(out, indent, "ambient", state.ambient, d.ambient);
    Field(out, indent, "diffuse", state.diffuse, d.diffuse);
    Field(out, indent, "specular", state.specular, d.specular);
    Field(out, indent, "emission", state.emission, d.emission);
    Field(out, indent, "shininess", state.shininess, d.shininess);
    // Suffixes for the general, front and back groups; group 1 turns "stencilComp" into
    // "stencilCompFront".
    static const char* const kGroups[3] = {"", "Front", "Back"};
    for (int group = 0; group < 3; ++group)
    {
        // The temporary string lives until the Field call returns, so the pointer from c_str()
        // stays valid throughout it.
        Field(out, indent, (std::string("stencilComp") + kGroups[group]).c_str(), state.stencilComp[group],
              d.stencilComp[group]);
        Field(out, indent, (std::string("stencilPass") + kGroups[group]).c_str(), state.stencilPass[group],
              d.stencilPass[group]);
        Field(out, indent, (std::string("stencilFail") + kGroups[group]).c_str(), state.stencilFail[group],
              d.stencilFail[group]);
        Field(out, indent, (std::string("stencilZFail") + kGroups[group]).c_str(), state.stencilZFail[group],
              d.stencilZFail[group]);
    }
    Field(out, indent, "stencilRef", state.stencilRef, d.stencilRef);
    Field(out, indent, "stencilReadMask", state.stencilReadMask, d.stencilReadMask);
    Field(out, indent, "stencilWriteMask", state.stencilWriteMask, d.stencilWriteMask);
    // Plain integers have no Same or Value overload here, so they are compared and printed by
    // hand.
    if (state.fogMode != d.fogMode)
        out.Line(indent, "fogMode = " + std::to_string(state.fogMode));
    Field(out, indent, "fogColor", state.fogColor, d.fogColor);
    Field(out, indent, "fogDensity", state.fogDensity, d.fogDensity);
    Field(out, indent, "fogStart", state.fogStart, d.fogStart);
    Field(out, indent, "fogEnd", state.fogEnd, d.fogEnd);
    if (state.gpuProgramID != d.gpuProgramID)
        out.Line(indent, "gpuProgramID = " + std::to_string(state.gpuProgramID));
    if (state.colorMaterialMode != d.colorMaterialMode)
        out.Line(indent, "colorMaterial = " + std::to_string(state.colorMaterialMode));
    if (!state.channels.IsEmpty())
        out.Line(indent, "channels =" + Channels(state.channels));
}

std::string KeywordList(ShaderKeywordMask mask)
{
    // Sixteen hex digits show the full 64 bits; the names that follow are in ascending bit order,
    // whatever order the keywords were enabled in.
    std::string result = Hex(mask.bits, 16) + " {";
    for (int bit = 0; bit < kMaxShaderKeywords; ++bit)
    {
        if (mask.IsEnabled(bit))
            result += " " + GetShaderKeywordName(bit);
    }
    return result + " }";
}

// Shared by sub-programs and constant buffers, with the caller's indent showing which one the
// parameters belong to. A four-component float at index 2 reads "value float 2 [name] x4".
void DumpValueParams(DumpWriter& out, int indent, const std::vector<ParsedValueParameter>& values,
                     const std::vector<ParsedMatrixParameter>& matrices)
{
    // Indexed by kind without a range check, so the entries must follow ParsedValueKind.
    static const char* const kKinds[3] = {"float", "int", "bool"};
    for (const ParsedValueParameter& value : values)
        out.Line(indent, std::string("value ") + kKinds[value.kind] + " " + std::to_string(value.index) + " [" +
                             value.name + "] x" + std::to_string(value.components));
    for (const ParsedMatrixParameter& matrix : matrices)
        out.Line(indent, "matrix " + std::to_string(matrix.index) + " [" + matrix.name + "] rows " +
                             std::to_string(matrix.rows));
}

void DumpSubProgram(DumpWriter& out, int indent, int index, const ParsedSubProgram& program)
{
    out.Line(indent, "SubProgram " + std::to_string(index));
    out.Line(indent + 1, "text = " + Quoted(program.programText));
    // A sub-program without keywords gets no keyword line, just as one without channel bindings
    // gets no channel line.
    if (program.keywords.bits != 0)
        out.Line(indent + 1, "keywords = " + KeywordList(program.keywords));
    if (!program.channels.IsEmpty())
        out.Line(indent + 1, "channels =" + Channels(program.channels));
    DumpValueParams(out, indent + 1, program.values, program.matrices);
    for (const ParsedTextureParameter& texture : program.textures)
        out.Line(indent + 1, "texture " + std::to_string(texture.index) + " [" + texture.name + "] dim " +
                                 std::to_string(texture.dimension) + " sampler " +
                                 std::to_string(texture.samplerIndex));
    for (const ParsedBufferParameter& buffer : program.buffers)
        out.Line(indent + 1, "buffer " + std::to_string(buffer.index) + " [" + buffer.name + "]");
    for (const ParsedConstantBuffer& buffer : program.constantBuffers)
    {
        out.Line(indent + 1, "constBuffer " + Quoted(buffer.name) + " size " + std::to_string(buffer.size));
        // One level deeper than the buffer line, which sets these parameters apart from the
        // sub-program's own ones at indent + 1.
        DumpValueParams(out, indent + 2, buffer.values, buffer.matrices);
    }
    for (const ParsedConstantBufferBinding& binding : program.constantBufferBindings)
        out.Line(indent + 1, "bindCB " + Quoted(binding.name) + " " + std::to_string(binding.bindPoint));
}

void DumpNormalPass(DumpWriter& out, int indent, const ParsedNormalPass& pass)
{
    DumpStateBlock(out, indent, pass.state);
    // Must follow ShaderProgramType. Entry 0 belongs to kShaderProgramNone and is skipped by the
    // loop, which starts at 1.
    static const char* const kProgramTypes[kShaderProgramTypeCount] = {"", "vp", "fp", "gp", "hp", "dp"};
    for (int type = 1; type < kShaderProgramTypeCount; ++type)
    {
        // Only a null slot is skipped; an empty list still prints its header with "(0
        // sub-programs)".
        if (!pass.programs[type])
            continue;
        out.Line(indent, std::string("Program ") + kProgramTypes[type] + " (" +
                             std::to_string(pass.programs[type]->size()) + " sub-programs)");
        // Numbering restarts for each program type, so a sub-program is identified by its type and
        // index together.
        int index = 0;
        for (const std::unique_ptr<ParsedSubProgram>& program : *pass.programs[type])
            DumpSubProgram(out, indent + 1, index++, *program);
    }
    for (const TextureStage& stage : pass.textureStages)
    {
        std::string line = "SetTexture " + (stage.textureName == -1 ? std::string("-") : PropertyName(stage.textureName));
        // The combiner words are printed even at their defaults, so an untouched stage shows color
        // 0x01010000 alpha 0x01050000.
        line += " color " + Hex(stage.colorCombiner, 8) + " alpha " + Hex(stage.alphaCombiner, 8);
        if (stage.matrixName != -1)
            line += " matrix " + PropertyName(stage.matrixName);
        // The flag decides, not the value, so a constant colour explicitly set to zero is still
        // shown.
        if (stage.hasConstantColor)
            line += " constantColor " + Value(stage.constantColor);
        out.Line(indent, line);
    }
}

void DumpProperty(DumpWriter& out, const ParsedProperty& property)
{
    // Indexed by property.type before the switch below, so the type has to be one of the five
    // ParsedPropertyType values.
    static const char* const kTypes[5] = {"Color", "Vector", "Float", "Range", "Texture"};
    std::string line = property.name + " " + Quoted(property.description) + " " + kTypes[property.type];
    const float* v = property.defaultValue;
    switch (property.type)
    {
        case kParsedPropColor:
        case kParsedPropVector:
            line += " (" + Number(v[0]) + ", " + Number(v[1]) + ", " + Number(v[2]) + ", " + Number(v[3]) + ")";
            break;
        case kParsedPropFloat:
            line += " " + Number(v[0]);
            break;
        case kParsedPropRange:
            // The order in the array is default, minimum, maximum: 0.5, 0, 1 prints "0.5 in [0,
            // 1]".
            line += " " + Number(v[0]) + " in [" + Number(v[1]) + ", " + Number(v[2]) + "]";
            break;
        // Handles textures, the one type without a case of its own. Texgen mode and matrix name
        // appear only when set.
        default:
            line += " dim " + std::to_string(property.textureDimension) + " " + Quoted(property.defaultTextureName);
            if (property.texGenMode != 0)
                line += " texgen " + std::to_string(property.texGenMode);
            if (!property.textureMatrixName.empty())
                line += " matrix [" + property.textureMatrixName + "]";
            break;
    }
    for (const std::string& attribute : property.attributes)
        line += " [" + attribute + "]";
    // The flags are independent bits, so both words can follow one property.
    if (property.flags & kParsedPropFlagHideInInspector)
        line += " HideInInspector";
    if (property.flags & kParsedPropFlagPerRendererData)
        line += " PerRendererData";
    out.Line(1, line);
}

// Picks the layout from pass.kind and casts without a runtime check, which holds because each
// derived constructor sets its own kind. Anything that is neither a normal nor a use pass is
// treated as a grab pass, so a new kind needs its own branch before the last one.
void DumpPass(DumpWriter& out, int index, const ParsedPass& pass)
{
    if (pass.kind == kParsedNormalPass)
    {
        out.Line(1, "Pass " + std::to_string(index));
        DumpNormalPass(out, 2, static_cast<const ParsedNormalPass&>(pass));
    }
    else if (pass.kind == kParsedUsePass)
    {
        out.Line(1, "UsePass " + std::to_string(index) + " " +
                        Quoted(static_cast<const ParsedUsePass&>(pass).passReference));
    }
    else
    {
        const ParsedGrabPass& grab = static_cast<const ParsedGrabPass&>(pass);
        out.Line(1, "GrabPass " + std::to_string(index));
        if (!grab.name.empty())
            out.Line(2, "name = " + Quoted(grab.name));
        if (!grab.textureName.empty())
            out.Line(2, "texture = " + Quoted(grab.textureName));
        if (!grab.tags.empty())
            out.Line(2, "tags = " + Tags(grab.tags));
    }
}
} // namespace

std::string DumpParsedShader(const ParsedShader* shader, int parseResult, const ShaderErrors& errors)
{
    static const char* const kResults[3] = {"parsed", "syntax error", "memory exhausted"};
    DumpWriter out;
    // Codes outside the table, such as the initial -1 in ParseAndDumpShaderText, print "?" instead
    // of reading past the array.
    out.Line(0, std::string("result: ") + (parseResult >= 0 && parseResult <= 2 ? kResults[parseResult] : "?"));
    // The set is already sorted, so errors come before warnings regardless of the order in which
    // they were added.
    for (const ShaderErrorRecord& record : errors.GetErrors())
        out.Line(0, std::string(record.warning ? "warning" : "error") + " line " + std::to_string(record.line) +
                        ": " + record.message);
    // Without a shader the dump ends here, but the result and the messages are already in the
    // text.
    if (shader == nullptr)
        return out.text;

    out.Line(0, "Shader " + Quoted(shader->name));
    if (shader->fallbackOff)
        out.Line(0, "Fallback Off");
    if (!shader->fallbackName.empty())
        out.Line(0, "Fallback " + Quoted(shader->fallbackName));
    if (!shader->customEditorName.empty())
        out.Line(0, "CustomEditor " + Quoted(shader->customEditorName));
    for (const std::pair<std::string, std::string>& dependency : shader->dependencies)
        out.Line(0, "Dependency " + Quoted(dependency.first) + " = " + Quoted(dependency.second));
    if (!shader->properties.empty())
    {
        out.Line(0, "Properties");
        for (const ParsedProperty& property : shader->properties)
            DumpProperty(out, property);
    }
    // Sub-shaders and passes have no stored number; the index is their position in the owning
    // list, and pass numbering restarts in each sub-shader.
    int subShaderIndex = 0;
    for (const std::unique_ptr<ParsedSubShader>& subShader : shader->subShaders)
    {
        std::string line = "SubShader " + std::to_string(subShaderIndex++);
        if (subShader->lod != 0)
            line += " lod " + std::to_string(subShader->lod);
        if (!subShader->tags.empty())
            line += " tags " + Tags(subShader->tags);
        out.Line(0, line);
        int passIndex = 0;
        for (const std::unique_ptr<ParsedPass>& pass : subShader->passes)
            DumpPass(out, passIndex++, *pass);
    }
    return out.text;
}

bool ReadParseOptionsLine(const std::string& text, ShaderParseOptions& options)
{
    static const char kPrefix[] = "// parse-options:";
    // The - 1 leaves out the terminating null. A text shorter than the prefix, even an empty one,
    // compares unequal and returns false with the options untouched.
    if (text.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0)
        return false;
    // Limits the search to the first line, so the same words later in the shader have no effect.
    // If there is no line break, find returns npos and the whole text is taken.
    std::string line = text.substr(0, text.find('\n'));
    size_t renderer = line.find("renderer=");
    // The 9 skips "renderer=", as the 13 below skips "featureLevel=". atoi stops at the first
    // character that is not a digit, so "renderer=4 featureLevel=9" yields 4 here; a key with no
    // number after it yields 0.
    if (renderer != std::string::npos)
        options.rendererKind = std::atoi(line.c_str() + renderer + 9);
    size_t level = line.find("featureLevel=");
    if (level != std::string::npos)
        options.d3d11FeatureLevel = std::atoi(line.c_str() + level + 13);
    return true;
}

std::string ParseAndDumpShaderText(const std::string& text, const ShaderParseOptions& defaults)
{
    // Works on a copy, so options read from one text do not carry over to the caller's defaults.
    ShaderParseOptions options = defaults;
    // The return value is not needed: without an options line the copy simply keeps the defaults.
    ReadParseOptionsLine(text, options);
    // Both registries are shared by the process, so tag and keyword ids obtained before this call
    // should not be used after it.
    ClearShaderTags();
    DestroyShaderKeywords();
    ShaderErrors errors;
    int result = -1;
    // The text is passed whole, options line included, so that line counts when the parser numbers
    // lines.
    std::unique_ptr<ParsedShader> shader = ParseShaderText(text.data(), text.size(), errors, options, &result);
    // The dump only borrows the shader; the returned string is complete before the unique_ptr
    // frees it.
    return DumpParsedShader(shader.get(), result, errors);
}
