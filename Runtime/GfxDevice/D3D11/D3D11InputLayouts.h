#pragma once

#include <map>
#include <set>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/D3D11/D3D11Api.h"
#include "Runtime/GfxDevice/VBO.h"

// An interned vertex-shader input signature: a container holding only the shader's input
// signature chunk. Equal signatures share one stored copy, so its address names the signature.
typedef dynamic_array<UInt8> D3D11InputSignature;

// The input layouts that tie vertex data to vertex-shader inputs, made on demand and kept for the
// device's life: one per (channel layout, signature, skinning stream) and one per signature for
// immediate-mode vertices.
class InputLayoutCacheD3D11
{
public:
    InputLayoutCacheD3D11() = default;
    ~InputLayoutCacheD3D11() { ReleaseAll(); }
    InputLayoutCacheD3D11(const InputLayoutCacheD3D11&) = delete;
    InputLayoutCacheD3D11& operator=(const InputLayoutCacheD3D11&) = delete;

    // Null for null bytecode or a container without an input signature.
    const D3D11InputSignature* GetInputSignature(const void* bytecode, std::size_t size);
    ID3D11InputLayout* GetInputLayout(const ChannelInfo channels[kShaderChannelCount],
                                      const D3D11InputSignature* signature, bool skinStream, int bonesPerVertex);
    // The layout of the channels in the mask packed one after another in stream 0.
    ID3D11InputLayout* GetDefaultInputLayout(UInt32 channelMask, const void* bytecode, std::size_t size,
                                             bool skinStream, int bonesPerVertex);
    ID3D11InputLayout* GetImmediateInputLayout(const D3D11InputSignature* signature);
    void ReleaseAll();

    int GetLayoutCount() const { return int(m_Layouts.size() + m_ImmediateLayouts.size()); }

private:
    struct SignatureLess
    {
        bool operator()(const D3D11InputSignature& a, const D3D11InputSignature& b) const;
    };
    struct LayoutKey
    {
        ChannelInfo channels[kShaderChannelCount];
        const D3D11InputSignature* signature;
        UInt32 skinning;
        bool operator<(const LayoutKey& other) const;
    };

    std::set<D3D11InputSignature, SignatureLess> m_Signatures;
    std::map<LayoutKey, ID3D11InputLayout*> m_Layouts;
    std::map<const D3D11InputSignature*, ID3D11InputLayout*> m_ImmediateLayouts;
};

// The DXGI format of a vertex channel's format and dimension (DXGI_FORMAT_UNKNOWN when none fits).
DXGI_FORMAT D3D11VertexFormat(int format, int dimension);
