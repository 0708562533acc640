// Compute programs and compute buffers of the Direct3D 11 device.

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"

namespace
{
// The three low values equal Direct3D's own buffer flags for unordered access views, so
// CreateComputeBuffer masks them straight into the view description. The indirect-arguments bit
// lies outside that mask: it selects another resource flag and a path that makes no views.
enum : UInt32
{
    kComputeBufferRaw = 0x1,
    kComputeBufferAppend = 0x2,
    kComputeBufferCounter = 0x4,
    kComputeBufferIndirectArguments = 0x100,
};
} // namespace

// The handle is the shader pointer itself and carries the one reference that DestroyComputeProgram
// later gives back. Compute shaders are made only from level 11.0 up, although CreateComputeBuffer
// accepts 10.0. Every failure gives a null handle, which DispatchComputeProgram and
// DestroyComputeProgram both accept.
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
    // Nulling the caller's handle makes a second destroy through the same variable do nothing.
    program = nullptr;
}

// Resources and constant buffers must already be bound through UpdateComputeResources and
// UpdateComputeConstantBuffers, since this sets only the shader. The counts are thread groups, not
// threads.
void D3D11GfxDevice::DispatchComputeProgram(ComputeProgramHandle program, int x, int y, int z)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr || program == nullptr)
        return;
    context->CSSetShader(reinterpret_cast<ID3D11ComputeShader*>(program), nullptr, 0);
    context->Dispatch(std::uint32_t(x), std::uint32_t(y), std::uint32_t(z));
    // Direct3D does not let a resource be written through an unordered view and read as a shader
    // resource at once. Emptying all eight slots lets later draws or kernels read what this one
    // wrote. It also means that outputs must be bound again before the next dispatch.
    ID3D11UnorderedAccessView* const none[8] = {};
    context->CSSetUnorderedAccessViews(0, 8, none, nullptr);
}

// Builds the buffer and, at level 11.0 for anything but indirect arguments, its two views, then
// stores them as one record under the id. At level 10.x and for indirect buffers both views stay
// null, so the other methods have to cope with a record that has only a buffer.
void D3D11GfxDevice::CreateComputeBuffer(ComputeBufferID id, int count, int stride, UInt32 flags)
{
    ID3D11Device* device = GetD3D11Device();
    const D3D_FEATURE_LEVEL level = GetD3D11FeatureLevel();
    if (device == nullptr || level < D3D_FEATURE_LEVEL_10_0 || id == 0 || count <= 0 || stride <= 0)
        return;
    // The product is taken in 64 bits because two valid ints can overflow 32: 65536 elements of
    // 32768 bytes make 0x80000000, one more than the limit, and are refused. The limit also keeps
    // the size within a signed int, as the debug name in GetComputeBufferData needs.
    const std::uint64_t wide = std::uint64_t(count) * std::uint64_t(stride);
    if (wide > 0x7FFFFFFFu)
        return;
    // Reusing an id replaces its buffer; without this the old record's references would be lost
    // when the map entry is overwritten. A call refused by the checks above leaves the old buffer
    // in place, but if creation fails below, the id ends up with no buffer.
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
        // An indirect dispatch reads three 32-bit group counts, 12 bytes. A request for 1 element
        // of 4 bytes therefore grows from 4 to 12, and the record keeps the grown size.
        if (level11 && desc.ByteWidth < 12)
            desc.ByteWidth = 12;
    }
    else
        desc.MiscFlags = raw ? D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS : D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
    ComputeBufferRecord record;
    if (FAILED(device->CreateBuffer(&desc, nullptr, &record.buffer)) || record.buffer == nullptr)
        return;
    // The byte size, not the element count, is what the data and count-copy methods check their
    // ranges against.
    record.size = desc.ByteWidth;
    RegisterExternalAllocation(record.buffer, desc.ByteWidth, this, __FILE__, __LINE__);
    SetD3D11DebugName(record.buffer, FormatString("ComputeBuffer-%dx%d", count, stride));
    if (level11 && !indirect)
    {
        D3D11_UNORDERED_ACCESS_VIEW_DESC uav = {};
        // A raw view addresses the buffer as typeless 32-bit words, while a structured view must
        // have an unknown format and takes its element size from the buffer's stride. The shader
        // view below follows the same rule.
        uav.Format = raw ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_UNKNOWN;
        uav.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
        uav.NumElements = std::uint32_t(count);
        uav.Flags = flags & (kComputeBufferRaw | kComputeBufferAppend | kComputeBufferCounter);
        // A failed view does not fail the buffer. The record is kept with a null view, which
        // output binding and CopyComputeBufferCount test for before use.
        if (FAILED(device->CreateUnorderedAccessView(record.buffer, &uav, &record.randomWriteView)))
            record.randomWriteView = nullptr;
        SetD3D11DebugName(record.randomWriteView, FormatString("ComputeBuffer-UAV-%dx%d", count, stride));
        D3D11_SHADER_RESOURCE_VIEW_DESC srv = {};
        srv.Format = raw ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_UNKNOWN;
        // Only the extended buffer dimension has a flags field, and a raw shader view needs its
        // raw bit, hence the 1 below.
        srv.ViewDimension = raw ? D3D11_SRV_DIMENSION_BUFFEREX : D3D11_SRV_DIMENSION_BUFFER;
        srv.NumElements = std::uint32_t(count);
        srv.BufferFlags = raw ? 1u : 0u;
        if (FAILED(device->CreateShaderResourceView(record.buffer, &srv, &record.shaderView)))
            record.shaderView = nullptr;
        SetD3D11DebugName(record.shaderView, FormatString("ComputeBuffer-SRV-%dx%d", count, stride));
    }
    m_ComputeBuffers[id] = record;
}

