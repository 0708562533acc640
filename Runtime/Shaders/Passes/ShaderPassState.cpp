/*
 * Resolves a pass's render settings, which may be constants or named properties, into device state
 * objects and caches them per set of property values. CollectPropertyReferences first lists the
 * properties that matter; PrepareStates then reads their values, looks for an entry with the same
 * key and values, and builds one if needed. FindStateEntry does the same lookup without building,
 * and RefreshStateEntry remakes device objects after a generation change. The cache is bounded,
 * and its first entry is never replaced because drawing falls back to it. Process-wide settings
 * for stencil, fog and the built-in shaders are kept here too.
 */
#include "Runtime/Shaders/Passes/ShaderPassState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Hash/MurmurHash.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Shaders/Passes/PassProgramSet.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

// Used by passes whose own fog mode is -1; 0 means no fog.
int gGlobalFogMode = 0;

namespace
{
const std::uint32_t kStateKeySeed = 0x9747B28C;
bool sPassStencilEnabled = true;
StateKeyHash sStateKeyHash = nullptr;
BuiltinShaderSource sErrorShader = nullptr;
BuiltinShaderSource sClearShader = nullptr;

// Serves as the deleter of the pass's state pointer, so the full type is needed only where the
// state is created.
void DestroyState(ShaderPassState* state)
{
    delete state;
}

// Truncated toward zero, then clamped; non-finite values take the nearer end (NaN the low one).
int ToClampedInt(float value, int low, int high)
{
    // Written as a negated comparison so that NaN, which fails every comparison, ends up at the
    // low end. With limits 0 and 10, 3.9 gives 3 and 12 gives 10.
    if (!(value >= float(low)))
        return low;
    if (value >= float(high))
        return high;
    return int(value);
}

// A group counts only when something in it differs from "always, keep, keep, keep" or names a
// property.
bool IsStencilGroupSet(const ShaderStencilGroup& group)
{
    // A value that names a property never counts as constant, so such a group is treated as set
    // whatever the property holds.
    auto isConstant = [](const ShaderFloatValue& v, float value) { return v.IsConstant() && v.val == value; };
    return !(isConstant(group.comparison, 8.0f) && isConstant(group.pass, 0.0f) && isConstant(group.fail, 0.0f) &&
             isConstant(group.depthFail, 0.0f));
}

void ResolveStencilGroup(const ShaderStencilGroup& group, const ShaderPropertySheet* props, CompareFunction& comparison,
                         StencilOp& pass, StencilOp& fail, StencilOp& depthFail)
{
    comparison = CompareFunction(ToClampedInt(group.comparison.Resolve(props), 0, 8));
    pass = StencilOp(ToClampedInt(group.pass.Resolve(props), 0, 7));
    fail = StencilOp(ToClampedInt(group.fail.Resolve(props), 0, 7));
    depthFail = StencilOp(ToClampedInt(group.depthFail.Resolve(props), 0, 7));
}
} // namespace

// Converting NaN or an out-of-range float to int is undefined in C++, so those cases are handled
// first: NaN gives 0 and the rest saturate.
int StateValueToInt(float value)
{
    if (!(value == value))
        return 0;
    // As a float this limit rounds up to 2147483648, so every float below it fits in an int.
    if (value >= 2147483647.0f)
        return 2147483647;
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    return int(value);
}

ShaderPassState::ShaderPassState() = default;

// Releases whatever ReleaseGpuResources has not already cleared. Combiners can only be deleted
// while a device exists.
ShaderPassState::~ShaderPassState()
{
    for (PassProgramSet*& set : programs)
    {
        if (set != nullptr)
            set->Release();
        set = nullptr;
    }
    if (combiners != nullptr && IsGfxDeviceCreated())
        GetGfxDevice().DeleteTextureCombiners(combiners);
}

// Lists the settings that go into the cached states: 16 single values and 4 for each stencil
// group, so three groups fill the 28 slots. A setting added to a Resolve function must be added
// here as well, or a change in its property would not lead to a new entry.
int ShaderPassState::CollectDeviceStateValues(const ShaderFloatValue* out[28]) const
{
    const ShaderFloatValue* values[] = {
        &srcBlend,     &dstBlend,
        &srcBlendAlpha, &dstBlendAlpha,
        &blendOp,      &blendOpAlpha,
        &colorMask,    &alphaTest,
        &alphaToMask,  &depthWrite,
        &depthFunc,    &cullMode,
        &depthBias,    &slopeScaledDepthBias,
        &stencilReadMask, &stencilWriteMask,
    };
    int count = 0;
    for (const ShaderFloatValue* value : values)
        out[count++] = value;
    for (const ShaderStencilGroup& group : stencil)
    {
        out[count++] = &group.comparison;
        out[count++] = &group.pass;
        out[count++] = &group.fail;
        out[count++] = &group.depthFail;
    }
    return count;
}

