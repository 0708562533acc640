/*
 * Turns a level-9 shader chunk into text lines by taking the token bit fields apart. The chunk
 * reader checks the header, copies two tables and the program words into the listing, then hands
 * those words to the program reader. That one steps from instruction to instruction by the length
 * field and builds each line from the small text helpers. Results are appended to the vectors
 * passed in, so a caller wanting one program's text starts with empty ones.
 */
#include "Runtime/GfxDevice/D3D11/Tests/Level9Decoder.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace
{
std::uint32_t Word(const std::uint8_t* data, std::size_t at)
{
    // Copying the bytes allows any alignment of `at`. There is no bounds check here, so callers
    // must have shown that four bytes remain.
    std::uint32_t value;
    std::memcpy(&value, data + at, 4);
    return value;
}

std::string Mnemonic(std::uint32_t opcode)
{
    switch (opcode)
    {
        case 1: return "mov";
        case 2: return "add";
        case 4: return "mad";
        case 5: return "mul";
        case 6: return "rcp";
        case 7: return "rsq";
        case 8: return "dp3";
        case 9: return "dp4";
        case 10: return "min";
        case 11: return "max";
        case 12: return "slt";
        case 13: return "sge";
        case 14: return "exp";
        case 15: return "log";
        case 65: return "texkill";
        case 88: return "cmp";
        case 66: return "texld";
        default: return "op" + std::to_string(opcode);
    }
}

std::string RegisterName(std::uint32_t token)
{
    // The register type is split: its low three bits sit at 28 to 30 and its high two at 11 and
    // 12. For 0xA00F0800 that is 2 | 1 << 3 = 10, a sampler, with number 0, so "s0".
    const std::uint32_t type = (token >> 28 & 7) | (token >> 11 & 3) << 3;
    const std::uint32_t number = token & 0x7FF;
    const std::string digits = std::to_string(number);
    switch (type)
    {
        case 0: return "r" + digits;
        case 1: return "v" + digits;
        case 2: return "c" + digits;
        case 3: return "t" + digits;
        case 4: return number == 0 ? "oPos" : "oRast" + digits;
        case 6: return "oT" + digits;
        case 8: return "oC" + digits;
        case 10: return "s" + digits;
        default: return "type" + std::to_string(type) + "_" + digits;
    }
}

std::string MaskText(std::uint32_t mask)
{
    if (mask == 0xF)
        return "";
    std::string text = ".";
    for (int component = 0; component < 4; ++component)
        if (mask & 1u << component)
            text += "xyzw"[component];
    return text;
}

std::string SwizzleText(std::uint32_t swizzle)
{
    // Two bits per component, x lowest: 0xE4 is 3, 2, 1, 0 from the top, the identity. 0x1B reads
    // as ".wzyx".
    if (swizzle == 0xE4)
        return "";
    std::string text = ".";
    for (int component = 0; component < 4; ++component)
        text += "xyzw"[swizzle >> (2 * component) & 3];
    return text;
}

std::string Destination(std::uint32_t token)
{
    return RegisterName(token) + MaskText(token >> 16 & 0xF);
}

std::string Source(std::uint32_t token)
{
    // Modifier 1 is negation; others are printed by number so that an unexpected one shows up in a
    // comparison. 0xB11B0000 gives "-t0.wzyx".
    const std::uint32_t modifier = token >> 24 & 0xF;
    std::string text = modifier == 1 ? "-" : modifier == 0 ? "" : "mod" + std::to_string(modifier) + " ";
    return text + RegisterName(token) + SwizzleText(token >> 16 & 0xFF);
}

std::string Number(std::uint32_t bits)
{
    char text[32];
    // %g keeps six significant digits, so close values can print alike; compare the tokens where
    // exact bits matter.
    std::snprintf(text, sizeof(text), "%g", double(std::bit_cast<float>(bits)));
    return text;
}

std::string Declaration(std::uint32_t usage, std::uint32_t target)
{
    // The register type of the target, not the program type, decides how the usage token is read.
    const std::uint32_t type = (target >> 28 & 7) | (target >> 11 & 3) << 3;
    if (type == 10)
    {
        // The mask drops bit 31, which is set in declaration tokens: 0x90000000 >> 27 is 0x12, and
        // & 0xF leaves 2, a 2D texture.
        switch (usage >> 27 & 0xF)
        {
            case 2: return "dcl_2d " + RegisterName(target);
            case 3: return "dcl_cube " + RegisterName(target);
            case 4: return "dcl_volume " + RegisterName(target);
            default: return "dcl_unknown " + RegisterName(target);
        }
    }
    if (type == 1) // vertex input: usage and its index
    {
        const std::uint32_t kind = usage & 0x1F;
        const std::string name = kind == 5 ? "texcoord" : kind == 0 ? "position" : "usage" + std::to_string(kind);
        return "dcl_" + name + std::to_string(usage >> 16 & 0xF) + " " + Destination(target);
    }
    return "dcl " + Destination(target);
}
} // namespace