// Drops the references the record holds and then the record. An unknown id is ignored, which lets
// CreateComputeBuffer call this without looking first.
void D3D11GfxDevice::DestroyComputeBuffer(ComputeBufferID id)
{
    auto found = m_ComputeBuffers.find(id);
    if (id == 0 || found == m_ComputeBuffers.end())
        return;
    ComputeBufferRecord& record = found->second;
    if (record.buffer != nullptr)
    {
        // The allocation is keyed by the buffer's address, so it is unregistered while this
        // reference still keeps the buffer alive.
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
    // For a buffer the box counts bytes from left to right, but bottom and back must still be 1,
    // since a box with no height or depth is empty and would copy nothing. Writing 100 bytes to a
    // 64-byte buffer gives a right edge of 64.
    const D3D11_BOX box = {0, 0, 0, bytes, 1, 1};
    context->UpdateSubresource(found->second.buffer, 0, &box, data, 0, 0);
}

// The buffer has default usage and cannot be mapped for reading, so its contents go through a
// temporary staging buffer. Mapping waits until the GPU has finished the copy, which makes this
// call a stall. On failure the destination is left untouched.
void D3D11GfxDevice::GetComputeBufferData(ComputeBufferID id, void* dest, int size)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    auto found = m_ComputeBuffers.find(id);
    if (device == nullptr || context == nullptr || dest == nullptr || size <= 0 || found == m_ComputeBuffers.end())
        return;
    const ComputeBufferRecord& record = found->second;
    // CopyResource needs both buffers to be the same size, so the staging buffer takes the full
    // record size even when the caller wants fewer bytes.
    D3D11_BUFFER_DESC desc = {record.size, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    ID3D11Buffer* staging = nullptr;
    if (FAILED(device->CreateBuffer(&desc, nullptr, &staging)) || staging == nullptr)
        return;
    SetD3D11DebugName(staging, FormatString("CSGetData-Staging-%d", int(record.size)));
    context->CopyResource(staging, record.buffer);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)))
    {
        // The smaller size wins: asking for 256 bytes of a 64-byte buffer fills the first 64 and
        // leaves the rest of the destination as it was.
        std::memcpy(dest, mapped.pData, std::min<std::size_t>(std::size_t(size), record.size));
        context->Unmap(staging, 0);
    }
    staging->Release();
}

