/*
 * Creates Direct3D 11 input layouts on first request and answers later requests from two maps.
 * Shader bytecode is first reduced to an interned signature, whose address then becomes the key,
 * or part of it, so a signature has to be obtained before a layout; the default-layout path does
 * both steps itself. A creation that fails is stored as null and is not tried again until
 * ReleaseAll empties the maps. The maps hold the reference that creation returned, and callers
 * receive the bare pointer without an added one.
 */
#include "Runtime/GfxDevice/D3D11/D3D11InputLayouts.h"

#include <cstring>

#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"

bool InputLayoutCacheD3D11::SignatureLess::operator()(const D3D11InputSignature& a, const D3D11InputSignature& b) const
{
    // Ordering by size first means memcmp compares blocks of equal length. Two empty signatures
    // count as equal without their data pointers reaching memcmp.
    if (a.size() != b.size())
        return a.size() < b.size();
    return a.size() != 0 && std::memcmp(a.data(), b.data(), a.size()) < 0;
}

bool InputLayoutCacheD3D11::LayoutKey::operator<(const LayoutKey& other) const
{
    // Interning makes the address stand for the content, so the bytes need no comparison here.
    // std::less gives a total order over unrelated pointers, which a bare < does not promise.
    if (signature != other.signature)
        return std::less<const D3D11InputSignature*>()(signature, other.signature);
    if (skinning != other.skinning)
        return skinning < other.skinning;
    return std::memcmp(channels, other.channels, sizeof(channels)) < 0;
}

const D3D11InputSignature* InputLayoutCacheD3D11::GetInputSignature(const void* bytecode, std::size_t size)
{
    if (bytecode == nullptr)
        return nullptr;
    const std::uint8_t* chunk = FindDxbcChunk(bytecode, size, kDxbcChunkInputSignature);
    if (chunk == nullptr)
        return nullptr;
    D3D11InputSignature container(kMemDynamicArray);
    if (!BuildDxbcContainer(&chunk, 1, container))
        return nullptr;
    // When an equal signature is already stored, insert adds nothing and `first` points to the
    // stored one. Set nodes do not move, so the returned address stays valid while further
    // signatures are added.
    return &*m_Signatures.insert(std::move(container)).first;
}

DXGI_FORMAT D3D11VertexFormat(int format, int dimension)
{
    switch (format)
    {
    case 0:
        return dimension == 1   ? DXGI_FORMAT_R32_FLOAT
               : dimension == 2 ? DXGI_FORMAT_R32G32_FLOAT
               : dimension == 3 ? DXGI_FORMAT_R32G32B32_FLOAT
               : dimension == 4 ? DXGI_FORMAT_R32G32B32A32_FLOAT
                                : DXGI_FORMAT_UNKNOWN;
    // Half floats come in two or four components: DXGI has no three-component 16-bit float format,
    // so dimension 3 yields DXGI_FORMAT_UNKNOWN.
    case 1:
        return dimension == 2 ? DXGI_FORMAT_R16G16_FLOAT : dimension == 4 ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_UNKNOWN;
    case 2: return DXGI_FORMAT_R8G8B8A8_UNORM;
    default: return DXGI_FORMAT_UNKNOWN;
    }
}

// Indexed by channel number, so the order must match the ChannelInfo array and the bits of the
// channel mask. The trailing zeros select per-vertex data with no instance stepping.
static const D3D11_INPUT_ELEMENT_DESC kChannelTemplates[kShaderChannelCount] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, 0, 0},
    {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, 0, 0},
    {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0, 0, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0, 0},
    {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0, 0},
    {"TANGENT", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, 0, 0},
};

ID3D11InputLayout* InputLayoutCacheD3D11::GetInputLayout(const ChannelInfo channels[kShaderChannelCount],
                                                         const D3D11InputSignature* signature, bool skinStream,
                                                         int bonesPerVertex)
{
    ID3D11Device* device = GetD3D11Device();
    if (signature == nullptr || device == nullptr)
        return nullptr;
    LayoutKey key;
    std::memcpy(key.channels, channels, sizeof(key.channels));
    key.signature = signature;
    // Without a skin stream the bone count is ignored, so calls that differ in nothing but that
    // count share one layout.
    key.skinning = skinStream ? UInt32(bonesPerVertex) : 0;
    auto found = m_Layouts.find(key);
    if (found != m_Layouts.end())
        return found->second;

    D3D11_INPUT_ELEMENT_DESC elements[kShaderChannelCount + 2];
    for (int i = 0; i < kShaderChannelCount; ++i)
    {
        // An absent channel keeps its template, reading slot 0 at offset 0. Direct3D refuses a
        // layout that lacks an element for an input the shader declares, while surplus elements do
        // no harm, so all channels are listed.
        elements[i] = kChannelTemplates[i];
        if (channels[i].dimension == 0)
            continue;
        elements[i].InputSlot = channels[i].stream;
        elements[i].AlignedByteOffset = channels[i].offset;
        elements[i].Format = D3D11VertexFormat(channels[i].format, channels[i].dimension);
    }
    std::uint32_t count = kShaderChannelCount;
    if (skinStream)
    {
        if (bonesPerVertex == 4)
        {
            // Skin data is read from slot 1, with the indices directly after the weights: four
            // floats take 16 bytes, and the two-bone case below takes 8.
            elements[count++] = {"BLENDWEIGHT", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 0, 0, 0};
            elements[count++] = {"BLENDINDICES", 0, DXGI_FORMAT_R32G32B32A32_UINT, 1, 16, 0, 0};
        }
        else if (bonesPerVertex == 2)
        {
            elements[count++] = {"BLENDWEIGHT", 0, DXGI_FORMAT_R32G32_FLOAT, 1, 0, 0, 0};
            elements[count++] = {"BLENDINDICES", 0, DXGI_FORMAT_R32G32_UINT, 1, 8, 0, 0};
        }
        else
            elements[count++] = {"BONEINDEX", 0, DXGI_FORMAT_R32_UINT, 1, 0, 0, 0};
    }
    ID3D11InputLayout* layout = nullptr;
    if (FAILED(device->CreateInputLayout(elements, count, signature->data(), signature->size(), &layout)))
        layout = nullptr;
    SetD3D11DebugName(layout, FormatString("InputLayout-%d", int(count)));
    // A null result is stored as well, so a combination the device rejected costs one creation
    // attempt, not one per draw.
    m_Layouts.emplace(key, layout);
    return layout;
}

