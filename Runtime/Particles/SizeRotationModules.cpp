/*
 * Applies one curve per particle, multiplying drawn sizes or adding to rotational speed, over
 * normalised age or over speed mapped through a range. The Update methods all go through Value,
 * which derives any random from the particle's stored seed and a per-module offset, so a particle
 * keeps the same random from step to step. Rotation can instead be computed straight from age by
 * UpdateProcedural, for curves that CurveFitsClosedForm accepts.
 */
#include "Runtime/Particles/SizeRotationModules.h"

#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Particles/ColorModules.h"
#include "Runtime/Particles/ParticleCurveIntegrals.h"
#include "Runtime/Particles/ParticleSystemParticles.h"
#include "Runtime/Particles/VelocityModules.h"

namespace
{
// Different offsets keep a particle's randoms separate between modules. Both rotation paths must
// use the same one, or they would pick different curve values for the same particle.
constexpr std::int32_t kSizeSeedOffset = -1926462415;
constexpr std::int32_t kSizeBySpeedSeedOffset = -209354897;
constexpr std::int32_t kRotationSeedOffset = 1793934638;
constexpr std::int32_t kRotationBySpeedSeedOffset = -557535583;

// A size never mirrors: a value at or below 0 (or NaN) draws nothing.
float SizeFactor(float value)
{
    // NaN fails this comparison and takes the 0 branch; a test for value <= 0 would let it
    // through.
    return value > 0.0f ? value : 0.0f;
}
} // namespace

float CurveModuleBase::Value(const ParticleSystemParticles& p, std::size_t i, float t, std::int32_t seedOffset) const
{
    // Constants and non-random curves never look at the random: no draw for them.
    const int state = m_Curve.GetState();
    const bool random = state == MinMaxCurve::kRandomBetweenCurves || state == MinMaxCurve::kRandomBetweenConstants;
    return m_Curve.Evaluate(t, random ? Rand::FirstFloat(p.randomSeed[i], seedOffset) : 1.0f);
}

template <typename Apply>
void SpeedCurveModuleBase::ForEachBySpeed(const ParticleSystemParticles& p, std::size_t first, std::size_t end,
                                          Apply apply) const
{
    float scale = 0.0f;
    float offset = 0.0f;
    RangeToScaleOffset(std::make_pair(m_Range.x, m_Range.y), scale, offset);
    for (std::size_t i = first; i < end; ++i)
        apply(i, SpeedRangeTime(ParticleSpeed(p, i), scale, offset));
}

void SizeModule::Update(const ParticleSystemParticles& p, float* sizes, std::size_t first, std::size_t end) const
{
    // Multiplies in place, so sizes must already hold the base sizes, and running this twice in a
    // step would scale twice.
    for (std::size_t i = first; i < end; ++i)
        sizes[i] *= SizeFactor(Value(p, i, NormalizedAge(p.startLifetime[i], p.lifetime[i]), kSizeSeedOffset));
}

void RotationModule::Update(ParticleSystemParticles& p, std::size_t first, std::size_t end) const
{
    if (!p.UsesRotationalSpeed())
        return;
    for (std::size_t i = first; i < end; ++i)
        p.rotationalSpeed[i] += Value(p, i, NormalizedAge(p.startLifetime[i], p.lifetime[i]), kRotationSeedOffset);
}

void RotationModule::UpdateProcedural(ParticleSystemParticles& p) const
{
    const CurveIntegrals integral(m_Curve, 1);
    for (std::size_t i = 0; i < p.array_size(); ++i)
    {
        const float r = Rand::FirstFloat(p.randomSeed[i], kRotationSeedOffset);
        // The integral runs over normalised age, so the start lifetime turns it back into seconds:
        // a constant 2 over a 4 second life, at half age, gives 1 × 4 = 4 radians. It is added, so
        // rotation must hold the starting angle on entry.
        p.rotation[i] += p.startLifetime[i] * integral.Evaluate(NormalizedAge(p.startLifetime[i], p.lifetime[i]), r);
    }
}

bool RotationModule::CurveFitsClosedForm() const
{
    PolynomialCurve upper;
    PolynomialCurve lower;
    return m_Curve.BuildPolynomials(upper, lower);
}

void SizeBySpeedModule::CheckConsistency()
{
    LowerSpeedRangeStart(m_Range);
}

void SizeBySpeedModule::Update(const ParticleSystemParticles& p, float* sizes, std::size_t first,
                               std::size_t end) const
{
    ForEachBySpeed(p, first, end,
                   [&](std::size_t i, float t) { sizes[i] *= SizeFactor(Value(p, i, t, kSizeBySpeedSeedOffset)); });
}

void RotationBySpeedModule::CheckConsistency()
{
    // Moves the end where the size variant moves the start: a range of (5, 5) becomes (5, 5.001)
    // here but (4.999, 5) there.
    RaiseSpeedRangeEnd(m_Range);
}

void RotationBySpeedModule::Update(ParticleSystemParticles& p, std::size_t first, std::size_t end) const
{
    if (!p.UsesRotationalSpeed())
        return;
    ForEachBySpeed(p, first, end,
                   [&](std::size_t i, float t) { p.rotationalSpeed[i] += Value(p, i, t, kRotationBySpeedSeedOffset); });
}