// Each value is clamped to its enum's range before the cast, since a property can hold any float.
// A write mask of 20 becomes 15, for instance.
BlendStateDesc ShaderPassState::ResolveBlend(const ShaderPropertySheet* props) const
{
    BlendStateDesc desc;
    desc.srcBlend = BlendMode(ToClampedInt(srcBlend.Resolve(props), 0, 10));
    desc.dstBlend = BlendMode(ToClampedInt(dstBlend.Resolve(props), 0, 10));
    desc.srcBlendAlpha = BlendMode(ToClampedInt(srcBlendAlpha.Resolve(props), 0, 10));
    desc.dstBlendAlpha = BlendMode(ToClampedInt(dstBlendAlpha.Resolve(props), 0, 10));
    desc.blendOp = BlendOp(ToClampedInt(blendOp.Resolve(props), 0, 20));
    desc.blendOpAlpha = BlendOp(ToClampedInt(blendOpAlpha.Resolve(props), 0, 20));
    desc.renderTargetWriteMask = std::uint32_t(ToClampedInt(colorMask.Resolve(props), 0, 15));
    desc.alphaTest = CompareFunction(ToClampedInt(alphaTest.Resolve(props), 0, 8));
    desc.alphaToMask = alphaToMask.Resolve(props) != 0.0f;
    return desc;
}

DepthStateDesc ShaderPassState::ResolveDepth(const ShaderPropertySheet* props) const
{
    DepthStateDesc desc;
    desc.depthWrite = depthWrite.Resolve(props) != 0.0f;
    desc.depthFunc = CompareFunction(ToClampedInt(depthFunc.Resolve(props), 0, 8));
    return desc;
}

RasterStateDesc ShaderPassState::ResolveRaster(const ShaderPropertySheet* props) const
{
    RasterStateDesc desc;
    desc.cullMode = CullMode(ToClampedInt(cullMode.Resolve(props), 0, 2));
    desc.depthBias = StateValueToInt(depthBias.Resolve(props));
    desc.slopeScaledDepthBias = slopeScaledDepthBias.Resolve(props);
    return desc;
}

StencilStateDesc ShaderPassState::ResolveStencil(const ShaderPropertySheet* props) const
{
    StencilStateDesc desc;
    // Only the low 8 bits are kept, so -1 gives 255 and 256 gives 0.
    desc.readMask = std::uint8_t(StateValueToInt(stencilReadMask.Resolve(props)) & 0xFF);
    desc.writeMask = std::uint8_t(StateValueToInt(stencilWriteMask.Resolve(props)) & 0xFF);
    const bool generalSet = IsStencilGroupSet(stencil[kStencilGroupGeneral]);
    // Cull mode 0 draws both faces, 1 hides the front and 2 hides the back. With mode 2 and a
    // general group set, the front takes the general group and the back keeps its own.
    const int cull = ToClampedInt(cullMode.Resolve(props), 0, 2);
    // The general group goes to the faces that are drawn; a culled face keeps its own group.
    const ShaderStencilGroup* front = &stencil[kStencilGroupFront];
    const ShaderStencilGroup* back = &stencil[kStencilGroupBack];
    if (generalSet)
    {
        if (cull == 0 || cull == 2)
            front = &stencil[kStencilGroupGeneral];
        if (cull == 0 || cull == 1)
            back = &stencil[kStencilGroupGeneral];
    }
    // A face whose group is not set keeps the descriptor's defaults. Either face alone is enough
    // to enable the stencil test.
    if (IsStencilGroupSet(*front))
    {
        ResolveStencilGroup(*front, props, desc.stencilFuncFront, desc.stencilPassOpFront, desc.stencilFailOpFront,
                            desc.stencilZFailOpFront);
        desc.stencilEnable = true;
    }
    if (IsStencilGroupSet(*back))
    {
        ResolveStencilGroup(*back, props, desc.stencilFuncBack, desc.stencilPassOpBack, desc.stencilFailOpBack,
                            desc.stencilZFailOpBack);
        desc.stencilEnable = true;
    }
    return desc;
}

// The state is created on first use. Callers that must not create one use FindState and check for
// null.
ShaderPassState& ShaderPass::GetState()
{
    if (!m_State)
        m_State = std::unique_ptr<ShaderPassState, void (*)(ShaderPassState*)>(new ShaderPassState(), &DestroyState);
    return *m_State;
}