// Copies the hidden counter kept with the source's unordered view, so a source without that view
// is skipped. The size is tested against 4 before the subtraction because the values are unsigned
// and would wrap. In a 16-byte destination, offset 12 is the last one accepted.
void D3D11GfxDevice::CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, UInt32 offset)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    auto from = m_ComputeBuffers.find(source);
    auto to = m_ComputeBuffers.find(destination);
    if (context == nullptr || from == m_ComputeBuffers.end() || to == m_ComputeBuffers.end() ||
        from->second.randomWriteView == nullptr || to->second.buffer == nullptr)
        return;
    // The count is one aligned word that must land inside the destination.
    if ((offset & 3) != 0 || to->second.size < 4 || offset > to->second.size - 4)
        return;
    context->CopyStructureCount(to->second.buffer, offset, from->second.randomWriteView);
}

// Compute constant buffers -------------------------------------------------------------------------

void D3D11GfxDevice::CreateComputeConstantBuffers(int count, const UInt32* sizes, ConstantBufferHandle* out)
{
    ID3D11Device* device = GetD3D11Device();
    if (out == nullptr || sizes == nullptr)
        return;
    for (int i = 0; i < count; ++i)
    {
        // Cleared first, so that each path that skips an entry leaves a null handle there and the
        // other entries are still tried.
        out[i] = nullptr;
        if (device == nullptr)
            continue;
        // Dynamic usage with CPU write access is what allows UpdateComputeConstantBuffers to map
        // these with discard.
        const D3D11_BUFFER_DESC desc = {sizes[i], D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER,
                                        D3D11_CPU_ACCESS_WRITE, 0, 0};
        ID3D11Buffer* buffer = nullptr;
        if (FAILED(device->CreateBuffer(&desc, nullptr, &buffer)) || buffer == nullptr)
            continue;
        RegisterExternalAllocation(buffer, sizes[i], this, __FILE__, __LINE__);
        SetD3D11DebugName(buffer, FormatString("CSConstantBuffer-%d-%d", i, int(sizes[i])));
        // This map is the device's list of owned buffers as well as their sizes: updating,
        // destroying and the final release all go by it.
        m_ComputeConstantBuffers[buffer] = sizes[i];
        out[i] = reinterpret_cast<ConstantBufferHandle>(buffer);
    }
}

void D3D11GfxDevice::DestroyComputeConstantBuffers(int count, ConstantBufferHandle* buffers)
{
    if (buffers == nullptr)
        return;
    for (int i = 0; i < count; ++i)
    {
        ID3D11Buffer* buffer = reinterpret_cast<ID3D11Buffer*>(buffers[i]);
        buffers[i] = nullptr;
        // Only buffers of this device: a handle made before a device switch is not ours to release.
        if (m_ComputeConstantBuffers.erase(buffer) == 0)
            continue;
        UnregisterExternalAllocation(buffer, __FILE__, __LINE__);
        buffer->Release();
    }
}

// Releases whatever is still in the map, whether or not the handles were destroyed one by one.
// Callers' handles are not nulled here.
void D3D11GfxDevice::ReleaseComputeConstantBuffers()
{
    for (auto& entry : m_ComputeConstantBuffers)
    {
        UnregisterExternalAllocation(entry.first, __FILE__, __LINE__);
        entry.first->Release();
    }
    m_ComputeConstantBuffers.clear();
}

