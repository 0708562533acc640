/*
 * Slows particles whose total velocity, their own plus the animated part, exceeds a limit
 * evaluated from curves at their normalised age. Update caps the overall speed, or hands the range
 * to UpdateSeparateAxes, which caps x, y and z one by one. Both write only the particle's own
 * velocity, taking the animated part off again after limiting the sum.
 */
#include "Runtime/Particles/ClampVelocityModule.h"

#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Particles/ParticleSystemParticles.h"
#include "Runtime/Particles/VelocityModules.h"

#include <cmath>

namespace
{
constexpr std::int32_t kClampSeedOffset = 322376503;

// A non-negative amount above the limit moves toward it by the dampen share.
float Limit(float amount, float limit, float dampen)
{
    // With amount 10, limit 4 and dampen 0.25 the result is 4 * 0.25 + 10 * 0.75 = 8.5; dampen 1
    // lands on the limit at once, dampen 0 changes nothing.
    return limit < amount ? limit * dampen + amount * (1.0f - dampen) : amount;
}

void ClampScalar(MinMaxCurve& curve)
{
    const float scalar = curve.GetScalar();
    curve.SetScalar(scalar > 0.0f ? scalar : 0.0f);
    curve.RebuildOptimized();
}
} // namespace

void ClampVelocityModule::CheckConsistency()
{
    // Clamps to 0..1; a NaN fails the first comparison and becomes 0.
    m_Dampen = m_Dampen >= 0.0f ? (m_Dampen <= 1.0f ? m_Dampen : 1.0f) : 0.0f;
    for (MinMaxCurve* curve : {&m_X, &m_Y, &m_Z, &m_Magnitude})
        ClampScalar(*curve);
}

void ClampVelocityModule::UpdateSeparateAxes(ParticleSystemParticles& p, const ParticleModuleFrame& frame,
                                             std::size_t first, std::size_t end) const
{
    Matrix4x4f toSimulation;
    Matrix4x4f inverse;
    const bool transform = GetModuleSpaceMatrices(toSimulation, inverse, frame.systemInWorld, m_InWorldSpace, frame.localToWorld);
    const MinMaxCurve* axes[3] = {&m_X, &m_Y, &m_Z};
    for (std::size_t i = first; i < end; ++i)
    {
        // Reseeded from the particle's own seed on every update, so each axis gets the same random
        // number each time and its limit doesn't flicker between steps.
        Rand rand(p.randomSeed[i] + static_cast<std::uint32_t>(kClampSeedOffset));
        const float t = NormalizedAge(p.startLifetime[i], p.lifetime[i]);
        // Into the module's space to compare with its limits, and back: the limits are axes of
        // the space they were given in.
        Vector3f v = p.velocity[i] + p.animatedVelocity[i];
        if (transform)
            v = inverse.TransformDirection(v);
        for (int a = 0; a < 3; ++a)
        {
            const float limit = axes[a]->Evaluate(t, rand.GetFloat());
            // Limit expects a non-negative amount, so the sign is set aside and put back
            // afterwards.
            const float sign = v[a] >= 0.0f ? 1.0f : -1.0f;
            v[a] = Limit(std::fabs(v[a]), limit, m_Dampen) * sign;
        }
        if (transform)
            v = toSimulation.TransformDirection(v);
        // The sum of both velocities becomes the limited one.
        p.velocity[i] = v - p.animatedVelocity[i];
    }
}

void ClampVelocityModule::Update(ParticleSystemParticles& p, const ParticleModuleFrame& frame, std::size_t first,
                                 std::size_t end) const
{
    if (m_SeparateAxis)
    {
        UpdateSeparateAxes(p, frame, first, end);
        return;
    }
    for (std::size_t i = first; i < end; ++i)
    {
        const float r = Rand::FirstFloat(p.randomSeed[i], kClampSeedOffset);
        const float limit = m_Magnitude.Evaluate(NormalizedAge(p.startLifetime[i], p.lifetime[i]), r);
        const Vector3f v = p.velocity[i] + p.animatedVelocity[i];
        const float speed = Vector3f::Magnitude(v);
        // A particle almost at rest gets a zero direction, which avoids dividing by a speed near
        // zero.
        const Vector3f direction = speed > 0.00001f ? v / speed : Vector3f(0.0f, 0.0f, 0.0f);
        p.velocity[i] = direction * Limit(speed, limit, m_Dampen) - p.animatedVelocity[i];
    }
}
