#include "Runtime/Particles/EmissionModule.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

EmissionModule::EmissionModule() : ParticleSystemModule(true)
{
    m_Rate.SetScalar(1.0f);
}

void EmissionModule::SetBurstCount(int count)
{
    m_BurstCount = static_cast<std::uint8_t>(count < 0 ? 0 : count > kMaxBursts ? kMaxBursts : count);
}

void EmissionModule::CheckConsistency()
{
    const float scalar = m_Rate.GetScalar();
    m_Rate.SetScalar(scalar > 0.0f ? scalar : 0.0f);
    m_Rate.RebuildOptimized();
    for (int i = 0; i < m_BurstCount; ++i)
        m_BurstTimes[i] = m_BurstTimes[i] > 0.0f ? m_BurstTimes[i] : 0.0f;
}

std::uint32_t EmissionModule::BurstsInRange(float from, float to) const
{
    std::uint32_t sum = 0;
    for (int i = 0; i < m_BurstCount; ++i)
        if (from <= m_BurstTimes[i] && m_BurstTimes[i] < to)
            sum += m_BurstCounts[i];
    return sum;
}

void EmissionModule::CalculateEmission(ParticleSystemEmissionState& state, std::uint32_t& total,
                                       std::uint32_t& fromRate, const Vector3f& emitterVelocity, float fromTime,
                                       float toTime, float deltaTime, float duration) const
{
    // The rate always takes its upper constant or curve.
    const float kRandom = 1.0f;
    float amount;
    if (m_Type == kTimeBased)
    {
        const float a = fromTime > 0.0f ? fromTime : 0.0f;
        float b = toTime > 0.0f ? toTime : 0.0f;
        float extra = 0.0f;
        if (a > b)
        {
            // The step crossed the end of a cycle: its part in the new cycle at the rate there.
            extra = std::fmax(m_Rate.Evaluate(b / duration, kRandom), 0.0f) * b;
            b = duration;
        }
        float r = m_Rate.Evaluate(b / duration, kRandom);
        r = r > 0.0f ? r : 0.0f;
        amount = (b - a) * r + extra;
    }
    else
    {
        float r = m_Rate.Evaluate(toTime / duration, kRandom);
        r = r > 0.0f ? r : 0.0f;
        amount = Vector3f::Magnitude(emitterVelocity) * (r * deltaTime);
    }

    // A huge rate cannot wrap the count, and an infinite one (a script's or a stored one) gives the
    // largest count: infinity in the carried fraction would turn it into NaN, which no later step
    // gets rid of.
    const float kLargestCount = 4294967040.0f;
    amount = std::min(amount, kLargestCount);
    state.stepFraction = amount >= 0.0001f ? 1.0f / amount : 1.0f;
    state.remainder += amount;
    const float whole = std::trunc(state.remainder);
    state.remainder -= whole;
    const std::uint32_t n = whole >= kLargestCount ? 4294967040u : whole > 0.0f ? static_cast<std::uint32_t>(whole) : 0u;
    fromRate = n;

    std::uint32_t bursts = 0;
    if (m_Type == kTimeBased)
    {
        const float a = fromTime > 0.0f ? fromTime : 0.0f;
        float b = toTime > 0.0f ? toTime : 0.0f;
        if (a > b)
        {
            bursts += BurstsInRange(0.0f, b);
            b = duration + 0.0001f;
        }
        bursts += BurstsInRange(a, b);
    }
    // The largest count and a burst would wrap to a few particles.
    total = n > UINT32_MAX - bursts ? UINT32_MAX : n + bursts;
}
