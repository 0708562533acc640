/*
 * Turns the records of a parsed shader text into a ShaderDefinition for the current device.
 * ParseShader runs the parser and, when it reports no errors, hands the records to
 * BuildDefinition, which fills the default sheet, converts the sub-shaders pass by pass, appends
 * those of the fallback and then strips what the device cannot run. A ConversionContext travels
 * through these steps with the dependency list, the error list and the property-id list they
 * share. Converting a state value also records the property it names, so the id list must be set
 * before a pass is converted. The start and shutdown calls manage the global property sheet
 * against which passes prepare their first state.
 */
#include "Runtime/Shaders/Assets/ShaderConversion.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramKinds.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/Passes/PassProgramSet.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderTags.h"

namespace
{
// Byte sizes noted with a property reference in a pass's propertyNames. A float takes 4, a vector
// of four floats 16, and a matrix of sixteen floats 64.
enum
{
    kFloatReferenceBytes = 4,
    kVectorReferenceBytes = 16,
    kMatrixReferenceBytes = 64,
    kTexEnvReferenceBytes = 80,
    // A constant buffer larger than this is not something any device binds; such numbers come
    // from a damaged or hostile text.
    kMaxConstantBufferBytes = 65536,
};

// Guards the start and shutdown pair: a second start, or a shutdown without a start, returns at
// once.
bool sShaderSystemStarted = false;

// What one conversion works on: the owner's dependency list, the device's renderer, and the
// sub-shader whose property ids are being gathered.
struct ConversionContext
{
    // The references are borrowed from the caller of ParseShader, so a context must not outlive
    // that call.
    ShaderDependencyList& dependencies;
    bool baked;
    ShaderErrors& errors;
    ShaderParseOptions options;
    // Null until ConvertSubShader points it at the definition's referenced-property list.
    // RecordReference dereferences it without a check, so no pass may be converted before that.
    std::vector<int>* subShaderProperties = nullptr;
};

// Notes that a pass reads a property, in two places: the pass's own name set, with the byte size,
// and the id list of the whole definition.
void RecordReference(ConversionContext& context, ShaderPassState& state, int propertyId, int bytes)
{
    // An id of -1 means the value is a constant or the name was not given. Built-in ids are left
    // out as well, so neither list holds them.
    if (propertyId == -1 || FastPropertyName::IsBuiltinID(propertyId))
        return;
    FastPropertyName name;
    // The id comes from the parser already resolved, so it is stored directly instead of looking
    // the name up again.
    name.index = propertyId;
    state.propertyNames.Add(name, bytes);
    std::vector<int>& list = *context.subShaderProperties;
    // Several passes and sub-shaders add to the same list, so the search keeps each id in it once.
    // With 7 and 9 present, another 7 changes nothing and a 4 is appended. The pass's name set
    // above is still given the repeated reference.
    if (std::find(list.begin(), list.end(), propertyId) == list.end())
        list.push_back(propertyId);
}

// Yields either a constant or a link to a property. In the second case the reference is recorded
// too, so a pass state converted through here has its property lists filled as a side effect.
ShaderFloatValue ConvertFloat(ConversionContext& context, ShaderPassState& state, const FloatValue& value)
{
    if (value.propertyId == -1)
        return ShaderFloatValue(value.value);
    RecordReference(context, state, value.propertyId, kFloatReferenceBytes);
    return ShaderFloatValue::FromProperty(value.propertyId);
}

// A vector is either one property as a whole or four independent floats. In the second form single
// components may still name properties: (1, [A], 0, 1) gives three constants and one 4-byte
// reference to A, with no 16-byte vector reference.
ShaderVectorValue ConvertVector(ConversionContext& context, ShaderPassState& state, const VectorValue& value)
{
    if (value.propertyId != -1)
    {
        RecordReference(context, state, value.propertyId, kVectorReferenceBytes);
        return ShaderVectorValue::FromProperty(value.propertyId);
    }
    ShaderVectorValue result;
    const FloatValue* components[4] = {&value.x, &value.y, &value.z, &value.w};
    for (int i = 0; i < 4; ++i)
        result.Component(i) = ConvertFloat(context, state, *components[i]);
    return result;
}

// The parsed array is indexed by target and holds the source, while Bind takes the source first. A
// negative source leaves that target unbound. The loop stops at the smaller of the two target
// counts, so neither side is indexed past its end.
ChannelBinding ConvertChannels(const ChannelAssigns& assigns)
{
    ChannelBinding binding;
    for (int target = 0; target < ChannelAssigns::kTargetCount && target < kVertexProgramTargetCount; ++target)
    {
        if (assigns.targets[target] >= 0)
            binding.Bind(assigns.targets[target], target);
    }
    return binding;
}

void ConvertState(ConversionContext& context, const ShaderStateBlock& block, ShaderPassState& state)
{
    // Both shorthands record property references as well as convert, so a field copied without
    // them must be a plain value that cannot name a property, as separateSpecular, fogMode and
    // colorMaterialMode are below.
    auto f = [&](const FloatValue& value) { return ConvertFloat(context, state, value); };
    auto v = [&](const VectorValue& value) { return ConvertVector(context, state, value); };
    state.depthFunc = f(block.zTest);
    state.depthWrite = f(block.zWrite);
    state.alphaTest = f(block.alphaTestFunc);
    state.alphaTestReference = f(block.alphaTestRef);
    state.shininess = f(block.shininess);
    state.cullMode = f(block.cull);
    state.slopeScaledDepthBias = f(block.offsetFactor);
    state.depthBias = f(block.offsetUnits);
    state.alphaToMask = f(block.alphaToMask);
    state.srcBlend = f(block.srcBlend);
    state.dstBlend = f(block.destBlend);
    state.srcBlendAlpha = f(block.srcBlendAlpha);
    state.dstBlendAlpha = f(block.destBlendAlpha);
    state.blendOp = f(block.blendOp);
    state.blendOpAlpha = f(block.blendOpAlpha);
    state.colorMask = f(block.colorMask);
    state.separateSpecular = block.separateSpecular;
    state.constantColor = v(block.constantColor);
    state.diffuse = v(block.diffuse);
    state.ambient = v(block.ambient);
    state.specular = v(block.specular);
    state.emission = v(block.emission);
    // The three stencil groups use the same index in the parsed arrays and in the runtime state,
    // so their order must match on both sides.
    for (int group = 0; group < 3; ++group)
    {
        state.stencil[group].comparison = f(block.stencilComp[group]);
        state.stencil[group].pass = f(block.stencilPass[group]);
        state.stencil[group].fail = f(block.stencilFail[group]);
        state.stencil[group].depthFail = f(block.stencilZFail[group]);
    }
    state.stencilReadMask = f(block.stencilReadMask);
    state.stencilWriteMask = f(block.stencilWriteMask);
    state.stencilReference = f(block.stencilRef);
    state.fogStart = f(block.fogStart);
    state.fogEnd = f(block.fogEnd);
    state.fogDensity = f(block.fogDensity);
    state.fogColor = v(block.fogColor);
    state.fogMode = block.fogMode;
    state.colorMaterialMode = block.colorMaterialMode;
}

void ConvertTextureStages(ConversionContext& context, const std::vector<TextureStage>& stages, ShaderPassState& state)
{
    state.textureStages.resize(stages.size());
    for (std::size_t i = 0; i < stages.size(); ++i)
    {
        const TextureStage& parsed = stages[i];
        ShaderLabTextureStages& stage = state.textureStages[i];
        stage.texture.index = parsed.textureName;
        stage.matrix.index = parsed.matrixName;
        stage.colorCombiner = parsed.colorCombiner;
        stage.alphaCombiner = parsed.alphaCombiner;
        // A stage without a texture or matrix name may pass -1 here, which RecordReference
        // ignores, so no test is needed first.
        RecordReference(context, state, parsed.textureName, kTexEnvReferenceBytes);
        RecordReference(context, state, parsed.matrixName, kMatrixReferenceBytes);
        // The flag is set only along with the colour. A stage without a constant colour therefore
        // records no reference for it.
        if (parsed.hasConstantColor)
        {
            stage.constantColor = ConvertVector(context, state, parsed.constantColor);
            stage.hasConstantColor = true;
        }
    }
}

// Block numbers of a program are outside input: a buffer must fit the device's limit after
// rounding, every index must be non-negative and every parameter inside its buffer.
bool HasValidProgramLayout(const ParsedSubProgram& program)
{
    // The sum is done in long long, so an index near the int maximum plus its size cannot wrap to
    // a small or negative number and pass the test.
    auto inside = [](long long offset, long long bytes, long long size) {
        return offset >= 0 && offset + bytes <= size;
    };
    for (const ParsedConstantBuffer& buffer : program.constantBuffers)
    {
        if (buffer.size < 0 || buffer.size > kMaxConstantBufferBytes)
            return false;
        // Rounds up to a multiple of 16: a size of 20 becomes 35 with the low four bits cleared,
        // which is 32. Four components at index 16 then end at 32 and fit, while at index 20 they
        // would end at 36 and the program is rejected. The largest allowed size, 65536, is already
        // a multiple and stays as it is.
        const long long size = (static_cast<long long>(buffer.size) + 15) & ~15LL;
        for (const ParsedValueParameter& value : buffer.values)
        {
            // A component count of zero or less is counted as one, so the parameter still has to
            // have room for 4 bytes.
            if (!inside(value.index, 4LL * std::max(value.components, 1), size))
                return false;
        }
        for (const ParsedMatrixParameter& matrix : buffer.matrices)
        {
            // A matrix row takes 16 bytes, matching the four columns ConvertSubProgram passes to
            // AddMatrixParam. Four rows at index 0 need 64 bytes, so the declared size must be at
            // least 49.
            if (!inside(matrix.index, 16LL * std::max(matrix.rows, 1), size))
                return false;
        }
    }
    for (const ParsedConstantBufferBinding& binding : program.constantBufferBindings)
    {
        if (binding.bindPoint < 0)
            return false;
    }
    // Parameters outside a constant buffer have no declared size to compare with, so only the sign
    // of the index is checked.
    for (const ParsedValueParameter& value : program.values)
    {
        if (value.index < 0)
            return false;
    }
    for (const ParsedMatrixParameter& matrix : program.matrices)
    {
        if (matrix.index < 0)
            return false;
    }
    for (const ParsedTextureParameter& texture : program.textures)
    {
        if (texture.index < 0 || texture.samplerIndex < 0)
            return false;
    }
    for (const ParsedBufferParameter& buffer : program.buffers)
    {
        if (buffer.index < 0)
            return false;
    }
    return true;
}

// Buffers and their bind points are separate lists joined by name. The first match wins, and -1
// tells AddConstantBuffer that no binding was listed. Real bind points are never negative here,
// because HasValidProgramLayout has already rejected those.
int FindBindPoint(const ParsedSubProgram& program, const std::string& name)
{
    for (const ParsedConstantBufferBinding& binding : program.constantBufferBindings)
    {
        if (binding.name == name)
            return binding.bindPoint;
    }
    return -1;
}

// Compiles one sub-program with the current device and lays out its parameters.
ShaderSubProgram* ConvertSubProgram(ConversionContext& context, const ParsedSubProgram& parsed, ShaderPassState& state)
{
    ShaderErrors compileErrors;
    ShaderSubProgram* program = new ShaderSubProgram(parsed.programText.c_str(), compileErrors);
    // Compile messages are copied into the caller's list with their line and api. A message does
    // not end the conversion: the caller sorts the program afterwards by IsSupported.
    for (const ShaderErrorRecord& record : compileErrors.GetErrors())
        context.errors.AddShaderError(record.message, record.line, record.warning, record.api);
    // Bindings that came with the compiled program take priority. The parsed channel list is used
    // only when there are none, and if that is empty too, source 0 is bound to target 1 so that
    // the mask is not left empty.
    if (program->channels.targetMask == 0)
    {
        program->channels = ConvertChannels(parsed.channels);
        if (program->channels.targetMask == 0)
            program->channels.Bind(0, 1);
    }
    GpuProgramParameters& params = program->GetParams(0);
    // Parameters register their names in the pass's set, the same one that RecordReference fills,
    // so it covers both state values and program inputs.
    GpuProgramPropertyNameSet* names = &state.propertyNames;
    // The -1 in these two loops marks parameters that belong to no constant buffer. Those inside a
    // buffer are added further down with the index AddConstantBuffer returned.
    for (const ParsedValueParameter& value : parsed.values)
        params.AddVectorParam(value.name.c_str(), value.index, std::uint32_t(value.kind), value.components, -1, names);
    for (const ParsedMatrixParameter& matrix : parsed.matrices)
        params.AddMatrixParam(matrix.name.c_str(), matrix.index, matrix.rows, 4, -1, names);
    for (const ParsedConstantBuffer& buffer : parsed.constantBuffers)
    {
        const int index =
            params.AddConstantBuffer(FastPropertyName(buffer.name.c_str()), buffer.size, FindBindPoint(parsed, buffer.name));
        // Name and size are read back from the stored entry rather than from the parsed one, so
        // the device is asked for the buffer as the parameters describe it.
        GetGfxDevice().EnsureConstantBuffer(reinterpret_cast<const ConstantBufferName*>(&params.constantBuffers[index].name),
                                            params.constantBuffers[index].size);
        for (const ParsedValueParameter& value : buffer.values)
            params.AddVectorParam(value.name.c_str(), value.index, std::uint32_t(value.kind), value.components, index,
                                  names);
        for (const ParsedMatrixParameter& matrix : buffer.matrices)
            params.AddMatrixParam(matrix.name.c_str(), matrix.index, matrix.rows, 4, index, names);
    }
    for (const ParsedTextureParameter& texture : parsed.textures)
        params.AddTextureParam(texture.index, texture.samplerIndex, texture.name.c_str(), texture.dimension, names);
    for (const ParsedBufferParameter& buffer : parsed.buffers)
        params.AddBufferParam(buffer.index, buffer.name.c_str(), names);
    // A program that uses more textures than the device has image units is marked as failed before
    // the caller asks IsSupported. With a limit of 16, a seventeenth texture does this.
    if (program->program != nullptr && int(params.textureParams.size()) > gGraphicsCaps.maxTexImageUnits)
        program->program->failed = true;
    return program;
}

// The mask bit of the native shadow keyword: keyword number 5 gives 32. A number outside the
// mask's range gives 0, and the test in BuildProgramSet then rejects no program for its shadows.
std::uint64_t NativeShadowsBit()
{
    static const ShaderKeyword keyword = GetOrCreateShaderKeyword("SHADOWS_NATIVE");
    return keyword >= 0 && keyword < kMaxShaderKeywords ? std::uint64_t(1) << keyword : 0;
}

// Gathers the sub-programs of one stage by keyword mask, then keeps for each mask either the
// usable ones or, if there are none, the unusable ones. The new set is returned to the caller, who
// must release it.
PassProgramSet* BuildProgramSet(ConversionContext& context, int stage, int programId, const ParsedSubProgramList& list,
                                ShaderPassState& state)
{
    struct MaskPrograms
    {
        std::uint64_t mask;
        std::vector<ShaderSubProgram*> usable;
        std::vector<ShaderSubProgram*> notUsable;
    };
    std::vector<MaskPrograms> masks;
    // Finds or creates the entry of a mask, keeping the order in which masks first appear. The
    // returned reference is valid only until the next new mask, because push_back may move the
    // entries, so the loop below fetches it afresh for each program.
    auto findMask = [&masks](std::uint64_t mask) -> MaskPrograms& {
        for (MaskPrograms& entry : masks)
        {
            if (entry.mask == mask)
                return entry;
        }
        masks.push_back({mask, {}, {}});
        return masks.back();
    };
    const bool nullDevice = !IsGfxDeviceCreated() || GetGfxDevice().GetRenderer() == kGfxRendererNull;
    const std::uint64_t nativeShadows = NativeShadowsBit();
    for (const std::unique_ptr<ParsedSubProgram>& parsed : list)
    {
        MaskPrograms& entry = findMask(parsed->keywords.bits);
        // Variants that need native shadow maps are skipped where the device lacks them. The null
        // device takes them regardless of its caps.
        const bool shadowsOk = nullDevice || gGraphicsCaps.hasNativeShadowMaps || (entry.mask & nativeShadows) == 0;
        // Programs written for another kind of device are skipped without a message. This comes
        // before the layout check, so only sources this device would compile are reported for bad
        // numbers.
        if (!shadowsOk || !IsGpuProgramSourceSupported(EngineString(parsed->programText.c_str())))
            continue;
        if (!HasValidProgramLayout(*parsed))
        {
            context.errors.AddShaderError("Sub-program dropped: constant buffer or parameter numbers out of range", -1,
                                          false);
            continue;
        }
        ShaderSubProgram* program = ConvertSubProgram(context, *parsed, state);
        (program->IsSupported() ? entry.usable : entry.notUsable).push_back(program);
    }
    PassProgramSet* set = new PassProgramSet(stage, programId);
    for (MaskPrograms& entry : masks)
    {
        // Keeping the unusable programs when nothing better exists leaves the keyword combination
        // present in the set. With one usable and two unusable programs, the first is added and
        // the other two are deleted. A mask whose programs were all skipped gets no variant.
        std::vector<ShaderSubProgram*>& chosen = entry.usable.empty() ? entry.notUsable : entry.usable;
        std::vector<ShaderSubProgram*>& other = entry.usable.empty() ? entry.usable : entry.notUsable;
        for (ShaderSubProgram* program : chosen)
            set->AddVariant(program, entry.mask);
        for (ShaderSubProgram* program : other)
            delete program;
    }
    return set;
}

ShaderPass* ConvertNormalPass(ConversionContext& context, const ParsedNormalPass& parsed)
{
    ShaderPass* pass = new ShaderPass(ShaderPass::kNormalPass);
    ShaderPassState& state = pass->GetState();
    // Fills the state before the programs are built, since BuildProgramSet goes on adding names to
    // the same state.
    ConvertState(context, parsed.state, state);
    pass->SetFixedFunctionLighting(parsed.state.lighting);
    state.channels = ConvertChannels(parsed.state.channels);
    for (const auto& tag : parsed.state.tags)
        pass->GetTags()[tag.first] = tag.second;
    pass->SetName(parsed.state.name);
    for (int stage = 0; stage < kShaderProgramTypeCount; ++stage)
    {
        if (!parsed.programs[stage])
            continue;
        PassProgramSet* set = BuildProgramSet(context, stage, parsed.state.gpuProgramID, *parsed.programs[stage], state);
        // Each stage adds its channels to the mask, so programChannels ends as the union over the
        // stages that have programs.
        state.programChannels |= pass->SetProgram(stage, set);
        // Drops the reference held since BuildProgramSet created the set. It must follow
        // SetProgram, after which the pass is the one keeping the set.
        set->Release();
    }
    ConvertTextureStages(context, parsed.textureStages, state);
    // The first state entry, against the global sheet, so the common case needs no work per draw.
    std::vector<int> unused;
    // The ids collected here are thrown away. CheckDependenciesAndRemoveUnsupported repeats the
    // call with the definition's default sheet and its real list once the definition is complete.
    pass->CollectPropertyReferences(nullptr, unused);
    ShaderPropertySheet* global = GetGlobalProperties();
    if (IsGfxDeviceCreated())
        pass->PrepareStates(ShaderPass::ComputeStateKey(state.referencedProperties, global), global);
    return pass;
}

// Changes only the ASCII letters a to z and copies other bytes unchanged, so the result does not
// depend on the locale. For 'b', 98 less 32 gives 66, which is 'B'.
std::string UpperCase(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper)
    {
        if (c >= 'a' && c <= 'z')
            c = char(c - ('a' - 'A'));
    }
    return upper;
}

