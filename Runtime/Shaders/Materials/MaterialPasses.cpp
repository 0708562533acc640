// Applying a material's passes to the device, with one recorded display list per pass that is
// replayed while the conditions it was recorded under still hold, and the three keys the parsed
// shader selects device state objects by.
#include <algorithm>

#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDisplayList.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Shaders/ShaderDefinitionRelease.h"
#include "Runtime/Shaders/Properties/HeldPropertyReports.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderDefinition.h"

namespace
{
ShaderDefinition* ParsedFormOf(Shader* shader)
{
    if (shader == nullptr)
        return nullptr;
    shader->EnsureParsed();
    return shader->GetShaderDefinition();
}

SubShader* FindSubShader(Shader* shader, int index)
{
    ShaderDefinition* form = ParsedFormOf(shader);
    if (form == nullptr || index < 0 || index >= form->GetSubShaderCount())
        return nullptr;
    return &form->GetSubShader(index);
}

void ReleaseEntry(PassCacheEntry& entry)
{
    if (entry.displayList != nullptr)
    {
        entry.displayList->Release();
        entry.displayList = nullptr;
    }
}

// ORs the material's keywords into the global mask for the scope of one application.
class ScopedMaterialKeywords
{
public:
    explicit ScopedMaterialKeywords(ShaderKeywordMask materialMask)
        : m_Global(GetGlobalShaderKeywords()), m_Saved(m_Global)
    {
        m_Global.bits |= materialMask.bits;
    }
    ~ScopedMaterialKeywords() { m_Global = m_Saved; }

private:
    ShaderKeywordMask& m_Global;
    ShaderKeywordMask m_Saved;
};

bool PassCanBeRecorded(ShaderPass& pass)
{
    if (pass.GetKind() == ShaderPass::kGrabPass)
        return false;
    const ShaderPassState* state = pass.FindState();
    return state == nullptr || !state->needsPerDrawKey;
}
} // namespace

ShaderPass* Material::GetShadowCasterPass(Shader* shader, int subShaderIndex)
{
    SubShader* subShader = FindSubShader(shader, subShaderIndex);
    if (subShader == nullptr || !subShader->GetCastsShadows())
        return nullptr;
    const int index = subShader->GetShadowCasterPassIndex();
    if (index >= 0 && index < subShader->GetTotalPassCount())
        return subShader->GetPass(index);
    return shader->GetShadowCasterPass();
}

ShaderPass* Material::GetShadowCollectorPass(Shader* shader, int subShaderIndex)
{
    SubShader* subShader = FindSubShader(shader, subShaderIndex);
    if (subShader == nullptr)
        return nullptr;
    const int index = subShader->GetShadowCollectorPassIndex();
    if (index >= 0 && index < subShader->GetTotalPassCount())
        return subShader->GetPass(index);
    return shader->GetShadowCollectorPass();
}

namespace
{
// A pass's programs may report while they are bound, and the script's log handler may destroy the
// material or the shader then (an object without an instance ID is beyond its reach).
bool ApplicationSurvived(const Material& material, std::int32_t materialID, Shader* shader, std::int32_t shaderID)
{
    if (materialID != 0 && !IsAlive(materialID, &material))
        return false;
    return shader == nullptr || shaderID == 0 || IsAlive(shaderID, shader);
}

void DropRecording()
{
    GfxDisplayList* list = nullptr;
    GetGfxDevice().EndRecording(&list);
    if (list != nullptr)
        list->Release();
}
} // namespace

