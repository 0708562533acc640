/*
 * Decodes an LZMA data area piece by piece into a fixed output buffer and hands each decoded chunk
 * to a callback. The first Feed reads the header, which sets up the SDK decoder and the buffer,
 * and later calls carry on from the decoder's kept state. The SDK's memory requests go through an
 * allocator that lends one cached block to a single decoder at a time and gives other requests
 * memory of their own. Release, also run by the destructor, gives the memory back.
 */
#include "Runtime/Web/LzmaStreamDecoder.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"

#include <lzma/LzmaDec.h>

#include <algorithm>

namespace
{
// Five property bytes, then the unpacked size as eight bytes, lowest first.
constexpr std::size_t kLzmaHeaderSize = 13;

// The shared dictionary block: allocated on first use, lent to one decoder at a time, freed at
// shutdown.
struct SharedDecoderBlock
{
    Mutex lock;
    void* block = nullptr;
    bool inUse = false;
};

SharedDecoderBlock& GetSharedDecoderBlock()
{
    static SharedDecoderBlock shared;
    return shared;
}

void* SdkAllocate(void*, size_t size)
{
    return AllocateLzmaDecoderMemory(size);
}

void SdkFree(void*, void* address)
{
    FreeLzmaDecoderMemory(address);
}

ISzAlloc gDecoderAllocator = {&SdkAllocate, &SdkFree};
} // namespace

void* AllocateLzmaDecoderMemory(std::size_t size)
{
    if (size > kLzmaMaxDecoderBlockSize)
        return nullptr;
    if (size == kLzmaSharedDecoderBlockSize)
    {
        SharedDecoderBlock& shared = GetSharedDecoderBlock();
        MutexLock lock(shared.lock);
        if (!shared.inUse)
        {
            if (shared.block == nullptr)
                shared.block = MORVO_MALLOC_NULL(kMemFile, size);
            // Set only when there is a block, so a failed allocation is not marked as lent; an
            // ordinary allocation is then tried below.
            shared.inUse = shared.block != nullptr;
            if (shared.inUse)
                return shared.block;
        }
    }
    return MORVO_MALLOC_NULL(kMemFile, size);
}

void FreeLzmaDecoderMemory(void* address)
{
    if (address == nullptr)
        return;
    SharedDecoderBlock& shared = GetSharedDecoderBlock();
    {
        MutexLock lock(shared.lock);
        // The address alone tells the two kinds apart. The shared block stays allocated for the
        // next decoder and must not reach the general free below.
        if (address == shared.block)
        {
            shared.inUse = false;
            return;
        }
    }
    MORVO_FREE(kMemFile, address);
}

void ReleaseSharedLzmaDecoderBlock()
{
    SharedDecoderBlock& shared = GetSharedDecoderBlock();
    MutexLock lock(shared.lock);
    // A lent block is left alone, since a decoder still works in it.
    if (shared.inUse)
        return;
    MORVO_FREE(kMemFile, shared.block);
    shared.block = nullptr;
}

struct LzmaStreamDecoder::State
{
    CLzmaDec decoder;
};

LzmaStreamDecoder::LzmaStreamDecoder() = default;

LzmaStreamDecoder::~LzmaStreamDecoder()
{
    Release();
}

void LzmaStreamDecoder::Release()
{
    if (m_State != nullptr)
    {
        // The state holds the pointers to the decoder's memory, so that memory goes first. Nulling
        // the members lets the destructor run after an explicit Release.
        LzmaDec_Free(&m_State->decoder, &gDecoderAllocator);
        MORVO_DELETE(m_State, kMemFile);
        m_State = nullptr;
    }
    MORVO_FREE(kMemFile, m_OutputBuffer);
    m_OutputBuffer = nullptr;
}

bool LzmaStreamDecoder::ReadHeader(const std::uint8_t* data, std::size_t length, EngineString& error)
{
    if (length < kLzmaHeaderSize)
    {
        error = FormatScratchString("Invalid Morvo Web File (LZMA header to short, got %d, needed %d).",
                                    static_cast<int>(length), static_cast<int>(kLzmaHeaderSize))
                    .CStr();
        return false;
    }
    // The low four bytes of the size, lowest first: 00 10 00 00 gives 4096.
    const std::uint32_t expectedSize = std::uint32_t(data[5]) | (std::uint32_t(data[6]) << 8) |
                                       (std::uint32_t(data[7]) << 16) | (std::uint32_t(data[8]) << 24);
    if (expectedSize > kLzmaMaxExpectedSize)
    {
        error = FormatScratchString("Invalid Morvo Web File (the data unpacks to %u bytes, more than the %u a "
                                    "player can hold).",
                                    expectedSize, kLzmaMaxExpectedSize)
                    .CStr();
        return false;
    }
    m_State = MORVO_NEW(State, kMemFile)();
    // Clears the decoder's pointers, so Release can free it even when the allocation below fails.
    LzmaDec_Construct(&m_State->decoder);
    const SRes result = LzmaDec_Allocate(&m_State->decoder, data, LZMA_PROPS_SIZE, &gDecoderAllocator);
    if (result != SZ_OK)
    {
        error = FormatScratchString(
                    "Invalid Morvo Web File (Couldn't Decode LZMA Header, Error %d, props: %02x%02x%02x%02x%02x)",
                    result, data[0], data[1], data[2], data[3], data[4])
                    .CStr();
        return false;
    }
    LzmaDec_Init(&m_State->decoder);
    m_ExpectedSize = expectedSize;
    m_OutputBuffer = static_cast<std::uint8_t*>(MORVO_MALLOC_NULL(kMemFile, kLzmaOutputBufferSize));
    if (m_OutputBuffer == nullptr)
    {
        error = "Invalid Morvo Web File (Decompression Failure).";
        return false;
    }
    m_HeaderRead = true;
    return true;
}

bool LzmaStreamDecoder::Feed(const std::uint8_t* data, std::size_t length, const Output& output, EngineString& error)
{
    if (!m_HeaderRead)
    {
        // The first piece must hold the whole header: 12 bytes are an error, not a wait for more.
        if (!ReadHeader(data, length, error))
            return false;
        data += kLzmaHeaderSize;
        length -= kLzmaHeaderSize;
    }
    for (;;)
    {
        // Output stops at the declared size. With 300000 bytes expected, a full first pass takes
        // 262144 with LZMA_FINISH_ANY; then 37856 remain, and LZMA_FINISH_END tells the decoder
        // that the stream ends there.
        const std::uint64_t remaining = m_ExpectedSize - std::min<std::uint64_t>(m_Decompressed, m_ExpectedSize);
        SizeT room = static_cast<SizeT>(std::min<std::uint64_t>(kLzmaOutputBufferSize, remaining));
        const ELzmaFinishMode finish = remaining < kLzmaOutputBufferSize ? LZMA_FINISH_END : LZMA_FINISH_ANY;
        SizeT consumed = length;
        ELzmaStatus status;
        if (LzmaDec_DecodeToBuf(&m_State->decoder, m_OutputBuffer, &room, data, &consumed, finish, &status) != SZ_OK)
        {
            error = "Invalid Morvo Web File (Decompression Failure).";
            return false;
        }
        data += consumed;
        length -= consumed;
        // No output means that the piece is used up or the declared size is reached. The decoder
        // keeps an incomplete symbol's bytes for the next piece.
        if (room == 0)
            return true;
        m_Decompressed += room;
        // The next pass overwrites the buffer, so the callback must use or copy the bytes before
        // it returns.
        output(m_OutputBuffer, room);
    }
}
