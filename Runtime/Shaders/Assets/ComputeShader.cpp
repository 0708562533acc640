/*
 * Turns stored compute kernels into flat binding records, collects the values set on them and
 * hands everything to the device when a kernel is dispatched. CreateGpuResources builds the
 * records from the stored form; SetParam, SetTexture and SetBuffer then write only to those
 * records and to one shared block of constant data, and Dispatch passes both on before it runs the
 * program. A dirty mask with one bit per constant buffer links SetParam to Dispatch. The second
 * half manages device buffers, which are chained in a process-wide list from construction to
 * destruction and work without a device by keeping handle 0.
 */
#include "Runtime/Shaders/Assets/ComputeShader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Serialization/ObjectSerialize.h"

namespace
{
// A property name is stored as its text and interned when read.
template <typename TransferFunction>
void TransferPropertyName(TransferFunction& transfer, FastPropertyName& name)
{
    // One local serves both directions: it is filled from the name before a write and is the
    // target of a read. An invalid name is written as empty text.
    EngineString text;
    if constexpr (!TransferFunction::kIsReading)
        text = EngineString(name.IsValid() ? name.GetName() : "");
    transfer.Transfer(text, "name");
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        // A pass that visits the fields without assigning values must leave the name as it was,
        // since the local text then holds nothing that was read.
        if (transfer.AssignsReadValues())
            name.Init(text.c_str());
    }
}

// Stored bind points are slot numbers; the writable-texture bit is the binding's own business.
UInt32 SlotOf(int bindPoint)
{
    // For example 0x80000003 becomes slot 3. A stored bit left in place would make SetBuffer's
    // slot look like a texture before anything is bound.
    return static_cast<UInt32>(bindPoint) & ~ComputeShader::kOutTextureBit;
}
} // namespace

// In this and the following Transfer methods the strings and the order of the calls define the
// stored layout. Renaming, adding or reordering a field makes the layout differ from data already
// written.
template <typename TransferFunction>
void ComputeShaderResource::Transfer(TransferFunction& transfer)
{
    TransferPropertyName(transfer, name);
    transfer.Transfer(bindPoint, "bindPoint");
}

template <typename TransferFunction>
void ComputeShaderBuiltinSampler::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(sampler, "sampler");
    transfer.Transfer(bindPoint, "bindPoint");
}

template <typename TransferFunction>
void ComputeShaderKernel::Transfer(TransferFunction& transfer)
{
    TransferPropertyName(transfer, name);
    transfer.Transfer(cbs, "cbs");
    transfer.Transfer(textures, "textures");
    transfer.Transfer(builtinSamplers, "builtinSamplers");
    transfer.Transfer(inBuffers, "inBuffers");
    transfer.Transfer(outBuffers, "outBuffers");
    transfer.Transfer(code, "code");
}

template <typename TransferFunction>
void ComputeShaderParam::Transfer(TransferFunction& transfer)
{
    TransferPropertyName(transfer, name);
    transfer.Transfer(type, "type");
    transfer.Transfer(offset, "offset");
    transfer.Transfer(arraySize, "arraySize");
    transfer.Transfer(rowCount, "rowCount");
    transfer.Transfer(colCount, "colCount");
}

template <typename TransferFunction>
void ComputeShaderCB::Transfer(TransferFunction& transfer)
{
    TransferPropertyName(transfer, name);
    transfer.Transfer(byteSize, "byteSize");
    transfer.Transfer(params, "params");
}

ComputeShader::ComputeShader(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

ComputeShader::~ComputeShader()
{
    // Has to happen here, while the binding records and handles still exist; the base class knows
    // nothing of them.
    ReleaseGpuResources();
}

Object* ProduceComputeShader(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ComputeShader, label)(label, mode);
}

template <typename TransferFunction>
void ComputeShader::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_Kernels, "kernels");
    transfer.Transfer(m_ConstantBuffers, "constantBuffers");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ComputeShader)

