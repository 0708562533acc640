/*
 * Keeps constant values in CPU copies and sends them to the GPU only when a stage uses them.
 * Ensure adds a record, ResetStage and Find then declare which slots the current program uses,
 * Write changes the copy, and UpdateAndBind uploads and binds. Keys and records are parallel
 * arrays, so one index serves both. A separate table remembers what each slot holds, and it must
 * be invalidated when the context's bindings change by other means.
 */
#include "Runtime/GfxDevice/D3D11/D3D11ConstantBuffers.h"

#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"

void ConstantBuffersD3D11::Ensure(int name, int size)
{
    // The name fills the low 16 bits and the size the high 16: name 3 with size 64 gives
    // 0x00400003.
    const UInt32 key = MakeKey(name, size);
    for (UInt32 existing : m_Keys)
        if (existing == key)
            return;
    if (size <= 0 || size > 0xFFFF)
        return;
    Record record = {};
    // Slot 0 is a real slot, so "not bound" has to be -1 and not the zero the record starts with.
    for (int& slot : record.bindSlot)
        slot = -1;
    record.size = size;
    record.data = static_cast<UInt8*>(AllocateWithLabel(std::size_t(size), 16, kMemGfxDevice, kAllocateOptionNone,
                                                        __FILE__, __LINE__));
    if (record.data == nullptr)
        return;
    std::memset(record.data, 0, std::size_t(size));
    if (ID3D11Device* device = GetD3D11Device())
    {
        D3D11_BUFFER_DESC desc = {std::uint32_t(size), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
        // A record without a platform buffer is still added, so its index and CPU copy work as
        // usual.
        if (FAILED(device->CreateBuffer(&desc, nullptr, &record.buffer)))
            record.buffer = nullptr;
        if (record.buffer != nullptr)
            RegisterExternalAllocation(record.buffer, std::size_t(size), this, __FILE__, __LINE__);
        SetD3D11DebugName(record.buffer, FormatString("ConstantBuffer-%d-%d", name & 0xFFFF, size));
    }
    // The zeroed copy goes up at first use.
    record.dirty = true;
    m_Records.push_back(record);
    m_Keys.push_back(key);
}

int ConstantBuffersD3D11::Find(int name, int stage, int bindSlot, int size)
{
    const UInt32 key = MakeKey(name, size);
    for (std::size_t i = 0; i < m_Keys.size(); ++i)
    {
        if (m_Keys[i] != key)
            continue;
        // A negative slot makes this a plain lookup that leaves the bindings alone.
        if (bindSlot >= 0 && bindSlot < kSlotCount && stage >= 0 && stage < kStageCount)
        {
            m_Records[i].bindSlot[stage] = bindSlot;
            m_Records[i].stageMask |= 1u << stage;
        }
        return int(i);
    }
    return -1;
}

// Only the declarations are cleared. The context and m_Bound keep their state, so a buffer
// declared again in the same slot costs no new bind call.
void ConstantBuffersD3D11::ResetStage(int stage)
{
    if (stage < 0 || stage >= kStageCount)
        return;
    for (Record& record : m_Records)
    {
        record.bindSlot[stage] = -1;
        record.stageMask &= ~(1u << stage);
    }
}

void ConstantBuffersD3D11::Write(int index, int offset, const void* source, int byteCount)
{
    if (index < 0 || index >= int(m_Records.size()) || source == nullptr || offset < 0 || byteCount <= 0)
        return;
    Record& record = m_Records[std::size_t(index)];
    // Written as a subtraction so that offset plus count cannot overflow. For 16 bytes into a
    // 64-byte record, offset 48 passes and 52 does not.
    if (byteCount > record.size || offset > record.size - byteCount)
        return;
    UInt8* target = record.data + offset;
    if (std::memcmp(target, source, std::size_t(byteCount)) == 0)
        return;
    std::memcpy(target, source, std::size_t(byteCount));
    record.dirty = true;
}

int ConstantBuffersD3D11::FindByName(int name) const
{
    // The size half of the key is ignored, so when two sizes share a name the one added first is
    // found.
    for (std::size_t i = 0; i < m_Keys.size(); ++i)
        if ((m_Keys[i] & 0xFFFF) == UInt32(name & 0xFFFF))
            return int(i);
    return -1;
}

void ConstantBuffersD3D11::WriteByName(int name, int offset, const void* source, int byteCount)
{
    Write(FindByName(name), offset, source, byteCount);
}

void ConstantBuffersD3D11::UpdateAndBind()
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr)
        return;
    typedef void (ID3D11DeviceContext::*SetBuffers)(std::uint32_t, std::uint32_t, ID3D11Buffer* const*);
    static const SetBuffers kSetters[kStageCount] = {
        nullptr,
        &ID3D11DeviceContext::VSSetConstantBuffers,
        &ID3D11DeviceContext::PSSetConstantBuffers,
        &ID3D11DeviceContext::GSSetConstantBuffers,
        &ID3D11DeviceContext::HSSetConstantBuffers,
        &ID3D11DeviceContext::DSSetConstantBuffers,
    };
    for (Record& record : m_Records)
    {
        // An unused record stays dirty, and its pending values go up once a stage declares it.
        if (record.stageMask == 0)
            continue;
        // The null box replaces the whole buffer, the form Direct3D 11.0 requires for constant
        // buffers.
        if (record.dirty && record.buffer != nullptr)
            context->UpdateSubresource(record.buffer, 0, nullptr, record.data, std::uint32_t(record.size), 0);
        for (int stage = 1; stage < kStageCount; ++stage)
        {
            const int slot = record.bindSlot[stage];
            if (slot < 0 || m_Bound[stage][slot] == record.buffer)
                continue;
            (context->*kSetters[stage])(std::uint32_t(slot), 1, &record.buffer);
            m_Bound[stage][slot] = record.buffer;
        }
        record.dirty = false;
    }
}

void ConstantBuffersD3D11::InvalidateBindings()
{
    std::memset(m_Bound, 0, sizeof(m_Bound));
}

void ConstantBuffersD3D11::Clear()
{
    // A new buffer may get the address of a released one; a leftover entry would then match and
    // its bind would be skipped.
    InvalidateBindings();
    for (Record& record : m_Records)
    {
        FreeWithLabel(record.data, kMemGfxDevice);
        if (record.buffer != nullptr)
        {
            UnregisterExternalAllocation(record.buffer, __FILE__, __LINE__);
            record.buffer->Release();
        }
    }
    m_Records.clear();
    m_Keys.clear();
}
