#include "Runtime/Particles/MinMaxGradient.h"

#include "Runtime/Foundation/Math/ColorBlend.h"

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
    default:
        return m_MaxColor;
    }
}
