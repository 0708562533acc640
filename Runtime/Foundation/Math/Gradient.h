#pragma once

#include "Runtime/Foundation/Math/Color.h"

#include <cstdint>

// A key as scripts pass it: colour (its alpha unused) and time 0..1.
struct GradientColorKey
{
    ColorRGBA color;
    float time = 0.0f;
};

struct GradientAlphaKey
{
    float alpha = 0.0f;
    float time = 0.0f;
};

// The lookup the particle system blends between: every distinct key time in
// ascending order with the full colour there, and 2^24 / (time gap) per step.
struct OptimizedGradient
{
    ColorRGBA8 color[16];
    std::uint32_t time[16] = {};
    std::uint32_t rcp[16] = {};
    std::uint32_t keyCount = 0;
};

static_assert(sizeof(OptimizedGradient) == 196, "OptimizedGradient layout");

// Up to eight colour keys and eight alpha keys sharing one key array (colour
// in r, g, b; alpha in a), with 16-bit fractional times (65535 = 1.0). Keys in
// use are sorted by time and both counts are at least 2. No allocation.
class Gradient
{
public:
    static constexpr int kMaxKeys = 8;
    static constexpr std::uint16_t kTimeOne = 65535;

    // The default gradient: opaque white from time 0 to time 1.
    Gradient();

    // More than eight keys: the first eight are used. Fewer than two: the
    // first key (or the current key 0) spans the whole range.
    void SetColorKeys(const GradientColorKey* keys, int count);
    void SetAlphaKeys(const GradientAlphaKey* keys, int count);
    void SetKeys(const GradientColorKey* colorKeys, int colorCount, const GradientAlphaKey* alphaKeys, int alphaCount);

    // The colour at time 0..1 (clamped), blended in integer arithmetic.
    ColorRGBA8 Evaluate(float time) const;
    void InitializeOptimized(OptimizedGradient& out) const;

    // Brings counts read from data back into 2..8 (below 2 as with too few
    // keys given); times are not re-sorted.
    void RepairKeyCounts();

    ColorRGBA8& GetKey(int index) { return m_Keys[index]; }
    const ColorRGBA8& GetKey(int index) const { return m_Keys[index]; }
    std::uint16_t& GetColorTime(int index) { return m_ColorTimes[index]; }
    std::uint16_t GetColorTime(int index) const { return m_ColorTimes[index]; }
    std::uint16_t& GetAlphaTime(int index) { return m_AlphaTimes[index]; }
    std::uint16_t GetAlphaTime(int index) const { return m_AlphaTimes[index]; }
    int GetNumColorKeys() const { return m_NumColorKeys; }
    int GetNumAlphaKeys() const { return m_NumAlphaKeys; }
    void SetNumColorKeys(std::uint8_t count) { m_NumColorKeys = count; }
    void SetNumAlphaKeys(std::uint8_t count) { m_NumAlphaKeys = count; }

private:
    void SortColorKeys();
    void SortAlphaKeys();
    void CompleteColorKeys();
    void CompleteAlphaKeys();

    ColorRGBA8 m_Keys[kMaxKeys];
    std::uint16_t m_ColorTimes[kMaxKeys];
    std::uint16_t m_AlphaTimes[kMaxKeys];
    std::uint8_t m_NumColorKeys;
    std::uint8_t m_NumAlphaKeys;
};