void ComputeShader::AwakeAfterLoad(int awakeMode)
{
    NamedObject::AwakeAfterLoad(awakeMode);
    CreateGpuResources();
}

bool ComputeShader::ReleaseExternalResources()
{
    ReleaseGpuResources();
    return NamedObject::ReleaseExternalResources();
}

void ComputeShader::CreateGpuResources()
{
    // Makes a second call harmless: programs and buffers from an earlier build are destroyed
    // before their handles are overwritten. It also drops all values and bindings set so far.
    ReleaseGpuResources();
    // Without a device (batch mode, tests) the bindings and values are still kept.
    GfxDevice* device = IsGfxDeviceCreated() ? &GetGfxDevice() : nullptr;

    // Constant buffers past the records' capacity are left out; a stored size that is negative or
    // beyond what a device takes counts as an empty buffer, so no parameter of it is ever written.
    m_CBCount = std::min<int>(static_cast<int>(m_ConstantBuffers.size()), kMaxConstantBuffers);
    // The buffers lie back to back in one block. Sizes 64, -1 and 32 give offsets 0, 64 and 64 and
    // a total of 96. With at most 16 buffers of 65536 bytes the total cannot overflow.
    UInt32 total = 0;
    for (int i = 0; i < m_CBCount; ++i)
    {
        const int size = m_ConstantBuffers[i].byteSize;
        m_CBSizes[i] = size >= 0 && size <= kMaxConstantBufferBytes ? static_cast<UInt32>(size) : 0u;
        m_CBOffsets[i] = total;
        total += m_CBSizes[i];
    }
    m_CBData.assign(total, 0);
    m_CBDataSize = static_cast<int>(total);

    // Record k belongs to kernel k, and entry i of each list in it to entry i of the stored list.
    // The setters depend on this, because names are kept in the stored form alone.
    m_Bindings.resize(m_Kernels.size());
    for (std::size_t k = 0; k < m_Kernels.size(); ++k)
    {
        const ComputeShaderKernel& kernel = m_Kernels[k];
        KernelBindings& b = m_Bindings[k];
        // -1 marks a constant buffer this kernel does not bind; Dispatch tests for it when it
        // clears dirty bits.
        std::fill(std::begin(b.cbBindPoints), std::end(b.cbBindPoints), -1);
        for (const ComputeShaderResource& cb : kernel.cbs)
        {
            // Translates the kernel's name reference into a buffer index. The first buffer of that
            // name wins, and a name that matches none leaves no trace.
            for (int i = 0; i < m_CBCount; ++i)
            {
                if (m_ConstantBuffers[i].name == cb.name)
                {
                    b.cbBindPoints[i] = cb.bindPoint;
                    break;
                }
            }
        }
        // Entries past the record's capacity are dropped, here and in the lists below: of 20
        // textures the first 16 can be bound.
        b.textureCount = std::min<int>(static_cast<int>(kernel.textures.size()), kMaxResources);
        for (int i = 0; i < b.textureCount; ++i)
        {
            b.textureBindPoints[i] = SlotOf(kernel.textures[i].bindPoint);
            b.textures[i] = 0;
        }
        b.samplerCount = std::min<int>(static_cast<int>(kernel.builtinSamplers.size()), kMaxResources);
        for (int i = 0; i < b.samplerCount; ++i)
        {
            const ComputeShaderBuiltinSampler& sampler = kernel.builtinSamplers[i];
            // Kind in the high half, slot in the low half: kind 2 at slot 3 becomes 0x00020003.
            // Without the mask a negative slot would set the bits of the kind too.
            b.samplers[i] = (static_cast<UInt32>(sampler.sampler) << 16) | (static_cast<UInt32>(sampler.bindPoint) & 0xFFFFu);
        }
        b.inBufferCount = std::min<int>(static_cast<int>(kernel.inBuffers.size()), kMaxResources);
        for (int i = 0; i < b.inBufferCount; ++i)
        {
            b.inBufferBindPoints[i] = SlotOf(kernel.inBuffers[i].bindPoint);
            b.inBuffers[i] = 0;
        }
        b.outCount = std::min<int>(static_cast<int>(kernel.outBuffers.size()), kMaxResources);
        for (int i = 0; i < b.outCount; ++i)
        {
            b.outBindPoints[i] = SlotOf(kernel.outBuffers[i].bindPoint);
            b.outBuffers[i] = 0;
            b.outTextures[i] = 0;
        }
        b.program = nullptr;
        if (device != nullptr && !kernel.code.empty())
            b.program = device->CreateComputeProgram(kernel.code.data(), static_cast<int>(kernel.code.size()));
    }
    if (device != nullptr && m_CBCount > 0)
        device->CreateComputeConstantBuffers(m_CBCount, m_CBSizes, m_CBHandles);
}

