/*
 * Writes a shader definition as indented text, with a line for the shader, then its default
 * properties, sub-shaders and passes. DumpShaderDefinition walks the definition from the top and
 * passes one string down to DumpSheet and DumpPass, which append to it. The small helpers turn
 * single values into text and show a property name in brackets wherever a value comes from a
 * property. Tags and properties are sorted by name, so their order does not depend on how they are
 * stored.
 */
#include "Runtime/Shaders/Assets/ShaderDefinitionDump.h"

#include <cstdio>
#include <map>

#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/Passes/PassProgramSet.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderTags.h"

namespace
{
// Six significant digits without trailing zeros: 1 gives "1", 0.5 gives "0.5" and 0.1234567 gives
// "0.123457". Floats that differ only beyond that look equal in the dump.
std::string Number(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", double(value));
    return text;
}

// Pads to eight digits so that masks line up: 5 becomes 0x00000005. With the prefix and the
// closing zero that takes 11 of the 16 bytes.
std::string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

// An id without a registered name is shown as [?], since building a string from a null pointer is
// not allowed.
std::string PropertyText(FastPropertyName name)
{
    const char* text = name.GetName();
    return std::string("[") + (text != nullptr ? text : "?") + "]";
}

std::string FloatText(const ShaderFloatValue& value)
{
    return value.IsConstant() ? Number(value.val) : PropertyText(value.name);
}

// A property for the whole vector hides the components. Otherwise each component is written by
// itself, so a mixed vector reads like (1, [A], 0, 1).
std::string VectorText(const ShaderVectorValue& value)
{
    if (value.name.IsValid())
        return PropertyText(value.name);
    return "(" + FloatText(value.x) + ", " + FloatText(value.y) + ", " + FloatText(value.z) + ", " +
           FloatText(value.w) + ")";
}

std::string TagsText(const ShaderTagMap& tags)
{
    // By tag text, so the order does not follow registry ids.
    std::map<std::string, std::string> sorted;
    for (const auto& tag : tags)
        sorted[GetShaderTagText(tag.first)] = GetShaderTagText(tag.second);
    std::string out = "{";
    // The text starts as a single brace, so a size above 1 means a tag has already been written
    // and a space is due. Two tags give {"A"="1" "B"="2"} and none gives {}.
    for (const auto& [name, value] : sorted)
        out += (out.size() > 1 ? " " : "") + ("\"" + name + "\"=\"" + value + "\"");
    return out + "}";
}

// Lists the keywords in order of their bit numbers, not by name. A mask of 5 has bits 0 and 2 set
// and gives those two names with a space between, while an empty mask gives "-" so that the
// variant still shows.
std::string MaskText(std::uint64_t mask)
{
    if (mask == 0)
        return "-";
    std::string out;
    for (int bit = 0; bit < kMaxShaderKeywords; ++bit)
    {
        if (mask & (std::uint64_t(1) << bit))
            out += (out.empty() ? "" : " ") + GetShaderKeywordName(bit);
    }
    return out;
}

void DumpSheet(const ShaderPropertySheet* sheet, std::string& out)
{
    if (sheet == nullptr)
        return;
    // Floats, vectors and textures go into one map, so the lines are sorted by property name
    // across the three kinds. Should a name occur in more than one, the later kind replaces the
    // earlier line.
    std::map<std::string, std::string> lines;
    for (const auto& [name, value] : sheet->GetFloats())
        lines[name.GetName()] = "float " + Number(value);
    for (const auto& [name, value] : sheet->GetVectors())
        lines[name.GetName()] = std::string(sheet->IsColorProperty(name) ? "color (" : "vector (") + Number(value.x) +
                                ", " + Number(value.y) + ", " + Number(value.z) + ", " + Number(value.w) + ")";
    for (const auto& [name, slots] : sheet->GetTexEnvs())
    {
        // A texture entry without an environment has no dimension or texgen to show, so it adds no
        // line.
        if (slots.texEnv == nullptr)
            continue;
        lines[name.GetName()] = "texture dim " + std::to_string(slots.texEnv->GetDeclaredDimension()) + " texgen " +
                                std::to_string(slots.texEnv->GetTexGen());
    }
    for (const auto& [name, text] : lines)
        out += "  property " + name + " = " + text + "\n";
}

// Both kinds of pass share the heading line. A grab pass then shows at most its texture and
// returns, because state, stages and programs are written only for the other passes.
void DumpPass(ShaderPass& pass, int index, std::string& out)
{
    out += "  Pass " + std::to_string(index) + (pass.GetKind() == ShaderPass::kGrabPass ? " grab" : "") + " \"" +
           pass.GetName() + "\" tags " + TagsText(pass.GetTags()) + "\n";
    if (pass.GetKind() == ShaderPass::kGrabPass)
    {
        // An id of -1 means that no texture name was given, and the line is left out.
        if (pass.GetGrabTextureName() != -1)
        {
            FastPropertyName name;
            name.index = pass.GetGrabTextureName();
            out += "    texture " + PropertyText(name) + "\n";
        }
        return;
    }
    const ShaderPassState& state = pass.GetState();
    out += "    blend " + FloatText(state.srcBlend) + " " + FloatText(state.dstBlend) + " op " +
           FloatText(state.blendOp) + " mask " + FloatText(state.colorMask) + " ztest " + FloatText(state.depthFunc) +
           " zwrite " + FloatText(state.depthWrite) + " cull " + FloatText(state.cullMode) + "\n";
    // The two channel masks are written as target/source. The word "invalid" appears only when the
    // state carries that flag.
    out += "    color " + VectorText(state.constantColor) + " lighting " +
           (pass.GetFixedFunctionLighting() ? "on" : "off") + " channels " + Hex(state.channels.targetMask) + "/" +
           Hex(state.channels.sourceMask) + (state.invalid ? " invalid" : "") + "\n";
    for (std::size_t i = 0; i < state.textureStages.size(); ++i)
    {
        const ShaderLabTextureStages& stage = state.textureStages[i];
        out += "    stage " + std::to_string(i) + " " + PropertyText(stage.texture) + " " + Hex(stage.colorCombiner) +
               " " + Hex(stage.alphaCombiner) + "\n";
    }
    // Indexed by stage number, so the order must match the program array of the state. If
    // kPassStageCount grows without a name being added here, the last entries are null and must
    // not be appended to a string.
    static const char* const kStageNames[kPassStageCount] = {"none", "vertex", "fragment", "geometry", "hull",
                                                              "domain"};
    for (int stage = 0; stage < kPassStageCount; ++stage)
    {
        const PassProgramSet* set = state.programs[stage];
        if (set == nullptr)
            continue;
        out += std::string("    ") + kStageNames[stage] + ":";
        // One bracket per variant, in the order of the set: a stage may read "vertex: [-] [A
        // unsupported]", where the first variant has no keywords. Variants that share a mask
        // appear as repeated brackets.
        for (int v = 0; v < set->GetVariantCount(); ++v)
            out += " [" + MaskText(set->GetVariantKeywords(v)) +
                   (set->GetVariantAt(v)->IsSupported() ? "" : " unsupported") + "]";
        out += "\n";
    }
}
} // namespace

