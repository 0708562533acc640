#pragma once
// Loading, checking, sizing and freeing baked occlusion data, and the small
// accessors the engine's glue uses on a loaded blob.

#include "Runtime/Camera/Occlusion/OcclusionFormat.h"

#include <cstddef>
#include <cstdint>

namespace Occlusion
{
// Answers of CheckOcclusionData and of the queries.
enum OcclusionErrorCode : int32_t
{
    kOcclusionOk = 0,
    kOcclusionNullPointer = 1,      // CheckOcclusionData
    kOcclusionBadMagic = 2,         // CheckOcclusionData
    kOcclusionOutOfMemory = 2,      // queries: scratch, pool or output list too short
    kOcclusionVersionTooOld = 3,    // CheckOcclusionData
    kOcclusionBadArgument = 3,      // queries
    kOcclusionVersionTooNew = 4,
    kOcclusionByteReversed = 5,     // CheckOcclusionData
    kOcclusionOutsideData = 5,      // queries
    kOcclusionMisaligned = 6,       // CheckOcclusionData
    kOcclusionNoData = 6,           // queries
    kOcclusionMissingTile = 7,
};

// A source of bytes for the loader.
class OcclusionStream
{
public:
    virtual ~OcclusionStream() = default;
    // Copies up to byteCount bytes to destination; answers the bytes copied.
    virtual size_t Read(void* destination, size_t byteCount) = 0;
    // Bytes still to come, when the stream knows; lets the loader refuse a
    // size word larger than the data before allocating for it.
    virtual size_t Remaining() const { return SIZE_MAX; }
};

class MemoryStream : public OcclusionStream
{
public:
    MemoryStream(const void* bytes, size_t byteCount);
    size_t Read(void* destination, size_t byteCount) override;
    size_t Remaining() const override { return m_Remaining; }

private:
    const uint8_t* m_Bytes;
    size_t m_Remaining;
};

// Memory for loaded blobs; without one the C heap is used.
class OcclusionAllocator
{
public:
    virtual ~OcclusionAllocator() = default;
    virtual void* Allocate(size_t size, int flags) = 0;
    virtual void Free(void* block) = 0;
};

OcclusionData* LoadOcclusionDataFromMemory(const void* bytes, size_t byteCount, OcclusionAllocator* allocator);
OcclusionData* LoadOcclusionData(OcclusionStream& stream, OcclusionAllocator* allocator);
// Converts a blob of the other byte order in place and decides whether the
// loader keeps it. Answers false when the blob is to be released.
bool FinishLoadedData(OcclusionData* data, uint32_t size);
void FreeOcclusionData(OcclusionData* data, OcclusionAllocator* allocator);

OcclusionErrorCode CheckOcclusionData(const OcclusionData* data);
OcclusionErrorCode CheckOcclusionDataWord(uint32_t firstWord);
uint32_t GetOcclusionDataSize(const OcclusionData* data);

uint32_t GetPortalCount(const OcclusionData* data);
uint32_t GetPortalStateSize(const OcclusionData* data);
uint32_t GetPortalUserIndex(const OcclusionData* data, uint32_t portal);
int32_t GetObjectUserIndex(const OcclusionData* data, uint32_t object);

// One bit per gate over caller-owned words: bit p of word p / 32, 1 = open.
struct PortalStateBits
{
    uint32_t* words = nullptr;
};

void InitPortalStateBits(PortalStateBits& view, uint32_t* words, uint32_t byteCount, bool setAll);
void SetPortalState(PortalStateBits& view, uint32_t portal, bool open);
} // namespace Occlusion