// Rebuilds this pass's list from scratch, but only adds to shaderReferences, so calling it for
// several passes gathers their union without duplicates.
void ShaderPass::CollectPropertyReferences(const ShaderPropertySheet* defaults, std::vector<int>& shaderReferences)
{
    ShaderPassState& state = GetState();
    state.referencedProperties.clear();
    state.needsPerDrawKey = false;
    const ShaderFloatValue* values[28];
    const int count = state.CollectDeviceStateValues(values);
    for (int i = 0; i < count; ++i)
    {
        const FastPropertyName name = values[i]->name;
        // Constants and built-in names take no part in the state key.
        if (!name.IsValid() || name.IsBuiltin())
            continue;
        if (std::find(state.referencedProperties.begin(), state.referencedProperties.end(), name.index) ==
            state.referencedProperties.end())
            state.referencedProperties.push_back(name.index);
        // A property without a default float has no value known to the shader itself, so Apply
        // computes the key from the sheet at each draw.
        if (defaults == nullptr || defaults->GetFloats().find(name) == defaults->GetFloats().end())
            state.needsPerDrawKey = true;
    }
    for (int id : state.referencedProperties)
    {
        if (std::find(shaderReferences.begin(), shaderReferences.end(), id) == shaderReferences.end())
            shaderReferences.push_back(id);
    }
}

namespace
{
// The float values of the properties, in list order.
template <typename Visit>
void WithStateValues(const std::vector<int>& properties, const ShaderPropertySheet* props, Visit visit)
{
    // The array passed to visit is valid only during the call. Up to 499 floats (1996 bytes) use
    // the stack; 500 make 2000 bytes and are allocated.
    const std::size_t bytes = properties.size() * sizeof(float);
    float stackValues[500];
    float* values = bytes < 2000 ? stackValues : static_cast<float*>(MORVO_MALLOC(kMemTempAlloc, bytes));
    for (std::size_t i = 0; i < properties.size(); ++i)
    {
        FastPropertyName name;
        name.index = properties[i];
        PropertySource source;
        values[i] = *ShaderPropertySheet::ResolveFloat(props, name, source);
    }
    visit(values, properties.size());
    if (values != stackValues)
        MORVO_FREE(kMemTempAlloc, values);
}

std::uint32_t HashStateValues(const float* values, std::size_t count)
{
    // A pass without referenced properties has the fixed key 0, whichever hash is installed.
    if (count == 0)
        return 0;
    StateKeyHash hash = sStateKeyHash != nullptr ? sStateKeyHash : &MurmurHash2A;
    return hash(values, count * sizeof(float), kStateKeySeed);
}

bool SameValues(const std::vector<float>& stored, const float* values, std::size_t count)
{
    // Compares bits, not numbers: a NaN matches the same NaN and finds its entry again, while 0
    // and -0 count as different and merely cost a second entry.
    return stored.size() == count && (count == 0 || std::memcmp(stored.data(), values, count * sizeof(float)) == 0);
}
} // namespace

std::uint32_t ShaderPass::ComputeStateKey(const std::vector<int>& properties, const ShaderPropertySheet* props)
{
    std::uint32_t key = 0;
    WithStateValues(properties, props, [&key](const float* values, std::size_t count) {
        key = HashStateValues(values, count);
    });
    return key;
}

namespace
{
int FindEntryWithValues(const ShaderPassState& state, std::uint32_t key, const float* values, std::size_t count)
{
    for (std::size_t i = 0; i < state.stateCache.size(); ++i)
    {
        const ShaderPassStateEntry& entry = state.stateCache[i];
        // The key is only a quick filter. Two sets of values can share a hash, so the values
        // decide.
        if (entry.key == key && SameValues(entry.values, values, count))
            return int(i);
    }
    return -1;
}

void MakeEntryStates(ShaderPassStateEntry& entry, GfxDevice& device)
{
    // Records which generation the objects belong to, so RefreshStateEntry can tell when they are
    // out of date.
    entry.stateGeneration = GetDeviceStateGeneration();
    entry.blend = device.CreateBlendState(entry.blendDesc);
    entry.depth = device.CreateDepthState(entry.depthDesc);
    entry.raster = device.CreateRasterState(entry.rasterDesc);
    entry.stencil = device.CreateStencilState(entry.stencilDesc);
}

// The slot for a new entry: appended below the bound, else the least recently used one after
// the first.
std::size_t SlotForNewEntry(ShaderPassState& state)
{
    // Growing the vector can move the entries, so callers hold an index across this call and not a
    // reference.
    if (state.stateCache.size() < kMaxStateCacheEntries)
    {
        state.stateCache.emplace_back();
        return state.stateCache.size() - 1;
    }
    // The search starts at 1 because entry 0 is what Apply draws with when a key is unknown. If
    // entries 1, 2 and 3 were last used at 9, 4 and 7, slot 2 is reused.
    std::size_t oldest = 1;
    for (std::size_t i = 2; i < state.stateCache.size(); ++i)
    {
        if (state.stateCache[i].lastUse < state.stateCache[oldest].lastUse)
            oldest = i;
    }
    state.stateEntryReplaced = true;
    return oldest;
}
} // namespace

