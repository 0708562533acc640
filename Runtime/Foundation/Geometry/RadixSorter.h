#pragma once

#include <cstdint>

// Stable least-significant-byte-first radix sort of 32-bit keys that returns a permutation (the
// ranks) instead of moving the keys. The ranks persist between calls, so sorting by one key and
// then by another orders by the second with ties kept in the order of the first. A call with
// another count than the last starts again from the identity.
class RadixSorter
{
public:
    RadixSorter() = default;
    ~RadixSorter();
    RadixSorter(const RadixSorter&) = delete;
    RadixSorter& operator=(const RadixSorter&) = delete;

    // Sorts and returns the ranks (count entries), or null when memory ran out. Signed keys put
    // negative numbers first. Already-sorted input keeps the previous ranks; a byte that every key
    // shares costs no pass.
    const std::uint32_t* Sort(const std::uint32_t* keys, std::uint32_t count, bool signedKeys);
    const std::uint32_t* GetRanks() const { return m_Ranks; }

private:
    bool Resize(std::uint32_t count);
    bool IsSorted(const std::uint32_t* keys, std::uint32_t count, bool signedKeys) const;

    std::uint32_t* m_Ranks = nullptr;
    std::uint32_t* m_Scratch = nullptr;
    std::uint32_t m_Count = 0;
    std::uint32_t m_Capacity = 0;
    bool m_RanksValid = false;
};
