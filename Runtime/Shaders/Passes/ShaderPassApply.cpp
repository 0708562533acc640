/*
 * Turns a shader pass into device state at draw time and decides beforehand whether the hardware
 * can run it. SetProgram fills a pass's stages, IsSupported and RemoveUnsupportedPasses then drop
 * or reject what the graphics caps rule out, and GetChannels works out the vertex data to supply.
 * Apply picks a variant per stage from the global keywords, binds it, then sets fog, material and
 * the cached blend, depth, raster and stencil states. All of them share the pass's
 * ShaderPassState, while the hooks, the recorder and the parsing name are process-wide.
 * ClearRenderTarget reuses Apply to clear a partial viewport with a quad.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "Runtime/Foundation/Hash/MurmurHash.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/FixedFunctionState.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/GraphicsHelper.h"
#include "Runtime/Shaders/Passes/GrabPassHook.h"
#include "Runtime/Shaders/Passes/PassProgramSet.h"
#include "Runtime/Shaders/Passes/ShaderPassClear.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderDefinitionRelease.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
// Parameter hashes can be compared with each other only while they share this seed.
const std::uint32_t kParameterHashSeed = 0x9747B28C;
ErrorProgramsRecorder sErrorProgramsRecorder = nullptr;
OrthoLoader sOrthoLoader = nullptr;
// Names the shader in the warnings below. It keeps its last value until SetParsingShaderName is
// called again, so set it before checking a shader.
std::string sParsingShaderName;
// Either hook may be null: without renderTexturesEnabled render textures count as enabled, and
// without apply a grab pass does nothing.
GrabPassHooks sGrabPassHooks;

// A reference on the sheet a pass applies with, for as long as it applies (null: none).
class ScopedSheetHold
{
public:
    // The const_cast is there because counting references changes the sheet, although its
    // properties are only read.
    explicit ScopedSheetHold(const ShaderPropertySheet* sheet) : m_Sheet(const_cast<ShaderPropertySheet*>(sheet))
    {
        if (m_Sheet != nullptr)
            m_Sheet->AddRef();
    }
    ~ScopedSheetHold()
    {
        if (m_Sheet != nullptr)
            m_Sheet->Release();
    }
    // A copy would release the same reference a second time.
    ScopedSheetHold(const ScopedSheetHold&) = delete;
    ScopedSheetHold& operator=(const ScopedSheetHold&) = delete;

private:
    ShaderPropertySheet* m_Sheet;
};

// Two separate number ranges share this enum. The kTexGen values are compared with a texture
// environment's generation mode; the kTarget values are vertex targets, also used as bit positions
// in a targetMask, so kTargetTexCoord tests bit 1 << 4 = 16. Texture unit n has target
// kTargetTexCoord0 + n, so unit 2 is target 7.
enum
{
    kTexGenNone = 0,
    kTexGenSphereMap = 1,
    kTexGenObjectLinear = 2,
    kTexGenEyeLinear = 3,
    kTexGenCubeReflect = 4,
    kTexGenCubeNormal = 5,
    kTargetVertex = 1,
    kTargetColor = 2,
    kTargetNormal = 3,
    kTargetTexCoord = 4,
    kTargetTexCoord0 = 5,
};

// The format must hold two %s, the shader's name first and the pass's name second.
void PrintUnsupported(const char* format, const std::string& passName)
{
    PrintConsole("WARNING: Shader ");
    PrintConsole(format, sParsingShaderName.c_str(), passName.c_str());
}

} // namespace

void SetErrorProgramsRecorder(ErrorProgramsRecorder recorder)
{
    sErrorProgramsRecorder = recorder;
}

void SetOrthoLoader(OrthoLoader loader)
{
    sOrthoLoader = loader;
}

void SetParsingShaderName(const char* name)
{
    sParsingShaderName = name != nullptr ? name : "";
}

// Returns the union of the source channels that the set's variants read, or 0 for a rejected set.
// The pass takes its own reference, so the caller still has to release the one it holds.
std::uint32_t ShaderPass::SetProgram(int stage, PassProgramSet* set)
{
    ShaderPassState& state = GetState();
    if (set == nullptr || stage < 0 || stage >= kPassStageCount || !set->IsUsable())
    {
        // The mark outlasts this call and makes IsStateSupported fail, so one rejected program
        // makes the whole pass unsupported. The stage keeps the set it had before.
        state.invalid = true;
        return 0;
    }
    set->UpdateUsesShadowKeywords();
    // Retain comes before Release because the same set may be assigned again: with a count of 1,
    // releasing first would destroy it while it is being stored.
    set->Retain();
    if (state.programs[stage] != nullptr)
        state.programs[stage]->Release();
    state.programs[stage] = set;
    // Recomputed over the stages rather than only switched on, since the set just replaced may
    // have been the one that used shadow keywords.
    bool usesShadows = false;
    for (PassProgramSet* program : state.programs)
        usesShadows = usesShadows || (program != nullptr && program->UsesShadowKeywords());
    SetUsesShadowKeywords(usesShadows);
    // Which variant draws depends on keywords at draw time, so the channels of all of them are
    // joined. Masks 3 and 9 give 11.
    std::uint32_t channels = 0;
    for (int i = 0; i < set->GetVariantCount(); ++i)
        channels |= set->GetVariantAt(i)->channels.sourceMask;
    return channels;
}

// Fills one entry per stage, using the same keyword mask for all of them. An entry is null when
// the stage has no set or its set has no variant.
void ShaderPass::SelectVariants(Shader* owner, ShaderSubProgram* outVariants[kPassStageCount])
{
    ShaderPassState& state = GetState();
    const std::uint64_t mask = GetGlobalShaderKeywords().bits;
    for (int stage = 0; stage < kPassStageCount; ++stage)
        outVariants[stage] = state.programs[stage] != nullptr ? state.programs[stage]->GetVariant(mask) : nullptr;

    // Only a missing vertex variant beside a linked fragment program is handled below; other
    // combinations, including no programs at all, go on as chosen.
    ShaderSubProgram* fragment = outVariants[kShaderFragment];
    if (outVariants[kShaderVertex] != nullptr || fragment == nullptr || fragment->program == nullptr ||
        fragment->program->stage != GpuProgram::kStageLinkedGLSL)
        return;
    // A linked program needs its vertex half: draw with the error shader's programs this frame and
    // have the shader switched to the error shader at the frame's end.
    for (int stage = 0; stage < kPassStageCount; ++stage)
        outVariants[stage] = nullptr;
    // When there is no usable error shader the entries stay null, and the owner is still recorded.
    ShaderDefinition* errorShader = GetErrorShaderDefinition();
    if (errorShader != nullptr && errorShader->GetSubShaderCount() > 0)
    {
        SubShader& active = errorShader->GetSubShader(errorShader->GetActiveSubShaderIndex());
        const ShaderPassState* errorState = active.GetTotalPassCount() > 0 ? active.GetPass(0)->FindState() : nullptr;
        for (int stage = 0; errorState != nullptr && stage < kPassStageCount; ++stage)
        {
            PassProgramSet* set = errorState->programs[stage];
            // Takes the first variant whatever the keywords are, so the fallback does not depend
            // on the mask.
            outVariants[stage] = set != nullptr && set->GetVariantCount() > 0 ? set->GetVariantAt(0) : nullptr;
        }
    }
    // The owner may be null here, as ClearRenderTarget applies its pass without one.
    if (sErrorProgramsRecorder != nullptr)
        sErrorProgramsRecorder(owner);
}

// Compares the pass's blend state with the caps. The blend is only examined once a state entry has
// been prepared; before that, a pass not marked invalid counts as supported.
bool ShaderPass::IsStateSupported() const
{
    const ShaderPassState* state = FindState();
    if (state == nullptr)
        return true;
    if (state->invalid)
        return false;
    if (state->stateCache.empty())
        return true;
    // Resolved without a sheet, so a factor that names a property is judged without any material's
    // own value.
    const BlendStateDesc blend = state->ResolveBlend(nullptr);
    const GraphicsCaps& caps = gGraphicsCaps;
    // These factors multiply a colour by itself: a source of 0.5 with the source-colour factor
    // contributes 0.25.
    const bool square = blend.srcBlend == kBlendSrcColor || blend.srcBlend == kBlendOneMinusSrcColor ||
                        blend.dstBlend == kBlendDstColor || blend.dstBlend == kBlendOneMinusDstColor;
    if (square && !caps.hasBlendSquare)
        return false;
    // One difference between the colour and alpha settings is enough to need separate alpha
    // blending.
    const bool separate = blend.srcBlendAlpha != blend.srcBlend || blend.dstBlendAlpha != blend.dstBlend ||
                          blend.blendOpAlpha != blend.blendOp;
    if (separate && !caps.hasSeparateAlphaBlend)
        return false;
    // Operations fall into ranges: 1 and 2 subtract, 3 and 4 are minimum and maximum, and 5 upward
    // are logic operations. ResolveBlend has already clamped them to 0 to 20.
    auto isSub = [](int op) { return op == 1 || op == 2; };
    auto isMinMax = [](int op) { return op == 3 || op == 4; };
    if ((isSub(blend.blendOp) || isSub(blend.blendOpAlpha)) && !caps.hasBlendSub)
        return false;
    if ((isMinMax(blend.blendOp) || isMinMax(blend.blendOpAlpha)) && !caps.hasBlendMinMax)
        return false;
    if (blend.blendOp >= 5 && !caps.hasBlendLogicOps)
        return false;
    return true;
}

// Checks run from cheap to costly: pass kind, programs, state, and last the texture combiners,
// which are really created on the device. A success therefore leaves the combiners in the state
// for Apply to use.
bool ShaderPass::IsSupported(const ShaderPropertySheet* defaults)
{
    const GraphicsCaps& caps = gGraphicsCaps;
    if (GetKind() == kGrabPass)
    {
        const bool enabled =
            sGrabPassHooks.renderTexturesEnabled != nullptr ? sGrabPassHooks.renderTexturesEnabled() : true;
        return enabled && caps.hasRenderToTexture && caps.npotRenderTextures != 0 && caps.hasGrabPass;
    }
    if (GetKind() != kNormalPass)
        return false;
    ShaderPassState& state = GetState();
    // Without fixed-function hardware neither half can be filled in by the device, so both a
    // vertex and a fragment program are required.
    if (!caps.hasFixedFunction && (state.programs[kShaderVertex] == nullptr || state.programs[kShaderFragment] == nullptr))
    {
        PrintUnsupported("Unsupported: '%s' - Pass '%s' has no shader programs (Fixed-Function not supported)\n",
                         GetName());
        return false;
    }
    if (!IsStateSupported())
    {
        PrintUnsupported("Unsupported: '%s' - Pass '%s' shader state not supported\n", GetName());
        return false;
    }
    // Combiners that exist were accepted by an earlier call, so they are kept and not created
    // again. A failed creation leaves null, and the next call tries again.
    if (state.combiners != nullptr)
        return true;
    // Texture stages are checked by making their combiners on the device; without one (a process
    // that parses shaders before or without graphics) the pass cannot be shown to work.
    if (!IsGfxDeviceCreated())
        return false;
    // A negative source means that nothing is bound to the target.
    const bool colorBound = state.channels.targetToSource[kTargetColor] >= 0;
    const bool hasVertexColorOrLighting = GetFixedFunctionLighting() || state.programs[kShaderVertex] != nullptr ||
                                          colorBound || state.colorMaterialMode != 0;
    state.combiners = GetGfxDevice().CreateTextureCombiners(int(state.textureStages.size()), state.textureStages.data(),
                                                            defaults, hasVertexColorOrLighting, state.separateSpecular);
    if (state.combiners == nullptr)
    {
        PrintConsole("WARNING: Shader ");
        PrintConsole("Unsupported: '%s' - Invalid texture combiner\n", sParsingShaderName.c_str());
        return false;
    }
    return true;
}

namespace
{
bool IsShadowPass(const ShaderPass& pass)
{
    const ShaderTagIDs& ids = GetFixedShaderTagIDs();
    return pass.HasTagValue(ids.lightMode, ids.shadowCaster, ids.shadowCollector);
}

// Unlike PrintUnsupported, the format takes a single %s, the shader's name.
void PrintShaderUnsupported(const char* format)
{
    PrintConsole("WARNING: Shader ");
    PrintConsole(format, sParsingShaderName.c_str());
}
} // namespace

// Returns whether the subshader can still be used. False means the caller should not use it, even
// though some passes may already have been removed.
bool SubShader::RemoveUnsupportedPasses(const ShaderPropertySheet* defaults)
{
    const ShaderTagIDs& ids = GetFixedShaderTagIDs();
    bool removedWithMessage = false;
    // The index moves on only when a pass stays. After a removal the next pass takes the same
    // index, so stepping then would skip it: removing pass 1 of three puts the old pass 2 at index
    // 1.
    for (int index = 0; index < int(m_Passes.size());)
    {
        ShaderPass& pass = *m_Passes[index];
        if (pass.IsSupported(defaults))
        {
            ++index;
            continue;
        }
        if (IsShadowPass(pass))
        {
            // Kept for the shadow code, but no longer drawn as a material pass.
            if (m_VisiblePassCount > 0)
                --m_VisiblePassCount;
            ++index;
            continue;
        }
        // With fixed-function hardware an unsupported pass rejects the whole subshader, unless its
        // light mode is vertexLMRGBM; such a pass is dropped without a message.
        if (gGraphicsCaps.hasFixedFunction)
        {
            int lightMode = -1;
            if (!pass.FindTag(ids.lightMode, lightMode) || lightMode != ids.vertexLMRGBM)
                return false;
            RemovePass(index);
            continue;
        }
        // Printed before RemovePass, because pass refers to the very pass that is about to go.
        PrintUnsupported("Unsupported: '%s' - Pass '%s' removed.\n", pass.GetName());
        RemovePass(index);
        removedWithMessage = true;
    }
    if (!removedWithMessage)
        return true;
    if (m_Passes.empty())
    {
        PrintShaderUnsupported("Unsupported: '%s' - All passes removed\n");
        return false;
    }
    // What remains may be shadow passes that were kept although unsupported. If nothing else is
    // left the subshader is accepted and flagged; if an ordinary pass survives beside a removed
    // one, it is rejected.
    bool onlyShadows = true;
    for (ShaderPass* pass : m_Passes)
        onlyShadows = onlyShadows && IsShadowPass(*pass);
    if (onlyShadows)
    {
        m_OnlyShadowPassesLeft = true;
        return true;
    }
    PrintShaderUnsupported("Unsupported: '%s' - Has unsupported passes\n");
    return false;
}

void SetGrabPassHooks(const GrabPassHooks* hooks)
{
    // The hooks are copied, so the caller's structure need not outlive the call. Null restores the
    // empty set.
    sGrabPassHooks = hooks != nullptr ? *hooks : GrabPassHooks();
}

const GrabPassHooks& GetGrabPassHooks()
{
    return sGrabPassHooks;
}

// Binds everything the pass needs and returns the vertex channels to draw with, or null when there
// is nothing to draw. The result points into the chosen variant or the pass's state, so it is
// valid only while that object lives.
const ChannelBinding* ShaderPass::Apply(std::uint32_t key, const ShaderPropertySheet* props, Shader* owner)
{
    // Grab passes are applied by the grab-pass code; other kinds draw nothing.
    if (GetKind() == kGrabPass)
    {
        if (sGrabPassHooks.apply != nullptr)
            sGrabPassHooks.apply(m_GrabTextureName);
        return nullptr;
    }
    if (GetKind() != kNormalPass)
        return nullptr;
    // Binding the programs may report, and the script's log handler may destroy the shader that
    // owns this pass or the material that owns the sheet: both stay until the application ends.
    const ScopedShaderDefinitionsKept kept;
    const ScopedSheetHold heldSheet(props);
    ShaderPassState& state = GetState();
    GfxDevice& device = GetGfxDevice();

    // A pass fog mode of -1 defers to the global mode, and 0 from either source turns fog off.
    const int fogMode = state.fogMode == -1 ? gGlobalFogMode : state.fogMode;
    if (fogMode != 0)
        ApplyFixedFunctionFog(fogMode, state.fogStart, state.fogEnd, state.fogDensity, state.fogColor, props);
    else
        device.DisableFog();

    ShaderSubProgram* variants[kPassStageCount];
    SelectVariants(owner, variants);
    GraphicsHelper::SetShaders(variants, props);

    device.SetFFLighting(GetFixedFunctionLighting(), state.separateSpecular, state.colorMaterialMode);
    if (GetFixedFunctionLighting() || state.programs[kShaderVertex] != nullptr)
        ApplyFixedFunctionMaterial(state.ambient, state.diffuse, state.specular, state.emission, state.shininess,
                                   props);
    ApplyFixedFunctionColor(state.constantColor, props);

    int entryIndex;
    // The caller's key can stand for the values only if every referenced property has a default in
    // the shader. Otherwise, or when nothing is prepared yet, the key is computed from this draw's
    // values and an entry is made if none matches. That also ensures entry 0 exists for the
    // fallback below.
    if (state.needsPerDrawKey || state.stateCache.empty())
        entryIndex = PrepareStates(ComputeStateKey(state.referencedProperties, props), props);
    else
        entryIndex = FindStateEntry(state, key, props);
    // A key that was not prepared draws with the first entry.
    if (entryIndex < 0)
        entryIndex = 0;
    // This reference points into a vector that PrepareStates can grow, so it is taken only after
    // the lookup and nothing may be added while it is in use.
    ShaderPassStateEntry& entry = state.stateCache[entryIndex];
    entry.lastUse = ++state.stateUseClock;
    // The device's state objects may belong to an older generation, so they are renewed before
    // being set.
    RefreshStateEntry(entry);

    ApplyFixedFunctionBlendState(entry.blend, state.alphaTestReference, props);
    device.SetDepthState(entry.depth);
    device.SetRasterState(entry.raster);
    // The stencil reference is resolved at each draw and is not part of the entry, so animating it
    // does not fill the state cache.
    if (IsPassStencilEnabled())
        device.SetStencilState(entry.stencil, StateValueToInt(state.stencilReference.Resolve(props)));
    // Asked after SetShaders, because combiners matter only when no fragment program was bound.
    if (!device.IsShaderActive(kShaderFragment))
        device.SetTextureCombiners(state.combiners, props);

    return variants[kShaderVertex] != nullptr ? &variants[kShaderVertex]->channels : &state.channels;
}

namespace
{
// Fixed-function coordinates of texture unit `unit`, by the coordinate generation of the
// property's environment.
void BindFixedFunctionTexCoord(ChannelBinding& channels, const ShaderPropertySheet* props, int propertyId, int unit)
{
    int dimension = -1;
    int texGen = -1;
    GetTexEnvDimensionAndTexGen(props, propertyId, dimension, texGen);
    switch (texGen)
    {
    case kTexGenSphereMap:
    case kTexGenCubeReflect:
    case kTexGenCubeNormal:
        channels.Bind(kShaderChannelNormal, kTargetNormal);
        break;
    case kTexGenObjectLinear:
        break;
    default: // none, eye-linear, or no environment
        // Units whose target would pass the vertex program limit get no coordinate binding.
        if (unit >= 0 && kTargetTexCoord0 + unit < kVertexProgramTargetCount)
            channels.Bind(kShaderChannelTexCoord0, kTargetTexCoord0 + unit);
        break;
    }
}
} // namespace

// Completes the pass's channel bindings and returns them joined with what its programs read.
// Bindings already present are respected; with none, they are derived from lighting, colour
// material and textures.
std::uint32_t ShaderPass::GetChannels(const ShaderPropertySheet* props)
{
    ShaderPassState& state = GetState();
    ChannelBinding& channels = state.channels;
    const bool hasVertexProgram = state.programs[kShaderVertex] != nullptr;
    if (channels.targetMask != 0)
    {
        // The general texture coordinate target stands for every unit. Its source is spread over
        // the stages whose environment generates no coordinates: with stages 0 and 1 both plain,
        // it goes to targets 5 and 6. The general target is then unbound.
        if (!hasVertexProgram && (channels.targetMask & (1u << kTargetTexCoord)) != 0)
        {
            const int source = channels.targetToSource[kTargetTexCoord];
            for (std::size_t i = 0; i < state.textureStages.size(); ++i)
            {
                const TexEnv* env = props != nullptr ? props->FindTexEnv(state.textureStages[i].texture) : nullptr;
                if (env != nullptr && env->GetTexGen() == kTexGenNone)
                    channels.Bind(source, kTargetTexCoord0 + int(i));
            }
        }
        channels.Unbind(kTargetTexCoord);
        channels.Bind(kShaderChannelVertex, kTargetVertex);
    }
    else
    {
        channels.Bind(kShaderChannelVertex, kTargetVertex);
        if (GetFixedFunctionLighting())
            channels.Bind(kShaderChannelNormal, kTargetNormal);
        if (state.colorMaterialMode != 0)
            channels.Bind(kShaderChannelColor, kTargetColor);
        for (std::size_t i = 0; i < state.textureStages.size(); ++i)
            BindFixedFunctionTexCoord(channels, props, state.textureStages[i].texture.index, int(i));
        // A fragment program fed by the fixed-function vertex stage: its textures are wired the
        // same way, each at the unit it samples.
        PassProgramSet* fragment = state.programs[kShaderFragment];
        if (fragment != nullptr && !hasVertexProgram)
        {
            for (int v = 0; v < fragment->GetVariantCount(); ++v)
            {
                for (const GpuProgramParameters::TextureParameter& texture :
                     fragment->GetVariantAt(v)->GetParams(0).textureParams)
                    BindFixedFunctionTexCoord(channels, props, texture.name.index, texture.index);
            }
        }
    }
    return state.programChannels | channels.sourceMask;
}

// Hashes the pass, the keyword mask and the parameter values its current variants would receive,
// laid out as a 12-byte header followed by each variant's block in stage order.
std::uint32_t ShaderPass::HashParameterValues(std::uint64_t keywordMask, const ShaderPropertySheet* props)
{
    ShaderPassState& state = GetState();
    const std::uint64_t current = GetGlobalShaderKeywords().bits;
    ShaderSubProgram* variants[kPassStageCount] = {};
    std::size_t valueBytes = 0;
    for (int stage = 0; stage < kPassStageCount; ++stage)
    {
        if (state.programs[stage] == nullptr)
            continue;
        variants[stage] = state.programs[stage]->GetVariant(current);
        if (variants[stage] != nullptr)
            valueBytes += std::size_t(variants[stage]->GetParams(0).valuesSize);
    }
    // Value blocks of 64 and 128 bytes give 12 + 192 = 204 bytes, which fits the stack buffer;
    // 1997 bytes or more go to the temporary allocator.
    const std::size_t bytes = 12 + valueBytes;
    std::uint8_t stackBuffer[1997];
    std::uint8_t* buffer =
        bytes < sizeof(stackBuffer) ? stackBuffer : static_cast<std::uint8_t*>(MORVO_MALLOC(kMemTempAlloc, bytes));
    // The pass's identity (its low 32 address bits) and the mask's two words head the values.
    const std::uint32_t header[3] = {std::uint32_t(reinterpret_cast<std::uintptr_t>(this)),
                                     std::uint32_t(keywordMask), std::uint32_t(keywordMask >> 32)};
    std::memcpy(buffer, header, sizeof(header));
    std::uint8_t* cursor = buffer + sizeof(header);
    for (ShaderSubProgram* variant : variants)
    {
        if (variant == nullptr)
            continue;
        GpuProgramParameters& params = variant->GetParams(0);
        // Bytes that PrepareValues does not write would otherwise hold leftovers, and equal
        // parameters could hash differently.
        std::memset(cursor, 0, std::size_t(params.valuesSize));
        params.PrepareValues(props, cursor);
        cursor += params.valuesSize;
    }
    const std::uint32_t hash = MurmurHash2A(buffer, bytes, kParameterHashSeed);
    if (buffer != stackBuffer)
        MORVO_FREE(kMemTempAlloc, buffer);
    return hash;
}

// Gives up programs and combiners but keeps the rest of the state. The pointers are cleared so
// that the state's destructor does not release them again.
void ShaderPass::ReleaseGpuResources()
{
    ShaderPassState* state = m_State.get();
    if (state == nullptr)
        return;
    for (PassProgramSet*& set : state->programs)
    {
        if (set != nullptr)
            set->Release();
        set = nullptr;
    }
    // Without a device (gone already) there is nothing left to delete them from.
    if (state->combiners != nullptr && IsGfxDeviceCreated())
        GetGfxDevice().DeleteTextureCombiners(state->combiners);
    state->combiners = nullptr;
}

void ClearRenderTarget(UInt32 clearFlags, const float color[4], float depth, int stencil)
{
    GfxDevice& device = GetGfxDevice();
    int viewport[4];
    device.GetViewport(viewport);
    const RenderSurfaceHandle target = device.GetActiveRenderColorSurface(0);
    // With no colour surface the size stays 0 by 0, so an ordinary viewport does not count as
    // covering the target.
    int width = 0;
    int height = 0;
    if (target != nullptr)
    {
        width = target->width;
        height = target->height;
    }
    // A plain device clear is right when it obeys the viewport or when the viewport spans the
    // whole target. Otherwise it would also wipe pixels outside the viewport.
    if (gGraphicsCaps.clearHonoursViewport ||
        (viewport[0] == 0 && viewport[1] == 0 && viewport[2] == width && viewport[3] == height))
    {
        device.Clear(clearFlags, color, depth, stencil);
        return;
    }
    ShaderDefinition* clearShader = GetClearShaderDefinition();
    if (clearShader == nullptr || clearShader->GetSubShaderCount() == 0)
        return;
    SubShader& active = clearShader->GetSubShader(clearShader->GetActiveSubShaderIndex());
    // The flags index the passes directly, one for each of the 8 combinations of three bits:
    // colour and depth together are 1 + 2 = 3, so pass 3 draws.
    if (active.GetTotalPassCount() != 8)
        return;
    // Key 0 is what ComputeStateKey gives for a pass that references no properties.
    active.GetPass(int(clearFlags & 7))->Apply(0, nullptr, nullptr);

    const bool wireframe = device.GetWireframe();
    // In wireframe only the quad's edges would be drawn, leaving its inside uncleared.
    device.SetWireframe(false);
    // Copied by value, since the getters return pointers and the loader called next is there to
    // replace the matrices.
    Matrix4x4f world, view, projection;
    std::memcpy(world.GetPtr(), device.GetWorldMatrix(), sizeof(float) * 16);
    std::memcpy(view.GetPtr(), device.GetViewMatrix(), sizeof(float) * 16);
    std::memcpy(projection.GetPtr(), device.GetProjectionMatrix(), sizeof(float) * 16);
    if (sOrthoLoader != nullptr)
        sOrthoLoader(-1.0f, 100.0f);
    device.ImmediateBegin(kImmediateQuads);
    device.ImmediateSetColor(color[0], color[1], color[2], color[3]);
    // The corners run from 0 to 1 in x and y, so covering the viewport relies on the loader's
    // projection.
    device.ImmediateAddVertex(0.0f, 0.0f, -100.0f);
    device.ImmediateAddVertex(0.0f, 1.0f, -100.0f);
    device.ImmediateAddVertex(1.0f, 1.0f, -100.0f);
    device.ImmediateAddVertex(1.0f, 0.0f, -100.0f);
    device.ImmediateEnd();
    device.SetWireframe(wireframe);
    device.SetWorldMatrix(world.GetPtr());
    device.SetViewMatrix(view.GetPtr());
    device.SetProjectionMatrix(projection);
}