void D3D11GfxDevice::UpdateComputeConstantBuffers(const ComputeConstantBufferUpdate& update)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr || update.buffers == nullptr || update.bindPoints == nullptr)
        return;
    // The loop stops at 32 because the dirty mask has one bit per entry and a shift by 32 would be
    // undefined.
    for (int i = 0; i < update.count && i < 32; ++i)
    {
        ID3D11Buffer* buffer = reinterpret_cast<ID3D11Buffer*>(update.buffers[i]);
        const int slot = update.bindPoints[i];
        auto known = m_ComputeConstantBuffers.find(buffer);
        // Direct3D 11 gives a shader stage 14 constant buffer slots, 0 to 13. A buffer not in the
        // map is neither written nor bound.
        if (slot < 0 || slot >= 14 || known == m_ComputeConstantBuffers.end())
            continue;
        if ((update.dirtyMask & (1u << i)) != 0 && update.data != nullptr && update.sizes != nullptr &&
            update.offsets != nullptr)
        {
            // Only bytes inside both the value block and the buffer are copied.
            const std::uint64_t offset = update.offsets[i], size = update.sizes[i];
            // A negative data size is ruled out before the cast would turn it into a huge one. In
            // 64 bits, offset 0xFFFFFFF0 plus size 0x20 stays 0x100000010 and fails, where a
            // 32-bit sum would wrap to 0x10 and pass.
            const bool inside = update.dataSize >= 0 && offset + size <= std::uint64_t(update.dataSize) &&
                                size <= known->second;
            D3D11_MAPPED_SUBRESOURCE mapped;
            // Discard hands out fresh memory, so the CPU need not wait for a dispatch that still
            // reads the old values.
            if (inside && SUCCEEDED(context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)))
            {
                std::memcpy(mapped.pData, static_cast<const UInt8*>(update.data) + offset, std::size_t(size));
                context->Unmap(buffer, 0);
            }
        }
        // Binding happens even when the entry is not dirty or its copy was skipped, because the
        // kernel still needs the buffer in its slot.
        context->CSSetConstantBuffers(std::uint32_t(slot), 1, &buffer);
    }
}

// Compute resources -----------------------------------------------------------------------------------