const ChannelBinding* Material::ApplyOwnPass(CachedPassKind kind, int passIndex, int subShaderIndex,
                                             bool allowRecording)
{
    if (!IsGfxDeviceCreated())
        return nullptr;
    ScopedMaterialKeywords keywords(m_KeywordMask);
    Shader* shader = GetShader();
    // Building the sheet may report; the script's log handler may destroy the material then.
    if (m_Properties == nullptr && !HoldReportsWhile(*this, [this] { BuildPropertySheet(); }))
        return nullptr;
    const std::int32_t materialID = GetInstanceID();
    const std::int32_t shaderID = shader != nullptr ? shader->GetInstanceID() : 0;
    if (m_PropertiesChanged || shaderID != m_PassCacheShader)
        ClearPassCache();
    m_PassCacheShader = shaderID;

    ShaderPass* pass = nullptr;
    if (kind == kCachedShadowCaster)
        pass = GetShadowCasterPass(shader, subShaderIndex);
    else if (kind == kCachedShadowCollector)
        pass = GetShadowCollectorPass(shader, subShaderIndex);
    else if (SubShader* subShader = FindSubShader(shader, subShaderIndex))
        pass = passIndex >= 0 && passIndex < subShader->GetTotalPassCount() ? subShader->GetPass(passIndex) : nullptr;
    // Callers only ask for passes that exist; an index past the shader draws nothing.
    if (pass == nullptr)
        return nullptr;

    // The pass may have replaced the entry made for this material's values with others' since;
    // made again before any recording starts.
    const ShaderPassState* passState = pass->FindState();
    if (passState != nullptr && passState->stateEntryReplaced)
        pass->PrepareStates(m_StateKey, m_Properties);

    // Entries are found again by index after the pass ran: nothing may keep a pointer into the
    // cache vectors across the application.
    auto entryOf = [this, kind, passIndex, subShaderIndex]() -> PassCacheEntry& {
        PassCacheSet& set = m_PassCaches[std::size_t(subShaderIndex)];
        if (kind == kCachedShadowCaster)
            return set.shadowCaster;
        if (kind == kCachedShadowCollector)
            return set.shadowCollector;
        return set.passes[std::size_t(passIndex)];
    };

    const ShaderKeywordMask mask = GetGlobalShaderKeywords();
    const int fogMode = kind == kCachedNormalPass ? gGlobalFogMode : 0;
    bool recording = false;
    if (allowRecording)
    {
        if (m_PassCaches.size() <= std::size_t(subShaderIndex))
            m_PassCaches.resize(std::size_t(subShaderIndex) + 1);
        if (kind == kCachedNormalPass)
        {
            std::vector<PassCacheEntry>& passes = m_PassCaches[std::size_t(subShaderIndex)].passes;
            if (passes.size() <= std::size_t(passIndex))
                passes.resize(std::size_t(passIndex) + 1);
        }
        PassCacheEntry& entry = entryOf();
        if (entry.displayList != nullptr)
        {
            if (entry.keywordMask == mask && entry.fogMode == fogMode &&
                entry.stateGeneration == GetDeviceStateGeneration())
            {
                entry.displayList->Call();
                return entry.channels;
            }
            ReleaseEntry(entry);
        }
        if (PassCanBeRecorded(*pass))
            recording = GetGfxDevice().BeginRecording();
    }

    // Read before the pass asks for its state objects: a later move makes the list stale.
    const std::uint32_t stateGeneration = GetDeviceStateGeneration();
    // The shader's form stays until this application ends, whatever the pass's reports run.
    const ScopedShaderDefinitionsKept kept;
    const ChannelBinding* channels = pass->Apply(m_StateKey, m_Properties, shader);
    if (!ApplicationSurvived(*this, materialID, shader, shaderID))
    {
        // Nothing of the material may be touched, and nothing drawn with a shader that is gone.
        if (recording)
            DropRecording();
        return nullptr;
    }

    if (recording)
    {
        GfxDisplayList* list = nullptr;
        const bool recorded = GetGfxDevice().EndRecording(&list);
        // A pass applied from inside the application may have dropped this material's caches.
        const bool entryStillThere =
            m_PassCaches.size() > std::size_t(subShaderIndex) &&
            (kind != kCachedNormalPass || m_PassCaches[std::size_t(subShaderIndex)].passes.size() > std::size_t(passIndex));
        if (recorded && list != nullptr && entryStillThere)
        {
            PassCacheEntry& entry = entryOf();
            ReleaseEntry(entry);
            entry.displayList = list;
            entry.channels = channels;
            entry.keywordMask = mask;
            entry.fogMode = fogMode;
            entry.stateGeneration = stateGeneration;
        }
        else if (list != nullptr)
        {
            list->Release();
        }
    }
    return channels;
}

const ChannelBinding* Material::ApplyForeignPass(ShaderPass* pass, Shader* shader)
{
    if (pass == nullptr || !IsGfxDeviceCreated())
        return nullptr;
    ScopedMaterialKeywords keywords(m_KeywordMask);
    if (m_Properties == nullptr && !HoldReportsWhile(*this, [this] { BuildPropertySheet(); }))
        return nullptr;
    const std::int32_t materialID = GetInstanceID();
    const std::int32_t shaderID = shader != nullptr ? shader->GetInstanceID() : 0;
    const ScopedShaderDefinitionsKept kept;
    const ChannelBinding* channels = pass->Apply(m_StateKey, m_Properties, shader);
    return ApplicationSurvived(*this, materialID, shader, shaderID) ? channels : nullptr;
}