// The stored descriptors are enough to remake the objects, so no property sheet is needed.
void RefreshStateEntry(ShaderPassStateEntry& entry)
{
    if (entry.stateGeneration != GetDeviceStateGeneration())
        MakeEntryStates(entry, GetGfxDevice());
}

// Only looks up: it returns -1 for unknown values and leaves the cache as it was.
int FindStateEntry(const ShaderPassState& state, std::uint32_t key, const ShaderPropertySheet* props)
{
    int found = -1;
    WithStateValues(state.referencedProperties, props, [&](const float* values, std::size_t count) {
        found = FindEntryWithValues(state, key, values, count);
    });
    return found;
}

// Returns the index of the entry for the sheet's current values, building it if needed. The index
// can come to mean other values once a later call reuses the slot.
int ShaderPass::PrepareStates(std::uint32_t key, const ShaderPropertySheet* props)
{
    ShaderPassState& state = GetState();
    int found = -1;
    WithStateValues(state.referencedProperties, props, [&](const float* values, std::size_t count) {
        found = FindEntryWithValues(state, key, values, count);
        if (found >= 0)
            return;
        const std::size_t slot = SlotForNewEntry(state);
        ShaderPassStateEntry& entry = state.stateCache[slot];
        // Every part of the entry is overwritten, since the slot may still hold the key, values
        // and descriptors of the one it replaces.
        entry.key = key;
        entry.values.assign(values, values + count);
        entry.blendDesc = state.ResolveBlend(props);
        entry.depthDesc = state.ResolveDepth(props);
        entry.rasterDesc = state.ResolveRaster(props);
        entry.stencilDesc = state.ResolveStencil(props);
        MakeEntryStates(entry, GetGfxDevice());
        found = int(slot);
    });
    // Stamping the entry now keeps a new one from looking like the oldest and being replaced next.
    state.stateCache[found].lastUse = ++state.stateUseClock;
    return found;
}

// All normal passes get the same key, though each compares only the properties it references
// itself. Apply must therefore be given this same key to find the entries.
void ShaderDefinition::PrepareStates(std::uint32_t key, const ShaderPropertySheet* props)
{
    for (int s = 0; s < GetSubShaderCount(); ++s)
    {
        SubShader& subShader = GetSubShader(s);
        for (int p = 0; p < subShader.GetTotalPassCount(); ++p)
        {
            ShaderPass* pass = subShader.GetPass(p);
            if (pass->GetKind() == ShaderPass::kNormalPass)
                pass->PrepareStates(key, props);
        }
    }
}

void ShaderDefinition::ReleaseGpuResources()
{
    for (int s = 0; s < GetSubShaderCount(); ++s)
    {
        SubShader& subShader = GetSubShader(s);
        for (int p = 0; p < subShader.GetTotalPassCount(); ++p)
            subShader.GetPass(p)->ReleaseGpuResources();
    }
}

// Joins the channels of the normal passes. GetChannels also completes each pass's bindings, so
// this does more than read them.
void SubShader::UpdateChannels(const ShaderPropertySheet* defaults)
{
    m_Channels = 0;
    for (ShaderPass* pass : m_Passes)
    {
        if (pass->GetKind() == ShaderPass::kNormalPass)
            m_Channels |= pass->GetChannels(defaults);
    }
}

TexEnv* FindTexEnvAnyDimension(FastPropertyName name, const ShaderPropertySheet* props)
{
    PropertySource source;
    return ShaderPropertySheet::ResolveTexEnv(props, name, 5, source);
}

void SetPassStencilEnabled(bool enabled)
{
    // While this is off, Apply leaves the device's stencil state as it is; entries still get their
    // stencil objects.
    sPassStencilEnabled = enabled;
}

bool IsPassStencilEnabled()
{
    return sPassStencilEnabled;
}

// Null goes back to MurmurHash2A. Entries already cached keep the keys they were stored with.
void SetStateKeyHashForTests(StateKeyHash hash)
{
    sStateKeyHash = hash;
}

void SetErrorShaderSource(BuiltinShaderSource source)
{
    sErrorShader = source;
}

void SetClearShaderSource(BuiltinShaderSource source)
{
    sClearShader = source;
}

// Null when no source is set; the source may also return null, so callers check the result.
ShaderDefinition* GetErrorShaderDefinition()
{
    return sErrorShader != nullptr ? sErrorShader() : nullptr;
}

ShaderDefinition* GetClearShaderDefinition()
{
    return sClearShader != nullptr ? sClearShader() : nullptr;
}
