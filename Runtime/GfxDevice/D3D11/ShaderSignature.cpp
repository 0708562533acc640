/*
 * Lays out a signature chunk in two passes: the first adds up the name lengths so the buffer is
 * sized once, the second fills the fixed-size records and the name text behind them.
 */
#include "Runtime/GfxDevice/D3D11/ShaderSignature.h"

#include <cstring>

namespace
{
constexpr std::size_t kElementSize = 24;
constexpr std::uint32_t kComponentFloat32 = 3;
constexpr std::uint32_t kSystemValuePosition = 1;

void PutWord(std::uint8_t* at, std::uint32_t value)
{
    std::memcpy(at, &value, 4);
}
} // namespace

bool WriteShaderSignatureChunk(std::uint32_t fourcc, const ShaderSignatureElement* elements, std::size_t count, bool outputs,
                               dynamic_array<std::uint8_t>& chunk)
{
    std::size_t size = 16 + kElementSize * count;
    for (std::size_t index = 0; index < count; ++index)
        size += std::strlen(elements[index].name) + 1;
    // One element named "TEXCOORD" needs 16 + 24 + 9 = 49 bytes, so the chunk takes 52.
    size = (size + 3) & ~std::size_t(3);
    if (!chunk.resize(size, 0xAB))
        return false;
    std::uint8_t* bytes = chunk.data();
    PutWord(bytes, fourcc);
    // The stored size leaves out the fourcc and this word itself.
    PutWord(bytes + 4, std::uint32_t(size - 8));
    std::uint8_t* data = bytes + 8;
    PutWord(data, std::uint32_t(count));
    PutWord(data + 4, 8);
    // Name offsets count from `data`, not from the chunk's start, so the 8-byte header must stay
    // out of them.
    std::size_t nameOffset = 8 + kElementSize * count;
    for (std::size_t index = 0; index < count; ++index)
    {
        const ShaderSignatureElement& element = elements[index];
        std::uint8_t* at = data + 8 + kElementSize * index;
        const std::uint32_t mask = element.mask & 0xF;
        // For mask 3 an output gets 0xC, packed below as 0xC03; an input gets 3, packed as 0x303.
        const std::uint32_t readWrite = outputs ? ~mask & 0xF : mask;
        PutWord(at, std::uint32_t(nameOffset));
        PutWord(at + 4, element.semanticIndex);
        PutWord(at + 8, std::strcmp(element.name, "SV_POSITION") == 0 ? kSystemValuePosition : 0);
        PutWord(at + 12, kComponentFloat32);
        PutWord(at + 16, element.registerIndex);
        PutWord(at + 20, mask | readWrite << 8);
        const std::size_t nameSize = std::strlen(element.name) + 1;
        std::memcpy(data + nameOffset, element.name, nameSize);
        nameOffset += nameSize;
    }
    return true;
}
