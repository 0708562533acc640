// The Direct3D 11 device's render states: the engine's descriptors are cached as given, and the
// platform's state objects are made once per distinct translation and set only on a change.

#include <cstring>

#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
// Map uses the engine's compare function as a plain index here, so the entries must stay in the
// order of that enum. Functions 0 and 8 both give ALWAYS.
const std::uint32_t kComparison[kFuncCount] = {
    D3D11_COMPARISON_ALWAYS, D3D11_COMPARISON_NEVER,   D3D11_COMPARISON_LESS,
    D3D11_COMPARISON_EQUAL,  D3D11_COMPARISON_LESS_EQUAL, D3D11_COMPARISON_GREATER,
    D3D11_COMPARISON_NOT_EQUAL, D3D11_COMPARISON_GREATER_EQUAL, D3D11_COMPARISON_ALWAYS,
};
// The saturating increment and decrement sit at 3 and 4, the wrapping pair at 6 and 7; swapping
// them would still create valid objects but change what happens at 0 and 255.
const std::uint32_t kStencilOp[kStencilOpCount] = {
    D3D11_STENCIL_OP_KEEP,     D3D11_STENCIL_OP_ZERO,   D3D11_STENCIL_OP_REPLACE, D3D11_STENCIL_OP_INCR_SAT,
    D3D11_STENCIL_OP_DECR_SAT, D3D11_STENCIL_OP_INVERT, D3D11_STENCIL_OP_INCR,    D3D11_STENCIL_OP_DECR,
};
const std::uint32_t kColorFactor[kBlendModeCount] = {
    D3D11_BLEND_ZERO,           D3D11_BLEND_ONE,           D3D11_BLEND_DEST_COLOR,    D3D11_BLEND_SRC_COLOR,
    D3D11_BLEND_INV_DEST_COLOR, D3D11_BLEND_SRC_ALPHA,     D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_DEST_ALPHA,
    D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_SRC_ALPHA_SAT, D3D11_BLEND_INV_SRC_ALPHA,
};
// The platform refuses colour factors in the alpha slots, so entries 2, 3, 4 and 6, which are
// colour factors in kColorFactor, become their alpha counterparts here. The index order must match
// kColorFactor's.
const std::uint32_t kAlphaFactor[kBlendModeCount] = {
    D3D11_BLEND_ZERO,           D3D11_BLEND_ONE,           D3D11_BLEND_DEST_ALPHA,    D3D11_BLEND_SRC_ALPHA,
    D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_SRC_ALPHA,     D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_DEST_ALPHA,
    D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_SRC_ALPHA_SAT, D3D11_BLEND_INV_SRC_ALPHA,
};
// Operations 0 to 4. The logical operations start right after them at 5 and are handled by
// MakeBlendObject before this table is read.
const std::uint32_t kBlendOperation[kBlendOpCount] = {
    D3D11_BLEND_OP_ADD, D3D11_BLEND_OP_SUBTRACT, D3D11_BLEND_OP_REV_SUBTRACT, D3D11_BLEND_OP_MIN, D3D11_BLEND_OP_MAX,
};

// A stored number outside the table maps to 0, which the platform refuses: the object stays null
// and the platform's default state applies.
std::uint32_t Map(const std::uint32_t* table, int count, int value)
{
    // These platform enums start at 1, so 0 cannot be taken for a real entry.
    return value >= 0 && value < count ? table[value] : 0;
}

// The logical operations of the blend operation field, 5 to 20.
bool IsLogicOp(int op)
{
    return op >= 5 && op <= 20;
}

// Engine red 8, green 4, blue 2, alpha 1; the platform's red 1, green 2, blue 4, alpha 8.
std::uint8_t ConvertWriteMask(std::uint32_t mask)
{
    // A mask of 12 (red and green) becomes 1 | 2 = 3, and 1 (alpha) becomes 8. Bits above the low
    // four are dropped.
    return std::uint8_t(((mask & 8) >> 3) | ((mask & 4) >> 1) | ((mask & 2) << 1) | ((mask & 1) << 3));
}

