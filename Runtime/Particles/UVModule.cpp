#include "Runtime/Particles/UVModule.h"

#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Particles/ParticleSystemParticles.h"
#include "Runtime/Particles/VelocityModules.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::int32_t kFrameSeedOffset = 326370691;
constexpr std::int32_t kRowSeedOffset = -1353703356;
} // namespace

void UVModule::CheckConsistency()
{
    m_AnimationType = std::clamp(m_AnimationType, 0, 1);
    m_TilesX = m_TilesX < 2 ? 1 : m_TilesX;
    m_TilesY = m_TilesY < 2 ? 1 : m_TilesY;
    // NaN fails the test and takes 1, as a value below 2 does; infinity stays a whole number.
    const float cycles = std::trunc(m_Cycles);
    m_Cycles = cycles >= 2.0f ? cycles : 1.0f;
    m_RowIndex = std::clamp(m_RowIndex, 0, m_TilesY - 1);
    const float scalar = m_FrameOverTime.GetScalar();
    m_FrameOverTime.SetScalar(scalar >= 0.0f ? std::min(scalar, 1.0f) : 0.0f);
    m_FrameOverTime.RebuildOptimized();
}

void UVModule::Update(const ParticleSystemParticles& p, float* frames, std::size_t first, std::size_t end) const
{
    if (m_AnimationType != kWholeSheet && m_AnimationType != kSingleRow)
        return;
    // In floats: tilesX × tilesY of two large counts would overflow an int.
    const float rowShare = 1.0f / (static_cast<float>(m_TilesX) * static_cast<float>(m_TilesY)) *
                           static_cast<float>(m_TilesX);
    const float fixedRow = std::floor(static_cast<float>(m_RowIndex) * rowShare * static_cast<float>(m_TilesY));
    for (std::size_t i = first; i < end; ++i)
    {
        const float t = NormalizedAge(p.startLifetime[i], p.lifetime[i]);
        const float v = m_Cycles * m_FrameOverTime.Evaluate(t, Rand::FirstFloat(p.randomSeed[i], kFrameSeedOffset));
        float d = v - std::floor(v);
        // An endless count of cycles gives NaN: the first frame then.
        d = d >= 0.0f && d < 1.0f ? d : 0.0f;
        if (m_AnimationType == kWholeSheet)
        {
            frames[i] = d;
            continue;
        }
        // The random reaches 1 too, which would pick a row past the last.
        const float row =
            m_RandomRow ? std::min(std::floor(Rand::FirstFloat(p.randomSeed[i], kRowSeedOffset) * static_cast<float>(m_TilesY)),
                                   static_cast<float>(m_TilesY - 1))
                        : fixedRow;
        frames[i] = (1.0f - d) * rowShare * row + d * (rowShare + rowShare * row);
    }
}
