/*
 * Appends shader instructions as 32-bit tokens to an array the caller owns. BeginInstruction
 * writes an opcode token that counts only itself and remembers where it stands; the operand
 * functions then push their tokens through Append, which raises the length in that opcode token.
 * AddDestination has to come before AddSource, which reads the component count it leaves in the
 * writer. When a push fails, outOfMemory is set and stays set.
 */
#include "Runtime/GfxDevice/D3D11/ShaderTokenWriter.h"

#include <bit>

namespace
{
std::uint32_t OperandType(char letter)
{
    switch (letter)
    {
        case 'c': return 8;
        case 'o': return 2;
        case 's': return 6;
        case 't': return 7;
        case 'v': return 1;
        default: return 0; // temporary
    }
}

constexpr std::uint32_t kFourComponents = 2;
constexpr std::uint32_t kSwizzleMode = 1u << 2;
constexpr std::uint32_t kSelectOneMode = 2u << 2;
constexpr std::uint32_t kOneIndexDimension = 1u << 20;
constexpr std::uint32_t kTwoIndexDimensions = 2u << 20;
constexpr std::uint32_t kExtendedOperand = 1u << 31;
constexpr std::uint32_t kNegateModifier = 0x00000041;

// Appends operand tokens and counts them in the current instruction's length field.
void Append(ShaderTokenWriter& writer, std::uint32_t token)
{
    // A token that could not be stored is not counted, so the length covers only tokens in the
    // array.
    if (!writer.tokens->push_back(token))
    {
        writer.outOfMemory = true;
        return;
    }
    // The opcode token itself may be the one that could not be appended.
    if (writer.instructionPosition < writer.tokens->size() - 1)
        (*writer.tokens)[writer.instructionPosition] += 1u << 24;
}

void NoteTemporary(ShaderTokenWriter& writer, char letter, std::uint32_t registerIndex)
{
    // Type 0 stands for the temporaries. Using r5 raises the count to 6; a lower register then
    // leaves it alone.
    if (OperandType(letter) == 0 && registerIndex + 1 > writer.temporaryCount)
        writer.temporaryCount = registerIndex + 1;
}

// The component a replicate swizzle (xxxx, yyyy, zzzz, wwww) selects, or -1.
int ReplicatedComponent(std::uint32_t swizzle)
{
    const std::uint32_t first = swizzle & 3;
    // Multiplying by 0x55 repeats the two-bit component in all four places: zzzz is 2 * 0x55 =
    // 0xAA.
    return swizzle == first * 0x55 ? int(first) : -1;
}
} // namespace

ShaderTokenWriter* CreateShaderTokenWriter(dynamic_array<std::uint32_t>& tokens)
{
    ShaderTokenWriter* writer = MORVO_NEW(ShaderTokenWriter, kMemGfxDevice)();
    writer->tokens = &tokens;
    return writer;
}

void DestroyShaderTokenWriter(ShaderTokenWriter* writer)
{
    MORVO_DELETE(writer, kMemGfxDevice);
}

void BeginInstruction(ShaderTokenWriter& writer, std::uint32_t opcode, bool saturate)
{
    writer.opcode = opcode;
    writer.instructionPosition = writer.tokens->size();
    std::uint32_t token = (opcode & 0x7FF) | 1u << 24;
    if (saturate)
        token |= 1u << 13;
    if (opcode == kShaderOpcodeDiscard)
        token |= 1u << 18; // discard when the value is not zero
    if (!writer.tokens->push_back(token))
        writer.outOfMemory = true;
}

void AddDestination(ShaderTokenWriter& writer, char letter, std::uint32_t registerIndex, std::uint32_t mask)
{
    mask &= 0xF;
    writer.destinationMask = mask;
    writer.destinationComponents = std::uint32_t(std::popcount(mask));
    std::uint32_t token = kOneIndexDimension | OperandType(letter) << 12;
    if (letter != 's')
    {
        // Discard tests its operand instead of writing it, so a single component is selected by
        // number: mask 4 (z) gives 2.
        if (writer.opcode == kShaderOpcodeDiscard && writer.destinationComponents == 1)
            token |= kFourComponents | kSelectOneMode | std::uint32_t(std::countr_zero(mask)) << 4;
        else
            token |= kFourComponents | mask << 4;
    }
    Append(writer, token);
    Append(writer, registerIndex);
    NoteTemporary(writer, letter, registerIndex);
}

void AddSource(ShaderTokenWriter& writer, char letter, std::uint32_t registerIndex, std::uint32_t swizzle, bool negate)
{
    swizzle &= 0xFF;
    if (writer.opcode == kShaderOpcodeDp3 && swizzle == 0xE4)
        swizzle = 0x24; // three components: the fourth repeats x
    std::uint32_t token = OperandType(letter) << 12 | (letter == 'c' ? kTwoIndexDimensions : kOneIndexDimension);
    if (letter != 's')
    {
        const int selected = ReplicatedComponent(swizzle);
        token |= kFourComponents;
        // With one component written, a replicate swizzle becomes a single selected component;
        // other swizzles keep all eight bits.
        if (writer.destinationComponents == 1 && selected >= 0)
            token |= kSelectOneMode | std::uint32_t(selected) << 4;
        else
            token |= kSwizzleMode | swizzle << 4;
    }
    // The extended bit announces the modifier token, which must come before the register index.
    if (negate)
        token |= kExtendedOperand;
    Append(writer, token);
    if (negate)
        Append(writer, kNegateModifier);
    if (letter == 'c')
    {
        // The slot goes first, then the element: 0x00020005 is element 5 of slot 2.
        Append(writer, registerIndex >> 16);
        Append(writer, registerIndex & 0xFFFF);
    }
    else
        Append(writer, registerIndex);
    NoteTemporary(writer, letter, registerIndex);
}

void AddImmediate1(ShaderTokenWriter& writer, float x)
{
    // An immediate has no index, so its value follows the operand token at once.
    Append(writer, 0x00004001);
    Append(writer, std::bit_cast<std::uint32_t>(x));
}

void AddImmediate4(ShaderTokenWriter& writer, float x, float y, float z, float w)
{
    Append(writer, 0x00004002);
    for (float value : {x, y, z, w})
        Append(writer, std::bit_cast<std::uint32_t>(value));
}