// The passes named by "shader/PASS"; nothing when the text has no separator or the shader or
// pass is not found.
void ResolveUsePass(ConversionContext& context, const std::string& reference, std::vector<ShaderPass*>& out)
{
    // Shader names may contain slashes themselves, so the last one separates the pass:
    // "A/B/SHADOW" means pass SHADOW of shader "A/B". A slash at position 0 would leave an empty
    // shader name and is refused.
    const std::size_t slash = reference.rfind('/');
    if (slash == std::string::npos || slash == 0)
    {
        context.errors.AddShaderError("UsePass: unable to separate shader/passname part in '" + reference + "'", -1,
                                      false);
        return;
    }
    // The lookup may parse the other shader. That nested parse makes a context of its own, so the
    // id list of this one is not disturbed.
    Shader* shader = Shader::FindDependency(reference.substr(0, slash), context.dependencies, context.baked);
    ShaderDefinition* definition = shader != nullptr ? shader->GetShaderDefinition() : nullptr;
    // No error is added for a shader that is not found. The caller sees the empty list and drops
    // its sub-shader.
    if (definition == nullptr || definition->GetSubShaderCount() == 0)
        return;
    definition->GetSubShader(0).CollectPassesByName(reference.substr(slash + 1), out);
}

SubShader* ConvertSubShader(ConversionContext& context, const ParsedSubShader& parsed, ShaderDefinition& definition)
{
    SubShader* subShader = new SubShader();
    // The list belongs to the definition, so the ids of its sub-shaders gather in one place,
    // including those of a sub-shader that is dropped below.
    context.subShaderProperties = &definition.GetReferencedProperties();
    for (const std::unique_ptr<ParsedPass>& parsedPass : parsed.passes)
    {
        switch (parsedPass->kind)
        {
        case kParsedNormalPass:
            subShader->AddPass(ConvertNormalPass(context, static_cast<const ParsedNormalPass&>(*parsedPass)));
            break;
        case kParsedUsePass:
        {
            std::vector<ShaderPass*> passes;
            ResolveUsePass(context, static_cast<const ParsedUsePass&>(*parsedPass).passReference, passes);
            // One use-pass that cannot be resolved discards the whole sub-shader, along with the
            // passes already added. BuildDefinition skips the null and goes on with the next
            // sub-shader.
            if (passes.empty())
            {
                delete subShader;
                return nullptr;
            }
            for (ShaderPass* pass : passes)
                subShader->AddPass(pass);
            break;
        }
        case kParsedGrabPass:
        {
            const ParsedGrabPass& grab = static_cast<const ParsedGrabPass&>(*parsedPass);
            ShaderPass* pass = new ShaderPass(ShaderPass::kGrabPass);
            pass->SetName(UpperCase(grab.name));
            for (const auto& tag : grab.tags)
                pass->GetTags()[tag.first] = tag.second;
            // Without a texture name the pass keeps its initial grab texture setting.
            if (!grab.textureName.empty())
                pass->SetGrabTextureName(FastPropertyName(grab.textureName.c_str()).index);
            subShader->AddPass(pass);
            break;
        }
        default:
            break;
        }
    }
    for (const auto& tag : parsed.tags)
        subShader->GetTags()[tag.first] = tag.second;
    subShader->SetLOD(parsed.lod);
    return subShader;
}

