/*
 * Computes two seeded hashes by mixing whole blocks into a running state, then the leftover bytes,
 * then a final shift and multiply sequence. The 32-bit hash mixes in the length last, while the
 * 64-bit one folds it into the starting state. Arithmetic is unsigned, so overflow wraps as the
 * algorithms require.
 */
#include "Runtime/Foundation/Hash/MurmurHash.h"

#include <cstring>

namespace
{
constexpr std::uint32_t kMurmur2Multiplier = 0x5bd1e995u;
constexpr int kMurmur2Shift = 24;
constexpr std::uint64_t kMurmur64Multiplier = 0xc6a4a7935bd1e995ull;
constexpr int kMurmur64Shift = 47;

inline void Murmur2Mix(std::uint32_t& h, std::uint32_t k)
{
    k *= kMurmur2Multiplier;
    k ^= k >> kMurmur2Shift;
    k *= kMurmur2Multiplier;
    h *= kMurmur2Multiplier;
    h ^= k;
}

// x86-64 is little-endian, so a plain unaligned load reads the block in the published order.
inline std::uint32_t LoadMurmurBlock32(const std::uint8_t* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

inline std::uint64_t LoadMurmurBlock64(const std::uint8_t* bytes)
{
    std::uint64_t value;
    // The input may have any alignment, which memcpy allows and a pointer cast would not.
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}
} // namespace

std::uint32_t MurmurHash2A(const void* data, std::size_t length, std::uint32_t seed)
{
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    // The published function takes an int length; the length mixed in is its low 32 bits.
    const std::uint32_t mixedLength = static_cast<std::uint32_t>(length);
    std::uint32_t h = seed;
    std::size_t remaining = length;
    while (remaining >= 4)
    {
        Murmur2Mix(h, LoadMurmurBlock32(bytes));
        bytes += 4;
        remaining -= 4;
    }
    // Leftover bytes are packed little-endian: 1, 2, 3 give 0x030201.
    std::uint32_t tail = 0;
    switch (remaining)
    {
    case 3:
        tail ^= static_cast<std::uint32_t>(bytes[2]) << 16;
        [[fallthrough]];
    case 2:
        tail ^= static_cast<std::uint32_t>(bytes[1]) << 8;
        [[fallthrough]];
    case 1:
        tail ^= bytes[0];
        break;
    default:
        break;
    }
    Murmur2Mix(h, tail);
    // Tells apart inputs with equal tails: no bytes and a single zero byte both give tail 0, but
    // lengths 0 and 1.
    Murmur2Mix(h, mixedLength);
    h ^= h >> 13;
    h *= kMurmur2Multiplier;
    h ^= h >> 15;
    return h;
}

std::uint64_t MurmurHash64A(const void* data, std::size_t length, std::uint64_t seed)
{
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t h = seed ^ (static_cast<std::uint64_t>(length) * kMurmur64Multiplier);
    std::size_t remaining = length;
    while (remaining >= 8)
    {
        std::uint64_t k = LoadMurmurBlock64(bytes);
        k *= kMurmur64Multiplier;
        k ^= k >> kMurmur64Shift;
        k *= kMurmur64Multiplier;
        h ^= k;
        h *= kMurmur64Multiplier;
        bytes += 8;
        remaining -= 8;
    }
    // Unlike the 32-bit tail step, this is skipped when no bytes are left over.
    if (remaining != 0)
    {
        // Testing before the decrement lets the unsigned index reach 0 and stop: with 3 bytes
        // left, i runs 2, 1, 0.
        for (std::size_t i = remaining; i-- > 0;)
            h ^= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        h *= kMurmur64Multiplier;
    }
    h ^= h >> kMurmur64Shift;
    h *= kMurmur64Multiplier;
    h ^= h >> kMurmur64Shift;
    return h;
}
