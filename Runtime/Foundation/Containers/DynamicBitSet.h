#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"

#include <cstddef>
#include <cstdint>

// A growable bit array: bit i is bit (i mod 32) of word i / 32. Bits past the count stay clear.
class DynamicBitSet
{
public:
    explicit DynamicBitSet(MemoryLabel label = kMemDynamicArray) : m_Words(label) {}

    // New bits take the fill value; existing bits keep theirs.
    void Resize(std::size_t bitCount, bool fill = false);
    std::size_t Size() const { return m_BitCount; }
    std::size_t WordCount() const { return m_Words.size(); }

    bool Test(std::size_t bit) const { return (m_Words[bit / 32] >> (bit % 32)) & 1u; }
    void Set(std::size_t bit, bool value = true)
    {
        const std::uint32_t mask = 1u << (bit % 32);
        m_Words[bit / 32] = value ? (m_Words[bit / 32] | mask) : (m_Words[bit / 32] & ~mask);
    }
    void Reset(std::size_t bit) { Set(bit, false); }
    const std::uint32_t* Words() const { return m_Words.data(); }

private:
    dynamic_array<std::uint32_t> m_Words;
    std::size_t m_BitCount = 0;
};