// Builds the sheet that holds the value a property has when no material sets it. The caller takes
// ownership and passes it to the definition.
ShaderPropertySheet* BuildDefaultProperties(const ParsedShader& parsed)
{
    ShaderPropertySheet* sheet = new ShaderPropertySheet();
    for (const ParsedProperty& property : parsed.properties)
    {
        const FastPropertyName name(property.name.c_str());
        const float* d = property.defaultValue;
        switch (property.type)
        {
        case kParsedPropColor:
            // The property is declared a colour before its value is set. The values themselves are
            // stored just as for a plain vector.
            sheet->AddColorProperty(name);
            sheet->SetVectorValues(name, d[0], d[1], d[2], d[3]);
            break;
        case kParsedPropVector:
            sheet->SetVectorValues(name, d[0], d[1], d[2], d[3]);
            break;
        case kParsedPropFloat:
        // A range is stored as an ordinary float. Only the default, the first number, goes into
        // the sheet.
        case kParsedPropRange:
            sheet->SetFloat(name, d[0]);
            break;
        case kParsedPropTexture:
        {
            TexEnvSlots slots;
            slots.texEnv = new TexEnv(property.defaultTextureName.c_str(), property.textureMatrixName.c_str(),
                                      property.textureDimension, property.texGenMode);
            sheet->AddTexEnv(name, slots, nullptr);
            break;
        }
        default:
            break;
        }
    }
    return sheet;
}