void ComputeShader::ReleaseGpuResources()
{
    // If the device is already gone, the handles are just forgotten.
    GfxDevice* device = IsGfxDeviceCreated() ? &GetGfxDevice() : nullptr;
    for (KernelBindings& b : m_Bindings)
    {
        if (device != nullptr && b.program != nullptr)
            device->DestroyComputeProgram(b.program);
        b.program = nullptr;
    }
    m_Bindings.clear();
    // Needs the old count and handles, so it comes before both are reset.
    if (device != nullptr && m_CBCount > 0)
        device->DestroyComputeConstantBuffers(m_CBCount, m_CBHandles);
    std::fill(std::begin(m_CBHandles), std::end(m_CBHandles), nullptr);
    // With no buffers and no records left, SetParam finds nothing to write and each kernel index
    // is out of range until the next build.
    m_CBCount = 0;
    m_CBData.clear();
    m_CBDataSize = 0;
    m_DirtyMask = 0;
}

// Searches the stored kernels, so it works before the records are built. The first match wins; -1
// means not found, and the setters and Dispatch ignore that index.
int ComputeShader::FindKernel(FastPropertyName name) const
{
    for (std::size_t i = 0; i < m_Kernels.size(); ++i)
        if (m_Kernels[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// Copies raw bytes into every parameter of that name, in whichever constant buffers it occurs; the
// parameter's type and dimensions are not consulted. The device sees the change at a later
// Dispatch.
void ComputeShader::SetParam(FastPropertyName name, int byteCount, const void* data)
{
    if (byteCount < 0 || (byteCount > 0 && data == nullptr))
        return;
    for (int i = 0; i < m_CBCount; ++i)
    {
        for (const ComputeShaderParam& param : m_ConstantBuffers[i].params)
        {
            if (param.name != name)
                continue;
            // A stored offset that is negative would write before the buffer: refused like one
            // past its end, and the whole write stops.
            const std::int64_t size = m_CBSizes[i];
            // In a buffer of 64 bytes, 16 bytes at offset 48 end at 64 and fit, while 20 would end
            // at 68 and are refused. The sum is taken in 64 bits because a large byteCount could
            // overflow an int. An empty buffer refuses even offset 0.
            if (param.offset < 0 || param.offset >= size || std::int64_t(param.offset) + byteCount > size)
                return;
            // The limit of 16 constant buffers keeps the shift within the mask's 32 bits.
            m_DirtyMask |= 1u << i;
            if (byteCount > 0)
                std::memcpy(m_CBData.data() + m_CBOffsets[i] + param.offset, data, static_cast<std::size_t>(byteCount));
        }
    }
}

// Looks the name up among both the read textures and the writable slots, as a kernel may list it
// in either. Counts come from the record and names from the stored kernel, so the stored lists
// must not have changed since the last CreateGpuResources.
void ComputeShader::SetTexture(int kernel, FastPropertyName name, TextureID texture)
{
    if (kernel < 0 || kernel >= static_cast<int>(m_Bindings.size()))
        return;
    const ComputeShaderKernel& stored = m_Kernels[kernel];
    KernelBindings& b = m_Bindings[kernel];
    for (int i = 0; i < b.textureCount; ++i)
    {
        if (stored.textures[i].name == name)
        {
            b.textures[i] = texture;
            break;
        }
    }
    for (int i = 0; i < b.outCount; ++i)
    {
        if (stored.outBuffers[i].name == name)
        {
            b.outTextures[i] = texture;
            // Buffers and textures share the writable slots, so the bit records which was set
            // last.
            b.outBindPoints[i] |= kOutTextureBit;
            break;
        }
    }
}

void ComputeShader::SetBuffer(int kernel, FastPropertyName name, ComputeBufferID buffer)
{
    if (kernel < 0 || kernel >= static_cast<int>(m_Bindings.size()))
        return;
    const ComputeShaderKernel& stored = m_Kernels[kernel];
    KernelBindings& b = m_Bindings[kernel];
    for (int i = 0; i < b.inBufferCount; ++i)
    {
        if (stored.inBuffers[i].name == name)
        {
            b.inBuffers[i] = buffer;
            break;
        }
    }
    for (int i = 0; i < b.outCount; ++i)
    {
        if (stored.outBuffers[i].name == name)
        {
            b.outBuffers[i] = buffer;
            // Turns the slot back into a buffer slot; a texture set earlier stays in the record
            // but is no longer the one meant.
            b.outBindPoints[i] &= ~kOutTextureBit;
            break;
        }
    }
}

// Uploads constants, then binds resources, then runs the program, so the kernel sees the values
// set before this call.
void ComputeShader::Dispatch(int kernel, int x, int y, int z)
{
    if (!gGraphicsCaps.hasComputeShaders || !IsGfxDeviceCreated())
    {
        ErrorString("Platform does not support compute shaders");
        return;
    }
    if (kernel < 0 || kernel >= static_cast<int>(m_Bindings.size()))
        return;
    GfxDevice& device = GetGfxDevice();
    const KernelBindings& b = m_Bindings[kernel];

    ComputeConstantBufferUpdate constants;
    constants.count = m_CBCount;
    constants.buffers = m_CBHandles;
    constants.dirtyMask = m_DirtyMask;
    constants.dataSize = m_CBDataSize;
    constants.data = m_CBData.data();
    constants.sizes = m_CBSizes;
    constants.offsets = m_CBOffsets;
    constants.bindPoints = b.cbBindPoints;
    device.UpdateComputeConstantBuffers(constants);

    ComputeResourceUpdate resources;
    resources.textureCount = b.textureCount;
    resources.textures = b.textures;
    resources.textureBindPoints = b.textureBindPoints;
    resources.samplerCount = b.samplerCount;
    resources.samplers = b.samplers;
    resources.inBufferCount = b.inBufferCount;
    resources.inBuffers = b.inBuffers;
    resources.inBufferBindPoints = b.inBufferBindPoints;
    resources.outCount = b.outCount;
    resources.outBuffers = b.outBuffers;
    resources.outTextures = b.outTextures;
    resources.outBindPoints = b.outBindPoints;
    device.UpdateComputeResources(resources);

    device.DispatchComputeProgram(b.program, x, y, z);

    // Only buffers this kernel binds count as uploaded. With mask 3 and a kernel binding buffer 0
    // alone, mask 2 remains, and buffer 1 is still dirty for a later kernel that binds it.
    for (int i = 0; i < m_CBCount; ++i)
        if (b.cbBindPoints[i] >= 0)
            m_DirtyMask &= ~(1u << i);
}

namespace
{
ComputeBuffer* sFirstBuffer = nullptr;
int sLiveBuffers = 0;
} // namespace

// Joins the list before any check, so a refused buffer is also linked and counted and the
// destructor can unlink it without asking. Each early return leaves the handle at 0.
ComputeBuffer::ComputeBuffer(int count, int stride, UInt32 type) : m_Count(count), m_Stride(stride), m_Type(type)
{
    m_Next = sFirstBuffer;
    if (m_Next != nullptr)
        m_Next->m_Previous = this;
    sFirstBuffer = this;
    ++sLiveBuffers;

    // The device sizes its buffer as count x stride: refuse what it cannot hold instead of handing
    // it a wrapped or negative size.
    if (count <= 0)
    {
        ErrorString("ComputeBuffer count must be greater than zero");
        return;
    }
    if (stride <= 0)
    {
        ErrorString("ComputeBuffer stride must be greater than zero");
        return;
    }
    // Multiplied in 64 bits: 65536 elements of 65536 bytes would wrap to 0 in 32. The limit also
    // lets SetData and GetData pass sizes as int.
    if (std::int64_t(count) * stride > INT_MAX)
    {
        ErrorString(("ComputeBuffer of " + std::to_string(count) + " elements of " + std::to_string(stride) +
                     " bytes is too large")
                        .c_str());
        return;
    }
    if (!IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    m_BufferHandle = device.CreateComputeBufferID();
    device.CreateComputeBuffer(m_BufferHandle, count, stride, type);
}

ComputeBuffer::~ComputeBuffer()
{
    Release();
    // No predecessor means this buffer is the head, so the head moves on instead.
    if (m_Previous != nullptr)
        m_Previous->m_Next = m_Next;
    else
        sFirstBuffer = m_Next;
    if (m_Next != nullptr)
        m_Next->m_Previous = m_Previous;
    --sLiveBuffers;
}

int ComputeBuffer::CountLiveBuffers()
{
    return sLiveBuffers;
}

void ComputeBuffer::Release()
{
    // Handle 0 covers refused buffers and repeated calls, including the destructor's after an
    // explicit Release.
    if (m_BufferHandle == 0)
        return;
    if (IsGfxDeviceCreated())
    {
        GfxDevice& device = GetGfxDevice();
        device.DestroyComputeBuffer(m_BufferHandle);
        device.FreeComputeBufferID(m_BufferHandle);
    }
    m_BufferHandle = 0;
}

// With 10 elements of 12 bytes, a request for 50 gives 48, one for 500 gives 120 and one for 11
// gives 0. The early return prevents a division by zero and a negative count turning into a huge
// unsigned one.
std::size_t ComputeBuffer::TransferSize(std::size_t byteCount) const
{
    if (m_Stride <= 0 || m_Count <= 0)
        return 0;
    const std::size_t stride = static_cast<std::size_t>(m_Stride);
    const std::size_t capacity = static_cast<std::size_t>(m_Count) * stride;
    return stride * (std::min(capacity, byteCount) / stride);
}

void ComputeBuffer::SetData(const void* data, std::size_t byteCount)
{
    if (data == nullptr || byteCount == 0 || m_BufferHandle == 0 || !IsGfxDeviceCreated())
        return;
    const std::size_t size = TransferSize(byteCount);
    if (size > 0)
        GetGfxDevice().SetComputeBufferData(m_BufferHandle, data, static_cast<int>(size));
}

void ComputeBuffer::GetData(void* data, std::size_t byteCount)
{
    if (data == nullptr || byteCount == 0 || m_BufferHandle == 0 || !IsGfxDeviceCreated())
        return;
    const std::size_t size = TransferSize(byteCount);
    if (size > 0)
        GetGfxDevice().GetComputeBufferData(m_BufferHandle, data, static_cast<int>(size));
}

void ComputeBuffer::CopyCount(ComputeBuffer* source, ComputeBuffer* destination, UInt32 destinationOffset)
{
    if (source == nullptr || destination == nullptr || source->m_BufferHandle == 0 ||
        destination->m_BufferHandle == 0 || !IsGfxDeviceCreated())
        return;
    // Other types carry no counter to copy, so the call does nothing.
    if ((source->m_Type & (kAppendType | kCounterType)) == 0)
        return;
    GetGfxDevice().CopyComputeBufferCount(source->m_BufferHandle, destination->m_BufferHandle, destinationOffset);
}