// The maker handed to the caches whose stored record is the descriptor itself; blend states need
// their own, because their record also carries a platform object.
template <class Desc>
Desc Copy(const Desc& desc)
{
    return desc;
}

// Releases every object of a map made from current states but keep, once the map is past the
// state caches' bound; the next draw makes the current one again if it was dropped.
template <class Object>
void TrimObjectMap(std::map<std::vector<UInt8>, Object*>& objects, const Object* keep)
{
    // A map of exactly kHighMark entries is left alone. Both object maps share this one bound,
    // taken from the raster cache's type.
    if (objects.size() <= DeviceStateCache<RasterStateDesc, RasterStateDesc>::kHighMark)
        return;
    for (auto it = objects.begin(); it != objects.end();)
    {
        // The test is on the object and not the key, so if several keys hold the kept object, all
        // those entries stay. With a null keep, the entries whose creation failed stay too.
        if (it->second == keep)
        {
            ++it;
            continue;
        }
        if (it->second != nullptr)
            it->second->Release();
        // erase hands back the next entry, so the loop steps forward itself only for the entries
        // it keeps.
        it = objects.erase(it);
    }
}

// Adds the value's raw bytes to a key. Callers append field by field with fixed-width types, so no
// padding bytes of a struct get into the comparison.
template <class T>
void Append(std::vector<UInt8>& key, T value)
{
    const UInt8* bytes = reinterpret_cast<const UInt8*>(&value);
    key.insert(key.end(), bytes, bytes + sizeof(T));
}
} // namespace

// Blend states are translated at creation, and the record holds both descriptor and object. The
// other three kinds store just the descriptor, since their platform objects also depend on state
// known at the draw. The handle is the record's address, which SetBlendState casts back.
const DeviceBlendState* D3D11GfxDevice::CreateBlendState(const BlendStateDesc& desc)
{
    const BlendRecord* record =
        m_BlendStates.FindOrInsert(desc, [this](const BlendStateDesc& d) { return BlendRecord{d, MakeBlendObject(d)}; });
    return reinterpret_cast<const DeviceBlendState*>(record);
}

// Answers null without a device or when the platform refuses the description; the record then
// holds null, and binding null selects the platform's default blending. The reference belongs to
// the record and is given back by the callbacks in TrimStateObjects and ReleaseStateObjects.
ID3D11BlendState* D3D11GfxDevice::MakeBlendObject(const BlendStateDesc& desc)
{
    ID3D11Device* device = GetD3D11Device();
    if (device == nullptr)
        return nullptr;
    const std::uint8_t writeMask = ConvertWriteMask(desc.renderTargetWriteMask);
    // A logical operation needs both the capability and the 11.1 device interface. Without either,
    // control falls through to ordinary blending, where the operation is replaced by ADD.
    if (IsLogicOp(desc.blendOp) && gGraphicsCaps.hasBlendLogicOps && GetD3D11Device1() != nullptr)
    {
        // BlendEnable stays 0 from the zero fill, as the platform does not accept blending and a
        // logical operation together on one target. Independent blending is off as well, so target
        // 0's settings apply to all targets.
        D3D11_BLEND_DESC1 logic = {};
        logic.RenderTarget[0].LogicOpEnable = 1;
        // Engine 5 becomes 0, the platform's CLEAR, and 20 becomes 15, its last operation.
        logic.RenderTarget[0].LogicOp = std::uint32_t(desc.blendOp - 5);
        logic.RenderTarget[0].RenderTargetWriteMask = writeMask;
        ID3D11BlendState1* state = nullptr;
        if (FAILED(GetD3D11Device1()->CreateBlendState1(&logic, &state)))
            state = nullptr;
        return state;
    }
    D3D11_BLEND_DESC blend = {};
    blend.AlphaToCoverageEnable = desc.alphaToMask && GetD3D11FeatureLevel() >= D3D_FEATURE_LEVEL_10_0 ? 1 : 0;
    D3D11_RENDER_TARGET_BLEND_DESC& target = blend.RenderTarget[0];
    // One/zero for both colour and alpha replaces the target with the source, so blending is
    // switched off for it. A difference in any of the four factors keeps it on.
    target.BlendEnable = !(desc.srcBlend == kBlendOne && desc.dstBlend == kBlendZero && desc.srcBlendAlpha == kBlendOne &&
                           desc.dstBlendAlpha == kBlendZero);
    target.SrcBlend = Map(kColorFactor, kBlendModeCount, desc.srcBlend);
    target.DestBlend = Map(kColorFactor, kBlendModeCount, desc.dstBlend);
    // A logical operation that could not take the path above would have no entry in the table, so
    // it blends with ADD.
    target.BlendOp = IsLogicOp(desc.blendOp) ? D3D11_BLEND_OP_ADD : Map(kBlendOperation, kBlendOpCount, desc.blendOp);
    target.SrcBlendAlpha = Map(kAlphaFactor, kBlendModeCount, desc.srcBlendAlpha);
    target.DestBlendAlpha = Map(kAlphaFactor, kBlendModeCount, desc.dstBlendAlpha);
    target.BlendOpAlpha = Map(kBlendOperation, kBlendOpCount, desc.blendOpAlpha);
    target.RenderTargetWriteMask = writeMask;
    ID3D11BlendState* state = nullptr;
    if (FAILED(device->CreateBlendState(&blend, &state)))
        state = nullptr;
    SetD3D11DebugName(state, FormatString("BlendState-%d-%d", int(target.SrcBlend), int(target.DestBlend)));
    return state;
}