void D3D11GfxDevice::UpdateComputeResources(const ComputeResourceUpdate& update)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr)
        return;
    // An entry with a slot at or past these limits is skipped, so the slot numbers never need
    // clamping.
    const int kShaderResourceSlots = 128, kSamplerSlots = 16, kRandomWriteSlots = 8;
    for (int i = 0; update.textures != nullptr && update.textureBindPoints != nullptr && i < update.textureCount; ++i)
    {
        D3D11TextureRecord* record = m_Textures.FindTexture(update.textures[i]);
        if (record == nullptr)
            continue;
        // A texture cannot be read while it is a render target: the back buffer takes its place.
        D3D11ColorSurface* color = m_BoundColor[0] == &m_ColorPlaceholder ? m_RealBackColor : m_BoundColor[0];
        // The placeholders stand for the real back buffer and are resolved first, so that the
        // comparison below sees the resource actually bound.
        D3D11DepthSurface* depth = m_BoundDepth == &m_DepthPlaceholder ? m_RealBackDepth : m_BoundDepth;
        if (record->resource != nullptr && ((color != nullptr && color->texture == record->resource) ||
                                            (depth != nullptr && depth->texture == record->resource)))
        {
            RenderSurfaceHandle backColor = &m_ColorPlaceholder;
            SetRenderTargets(1, &backColor, &m_DepthPlaceholder, 0, 0);
        }
        // One word packs both slots, the texture in the low half and its sampler in the high half:
        // 0x00020005 means texture slot 5 and sampler slot 2.
        const UInt32 slot = update.textureBindPoints[i] & 0xFFFFu;
        const UInt32 samplerSlot = (update.textureBindPoints[i] >> 16) & 0xFFFFu;
        if (slot < UInt32(kShaderResourceSlots))
            context->CSSetShaderResources(slot, 1, &record->shaderView);
        // 0xFFFF: the kernel samples the texture with no sampler of its own.
        if (samplerSlot < UInt32(kSamplerSlots))
        {
            ID3D11SamplerState* sampler = m_Textures.GetSampler(record->samplerKey);
            context->CSSetSamplers(samplerSlot, 1, &sampler);
        }
    }
    for (int i = 0; update.samplers != nullptr && i < update.samplerCount; ++i)
    {
        // Here the low half is the sampler slot and the high half picks the built-in sampler, so
        // 0x00010003 puts sampler 1 in slot 3.
        const UInt32 slot = update.samplers[i] & 0xFFFFu;
        ID3D11SamplerState* sampler = m_Textures.GetBuiltinSampler(int(update.samplers[i] >> 16));
        if (sampler != nullptr && slot < UInt32(kSamplerSlots))
            context->CSSetSamplers(slot, 1, &sampler);
    }
    for (int i = 0; update.inBuffers != nullptr && update.inBufferBindPoints != nullptr && i < update.inBufferCount; ++i)
    {
        auto found = m_ComputeBuffers.find(update.inBuffers[i]);
        const UInt32 slot = update.inBufferBindPoints[i];
        if (found != m_ComputeBuffers.end() && slot < UInt32(kShaderResourceSlots))
            context->CSSetShaderResources(slot, 1, &found->second.shaderView);
    }
    for (int i = 0; update.outBindPoints != nullptr && i < update.outCount; ++i)
    {
        // The top bit tells which array entry i refers to, textures when set and buffers when
        // clear; the other bits are the slot. 0x80000001 is a texture for slot 1, and 0x00000001 a
        // buffer for the same slot.
        const UInt32 word = update.outBindPoints[i];
        const UInt32 slot = word & 0x7FFFFFFFu;
        ID3D11UnorderedAccessView* view = nullptr;
        if ((word & 0x80000000u) != 0)
        {
            D3D11TextureRecord* record = update.outTextures != nullptr ? m_Textures.FindTexture(update.outTextures[i]) : nullptr;
            view = record != nullptr ? record->randomWriteView : nullptr;
        }
        else if (update.outBuffers != nullptr)
        {
            auto found = m_ComputeBuffers.find(update.outBuffers[i]);
            view = found != m_ComputeBuffers.end() ? found->second.randomWriteView : nullptr;
        }
        // -1 keeps an append buffer's counter as it is.
        const std::uint32_t keepCount = 0xFFFFFFFFu;
        if (view != nullptr && slot < UInt32(kRandomWriteSlots))
            context->CSSetUnorderedAccessViews(slot, 1, &view, &keepCount);
    }
}

// Binds a compute buffer for reading in a draw stage. An unknown id, or a record without a shader
// view, binds null and so empties the slot.
void D3D11GfxDevice::SetComputeBufferForStage(int stage, int slot, ComputeBufferID id)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr || stage < kShaderVertex || stage >= kShaderTypeCount || slot < 0 || slot >= 128)
        return;
    typedef void (ID3D11DeviceContext::*SetViews)(std::uint32_t, std::uint32_t, ID3D11ShaderResourceView* const*);
    // Indexed by stage number. The first entry is null and must not be called, which the lower
    // stage check above ensures.
    static const SetViews kViews[kShaderTypeCount] = {
        nullptr, &ID3D11DeviceContext::VSSetShaderResources, &ID3D11DeviceContext::PSSetShaderResources,
        &ID3D11DeviceContext::GSSetShaderResources, &ID3D11DeviceContext::HSSetShaderResources,
        &ID3D11DeviceContext::DSSetShaderResources,
    };
    auto found = m_ComputeBuffers.find(id);
    ID3D11ShaderResourceView* view = found != m_ComputeBuffers.end() ? found->second.shaderView : nullptr;
    (context->*kViews[stage])(std::uint32_t(slot), 1, &view);
    // The texture bookkeeping covers the first 16 slots only. This call replaces whatever texture
    // was there, so the stale entry must go, or that texture could later be taken as still bound.
    if (slot < 16)
        m_BoundTextures[stage][slot] = kNoTexture;
}
