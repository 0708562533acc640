/*
 * Copies a baked blob from a stream into 16-byte aligned memory, checks it, frees it and answers
 * small queries on it. The loader takes byte order and size from the first three words, allocates,
 * reads the rest, then passes the copy through FinishLoadedData and, for the current version,
 * ValidateOcclusionData. The distance back to the allocated block is kept just before the data, so
 * a blob must be freed by FreeOcclusionData with the allocator it was loaded with. The accessors
 * check no indices; callers must keep them in range.
 */
#include "Runtime/Camera/Occlusion/OcclusionData.h"

#include "Runtime/Camera/Occlusion/OcclusionDataValidator.h"

#include <cstdlib>
#include <cstring>

namespace Occlusion
{
namespace
{
constexpr uint32_t kLoaderPrefixBytes = 12;
// Rounding block + 20 down to a multiple of 16 puts the data 5 to 20 bytes into the block. That
// leaves at least 4 bytes in front for the distance, and the data still ends within size + 20.
constexpr size_t kLoaderBlockSlack = 20;

// Gives the upper half the word would have after a full byte swap: a low half of 0x1234 answers
// 0x3412.
uint32_t SwappedLow16(uint32_t word)
{
    return ((word & 0xFF) << 8) | ((word >> 8) & 0xFF);
}

void* AllocateBlock(OcclusionAllocator* allocator, size_t size)
{
    return allocator ? allocator->Allocate(size, 0) : std::malloc(size);
}

void ReleaseBlock(OcclusionAllocator* allocator, void* block)
{
    if (allocator)
        allocator->Free(block);
    else
        std::free(block);
}

// Valid only for pointers made by LoadOcclusionData, which stores the distance in the four bytes
// before the data.
uint8_t* BlockOfData(OcclusionData* data)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(data);
    uint32_t distance = LoadU32(bytes - 4);
    return bytes - distance;
}
} // namespace

MemoryStream::MemoryStream(const void* bytes, size_t byteCount)
    : m_Bytes(static_cast<const uint8_t*>(bytes)), m_Remaining(bytes ? byteCount : 0)
{
}

size_t MemoryStream::Read(void* destination, size_t byteCount)
{
    size_t n = byteCount < m_Remaining ? byteCount : m_Remaining;
    // With nothing left m_Bytes may be null, which memcpy must not be given even for zero bytes.
    if (n)
        std::memcpy(destination, m_Bytes, n);
    m_Bytes += n;
    m_Remaining -= n;
    return n;
}

OcclusionData* LoadOcclusionDataFromMemory(const void* bytes, size_t byteCount, OcclusionAllocator* allocator)
{
    MemoryStream stream(bytes, byteCount);
    return LoadOcclusionData(stream, allocator);
}

OcclusionData* LoadOcclusionData(OcclusionStream& stream, OcclusionAllocator* allocator)
{
    uint32_t prefix[3];
    if (stream.Read(prefix, kLoaderPrefixBytes) < kLoaderPrefixBytes)
        return nullptr;

    uint32_t size;
    if ((prefix[0] >> 16) == kOcclusionMagic)
        size = prefix[2];
    else if (SwappedLow16(prefix[0]) == kOcclusionMagic)
        size = ByteSwap32(prefix[2]);
    else
        return nullptr;
    // A size word below the bytes already read would make the remaining read
    // negative; such a blob cannot be a real one.
    if (size < kLoaderPrefixBytes || size - kLoaderPrefixBytes > stream.Remaining())
        return nullptr;

    uint8_t* block = static_cast<uint8_t*>(AllocateBlock(allocator, size_t(size) + kLoaderBlockSlack));
    if (!block)
        return nullptr;
    // A block at 0x1008 gives 0x101C, rounded down to 0x1010, so the stored distance is 8.
    uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kLoaderBlockSlack) & ~uintptr_t(15);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(start);
    uint32_t distance = uint32_t(bytes - block);
    std::memcpy(bytes - 4, &distance, 4);
    std::memcpy(bytes, prefix, kLoaderPrefixBytes);

    size_t rest = size_t(size) - kLoaderPrefixBytes;
    OcclusionData* data = reinterpret_cast<OcclusionData*>(bytes);
    if (stream.Read(bytes + kLoaderPrefixBytes, rest) != rest || !FinishLoadedData(data, size))
    {
        // The allocator must get back its own block; data points some bytes into it.
        ReleaseBlock(allocator, block);
        return nullptr;
    }
    // Data this runtime reads is checked structurally before anyone trusts
    // it; other versions are kept so that CheckOcclusionData can name them.
    if ((DataWord(data, kHeaderMagicVersion) & 0xFFFF) == kOcclusionVersion &&
        ValidateOcclusionData(data, size).code != kValidationOk)
    {
        ReleaseBlock(allocator, block);
        return nullptr;
    }
    return data;
}

