#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"

#include <cstddef>
#include <cstdint>

// One input or output of a generated program, as its signature chunk lists it.
struct ShaderSignatureElement
{
    const char* name;
    std::uint32_t semanticIndex;
    std::uint32_t registerIndex;
    std::uint32_t mask; // 4 bits, x = 1
};

// Writes a signature chunk (header included) into `chunk`: 24-byte float elements in order, then the
// NUL-terminated names, padded to 4 bytes with 0xAB. Outputs carry the complemented mask as their
// read-write mask, inputs the mask itself. "SV_POSITION" is marked as the position system value.
// False only when memory runs out.
bool WriteShaderSignatureChunk(std::uint32_t fourcc, const ShaderSignatureElement* elements, std::size_t count, bool outputs,
                               dynamic_array<std::uint8_t>& chunk);
