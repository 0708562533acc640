#include "Runtime/Foundation/Containers/DynamicBitSet.h"

void DynamicBitSet::Resize(std::size_t bitCount, bool fill)
{
    const std::size_t oldCount = m_BitCount;
    const std::size_t wordCount = (bitCount + 31) / 32;
    m_Words.resize(wordCount, fill ? 0xFFFFFFFFu : 0u);
    // Bits of the old last word beyond the old count take the fill value too.
    for (std::size_t bit = oldCount; bit < bitCount && bit % 32 != 0; ++bit)
        Set(bit, fill);
    m_BitCount = bitCount;
    if (bitCount % 32 != 0)
        m_Words[wordCount - 1] &= (1u << (bitCount % 32)) - 1u;
}
