/*
 * Stores a gradient as colour keys and alpha keys with separate 16-bit times, and evaluates it
 * with integer arithmetic. Both lists share the m_Keys array: entry i holds the r, g, b of colour
 * key i and the a of alpha key i, which may have different times. Setters quantise, sort and then
 * complete lists of fewer than two keys, and Evaluate relies on that order. InitializeOptimized
 * merges both time lists into one table of evaluated colours.
 */
#include "Runtime/Foundation/Math/Gradient.h"

#include "Runtime/Foundation/Math/ColorBlend.h"

#include <algorithm>
#include <utility>

namespace
{
// Stable exchange sort on the keys in use: a key earlier than its predecessor
// moves back one place at a time; equal times keep their order.
template <typename SwapKeys>
void ExchangeSort(std::uint16_t* times, int count, SwapKeys swapKeys)
{
    int i = 1;
    while (i < count)
    {
        // The strict comparison leaves equal times in place. Times 5, 3, 1 become 3, 5, 1, then 3,
        // 1, 5, then 1, 3, 5.
        if (times[i] < times[i - 1])
        {
            std::swap(times[i], times[i - 1]);
            swapKeys(i, i - 1);
            // At i = 1 the index stays, so i - 1 never drops below 0.
            if (i > 1)
                --i;
        }
        else
        {
            ++i;
        }
    }
}
} // namespace

// Starts as opaque white throughout: two equal keys in each list, at 0 and at kTimeOne.
Gradient::Gradient()
{
    for (int i = 0; i < kMaxKeys; ++i)
    {
        m_Keys[i] = ColorRGBA8(0, 0, 0, 0);
        m_ColorTimes[i] = 0;
        m_AlphaTimes[i] = 0;
    }
    m_Keys[0] = ColorRGBA8(255, 255, 255, 255);
    m_Keys[1] = ColorRGBA8(255, 255, 255, 255);
    m_ColorTimes[1] = kTimeOne;
    m_AlphaTimes[1] = kTimeOne;
    m_NumColorKeys = 2;
    m_NumAlphaKeys = 2;
}

void Gradient::SetColorKeys(const GradientColorKey* keys, int count)
{
    // Keys beyond kMaxKeys are dropped and a negative count becomes 0.
    count = std::clamp(count, 0, static_cast<int>(kMaxKeys));
    for (int i = 0; i < count; ++i)
    {
        m_Keys[i].r = NormalizedFloatToByte(keys[i].color.r);
        m_Keys[i].g = NormalizedFloatToByte(keys[i].color.g);
        m_Keys[i].b = NormalizedFloatToByte(keys[i].color.b);
        m_ColorTimes[i] = NormalizedToUInt16(keys[i].time);
    }
    // Must be stored before sorting, because SortColorKeys takes its length from it.
    m_NumColorKeys = static_cast<std::uint8_t>(count);
    SortColorKeys();
    if (m_NumColorKeys < 2)
        CompleteColorKeys();
}

void Gradient::SetAlphaKeys(const GradientAlphaKey* keys, int count)
{
    count = std::clamp(count, 0, static_cast<int>(kMaxKeys));
    for (int i = 0; i < count; ++i)
    {
        m_Keys[i].a = NormalizedFloatToByte(keys[i].alpha);
        m_AlphaTimes[i] = NormalizedToUInt16(keys[i].time);
    }
    m_NumAlphaKeys = static_cast<std::uint8_t>(count);
    SortAlphaKeys();
    if (m_NumAlphaKeys < 2)
        CompleteAlphaKeys();
}

void Gradient::SetKeys(const GradientColorKey* colorKeys, int colorCount, const GradientAlphaKey* alphaKeys,
                       int alphaCount)
{
    SetColorKeys(colorKeys, colorCount);
    SetAlphaKeys(alphaKeys, alphaCount);
}

void Gradient::SortColorKeys()
{
    ExchangeSort(m_ColorTimes, m_NumColorKeys, [this](int i, int j) {
        // Only r, g and b move; the a in the same entry belongs to an alpha key with its own time.
        std::swap(m_Keys[i].r, m_Keys[j].r);
        std::swap(m_Keys[i].g, m_Keys[j].g);
        std::swap(m_Keys[i].b, m_Keys[j].b);
    });
}

void Gradient::SortAlphaKeys()
{
    ExchangeSort(m_AlphaTimes, m_NumAlphaKeys, [this](int i, int j) { std::swap(m_Keys[i].a, m_Keys[j].a); });
}

// Turns a single key into a constant colour: its own time is replaced by 0 and a copy is put at
// kTimeOne. With no keys, whatever colour entry 0 already held is used.
void Gradient::CompleteColorKeys()
{
    m_NumColorKeys = 2;
    m_Keys[1].r = m_Keys[0].r;
    m_Keys[1].g = m_Keys[0].g;
    m_Keys[1].b = m_Keys[0].b;
    m_ColorTimes[0] = 0;
    m_ColorTimes[1] = kTimeOne;
}

void Gradient::CompleteAlphaKeys()
{
    m_NumAlphaKeys = 2;
    m_Keys[1].a = m_Keys[0].a;
    m_AlphaTimes[0] = 0;
    m_AlphaTimes[1] = kTimeOne;
}

