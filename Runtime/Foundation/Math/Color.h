/*
 * Defines a float colour and a four-byte colour, with the conversions between them. Going to bytes
 * clamps and rounds each channel; going back divides by 255. Float arithmetic works channel by
 * channel, alpha included, and does not clamp, so values outside 0..1 last until a conversion. The
 * byte colour can also be handled as one 32-bit word, which its comparison uses.
 */
#pragma once

#include <cstdint>
#include <cstring>

// Float colour; nominally 0..1 but not clamped in storage.
struct ColorRGBA
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    constexpr ColorRGBA() = default;
    // Alpha defaults to 1 here, while the default constructor leaves it at 0.
    constexpr ColorRGBA(float inR, float inG, float inB, float inA = 1.0f) : r(inR), g(inG), b(inB), a(inA) {}

    // Counts on the four floats lying one after another in the order r, g, b, a; i must be 0..3
    // and is not checked.
    float& operator[](int i) { return (&r)[i]; }
    const float& operator[](int i) const { return (&r)[i]; }
    float* GetPtr() { return &r; }
    const float* GetPtr() const { return &r; }
};

// Exact comparison: colours that differ by a rounding error are unequal, and a NaN channel makes a
// colour unequal even to itself.
inline bool operator==(const ColorRGBA& x, const ColorRGBA& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
inline bool operator!=(const ColorRGBA& x, const ColorRGBA& y) { return !(x == y); }
inline ColorRGBA operator+(const ColorRGBA& x, const ColorRGBA& y) { return ColorRGBA(x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a); }
inline ColorRGBA operator-(const ColorRGBA& x, const ColorRGBA& y) { return ColorRGBA(x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a); }
inline ColorRGBA operator*(const ColorRGBA& x, const ColorRGBA& y) { return ColorRGBA(x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a); }
inline ColorRGBA operator*(const ColorRGBA& x, float s) { return ColorRGBA(x.r * s, x.g * s, x.b * s, x.a * s); }

// Clamp to 0..1, times 255, plus 0.5, truncated.
inline std::uint8_t NormalizedFloatToByte(float value)
{
    // The negated test is also true for NaN, which therefore becomes 0 and never reaches the
    // integer cast.
    if (!(value > 0.0f))
        value = 0.0f;
    else if (value > 1.0f)
        value = 1.0f;
    // For 0.5 this is 127.5 + 0.5 = 128; for 1 it is 255.5, truncated to 255.
    return static_cast<std::uint8_t>(value * 255.0f + 0.5f);
}

inline float ByteToNormalizedFloat(std::uint8_t value)
{
    // NormalizedFloatToByte turns the result back into the same byte.
    return static_cast<float>(value) / 255.0f;
}

// Clamp to 0..1, times 65535, plus 0.5, truncated.
inline std::uint16_t NormalizedToUInt16(float value)
{
    if (!(value > 0.0f))
        value = 0.0f;
    else if (value > 1.0f)
        value = 1.0f;
    return static_cast<std::uint16_t>(value * 65535.0f + 0.5f);
}

// Four bytes r, g, b, a in that memory order, read and written as one 32-bit
// word (r the low byte on this little-endian target).
struct ColorRGBA8
{
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    constexpr ColorRGBA8() = default;
    constexpr ColorRGBA8(std::uint8_t inR, std::uint8_t inG, std::uint8_t inB, std::uint8_t inA)
        : r(inR), g(inG), b(inB), a(inA) {}
    explicit ColorRGBA8(const ColorRGBA& c)
        : r(NormalizedFloatToByte(c.r)), g(NormalizedFloatToByte(c.g)), b(NormalizedFloatToByte(c.b)),
          a(NormalizedFloatToByte(c.a)) {}

    std::uint32_t GetUInt32() const
    {
        std::uint32_t word;
        // Copies all four channels starting at r, which needs them adjacent and without padding;
        // memcpy avoids reading the bytes through a pointer of another type.
        std::memcpy(&word, &r, sizeof(word));
        return word;
    }
    static ColorRGBA8 FromUInt32(std::uint32_t word)
    {
        ColorRGBA8 c;
        std::memcpy(&c.r, &word, sizeof(word));
        return c;
    }
    ColorRGBA ToColorRGBA() const
    {
        return ColorRGBA(ByteToNormalizedFloat(r), ByteToNormalizedFloat(g), ByteToNormalizedFloat(b),
                         ByteToNormalizedFloat(a));
    }
};

static_assert(sizeof(ColorRGBA8) == 4, "ColorRGBA8 is one 32-bit word");

inline bool operator==(const ColorRGBA8& x, const ColorRGBA8& y) { return x.GetUInt32() == y.GetUInt32(); }
inline bool operator!=(const ColorRGBA8& x, const ColorRGBA8& y) { return !(x == y); }
