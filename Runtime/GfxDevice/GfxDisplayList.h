#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include "Runtime/GfxDevice/GfxPatchInfo.h"

// The values of a recording's patches travel with each call as one block, in the patch order
// (floats, vectors, matrices, texture environments, buffers): a float 4 bytes, a vector 16, a
// matrix 64, a texture environment its 16-byte binding and/or its 64-byte matrix, a buffer 4.
std::uint32_t GetPatchValuesSize(const GfxPatchInfo& patches);
// Writes the values the patches hold now (out holds GetPatchValuesSize bytes): at the stored
// source, else the global property (a missing or short matrix is the identity).
void WritePatchValues(const GfxPatchInfo& patches, std::uint8_t* out);
// Stores a block written by WritePatchValues at the patches' offsets in bytes; false (nothing
// changed) when the sizes do not match or an offset lies outside bytes. The identity bit (bit 8
// of the fourth word) of a patched texture binding keeps its recorded value.
bool ApplyPatchValues(const GfxPatchInfo& patches, std::uint8_t* bytes, std::uint32_t size, const void* values,
                      std::uint32_t valuesSize);
// Writes the current values straight into bytes.
void PatchInPlace(const GfxPatchInfo& patches, std::uint8_t* bytes, std::uint32_t size);

// A recorded run of device commands that replays any number of times with fresh property values.
// Reference counted: created with count 1 for its creator, one more per pending or running
// replay; the last Release deletes it.
class GfxDisplayList
{
public:
    static GfxDisplayList* Create(const void* bytes, std::uint32_t size, const GfxPatchInfo& patches);
    virtual ~GfxDisplayList();

    // Replays the list on the current device (the recording client writes or executes it).
    virtual void Call();

    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int GetRefCount() const { return m_RefCount.load(std::memory_order_acquire); }

    std::uint8_t* GetData() { return m_Bytes.data(); }
    std::uint32_t GetSize() const { return static_cast<std::uint32_t>(m_Bytes.size()); }
    const GfxPatchInfo& GetPatchInfo() const { return m_Patches; }
    // A list called while this one was recorded: its commands run inside every replay of this
    // one, so this list keeps it alive (takes over the reference the call took).
    void AdoptNestedList(GfxDisplayList* list) { m_NestedLists.push_back(list); }

    // The client's mirrors of what the recording changed (fog, shader flags); see the client.
    std::vector<std::uint8_t> m_MirrorBytes;
    GfxPatchInfo m_MirrorPatches;
    bool m_HasShaderFlags = false;
    bool m_ShaderActive[6] = {};
    // -1 no fog command, -2 the recording disabled fog last, else the offset of the fog record
    // in m_MirrorBytes.
    int m_FogOffset = -1;

protected:
    GfxDisplayList(const void* bytes, std::uint32_t size, const GfxPatchInfo& patches);

private:
    std::atomic<int> m_RefCount{1};
    std::vector<std::uint8_t> m_Bytes;
    GfxPatchInfo m_Patches;
    std::vector<GfxDisplayList*> m_NestedLists;
};

// The client installs how GfxDisplayList::Call reaches the current device; without one a call
// does nothing.
typedef void (*GfxDisplayListCaller)(GfxDisplayList& list);
void SetGfxDisplayListCaller(GfxDisplayListCaller caller);
