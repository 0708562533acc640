#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"

#include <cstddef>
#include <cstdint>

// Reading and writing the shader containers that the Direct3D 11 runtime takes: a header with a
// checksum, an offset table and chunks (an 8-byte header of fourcc and data size, then the data).
// Containers also arrive inside shader assets, so every offset and size read from one is checked
// against the size the caller gives; a container that lies about them is treated as no container.

constexpr std::uint32_t MakeDxbcFourCC(char a, char b, char c, char d)
{
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}

constexpr std::uint32_t kDxbcMagic = MakeDxbcFourCC('D', 'X', 'B', 'C');
constexpr std::uint32_t kDxbcChunkInputSignature = MakeDxbcFourCC('I', 'S', 'G', 'N');
constexpr std::uint32_t kDxbcChunkOutputSignature = MakeDxbcFourCC('O', 'S', 'G', 'N');
constexpr std::uint32_t kDxbcChunkShader4 = MakeDxbcFourCC('S', 'H', 'D', 'R');
constexpr std::uint32_t kDxbcChunkShader5 = MakeDxbcFourCC('S', 'H', 'E', 'X');
constexpr std::uint32_t kDxbcChunkLevel9 = MakeDxbcFourCC('A', 'o', 'n', '9');

constexpr std::size_t kDxbcHeaderSize = 32;
constexpr std::size_t kDxbcChunkHeaderSize = 8;

// A container split into its chunks: pointers to the chunk headers in offset-table order, pointing
// into the container. Callers may replace entries with chunks of their own before building a new
// container from the list.
struct DxbcChunkList
{
    const std::uint8_t* container = nullptr;
    dynamic_array<const std::uint8_t*> chunks{kMemGfxDevice};

    void Destroy();
};

// The chunk header of the first chunk with that fourcc, or null when the bytes are no sound
// container or hold no such chunk.
const std::uint8_t* FindDxbcChunk(const void* container, std::size_t size, std::uint32_t fourcc);

// A new list (free it with Destroy), or null when the bytes are no sound container.
DxbcChunkList* ParseDxbcChunks(const void* container, std::size_t size);

// Assembles the chunks (each a header followed by its data) into `out`, checksum included. False
// only when memory runs out or the container would not fit its 32-bit size field.
bool BuildDxbcContainer(const std::uint8_t* const* chunks, std::size_t count, dynamic_array<std::uint8_t>& out);

// Writes a container of `totalSize` bytes (32 + the sum of 12 + data size over the chunks) into
// `out`, which must hold that many bytes.
void WriteDxbcContainer(std::size_t count, std::uint8_t* out, const std::uint8_t* const* chunks, std::uint32_t totalSize);

// The container checksum: MD5's rounds with a padding of its own; 16 bytes into `out16`.
void ComputeDxbcChecksum(const void* data, std::size_t length, std::uint8_t out16[16]);

// Clears the partial-precision modifier from every destination in the container's level-9 program
// and mends the checksum when anything changed. False when there is no sound level-9 chunk.
bool StripLevel9PartialPrecision(dynamic_array<std::uint8_t>& bytecode);
