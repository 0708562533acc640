#pragma once

#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/ParticleSystemParticles.h"

#include <cstdint>

// n particles at rest at the origin, start lifetime 2 with age share `age` spent, seeds 1, 2, ..
// (or all `seed` when given), white, size 1.
inline void FillTestParticles(ParticleSystemParticles& p, std::size_t n, float age = 0.0f, std::uint32_t seed = 0)
{
    p.ArrayResize(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        p.startLifetime[i] = 2.0f;
        p.lifetime[i] = 2.0f * (1.0f - age);
        p.randomSeed[i] = seed != 0 ? seed : static_cast<std::uint32_t>(i + 1);
        p.color[i] = ColorRGBA8(255, 255, 255, 255);
        p.size[i] = 1.0f;
    }
}

// Two equal keys over [0, 1].
inline void SetFlatCurve(AnimationCurve& curve, float value)
{
    const Keyframe keys[2] = {Keyframe(0.0f, value), Keyframe(1.0f, value)};
    curve.Assign(keys, keys + 2);
}

// A line from a at age 0 to b at age 1 (tangents following it).
inline void SetLineCurve(AnimationCurve& curve, float a, float b)
{
    Keyframe keys[2] = {Keyframe(0.0f, a), Keyframe(1.0f, b)};
    keys[0].outSlope = keys[0].inSlope = b - a;
    keys[1].outSlope = keys[1].inSlope = b - a;
    curve.Assign(keys, keys + 2);
}

// The curve in the given state over the given curves, scalar 1, fast forms rebuilt.
inline void SetCurves(MinMaxCurve& c, int state, float lower, float upper)
{
    SetFlatCurve(c.GetMinCurve(), lower);
    SetFlatCurve(c.GetMaxCurve(), upper);
    c.SetState(state);
    c.SetScalar(1.0f);
    c.RebuildOptimized();
}