// Adds the fallback's sub-shaders behind the shader's own, so the own ones keep the lower indices.
// The copies share their passes with the fallback instead of converting them again. A fallback
// that is missing, or is this very definition, only prints a message and adds nothing.
void AppendFallback(ShaderDefinition& definition, ConversionContext& context)
{
    const std::string& fallback = definition.GetFallbackName();
    if (fallback.empty())
        return;
    Shader* shader = Shader::FindDependency(fallback, context.dependencies, context.baked);
    ShaderDefinition* found = shader != nullptr ? shader->GetShaderDefinition() : nullptr;
    if (found == nullptr || found == &definition)
    {
        PrintConsole("Shader '%s': fallback shader '%s' not found\n", GetLastParsedShaderName().c_str(),
                     fallback.c_str());
        return;
    }
    for (int i = 0; i < found->GetSubShaderCount(); ++i)
        definition.AddSubShader(found->GetSubShader(i).CopySharingPasses());
}

void CheckDependenciesAndRemoveUnsupported(ShaderDefinition& definition, ConversionContext& context)
{
    // A missing dependency is only reported; the definition is still built.
    for (const auto& dependency : definition.GetDependencies())
    {
        if (Shader::FindDependency(dependency.second, context.dependencies, context.baked) == nullptr)
            PrintConsole("Shader '%s': dependency '%s' shader '%s' not found\n", GetLastParsedShaderName().c_str(),
                         dependency.first.c_str(), dependency.second.c_str());
    }
    ShaderPropertySheet* defaults = definition.GetDefaultProperties();
    // Runs from the end so that a removal does not shift entries still to be visited. If number 1
    // of three is removed, the old number 2 moves down but has been checked already, and number 0
    // comes next.
    for (int i = definition.GetSubShaderCount() - 1; i >= 0; --i)
    {
        if (!definition.GetSubShader(i).RemoveUnsupportedPasses(defaults))
            definition.RemoveSubShader(i);
    }
    for (int i = 0; i < definition.GetSubShaderCount(); ++i)
    {
        SubShader& subShader = definition.GetSubShader(i);
        subShader.UpdateChannels(defaults);
        // Passes from a fallback or a use-pass were converted against another definition's list,
        // so this call is what brings their property ids into this one.
        for (int p = 0; p < subShader.GetTotalPassCount(); ++p)
            subShader.GetPass(p)->CollectPropertyReferences(defaults, definition.GetReferencedProperties());
    }
}