bool FinishLoadedData(OcclusionData* data, uint32_t size)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(data);
    if (CheckOcclusionData(data) == kOcclusionByteReversed)
    {
        for (uint32_t i = 0; i < size / 4; ++i)
        {
            uint32_t w = LoadU32(bytes + 4 * i);
            w = ByteSwap32(w);
            std::memcpy(bytes + 4 * i, &w, 4);
        }
    }
    // Read again after the swap, so the tests below see the word in native order. The sentinel and
    // versions 0 and 1 are kept without looking at the size word.
    uint32_t first = LoadU32(bytes);
    if (first == kOcclusionSentinelWord)
        return true;
    uint32_t version = first & 0xFFFF;
    if (version == 0 || version == 1)
        return true;
    return size >= kLoaderPrefixBytes && LoadU32(bytes + kHeaderSize) <= size;
}

void FreeOcclusionData(OcclusionData* data, OcclusionAllocator* allocator)
{
    if (!data)
        return;
    ReleaseBlock(allocator, BlockOfData(data));
}

OcclusionErrorCode CheckOcclusionDataWord(uint32_t firstWord)
{
    if ((firstWord >> 16) != kOcclusionMagic)
        return SwappedLow16(firstWord) == kOcclusionMagic ? kOcclusionByteReversed : kOcclusionBadMagic;
    uint32_t version = firstWord & 0xFFFF;
    if (version > kOcclusionVersion)
        return kOcclusionVersionTooNew;
    if (version < kOcclusionVersion)
        return kOcclusionVersionTooOld;
    return kOcclusionOk;
}

// Alignment is tested last, so a misaligned blob with a wrong magic or version answers that code
// instead.
OcclusionErrorCode CheckOcclusionData(const OcclusionData* data)
{
    if (!data)
        return kOcclusionNullPointer;
    OcclusionErrorCode code = CheckOcclusionDataWord(DataWord(data, kHeaderMagicVersion));
    if (code != kOcclusionOk)
        return code;
    if (reinterpret_cast<uintptr_t>(data) & 15)
        return kOcclusionMisaligned;
    return kOcclusionOk;
}

uint32_t GetOcclusionDataSize(const OcclusionData* data)
{
    if (DataWord(data, kHeaderMagicVersion) == kOcclusionSentinelWord)
        return 0;
    return DataWord(data, kHeaderSize);
}

uint32_t GetPortalCount(const OcclusionData* data)
{
    return DataWord(data, kHeaderPortalCount);
}

uint32_t GetPortalStateSize(const OcclusionData* data)
{
    // Rounds up to whole 32-bit words: 33 portals need 2 words, so 8 bytes. The 64-bit sum keeps a
    // count near the 32-bit limit from wrapping.
    return uint32_t(((uint64_t(GetPortalCount(data)) + 31) >> 5) * 4);
}

uint32_t GetPortalUserIndex(const OcclusionData* data, uint32_t portal)
{
    return LoadU32(DataTable(data, kHeaderGateUserIndices) + 4 * size_t(portal));
}

int32_t GetObjectUserIndex(const OcclusionData* data, uint32_t object)
{
    if (DataWord(data, kHeaderObjectRemapFlag) != 0)
        return -1;
    return int32_t(LoadU32(DataTable(data, kHeaderObjectUserIndices) + 4 * size_t(object)));
}

// The view only borrows the words. Without setAll they keep whatever the caller left in them.
void InitPortalStateBits(PortalStateBits& view, uint32_t* words, uint32_t byteCount, bool setAll)
{
    view.words = words;
    if (setAll && words)
        std::memset(words, 0xFF, byteCount);
}

// Portal 37 is bit 5 of word 1. The words must cover the portal's index, as a buffer of
// GetPortalStateSize bytes does for each portal of the blob.
void SetPortalState(PortalStateBits& view, uint32_t portal, bool open)
{
    uint32_t bit = 1u << (portal & 31);
    if (open)
        view.words[portal >> 5] |= bit;
    else
        view.words[portal >> 5] &= ~bit;
}
} // namespace Occlusion
