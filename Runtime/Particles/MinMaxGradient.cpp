/*
 * Turns a normalised time into a packed colour, either by integer blending in a flat table or
 * straight from the gradients. BuildOptimized writes the tables EvaluateOptimizedGradient reads,
 * so it must run first, and again after a gradient changes; Evaluate needs no table.
 */
#include "Runtime/Particles/MinMaxGradient.h"

#include "Runtime/Foundation/Math/ColorBlend.h"

#include <algorithm>

ColorRGBA8 EvaluateOptimizedGradient(const OptimizedGradient& table, float timeValue)
{
    // A damaged count stays inside the table.
    const std::uint32_t count = std::min<std::uint32_t>(table.keyCount, 16);
    if (count < 2)
        return ColorRGBA8::FromUInt32(0xFFFFFFFFu);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. As t is at least time[0], the subtraction in the loop cannot wrap.
    const std::uint32_t t = std::clamp<std::uint32_t>(NormalizedToUInt16(timeValue), table.time[0],
                                                      std::max(table.time[0], table.time[count - 1]));
    for (std::uint32_t i = 1; i < count; ++i)
        if (table.time[i] >= t)
        {
            // (t - previous) × rcp stays below 2^24 + gap: w is at most 256.
            const std::uint32_t w = ((t - table.time[i - 1]) * table.rcp[i]) >> 16;
            return ColorRGBA8::FromUInt32(
                BlendPackedBytes(table.color[i - 1].GetUInt32(), table.color[i].GetUInt32(), w));
        }
    // Reached only when time[0] is above all later times; otherwise the last entry ends the loop.
    return table.color[count - 1];
}

void MinMaxGradient::BuildOptimized(OptimizedGradient& maxTable, OptimizedGradient& minTable) const
{
    m_MaxGradient.InitializeOptimized(maxTable);
    if (m_State == kRandomBetweenGradients)
        m_MinGradient.InitializeOptimized(minTable);
}

ColorRGBA8 MinMaxGradient::Evaluate(float t, std::uint32_t c) const
{
    switch (m_State)
    {
    case kGradient:
        return m_MaxGradient.Evaluate(t);
    case kRandomBetweenColors:
        return ColorRGBA8::FromUInt32(BlendPackedBytes(m_MinColor.GetUInt32(), m_MaxColor.GetUInt32(), c));
    case kRandomBetweenGradients:
        return ColorRGBA8::FromUInt32(
            BlendPackedBytes(m_MinGradient.Evaluate(t).GetUInt32(), m_MaxGradient.Evaluate(t).GetUInt32(), c));
    // kColor and a stored state outside the enum both end here.
    default:
        return m_MaxColor;
    }
}