void Gradient::RepairKeyCounts()
{
    // Cuts counts that are too large and then completes those that are too small, so both end in
    // the range Evaluate expects.
    if (m_NumColorKeys > kMaxKeys)
        m_NumColorKeys = kMaxKeys;
    if (m_NumAlphaKeys > kMaxKeys)
        m_NumAlphaKeys = kMaxKeys;
    if (m_NumColorKeys < 2)
        CompleteColorKeys();
    if (m_NumAlphaKeys < 2)
        CompleteAlphaKeys();
}

ColorRGBA8 Gradient::Evaluate(float time) const
{
    // Out-of-range times are clamped here, and NaN reads as time 0.
    const std::uint32_t t = NormalizedToUInt16(time);
    // Counts are kept in 2..8; the clamps only keep a damaged gradient in bounds.
    const int colorCount = std::clamp(static_cast<int>(m_NumColorKeys), 1, static_cast<int>(kMaxKeys));
    const int alphaCount = std::clamp(static_cast<int>(m_NumAlphaKeys), 1, static_cast<int>(kMaxKeys));

    std::uint32_t result = 0xFFFFFFFFu;
    // Times before the first or after the last key take that key's colour. The inner max keeps the
    // upper bound from falling below the lower one, which std::clamp requires.
    const std::uint32_t tc = std::clamp<std::uint32_t>(t, m_ColorTimes[0], std::max(m_ColorTimes[0], m_ColorTimes[colorCount - 1]));
    for (int i = 1; i < colorCount; ++i)
    {
        if (m_ColorTimes[i] >= tc)
        {
            const std::uint32_t previous = m_ColorTimes[i - 1];
            // Two keys may share a time; a span of at least 1 avoids dividing by zero.
            const std::uint32_t span = std::max<std::uint32_t>(m_ColorTimes[i] - previous, 1);
            // The weight runs from 0 to 256. Between keys at 0 and 65535, tc = 16384 gives 16384
            // after the division and w = 64, a quarter. The largest difference, 65535, still fits
            // 32 bits after the shift.
            const std::uint32_t w = (((tc - previous) << 16) / span) >> 8;
            result = BlendPackedBytes(m_Keys[i - 1].GetUInt32(), m_Keys[i].GetUInt32(), w);
            break;
        }
    }

    // The alpha blended so far used colour key times; the loop below replaces it using the alpha
    // times.
    ColorRGBA8 color = ColorRGBA8::FromUInt32(result);
    const std::uint32_t ta = std::clamp<std::uint32_t>(t, m_AlphaTimes[0], std::max(m_AlphaTimes[0], m_AlphaTimes[alphaCount - 1]));
    for (int i = 1; i < alphaCount; ++i)
    {
        if (m_AlphaTimes[i] >= ta)
        {
            const std::uint32_t previous = m_AlphaTimes[i - 1];
            const std::uint32_t span = std::max<std::uint32_t>(m_AlphaTimes[i] - previous, 1);
            const int w = static_cast<int>((((ta - previous) << 16) / span) / 256);
            const int a0 = m_Keys[i - 1].a;
            const int a1 = m_Keys[i].a;
            // Signed arithmetic, since alpha may fall: from 200 to 100 with w = 64 it is 200 +
            // (-6400 >> 8) = 175.
            color.a = static_cast<std::uint8_t>(a0 + (((a1 - a0) * w) >> 8));
            break;
        }
    }
    return color;
}

void Gradient::InitializeOptimized(OptimizedGradient& out) const
{
    const int colorCount = std::clamp(static_cast<int>(m_NumColorKeys), 0, static_cast<int>(kMaxKeys));
    const int alphaCount = std::clamp(static_cast<int>(m_NumAlphaKeys), 0, static_cast<int>(kMaxKeys));

    int count = 0;
    for (int i = 0; i < colorCount; ++i)
        out.time[count++] = m_ColorTimes[i];
    for (int i = 0; i < alphaCount; ++i)
        out.time[count++] = m_AlphaTimes[i];

    // Duplicates are replaced by the current last entry, which is compared again.
    for (int i = 0; i < count; ++i)
    {
        // j stays put after a replacement because the entry moved in has not been compared yet.
        // This breaks the time order, which the sort below restores.
        int j = i + 1;
        while (j < count)
        {
            if (out.time[j] == out.time[i])
                out.time[j] = out.time[--count];
            else
                ++j;
        }
    }

    std::uint16_t times[16];
    for (int i = 0; i < count; ++i)
        times[i] = static_cast<std::uint16_t>(out.time[i]);
    ExchangeSort(times, count, [](int, int) {});

    for (int j = 0; j < count; ++j)
    {
        out.time[j] = times[j];
        // Dividing by 65535 and rounding again inside Evaluate gives back the same 16-bit time, so
        // each entry is the colour exactly at its key.
        out.color[j] = Evaluate(static_cast<float>(times[j] / 65535.0));
    }
    out.keyCount = static_cast<std::uint32_t>(count);
    for (int j = 1; j < count; ++j)
    {
        const std::uint32_t gap = std::max<std::uint32_t>(out.time[j] - out.time[j - 1], 1);
        // The reciprocal of the gap scaled by 2^24. The added 1 makes up for truncation, so gap
        // times rcp is above 2^24: a gap of 65535 gives 256 + 1 = 257. Entry j belongs to the gap
        // before key j, so the loop starts at 1.
        out.rcp[j] = 16777216u / gap + 1;
    }
}