// Equal descriptors have to share one cached record, because SetDepthState tells a change by
// comparing addresses.
const DeviceDepthState* D3D11GfxDevice::CreateDepthState(const DepthStateDesc& desc)
{
    return reinterpret_cast<const DeviceDepthState*>(m_DepthStates.FindOrInsert(desc, Copy<DepthStateDesc>));
}

// No platform object is made here: Direct3D 11 has one object for depth and stencil together, so
// ApplyDepthStencilObject builds it from the current pair.
const DeviceStencilState* D3D11GfxDevice::CreateStencilState(const StencilStateDesc& desc)
{
    return reinterpret_cast<const DeviceStencilState*>(m_StencilStates.FindOrInsert(desc, Copy<StencilStateDesc>));
}

// One descriptor can lead to up to eight platform objects, since winding, wireframe and scissor
// are added at the draw: 2 x 2 x 2, or four with culling off, where the winding is fixed.
const DeviceRasterState* D3D11GfxDevice::CreateRasterState(const RasterStateDesc& desc)
{
    return reinterpret_cast<const DeviceRasterState*>(m_RasterStates.FindOrInsert(desc, Copy<RasterStateDesc>));
}

// Unlike the other setters this one binds at once, as nothing else feeds into the blend object.
// The alpha test part runs on every call, because the reference may change while the state stays
// the same.
void D3D11GfxDevice::SetBlendState(const DeviceBlendState* handle, float alphaRef)
{
    const BlendRecord* state = reinterpret_cast<const BlendRecord*>(handle);
    // Touch comes before the comparison, so that setting the current state again still counts as a
    // use in the cache.
    m_BlendStates.Touch(state);
    if (state != m_CurrentBlend)
    {
        m_CurrentBlend = state;
        // The null factor stands for 1 in all four channels, and the full mask lets every sample
        // be written.
        if (ID3D11DeviceContext* context = GetD3D11Context())
            context->OMSetBlendState(state != nullptr ? state->object : nullptr, nullptr, 0xFFFFFFFFu);
    }
    m_AlphaReference = alphaRef;
    const int alphaTest = state != nullptr ? int(state->desc.alphaTest) : 0;
    // The function goes into the key of the fixed-function shaders; values outside 1 to 8 become
    // 0, so they cannot spill into other variants.
    m_FFState.alphaTest = alphaTest > 0 && alphaTest <= 8 ? std::uint32_t(alphaTest) : 0u;
    // The same slot as kVecAlphaTestReference in D3D11FixedFunction.cpp; the two numbers must
    // change together. All four components get the reference.
    float* reference = m_BuiltinValues.vectors[115];
    reference[0] = reference[1] = reference[2] = reference[3] = alphaRef;
}

