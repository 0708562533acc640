#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/D3D11/D3D11Api.h"

// The device's constant buffers: one platform buffer per distinct (name, size), shared by every
// program that declares a buffer of that name and size, with a CPU copy that value writes update
// in place. Before a draw, changed copies are uploaded and buffers whose binding changed are bound.
// Stage numbers: 0 none, 1 vertex, 2 pixel, 3 geometry, 4 hull, 5 domain.
class ConstantBuffersD3D11
{
public:
    enum
    {
        kStageCount = 6,
        kSlotCount = 16,
    };

    ConstantBuffersD3D11() = default;
    ~ConstantBuffersD3D11() { Clear(); }
    ConstantBuffersD3D11(const ConstantBuffersD3D11&) = delete;
    ConstantBuffersD3D11& operator=(const ConstantBuffersD3D11&) = delete;

    static UInt32 MakeKey(int name, int size) { return UInt32(name & 0xFFFF) | (UInt32(size) << 16); }

    // Makes sure a buffer with this name and size exists.
    void Ensure(int name, int size);
    // The record index of the buffer with this name and size, or -1. With a bind slot of 0 or
    // more, the buffer is bound there for the stage at the next UpdateAndBind.
    int Find(int name, int stage, int bindSlot, int size);
    // Unbinds every buffer from the stage (a program re-declares its buffers for each draw).
    void ResetStage(int stage);
    // Copies bytes into the record's CPU copy when they differ; a write outside the buffer, or to
    // record -1, is skipped.
    void Write(int index, int offset, const void* source, int byteCount);
    // The same, into the first buffer with that name.
    void WriteByName(int name, int offset, const void* source, int byteCount);
    void UpdateAndBind();
    void InvalidateBindings();
    // Releases every buffer and forgets every record.
    void Clear();

    int GetBufferCount() const { return int(m_Keys.size()); }
    ID3D11Buffer* GetBuffer(int index) const { return m_Records[index].buffer; }
    // The buffer last bound to a stage's slot (null when none or unknown).
    ID3D11Buffer* GetBoundBuffer(int stage, int slot) const { return m_Bound[stage][slot]; }

private:
    struct Record
    {
        int bindSlot[kStageCount];
        UInt32 stageMask;
        bool dirty;
        UInt8* data;
        int size;
        ID3D11Buffer* buffer;
    };
    int FindByName(int name) const;

    // Not brace-initialised: a label in braces would be the first key.
    dynamic_array<UInt32> m_Keys = dynamic_array<UInt32>(kMemGfxDevice);
    dynamic_array<Record> m_Records{kMemGfxDevice};
    ID3D11Buffer* m_Bound[kStageCount][kSlotCount] = {};
};
