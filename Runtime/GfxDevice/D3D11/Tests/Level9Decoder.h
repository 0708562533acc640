#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads the level-9 form of a container back into text, one line per instruction, from the token
// encodings alone (nothing packaged reads this form). Registers print as r, v, c, t, s, oPos, oT and
// oC with their number; masks other than xyzw as ".xy"; swizzles other than xyzw in four letters.
struct Level9Listing
{
    std::uint32_t profile = 0;
    std::uint32_t programOffset = 0;
    std::uint32_t samplerTable = 0;        // the word at 28: offset << 16 | count
    std::uint32_t constantTable = 0;       // the word at 16
    std::uint32_t runtimeConstantTable = 0; // the word at 32
    std::vector<std::uint32_t> samplerEntries;
    std::vector<std::uint32_t> runtimeConstants;
    std::vector<std::uint32_t> programTokens; // the version token on
    std::vector<std::string> lines;          // the version first, then one per instruction
};

// False when the chunk data is damaged: a table or the program outside `size`, an unknown version,
// or an instruction whose parameters run past the program's end (the lines read so far are kept).
bool DecodeLevel9Chunk(const std::uint8_t* data, std::size_t size, Level9Listing& listing);
// The program alone: the version token, then instructions.
bool DecodeLevel9Program(const std::uint32_t* tokens, std::size_t count, std::vector<std::string>& lines);