// Just records the state and marks the platform object stale. ApplyRasterizerObject does the
// lookup, so several changes between two draws cost one lookup.
void D3D11GfxDevice::SetRasterState(const DeviceRasterState* handle)
{
    const RasterStateDesc* state = reinterpret_cast<const RasterStateDesc*>(handle);
    m_RasterStates.Touch(state);
    if (state != m_CurrentRaster)
        m_RasterizerValid = false;
    m_CurrentRaster = state;
}

void D3D11GfxDevice::SetDepthState(const DeviceDepthState* handle)
{
    const DepthStateDesc* state = reinterpret_cast<const DepthStateDesc*>(handle);
    m_DepthStates.Touch(state);
    if (state != m_CurrentDepth)
        m_DepthStencilValid = false;
    m_CurrentDepth = state;
}

// The reference value does not make the object stale: the platform takes it as an argument when
// binding, and ApplyDepthStencilObject compares it separately.
void D3D11GfxDevice::SetStencilState(const DeviceStencilState* handle, int stencilRef)
{
    const StencilStateDesc* state = reinterpret_cast<const StencilStateDesc*>(handle);
    m_StencilStates.Touch(state);
    if (state != m_CurrentStencil)
        m_DepthStencilValid = false;
    m_CurrentStencil = state;
    m_StencilRef = stencilRef;
}

// One of three flags that decide the winding in ApplyRasterizerObject, beside the normalization
// backface and the inverted projection.
void D3D11GfxDevice::SetReverseBackfacing(bool enable)
{
    if (enable != m_ReverseBackfacing)
        m_RasterizerValid = false;
    m_ReverseBackfacing = enable;
}

void D3D11GfxDevice::SetWireframe(bool enable)
{
    if (enable != m_Wireframe)
        m_RasterizerValid = false;
    m_Wireframe = enable;
}

// The first argument has no effect here; the backface flag matters because it takes part in the
// winding.
void D3D11GfxDevice::SetNormalizationBackface(int, bool backface)
{
    if (backface != m_NormalizationBackface)
        m_RasterizerValid = false;
    m_NormalizationBackface = backface;
}

void D3D11GfxDevice::SetInvertProjectionMatrix(bool enable)
{
    // The comparison must come before the base class call, which stores the new value; afterwards
    // the two would look equal and the rasterizer object would not be refreshed.
    if (enable == GetInvertProjectionMatrix())
        return;
    GfxDevice::SetInvertProjectionMatrix(enable);
    m_RasterizerValid = false;
}

// Brings the context in line with the depth, stencil and raster states recorded by the setters.
// Blending is absent because SetBlendState has already bound it.
void D3D11GfxDevice::ApplyStateObjects()
{
    ApplyDepthStencilObject();
    ApplyRasterizerObject();
}

