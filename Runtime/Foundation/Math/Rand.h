#pragma once

#include <cstdint>

// The engine's small random generator (xorshift128): four 32-bit words. Seeding spreads one word
// over the four with a multiplier, so a seed of 0 still gives a working state.
struct Rand
{
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t z = 0;
    std::uint32_t w = 0;

    explicit Rand(std::uint32_t seed = 0) { SetSeed(seed); }

    void SetSeed(std::uint32_t seed)
    {
        x = seed;
        y = x * 1812433253u + 1u;
        z = y * 1812433253u + 1u;
        w = z * 1812433253u + 1u;
    }

    std::uint32_t Next()
    {
        const std::uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }

    // A float in [0, 1], both ends reachable: the low 23 bits times the single-precision 1/8388607.
    float GetFloat() { return static_cast<float>(Next() & 0x7FFFFFu) * 1.1920930376163597e-07f; }

    // The first float of a generator seeded with seed + offset (one per-particle use); the sum
    // wraps modulo 2^32, so negative offsets count down from the seed.
    static float FirstFloat(std::uint32_t seed, std::int32_t offset)
    {
        Rand rand(seed + static_cast<std::uint32_t>(offset));
        return rand.GetFloat();
    }
};
