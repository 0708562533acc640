#include "Runtime/GfxDevice/D3D11/FixedFunctionShadersD3D11.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/D3D11/D3D11ShaderApi.h"
#include "Runtime/GfxDevice/D3D11/FixedFunctionLinkingD3D11.h"

#include <cstdio>
#include <cstring>

namespace
{
void SetDebugName(ID3D11DeviceChild& object, const char* format, std::size_t size)
{
    char name[64];
    std::snprintf(name, sizeof(name), format, int(size));
    object.SetPrivateData(WKPDID_D3DDebugObjectName, std::uint32_t(std::strlen(name)), name);
}

struct Container
{
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    ~Container() { MORVO_FREE(kMemGfxDevice, bytes); }
};
} // namespace

FixedFunctionShaderPair::~FixedFunctionShaderPair()
{
    if (vertexShader != nullptr)
        vertexShader->Release();
    if (pixelShader != nullptr)
        pixelShader->Release();
}

bool BuildFixedFunctionShaderPair(ID3D11ShaderCreator& device, const FixedFunctionStateD3D11& state,
                                  FixedFunctionShaderPair& pair)
{
    Container vertex, pixel;
    if (IsFunctionLinkingAvailable())
    {
        vertex.bytes = BuildFixedFunctionVertexShaderLinked(state, pair, pair.matrixBindings, vertex.size);
        if (vertex.bytes != nullptr)
            pixel.bytes = BuildFixedFunctionPixelShaderLinked(state, pair, pixel.size);
    }
    if (vertex.bytes == nullptr || pixel.bytes == nullptr)
    {
        // Generation starts over: nothing the linking path recorded stays.
        MORVO_FREE(kMemGfxDevice, vertex.bytes);
        vertex.bytes = nullptr;
        pair.vertexParams.clear();
        pair.pixelParams.clear();
        pair.matrixBindings = BuiltinShaderParamIndices();
        vertex.bytes = GenerateFixedFunctionVertexShader(state, pair, pair.matrixBindings, vertex.size);
        if (vertex.bytes != nullptr)
            pixel.bytes = GenerateFixedFunctionPixelShader(state, pair, pixel.size);
    }
    if (vertex.bytes == nullptr || pixel.bytes == nullptr)
    {
        ErrorString("Failed to create fixed function shader pair");
        return false;
    }
    ID3D11VertexShader* vs = nullptr;
    ID3D11PixelShader* ps = nullptr;
    if (FAILED(device.CreateVertexShader(vertex.bytes, vertex.size, nullptr, &vs)))
        vs = nullptr;
    if (FAILED(device.CreatePixelShader(pixel.bytes, pixel.size, nullptr, &ps)))
        ps = nullptr;
    if (vs == nullptr || ps == nullptr)
    {
        if (vs != nullptr)
            vs->Release();
        if (ps != nullptr)
            ps->Release();
        return false;
    }
    SetDebugName(*vs, "FixedFunctionVS-%d", vertex.size);
    SetDebugName(*ps, "FixedFunctionPS-%d", pixel.size);
    pair.vertexShader = vs;
    pair.pixelShader = ps;
    return true;
}