ID3D11InputLayout* InputLayoutCacheD3D11::GetDefaultInputLayout(UInt32 channelMask, const void* bytecode,
                                                                std::size_t size, bool skinStream, int bonesPerVertex)
{
    // These three tables run parallel by channel, and each size must equal the bytes its format
    // and dimension occupy: format 2 is four bytes in all, format 0 is four bytes per component.
    static const UInt8 kFormats[kShaderChannelCount] = {0, 0, 2, 0, 0, 0};
    static const UInt8 kDimensions[kShaderChannelCount] = {3, 3, 4, 2, 2, 4};
    static const UInt8 kSizes[kShaderChannelCount] = {12, 12, 4, 8, 8, 16};
    ChannelInfo channels[kShaderChannelCount] = {};
    int offset = 0;
    for (int i = 0; i < kShaderChannelCount; ++i)
    {
        if ((channelMask & (1u << i)) == 0)
            continue;
        // Absent channels take no space. Mask 0xB (channels 0, 1 and 3) gives offsets 0, 12 and 24
        // and a 32-byte vertex. All six channels total 60 bytes, so the offset fits in a UInt8.
        channels[i] = ChannelInfo{0, UInt8(offset), kFormats[i], kDimensions[i]};
        offset += kSizes[i];
    }
    return GetInputLayout(channels, GetInputSignature(bytecode, size), skinStream, bonesPerVertex);
}

ID3D11InputLayout* InputLayoutCacheD3D11::GetImmediateInputLayout(const D3D11InputSignature* signature)
{
    ID3D11Device* device = GetD3D11Device();
    if (signature == nullptr || device == nullptr)
        return nullptr;
    // The vertex format is fixed here, so the signature alone is the key.
    auto found = m_ImmediateLayouts.find(signature);
    if (found != m_ImmediateLayouts.end())
        return found->second;
    // One 124-byte vertex; the tangent reads the position.
    static const D3D11_INPUT_ELEMENT_DESC kImmediate[12] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, 0, 0},   {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, 0, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 24, 0, 0},      {"TEXCOORD", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 28, 0, 0},
        {"TEXCOORD", 1, DXGI_FORMAT_R32G32B32_FLOAT, 0, 40, 0, 0},  {"TEXCOORD", 2, DXGI_FORMAT_R32G32B32_FLOAT, 0, 52, 0, 0},
        {"TEXCOORD", 3, DXGI_FORMAT_R32G32B32_FLOAT, 0, 64, 0, 0},  {"TEXCOORD", 4, DXGI_FORMAT_R32G32B32_FLOAT, 0, 76, 0, 0},
        {"TEXCOORD", 5, DXGI_FORMAT_R32G32B32_FLOAT, 0, 88, 0, 0},  {"TEXCOORD", 6, DXGI_FORMAT_R32G32B32_FLOAT, 0, 100, 0, 0},
        {"TEXCOORD", 7, DXGI_FORMAT_R32G32B32_FLOAT, 0, 112, 0, 0}, {"TANGENT", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, 0, 0},
    };
    ID3D11InputLayout* layout = nullptr;
    if (FAILED(device->CreateInputLayout(kImmediate, 12, signature->data(), signature->size(), &layout)))
        layout = nullptr;
    SetD3D11DebugName(layout, EngineString("InputLayoutImmediate"));
    m_ImmediateLayouts.emplace(signature, layout);
    return layout;
}

// The signature set is left intact, so signature pointers that callers still hold remain valid and
// can be used to create layouts again. Layout pointers handed out earlier must not be used after
// this call.
void InputLayoutCacheD3D11::ReleaseAll()
{
    for (auto& entry : m_Layouts)
        if (entry.second != nullptr)
            entry.second->Release();
    for (auto& entry : m_ImmediateLayouts)
        if (entry.second != nullptr)
            entry.second->Release();
    m_Layouts.clear();
    m_ImmediateLayouts.clear();
}