// Returns a new definition owned by the caller, or null when no sub-shader is left. The fallback
// is appended before the support check, so a shader whose own sub-shaders all fail can still run
// through it.
ShaderDefinition* BuildDefinition(const ParsedShader& parsed, ConversionContext& context)
{
    // Lookups during the build refill the list, so entries from an earlier parse are dropped
    // first. A baked list is kept as given.
    if (!context.baked)
        context.dependencies.clear();
    ShaderDefinition* definition = new ShaderDefinition();
    definition->SetName(parsed.name);
    // A shader that names itself as fallback gets a warning, and the name is not set, so
    // AppendFallback has nothing to look up.
    if (!parsed.fallbackName.empty() && parsed.fallbackName == parsed.name)
        context.errors.AddShaderError("can't fallback to the same shader name '" + parsed.name + "'", 0, true);
    else
        definition->SetFallbackName(parsed.fallbackName);
    definition->SetCustomEditorName(parsed.customEditorName);
    for (const auto& dependency : parsed.dependencies)
        definition->AddDependency(dependency.first, dependency.second);
    definition->SetDefaultProperties(BuildDefaultProperties(parsed));
    for (const std::unique_ptr<ParsedSubShader>& parsedSubShader : parsed.subShaders)
    {
        SubShader* subShader = ConvertSubShader(context, *parsedSubShader, *definition);
        if (subShader != nullptr)
            definition->AddSubShader(subShader);
    }
    // Messages of the support checks name the shader being built; a nested parse for a fallback
    // or use-pass changes the name, and the lookup puts it back.
    SetParsingShaderName(GetLastParsedShaderName().c_str());
    AppendFallback(*definition, context);
    CheckDependenciesAndRemoveUnsupported(*definition, context);
    if (definition->GetSubShaderCount() == 0)
    {
        // With the fallback switched off explicitly, having nothing that can run is accepted and
        // null is returned without a warning.
        if (!parsed.fallbackOff)
            context.errors.AddShaderError("No subshaders can run on this graphics card", -1, true);
        delete definition;
        return nullptr;
    }
    return definition;
}
} // namespace