void D3D11GfxDevice::ApplyRasterizerObject()
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    // Without a raster state the context keeps what it has, and the flag stays false, so a later
    // call tries again.
    if (m_RasterizerValid || m_CurrentRaster == nullptr || device == nullptr || context == nullptr)
        return;
    const RasterStateDesc& raster = *m_CurrentRaster;
    // Flipping any one of the three flags flips the winding: with all false the result is 0, with
    // just the projection inverted it is 1. With culling off it is fixed at 0, so the flags do not
    // multiply the objects.
    const UInt8 counterClockwise =
        raster.cullMode != kCullOff && GetInvertProjectionMatrix() == (m_NormalizationBackface == m_ReverseBackfacing);
    // The key has to hold everything that varies in the description below. Depth clipping and
    // multisampling are constant there and so are left out; a new varying field must be added in
    // both places.
    StateObjectKey key;
    Append(key, std::int32_t(raster.cullMode));
    Append(key, raster.depthBias);
    Append(key, raster.slopeScaledDepthBias);
    Append(key, counterClockwise);
    Append(key, UInt8(m_Wireframe));
    Append(key, UInt8(m_ScissorEnabled));
    auto found = m_RasterizerObjects.find(key);
    if (found == m_RasterizerObjects.end())
    {
        D3D11_RASTERIZER_DESC desc = {};
        desc.FillMode = m_Wireframe ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID;
        desc.CullMode = raster.cullMode == kCullOff     ? D3D11_CULL_NONE
                        : raster.cullMode == kCullFront ? D3D11_CULL_FRONT
                        : raster.cullMode == kCullBack  ? D3D11_CULL_BACK
                                                        : 0;
        desc.FrontCounterClockwise = counterClockwise;
        desc.DepthBias = raster.depthBias;
        desc.SlopeScaledDepthBias = raster.slopeScaledDepthBias;
        // Must be set explicitly, as the zero fill would turn depth clipping off.
        desc.DepthClipEnable = 1;
        desc.ScissorEnable = m_ScissorEnabled ? 1 : 0;
        desc.MultisampleEnable = 1;
        ID3D11RasterizerState* state = nullptr;
        // A refused description is cached as null too, so the creation is not tried again at each
        // draw that uses the same key.
        if (FAILED(device->CreateRasterizerState(&desc, &state)))
            state = nullptr;
        SetD3D11DebugName(state, FormatString("RasterizerState-%d-%d", int(counterClockwise), int(desc.FillMode)));
        found = m_RasterizerObjects.emplace(key, state).first;
    }
    m_RasterizerValid = true;
    // A stale flag does not always mean a new object: switching wireframe on and off again between
    // draws ends at the one already bound, and the call is skipped.
    if (found->second != m_RasterizerObject)
    {
        m_RasterizerObject = found->second;
        context->RSSetState(m_RasterizerObject);
    }
}

// Works in two steps: a stale object is looked up or made from the current depth and stencil
// states, then it is bound if the object or the reference differs from what was last applied.
void D3D11GfxDevice::ApplyDepthStencilObject()
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    if (device == nullptr || context == nullptr)
        return;
    if (!m_DepthStencilValid)
    {
        const DepthStateDesc depth = m_CurrentDepth != nullptr ? *m_CurrentDepth : DepthStateDesc{false, kFuncDisabled};
        StateObjectKey key;
        Append(key, UInt8(m_CurrentDepth != nullptr ? depth.depthWrite : 0));
        Append(key, std::int32_t(m_CurrentDepth != nullptr ? depth.depthFunc : 0));
        StencilStateDesc stencil = {};
        // A missing stencil state is keyed as all zero bytes, so the key does not depend on the
        // descriptor's default values.
        if (m_CurrentStencil != nullptr)
            stencil = *m_CurrentStencil;
        else
            std::memset(static_cast<void*>(&stencil), 0, sizeof(stencil));
        Append(key, UInt8(stencil.stencilEnable));
        Append(key, stencil.readMask);
        Append(key, stencil.writeMask);
        // The order of the fields is free but must stay the same for all keys, since they are
        // compared byte by byte.
        for (std::int32_t field : {std::int32_t(stencil.stencilFuncFront), std::int32_t(stencil.stencilPassOpFront),
                                   std::int32_t(stencil.stencilFailOpFront), std::int32_t(stencil.stencilZFailOpFront),
                                   std::int32_t(stencil.stencilFuncBack), std::int32_t(stencil.stencilPassOpBack),
                                   std::int32_t(stencil.stencilFailOpBack), std::int32_t(stencil.stencilZFailOpBack)})
            Append(key, field);
        auto found = m_DepthStencilObjects.find(key);
        if (found == m_DepthStencilObjects.end())
        {
            D3D11_DEPTH_STENCIL_DESC desc = {};
            if (m_CurrentDepth != nullptr)
            {
                // The test stays enabled even for compare function 0, which maps to ALWAYS,
                // because the platform writes no depth while the test is off. Without a depth
                // state it remains 0.
                desc.DepthEnable = 1;
                desc.DepthWriteMask = depth.depthWrite ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
                desc.DepthFunc = Map(kComparison, kFuncCount, depth.depthFunc);
            }
            if (m_CurrentStencil != nullptr)
            {
                desc.StencilEnable = stencil.stencilEnable ? 1 : 0;
                desc.StencilReadMask = stencil.readMask;
                desc.StencilWriteMask = stencil.writeMask;
                // Filled by position in the platform's order: stencil fail, depth fail, pass,
                // function. The key above uses another order, so the two lists must not be copied
                // from each other.
                desc.FrontFace = {Map(kStencilOp, kStencilOpCount, stencil.stencilFailOpFront),
                                  Map(kStencilOp, kStencilOpCount, stencil.stencilZFailOpFront),
                                  Map(kStencilOp, kStencilOpCount, stencil.stencilPassOpFront),
                                  Map(kComparison, kFuncCount, stencil.stencilFuncFront)};
                desc.BackFace = {Map(kStencilOp, kStencilOpCount, stencil.stencilFailOpBack),
                                 Map(kStencilOp, kStencilOpCount, stencil.stencilZFailOpBack),
                                 Map(kStencilOp, kStencilOpCount, stencil.stencilPassOpBack),
                                 Map(kComparison, kFuncCount, stencil.stencilFuncBack)};
            }
            ID3D11DepthStencilState* state = nullptr;
            if (FAILED(device->CreateDepthStencilState(&desc, &state)))
                state = nullptr;
            SetD3D11DebugName(state,
                              FormatString("DepthStencilState-%d-%d", int(desc.DepthWriteMask), int(desc.DepthFunc)));
            found = m_DepthStencilObjects.emplace(key, state).first;
        }
        m_DepthStencilObject = found->second;
        m_DepthStencilValid = true;
    }
    // Going from reference 1 to 2 with the same object binds again without a new lookup.
    if (m_DepthStencilObject != m_AppliedDepthStencil || m_StencilRef != m_AppliedStencilRef)
    {
        context->OMSetDepthStencilState(m_DepthStencilObject, std::uint32_t(m_StencilRef));
        m_AppliedDepthStencil = m_DepthStencilObject;
        m_AppliedStencilRef = m_StencilRef;
    }
}

