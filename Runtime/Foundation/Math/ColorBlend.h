#pragma once

#include <cstdint>

// a + ((b - a)*w >> 8) per byte of two packed RGBA8 words, w in 0..256, two bytes at a time: the
// lanes sit 16 bits apart, so the wrapped differences never spill into each other.
inline std::uint32_t BlendPackedBytes(std::uint32_t a, std::uint32_t b, std::uint32_t w)
{
    constexpr std::uint32_t kEvenBytes = 0x00FF00FFu;
    const std::uint32_t aEven = a & kEvenBytes;
    const std::uint32_t bEven = b & kEvenBytes;
    const std::uint32_t aOdd = (a >> 8) & kEvenBytes;
    const std::uint32_t bOdd = (b >> 8) & kEvenBytes;
    const std::uint32_t even = (aEven + (((bEven - aEven) * w) >> 8)) & kEvenBytes;
    const std::uint32_t odd = (aOdd + (((bOdd - aOdd) * w) >> 8)) & kEvenBytes;
    return even | (odd << 8);
}

// Colour p tinted by colour g, each byte (g + 1) × p >> 8: a white tint leaves p unchanged.
inline std::uint32_t MultiplyPackedBytes(std::uint32_t p, std::uint32_t g)
{
    std::uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const std::uint32_t a = (p >> shift) & 0xFFu;
        const std::uint32_t b = (g >> shift) & 0xFFu;
        result |= (((b + 1u) * a) >> 8) << shift;
    }
    return result;
}
