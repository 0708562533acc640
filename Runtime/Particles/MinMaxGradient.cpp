#include "Runtime/Particles/MinMaxGradient.h"

void MinMaxGradient::BuildOptimized(OptimizedGradient& maxTable, OptimizedGradient& minTable) const
{
    m_MaxGradient.InitializeOptimized(maxTable);
    if (m_State == kRandomBetweenGradients)
        m_MinGradient.InitializeOptimized(minTable);
}
