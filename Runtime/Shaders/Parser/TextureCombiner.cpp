/*
 * Unpacks a combiner word into source selectors, modifiers, scale and operation.
 */
#include "Runtime/Shaders/Parser/TextureCombiner.h"

int DecodeCombiner(std::uint32_t combiner, bool signedMultiplyAddSupported, DecodedCombiner& out)
{
    out.inputs[0] = int((combiner >> 16) & 3);
    out.modifiers[0] = int((combiner >> 18) & 0x3F);
    out.inputs[1] = int(combiner & 3);
    out.modifiers[1] = int((combiner >> 2) & 0x3F);
    out.scale = int(combiner >> 24);
    // Bit 15 marks a three-operand form, whose operation byte also holds the third source.
    if ((combiner & 0x8000) == 0)
    {
        out.operation = int((combiner >> 8) & 0xFF);
        out.inputs[2] = 0;
        out.modifiers[2] = 0;
        return 0;
    }
    // Indexed by bits 13 and 14: 0x8000 gives entry 0, interpolate, and 0xC000 gives entry 2,
    // signed multiply-add.
    static const int kThreeOperandOperations[4] = {5, 8, 10, 9};
    out.inputs[2] = int((combiner >> 8) & 3);
    out.modifiers[2] = kCombinerModifierAlpha | (((combiner >> 11) & 1) ? kCombinerModifierOneMinus : 0);
    int operation = kThreeOperandOperations[(combiner >> 13) & 3];
    out.operation = (operation == 10 && !signedMultiplyAddSupported) ? 5 : operation;
    return operation;
}
