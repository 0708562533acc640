#pragma once

// Decodes the LZMA data area of a web container piece by piece, for the readers that keep the
// files in memory and those that write them into the download cache.

#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <functional>

constexpr std::size_t kLzmaOutputBufferSize = 262144;
// The dictionary size that the shared decoder block serves.
constexpr std::size_t kLzmaSharedDecoderBlockSize = 8388608;
// Larger decoder requests are refused: the dictionary size comes from downloaded data, and a
// container of a few bytes must not reserve gigabytes.
constexpr std::size_t kLzmaMaxDecoderBlockSize = std::size_t(1) << 28;
// The most a data area may unpack to: readers report their sizes as 32-bit signed numbers, and a
// download holds no more either. A header declaring more is refused before anything is unpacked.
constexpr std::uint32_t kLzmaMaxExpectedSize = 0x7FFFFFFFu;

class LzmaStreamDecoder
{
public:
    // Receives each decoded chunk (pointer into the decoder's output buffer, length).
    using Output = std::function<void(const std::uint8_t* data, std::size_t length)>;

    LzmaStreamDecoder();
    ~LzmaStreamDecoder();
    LzmaStreamDecoder(const LzmaStreamDecoder&) = delete;
    LzmaStreamDecoder& operator=(const LzmaStreamDecoder&) = delete;

    // The first piece carries the 13-byte LZMA header; each piece is decoded as far as it goes.
    // False once decoding has failed; the text says why.
    bool Feed(const std::uint8_t* data, std::size_t length, const Output& output, EngineString& error);
    // Frees the decoder and its output buffer (the shared dictionary block is only marked free).
    void Release();

    bool HeaderRead() const { return m_HeaderRead; }
    // The uncompressed size the LZMA header gives (its low 32 bits).
    std::uint32_t GetExpectedSize() const { return m_ExpectedSize; }
    std::uint64_t GetDecompressedSize() const { return m_Decompressed; }

private:
    bool ReadHeader(const std::uint8_t* data, std::size_t length, EngineString& error);

    struct State;
    State* m_State = nullptr;
    std::uint8_t* m_OutputBuffer = nullptr;
    bool m_HeaderRead = false;
    std::uint32_t m_ExpectedSize = 0;
    std::uint64_t m_Decompressed = 0;
};

// The shared 8 MB decoder block: streams that decode one after another reuse it. Freed at
// shutdown.
void ReleaseSharedLzmaDecoderBlock();
// For tests: the allocator the decoder uses, as plain functions.
void* AllocateLzmaDecoderMemory(std::size_t size);
void FreeLzmaDecoderMemory(void* address);
