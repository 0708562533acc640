#pragma once

#include <cstdint>

// The parts of a texture combiner word, as the fixed-function program
// generators read them.
struct DecodedCombiner
{
    int inputs[3];      // 0 previous, 1 texture, 2 constant, 3 primary
    int modifiers[3];   // bit 0 alpha, bit 1 one-minus
    int operation;
    int scale;
};

enum
{
    kCombinerModifierAlpha = 1,
    kCombinerModifierOneMinus = 2,
};

// Returns 0 for the plain operations (the operation byte, 0 to 7) and, for
// the three-operand forms, 5 interpolate, 8 multiply-add, 10 signed
// multiply-add (reported as 5 when `signedMultiplyAddSupported` is false)
// or 9 multiply-subtract; the same number is the decoded operation.
int DecodeCombiner(std::uint32_t combiner, bool signedMultiplyAddSupported, DecodedCombiner& out);
