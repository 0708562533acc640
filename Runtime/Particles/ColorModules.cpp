/*
 * Multiplies gradient colours into the colours handed in for drawing, picked by age or by speed,
 * and holds the helpers for speed ranges. Both Update methods go through Tint and differ in the
 * time function and seed offset they pass. Particles are only read and the result lands in the
 * caller's array, so running both modules on one array combines their tints.
 */
#include "Runtime/Particles/ColorModules.h"

#include "Runtime/Foundation/Math/ColorBlend.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/ParticleSystemParticles.h"
#include "Runtime/Particles/VelocityModules.h"

#include <cmath>

namespace
{
// Separate offsets give each module its own random value from the same particle seed. The value
// depends on nothing else, so a particle keeps it from frame to frame.
constexpr std::int32_t kColorSeedOffset = 1494990940;
constexpr std::int32_t kColorBySpeedSeedOffset = 1089181156;

// The byte-sized colour random of a particle: bits 15..22 of the first draw.
std::uint32_t ColorRandom(std::uint32_t seed, std::int32_t offset)
{
    Rand rand(seed + static_cast<std::uint32_t>(offset));
    return (rand.Next() >> 15) & 0xFFu;
}

// Tints colours [first, end) by the gradient at each particle's time.
template <typename TimeOf>
void Tint(const MinMaxGradient& gradient, const ParticleSystemParticles& p, ColorRGBA8* colors, std::size_t first,
          std::size_t end, std::int32_t seedOffset, TimeOf timeOf)
{
    OptimizedGradient upper;
    OptimizedGradient lower;
    gradient.BuildOptimized(upper, lower);
    const int state = gradient.GetState();
    for (std::size_t i = first; i < end; ++i)
    {
        const float t = timeOf(i);
        std::uint32_t g;
        // A single gradient needs no random value, so the draw per particle is skipped.
        if (state == MinMaxGradient::kGradient)
            g = EvaluateOptimizedGradient(upper, t).GetUInt32();
        else
        {
            const std::uint32_t c = ColorRandom(p.randomSeed[i], seedOffset);
            g = state == MinMaxGradient::kRandomBetweenGradients
                    ? BlendPackedBytes(EvaluateOptimizedGradient(lower, t).GetUInt32(), EvaluateOptimizedGradient(upper, t).GetUInt32(), c)
                    : gradient.Evaluate(t, c).GetUInt32();
        }
        // Multiplies into what the array already holds, so a second call over the same range tints
        // twice.
        colors[i] = ColorRGBA8::FromUInt32(MultiplyPackedBytes(colors[i].GetUInt32(), g));
    }
}

float FiniteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}
} // namespace

void LowerSpeedRangeStart(Vector2f& range)
{
    range.x = FiniteOr(range.x, 0.0f);
    range.y = FiniteOr(range.y, 1.0f);
    // Both ends are finite by now. A range of (5, 2) becomes (1.999, 2) here, while
    // RaiseSpeedRangeEnd makes it (5, 5.001).
    range.x = std::fmin(range.x, range.y - 0.001f);
}

void RaiseSpeedRangeEnd(Vector2f& range)
{
    range.x = FiniteOr(range.x, 0.0f);
    range.y = FiniteOr(range.y, 1.0f);
    range.y = std::fmax(range.y, range.x + 0.001f);
}

float SpeedRangeTime(float speed, float scale, float offset)
{
    const float t = speed * scale + offset;
    // NaN fails the first comparison and so ends up at 0.
    return t >= 0.0f ? (t <= 1.0f ? t : 1.0f) : 0.0f;
}

float ParticleSpeed(const ParticleSystemParticles& p, std::size_t i)
{
    return Vector3f::Magnitude(p.velocity[i] + p.animatedVelocity[i]);
}

void ColorModule::Update(const ParticleSystemParticles& p, ColorRGBA8* colors, std::size_t first,
                         std::size_t end) const
{
    Tint(m_Gradient, p, colors, first, end, kColorSeedOffset,
         [&p](std::size_t i) { return NormalizedAge(p.startLifetime[i], p.lifetime[i]); });
}

void ColorBySpeedModule::CheckConsistency()
{
    LowerSpeedRangeStart(m_Range);
}

void ColorBySpeedModule::Update(const ParticleSystemParticles& p, ColorRGBA8* colors, std::size_t first,
                                std::size_t end) const
{
    float scale = 0.0f;
    float offset = 0.0f;
    // Needs range ends that differ, which CheckConsistency ensures. A range of (2, 6) maps speed 4
    // to time 0.5.
    RangeToScaleOffset(std::make_pair(m_Range.x, m_Range.y), scale, offset);
    Tint(m_Gradient, p, colors, first, end, kColorBySpeedSeedOffset,
         [&](std::size_t i) { return SpeedRangeTime(ParticleSpeed(p, i), scale, offset); });
}