// Ages the descriptor caches first, naming the current state of each, then trims the two object
// maps. The blend cache needs a callback because its records own platform references.
void D3D11GfxDevice::TrimStateObjects()
{
    m_BlendStates.NextFrame(m_CurrentBlend, [](const BlendRecord& record) {
        if (record.object != nullptr)
            record.object->Release();
    });
    m_DepthStates.NextFrame(m_CurrentDepth);
    m_StencilStates.NextFrame(m_CurrentStencil);
    m_RasterStates.NextFrame(m_CurrentRaster);
    // The bound object has to survive: ApplyRasterizerObject compares against its address, and a
    // new object placed at a released address would look as if it were already bound.
    TrimObjectMap(m_RasterizerObjects, m_RasterizerObject);
    // The object applied is the one made for the current states, unless they changed since.
    TrimObjectMap(m_DepthStencilObjects, m_DepthStencilObject);
    // The applied object may just have been released. Forgetting its address keeps a later object
    // that happens to get the same one from being skipped as already bound.
    if (m_AppliedDepthStencil != m_DepthStencilObject)
        m_AppliedDepthStencil = nullptr;
}

// Gives back the references to platform objects. The depth, stencil and raster caches hold plain
// descriptors, so they and the current pointers into them are kept.
void D3D11GfxDevice::ReleaseStateObjects()
{
    m_BlendStates.Clear([](const BlendRecord& record) {
        if (record.object != nullptr)
            record.object->Release();
    });
    // The maps hold raw pointers, so the references must be released before the entries are
    // cleared.
    for (auto& entry : m_RasterizerObjects)
        if (entry.second != nullptr)
            entry.second->Release();
    for (auto& entry : m_DepthStencilObjects)
        if (entry.second != nullptr)
            entry.second->Release();
    m_RasterizerObjects.clear();
    m_DepthStencilObjects.clear();
    // The record it points to goes with the blend cache, unlike the three other current states.
    m_CurrentBlend = nullptr;
    m_RasterizerObject = nullptr;
    m_DepthStencilObject = nullptr;
    m_AppliedDepthStencil = nullptr;
}
