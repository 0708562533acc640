// Compute programs and compute buffers of the Direct3D 11 device.

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"

namespace
{
enum : UInt32
{
    kComputeBufferRaw = 0x1,
    kComputeBufferAppend = 0x2,
    kComputeBufferCounter = 0x4,
    kComputeBufferIndirectArguments = 0x100,
};
} // namespace

ComputeProgramHandle D3D11GfxDevice::CreateComputeProgram(const UInt8* code, int size)
{
    ID3D11Device* device = GetD3D11Device();
    if (device == nullptr || code == nullptr || size <= 0 || GetD3D11FeatureLevel() < D3D_FEATURE_LEVEL_11_0)
        return nullptr;
    ID3D11ComputeShader* shader = nullptr;
    if (FAILED(device->CreateComputeShader(code, std::size_t(size), nullptr, &shader)))
        return nullptr;
    SetD3D11DebugName(shader, FormatString("ComputeShader-%d", size));
    return reinterpret_cast<ComputeProgramHandle>(shader);
}

void D3D11GfxDevice::DestroyComputeProgram(ComputeProgramHandle& program)
{
    if (program != nullptr)
        reinterpret_cast<ID3D11ComputeShader*>(program)->Release();
    program = nullptr;
}

void D3D11GfxDevice::DispatchComputeProgram(ComputeProgramHandle program, int x, int y, int z)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr || program == nullptr)
        return;
    context->CSSetShader(reinterpret_cast<ID3D11ComputeShader*>(program), nullptr, 0);
    context->Dispatch(std::uint32_t(x), std::uint32_t(y), std::uint32_t(z));
    ID3D11UnorderedAccessView* const none[8] = {};
    context->CSSetUnorderedAccessViews(0, 8, none, nullptr);
}

void D3D11GfxDevice::CreateComputeBuffer(ComputeBufferID id, int count, int stride, UInt32 flags)
{
    ID3D11Device* device = GetD3D11Device();
    const D3D_FEATURE_LEVEL level = GetD3D11FeatureLevel();
    if (device == nullptr || level < D3D_FEATURE_LEVEL_10_0 || id == 0 || count <= 0 || stride <= 0)
        return;
    const std::uint64_t wide = std::uint64_t(count) * std::uint64_t(stride);
    if (wide > 0x7FFFFFFFu)
        return;
    DestroyComputeBuffer(id);
    const bool level11 = level >= D3D_FEATURE_LEVEL_11_0;
    const bool indirect = (flags & kComputeBufferIndirectArguments) != 0;
    const bool raw = (flags & kComputeBufferRaw) != 0;
    D3D11_BUFFER_DESC desc = {std::uint32_t(wide), D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE | (level11 ? D3D11_BIND_UNORDERED_ACCESS : 0u), 0, 0,
                              std::uint32_t(stride)};
    if (indirect)
    {
        desc.MiscFlags = level11 ? D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS : 0;
        if (level11 && desc.ByteWidth < 12)
            desc.ByteWidth = 12;
    }
    else
        desc.MiscFlags = raw ? D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS : D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
    ComputeBufferRecord record;
    if (FAILED(device->CreateBuffer(&desc, nullptr, &record.buffer)) || record.buffer == nullptr)
        return;
    record.size = desc.ByteWidth;
    RegisterExternalAllocation(record.buffer, desc.ByteWidth, this, __FILE__, __LINE__);
    SetD3D11DebugName(record.buffer, FormatString("ComputeBuffer-%dx%d", count, stride));
    if (level11 && !indirect)
    {
        D3D11_UNORDERED_ACCESS_VIEW_DESC uav = {};
        uav.Format = raw ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_UNKNOWN;
        uav.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
        uav.NumElements = std::uint32_t(count);
        uav.Flags = flags & (kComputeBufferRaw | kComputeBufferAppend | kComputeBufferCounter);
        if (FAILED(device->CreateUnorderedAccessView(record.buffer, &uav, &record.randomWriteView)))
            record.randomWriteView = nullptr;
        SetD3D11DebugName(record.randomWriteView, FormatString("ComputeBuffer-UAV-%dx%d", count, stride));
        D3D11_SHADER_RESOURCE_VIEW_DESC srv = {};
        srv.Format = raw ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_UNKNOWN;
        srv.ViewDimension = raw ? D3D11_SRV_DIMENSION_BUFFEREX : D3D11_SRV_DIMENSION_BUFFER;
        srv.NumElements = std::uint32_t(count);
        srv.BufferFlags = raw ? 1u : 0u;
        if (FAILED(device->CreateShaderResourceView(record.buffer, &srv, &record.shaderView)))
            record.shaderView = nullptr;
        SetD3D11DebugName(record.shaderView, FormatString("ComputeBuffer-SRV-%dx%d", count, stride));
    }
    m_ComputeBuffers[id] = record;
}

void D3D11GfxDevice::DestroyComputeBuffer(ComputeBufferID id)
{
    auto found = m_ComputeBuffers.find(id);
    if (id == 0 || found == m_ComputeBuffers.end())
        return;
    ComputeBufferRecord& record = found->second;
    if (record.buffer != nullptr)
    {
        UnregisterExternalAllocation(record.buffer, __FILE__, __LINE__);
        record.buffer->Release();
    }
    if (record.shaderView != nullptr)
        record.shaderView->Release();
    if (record.randomWriteView != nullptr)
        record.randomWriteView->Release();
    m_ComputeBuffers.erase(found);
}

void D3D11GfxDevice::SetComputeBufferData(ComputeBufferID id, const void* data, int size)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    auto found = m_ComputeBuffers.find(id);
    if (context == nullptr || data == nullptr || size <= 0 || found == m_ComputeBuffers.end())
        return;
    // Never past the buffer's end.
    const std::uint32_t bytes = std::min(std::uint32_t(size), found->second.size);
    const D3D11_BOX box = {0, 0, 0, bytes, 1, 1};
    context->UpdateSubresource(found->second.buffer, 0, &box, data, 0, 0);
}

void D3D11GfxDevice::GetComputeBufferData(ComputeBufferID id, void* dest, int size)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    auto found = m_ComputeBuffers.find(id);
    if (device == nullptr || context == nullptr || dest == nullptr || size <= 0 || found == m_ComputeBuffers.end())
        return;
    const ComputeBufferRecord& record = found->second;
    D3D11_BUFFER_DESC desc = {record.size, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    ID3D11Buffer* staging = nullptr;
    if (FAILED(device->CreateBuffer(&desc, nullptr, &staging)) || staging == nullptr)
        return;
    SetD3D11DebugName(staging, FormatString("CSGetData-Staging-%d", int(record.size)));
    context->CopyResource(staging, record.buffer);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)))
    {
        std::memcpy(dest, mapped.pData, std::min<std::size_t>(std::size_t(size), record.size));
        context->Unmap(staging, 0);
    }
    staging->Release();
}