const ChannelBinding* Material::SetPass(int passIndex, int subShaderIndex, bool allowRecording)
{
    return ApplyOwnPass(kCachedNormalPass, passIndex, subShaderIndex, allowRecording);
}

const ChannelBinding* Material::SetPassWithShader(int passIndex, Shader* shader, int subShaderIndex)
{
    if (shader == GetShader())
        return SetPass(passIndex, subShaderIndex, true);
    SubShader* subShader = FindSubShader(shader, subShaderIndex);
    if (subShader == nullptr || passIndex < 0 || passIndex >= subShader->GetTotalPassCount())
        return nullptr;
    return ApplyForeignPass(subShader->GetPass(passIndex), shader);
}

const ChannelBinding* Material::SetShadowCasterPass(int subShaderIndex)
{
    return ApplyOwnPass(kCachedShadowCaster, 0, subShaderIndex, true);
}

const ChannelBinding* Material::SetShadowCollectorPass(int subShaderIndex)
{
    return ApplyOwnPass(kCachedShadowCollector, 0, subShaderIndex, true);
}

const ChannelBinding* Material::SetShadowCasterPassWithShader(Shader* shader, int subShaderIndex)
{
    if (shader == GetShader())
        return SetShadowCasterPass(subShaderIndex);
    return ApplyForeignPass(GetShadowCasterPass(shader, subShaderIndex), shader);
}

const ChannelBinding* Material::SetShadowCollectorPassWithShader(Shader* shader, int subShaderIndex)
{
    if (shader == GetShader())
        return SetShadowCollectorPass(subShaderIndex);
    return ApplyForeignPass(GetShadowCollectorPass(shader, subShaderIndex), shader);
}

void Material::ClearPassCache()
{
    for (PassCacheSet& set : m_PassCaches)
    {
        for (PassCacheEntry& entry : set.passes)
            ReleaseEntry(entry);
        ReleaseEntry(set.shadowCaster);
        ReleaseEntry(set.shadowCollector);
    }
    m_PropertiesChanged = false;
}

void Material::UpdateHashes()
{
    m_ShadowCollectorKey = 0;
    m_ShadowCasterKey = 0;
    m_StateKey = 0;
    Shader* shader = GetShader();
    ShaderDefinition* form = ParsedFormOf(shader);
    // Keys select device state objects: without a device there is nothing to select.
    if (form == nullptr || m_Properties == nullptr || !IsGfxDeviceCreated())
        return;
    if (ShaderPass* caster = shader->GetShadowCasterPass())
        m_ShadowCasterKey = caster->HashParameterValues(m_KeywordMask.bits, m_Properties);
    if (ShaderPass* collector = shader->GetShadowCollectorPass())
        m_ShadowCollectorKey = collector->HashParameterValues(m_KeywordMask.bits, m_Properties);
    m_StateKey = ShaderPass::ComputeStateKey(form->GetReferencedProperties(), m_Properties);
    form->PrepareStates(m_StateKey, m_Properties);
}

namespace
{
bool PassReadsProperty(const ShaderPass* pass, FastPropertyName name)
{
    const ShaderPassState* state = pass != nullptr ? pass->FindState() : nullptr;
    return state != nullptr && state->propertyNames.names.count(name.index) != 0;
}
} // namespace

void Material::OnPropertyChanged(FastPropertyName name)
{
    Shader* shader = GetShader();
    ShaderDefinition* form = ParsedFormOf(shader);
    if (form == nullptr || m_Properties == nullptr || !IsGfxDeviceCreated())
        return;
    ShaderPass* caster = shader->GetShadowCasterPass();
    if (PassReadsProperty(caster, name))
        m_ShadowCasterKey = caster->HashParameterValues(m_KeywordMask.bits, m_Properties);
    ShaderPass* collector = shader->GetShadowCollectorPass();
    if (PassReadsProperty(collector, name))
        m_ShadowCollectorKey = collector->HashParameterValues(m_KeywordMask.bits, m_Properties);
    const std::vector<int>& referenced = form->GetReferencedProperties();
    if (std::find(referenced.begin(), referenced.end(), name.index) != referenced.end())
    {
        m_StateKey = ShaderPass::ComputeStateKey(referenced, m_Properties);
        form->PrepareStates(m_StateKey, m_Properties);
    }
}