bool DecodeLevel9Program(const std::uint32_t* tokens, std::size_t count, std::vector<std::string>& lines)
{
    if (count == 0)
        return false;
    if (tokens[0] == 0xFFFE0201)
        lines.push_back("vs_2_x");
    else if (tokens[0] == 0xFFFF0201)
        lines.push_back("ps_2_x");
    else
        return false;
    std::size_t at = 1;
    while (at < count)
    {
        const std::uint32_t instruction = tokens[at++];
        const std::uint32_t opcode = instruction & 0xFFFF;
        // The length counts the parameters without the instruction token itself: 0x03000005 is a
        // mul followed by three tokens.
        const std::size_t length = instruction >> 24 & 0xF;
        // `at` never passes `count`, so the subtraction cannot wrap, and every parameter read
        // below stays inside the program.
        if (length > count - at)
            return false; // runs off the program's end
        const std::uint32_t* parameters = tokens + at;
        at += length;
        if (opcode == 0xFFFF)
        {
            lines.push_back("end");
            continue;
        }
        if (opcode == 0x51) // def
        {
            // One register and four float values; the fixed indices below depend on this check.
            if (length != 5)
                return false;
            lines.push_back("def " + RegisterName(parameters[0]) + ", " + Number(parameters[1]) + ", " +
                            Number(parameters[2]) + ", " + Number(parameters[3]) + ", " + Number(parameters[4]));
            continue;
        }
        if (opcode == 0x1F) // dcl
        {
            if (length != 2)
                return false;
            lines.push_back(Declaration(parameters[0], parameters[1]));
            continue;
        }
        std::string line = Mnemonic(opcode);
        // An instruction without parameters has no destination token to look at.
        if (length == 0)
        {
            lines.push_back(line);
            continue;
        }
        // Bit 20 sits just above the write mask, so 0x801F0800 is a full mask with saturation. A
        // lone parameter, as texkill has, is printed as a destination too.
        if (parameters[0] & 1u << 20)
            line += "_sat";
        line += " " + Destination(parameters[0]);
        for (std::size_t index = 1; index < length; ++index)
            line += ", " + Source(parameters[index]);
        lines.push_back(line);
    }
    return true;
}

bool DecodeLevel9Chunk(const std::uint8_t* data, std::size_t size, Level9Listing& listing)
{
    // The last header word read starts at byte 32 and ends at 36.
    if (size < 36)
        return false;
    listing.profile = Word(data, 4);
    const std::uint32_t programSize = Word(data, 8);
    listing.programOffset = Word(data, 12);
    listing.constantTable = Word(data, 16);
    listing.samplerTable = Word(data, 28);
    listing.runtimeConstantTable = Word(data, 32);
    const auto readTable = [&](std::uint32_t table, std::vector<std::uint32_t>& entries) {
        const std::size_t offset = table >> 16, entryCount = table & 0xFFFF;
        // Dividing the remaining bytes avoids multiplying the count, and testing the offset first
        // keeps the subtraction from wrapping.
        if (offset > size || (size - offset) / 4 < entryCount)
            return false;
        for (std::size_t index = 0; index < entryCount; ++index)
            entries.push_back(Word(data, offset + 4 * index));
        return true;
    };
    if (!readTable(listing.samplerTable, listing.samplerEntries) ||
        !readTable(listing.runtimeConstantTable, listing.runtimeConstants))
        return false;
    if (listing.programOffset > size || size - listing.programOffset < programSize || programSize % 4 != 0)
        return false;
    listing.programTokens.resize(programSize / 4);
    // An empty vector may give a null pointer, which memcpy must not get. The empty program is
    // then refused by the program reader.
    if (programSize != 0)
        std::memcpy(listing.programTokens.data(), data + listing.programOffset, programSize);
    return DecodeLevel9Program(listing.programTokens.data(), listing.programTokens.size(), listing.lines);
}