ShaderParseOptions CurrentDeviceParseOptions()
{
    ShaderParseOptions options;
    // Asks the device for its renderer only when one exists, so this can be called before a device
    // is created.
    options.rendererKind = IsGfxDeviceCreated() ? int(GetGfxDevice().GetRenderer()) : int(kGfxRendererNull);
    options.d3d11FeatureLevel = gGraphicsCaps.d3d11.d3d11FeatureLevel;
    return options;
}

ShaderDefinition* ParseShader(const char* text, std::size_t size, ShaderDependencyList& dependencies, bool baked,
                              std::unique_ptr<ParsedShader>* outParsed, ShaderErrors& errors,
                              const ShaderParseOptions& options)
{
    errors.Clear();
    std::unique_ptr<ParsedShader> parsed = ParseShaderText(text, size, errors, options);
    ShaderDefinition* definition = nullptr;
    // Only parse errors stop the build. Errors added during conversion stay in the list but do not
    // discard the definition, so a caller may receive both.
    if (parsed && !errors.HasErrors())
    {
        ConversionContext context{dependencies, baked, errors, options};
        definition = BuildDefinition(*parsed, context);
    }
    // Moved out only after the build has finished reading the records. The caller gets whatever
    // the parser returned, even when there were errors or no definition came of it.
    if (outParsed != nullptr)
        *outParsed = std::move(parsed);
    return definition;
}

void StartShaderSystem()
{
    if (sShaderSystemStarted)
        return;
    sShaderSystemStarted = true;
    // An existing global sheet is kept, so values already set in it survive the start.
    if (GetGlobalProperties() == nullptr)
        CreateGlobalProperties();
}

void ShutdownShaderSystem()
{
    if (!sShaderSystemStarted)
        return;
    // Cleared first, so after a shutdown StartShaderSystem can run again and create a new global
    // sheet.
    sShaderSystemStarted = false;
    DestroyGlobalProperties();
    CleanupShaderParserStatics();
    SetParsingShaderName("");
}

bool IsShaderSystemStarted()
{
    return sShaderSystemStarted;
}