std::string DumpShaderDefinition(const ShaderDefinition* definition)
{
    // ParseShader returns null when nothing can run, so that result can be dumped directly.
    if (definition == nullptr)
        return "null\n";
    std::string out = "Shader \"" + definition->GetName() + "\" queue " + std::to_string(definition->GetRenderQueue()) +
                      " maxLOD " + std::to_string(definition->GetMaximumLOD()) + " active " +
                      std::to_string(definition->GetActiveSubShaderIndex()) + "\n";
    DumpSheet(definition->GetDefaultProperties(), out);
    for (int s = 0; s < definition->GetSubShaderCount(); ++s)
    {
        SubShader& subShader = definition->GetSubShader(s);
        // The pass counts read valid/total, so 2/3 means that one of three passes is not valid.
        // The loop below still writes all three.
        out += "SubShader " + std::to_string(s) + " LOD " + std::to_string(subShader.GetLOD()) + " passes " +
               std::to_string(subShader.GetValidPassCount()) + "/" + std::to_string(subShader.GetTotalPassCount()) +
               (subShader.GetOnlyShadowPassesLeft() ? " only-shadows" : "") + " channels " +
               Hex(subShader.GetChannels()) + " tags " + TagsText(subShader.GetTags()) + "\n";
        for (int p = 0; p < subShader.GetTotalPassCount(); ++p)
            DumpPass(*subShader.GetPass(p), p, out);
    }
    return out;
}
