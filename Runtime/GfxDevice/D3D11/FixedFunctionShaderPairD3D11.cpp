/*
 * Turns a fixed-function state into a pair of Direct3D 11 shaders and later fills their constant
 * buffers. Building tries the linker first and falls back to generation for both stages, then
 * creates the buffers, the shader objects and the input signature. The parameter lists recorded
 * during the build are what ApplyFixedFunctionConstants walks to copy builtin values, so a pair
 * must be built before its constants are applied.
 */
#include "Runtime/GfxDevice/D3D11/FixedFunctionShadersD3D11.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11ConstantBuffers.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11InputLayouts.h"
#include "Runtime/GfxDevice/D3D11/FixedFunctionLinkingD3D11.h"
#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
// Owns the bytes and frees them on each return path. It must not be copied, as both copies would
// free the same block.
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

// On false the pair gets no new shaders, but its parameters, names and sizes may have changed.
// Pass a pair without shaders, since the pointers are overwritten without a Release.
bool BuildFixedFunctionShaderPair(ID3D11ShaderCreator& device, ConstantBuffersD3D11& buffers,
                                  InputLayoutCacheD3D11& layouts, const FixedFunctionStateD3D11& state,
                                  FixedFunctionShaderPair& pair)
{
    Container vertex, pixel;
    if (IsFunctionLinkingAvailable())
    {
        vertex.bytes = BuildFixedFunctionVertexShaderLinked(state, pair, pair.matrixBindings, vertex.size);
        if (vertex.bytes != nullptr)
            pixel.bytes = BuildFixedFunctionPixelShaderLinked(state, pair, pixel.size);
    }
    // Both stages always come from the same path, so a linked vertex shader is dropped when its
    // pixel shader fails.
    if (vertex.bytes == nullptr || pixel.bytes == nullptr)
    {
        // Generation starts over: nothing the linking path recorded stays.
        MORVO_FREE(kMemGfxDevice, vertex.bytes);
        // Only the vertex bytes need freeing: pixel.bytes is null whenever this branch runs.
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
    buffers.Ensure(pair.vertexBufferName, pair.vertexBufferSize);
    buffers.Ensure(pair.pixelBufferName, pair.pixelBufferSize);
    ID3D11VertexShader* vs = nullptr;
    ID3D11PixelShader* ps = nullptr;
    if (FAILED(device.CreateVertexShader(vertex.bytes, vertex.size, nullptr, &vs)))
        vs = nullptr;
    if (FAILED(device.CreatePixelShader(pixel.bytes, pixel.size, nullptr, &ps)))
        ps = nullptr;
    // One stage alone is of no use, so the one that was created is released.
    if (vs == nullptr || ps == nullptr)
    {
        if (vs != nullptr)
            vs->Release();
        if (ps != nullptr)
            ps->Release();
        return false;
    }
    SetD3D11DebugName(vs, FormatString("FixedFunctionVS-%d", int(vertex.size)));
    SetD3D11DebugName(ps, FormatString("FixedFunctionPS-%d", int(pixel.size)));
    // The pair takes over the creation references, and its destructor releases them.
    pair.vertexShader = vs;
    pair.pixelShader = ps;
    // Needs the container bytes, which are freed when this function returns.
    pair.inputSignature = layouts.GetInputSignature(vertex.bytes, vertex.size);
    return true;
}

namespace
{
void WriteStage(const dynamic_array<FixedFunctionParamD3D11>& params, int name, int size, int stage,
                const BuiltinShaderValues& values, ConstantBuffersD3D11& buffers)
{
    const int buffer = buffers.Find(name, stage, 0, size);
    for (const FixedFunctionParamD3D11& param : params)
    {
        // Skips ids outside the vector table and sizes above 16 bytes, the size of one four-float
        // vector.
        if (param.builtinId < 0 || param.builtinId >= kBuiltinVectorCount || param.size < 0 || param.size > 16)
            continue;
        buffers.Write(buffer, param.offset, values.vectors[param.builtinId], param.size);
    }
}
} // namespace

void ApplyFixedFunctionConstants(const FixedFunctionShaderPair& pair, const BuiltinShaderValues& values,
                                 ConstantBuffersD3D11& buffers)
{
    // Stage 1 is the vertex stage and 2 the pixel stage; both are reset before WriteStage looks up
    // their buffers.
    buffers.ResetStage(1);
    buffers.ResetStage(2);
    WriteStage(pair.vertexParams, pair.vertexBufferName, pair.vertexBufferSize, 1, values, buffers);
    WriteStage(pair.pixelParams, pair.pixelBufferName, pair.pixelBufferSize, 2, values, buffers);
}
