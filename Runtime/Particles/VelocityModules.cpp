/*
 * Adds per-axis curve values to particles, as a velocity or as an acceleration. Update works step
 * by step on a range of particles; UpdateProcedural instead computes the effect since birth for
 * the whole storage from integrals of the curves, which relies on curves that pass
 * CurvesFitClosedForm. Both derive randoms from the particle's seed plus a per-module offset, so a
 * particle keeps its randoms for life, except where the force module draws fresh ones per step.
 */
#include "Runtime/Particles/VelocityModules.h"

#include "Runtime/Particles/ParticleCurveIntegrals.h"
#include "Runtime/Particles/ParticleSystemParticles.h"

namespace
{
// Distinct offsets give velocity and force different seeds for the same particle, so the two do
// not share their randoms.
constexpr std::int32_t kVelocitySeedOffset = -520366028;
constexpr std::int32_t kForceSeedOffset = 306581307;

enum EvaluationPath
{
    kAllConstant,
    kExact,
    kAllRandom,
    kUpperOnly,
};

bool IsRandomState(const MinMaxCurve& curve)
{
    return curve.GetState() == MinMaxCurve::kRandomBetweenCurves ||
           curve.GetState() == MinMaxCurve::kRandomBetweenConstants;
}

// Three randoms of one particle, from its seed and the module's offset.
void ParticleRandoms(std::uint32_t seed, std::int32_t offset, float (&r)[3])
{
    // The unsigned cast makes a negative offset wrap: seed 0 with -520366028 becomes 3774601268.
    Rand rand(seed + static_cast<std::uint32_t>(offset));
    for (float& value : r)
        value = rand.GetFloat();
}

Vector3f Convert(bool transform, const Matrix4x4f& m, const Vector3f& v)
{
    return transform ? m.TransformDirection(v) : v;
}
} // namespace

bool VelocityForceModuleBase::CurvesFitClosedForm() const
{
    PolynomialCurve upper;
    PolynomialCurve lower;
    for (const MinMaxCurve* curve : {&m_X, &m_Y, &m_Z})
        if (!curve->BuildPolynomials(upper, lower))
            return false;
    return true;
}

int VelocityForceModuleBase::ChoosePath() const
{
    const MinMaxCurve* axes[3] = {&m_X, &m_Y, &m_Z};
    bool allConstant = true;
    bool allOptimized = true;
    bool allRandom = true;
    for (const MinMaxCurve* axis : axes)
    {
        allConstant &= axis->GetState() == MinMaxCurve::kConstant;
        allOptimized &= axis->IsOptimized();
        allRandom &= IsRandomState(*axis);
    }
    // Order matters: constants are handled before optimisation is looked at, and one unoptimised
    // axis sends all three to kExact. With all optimised, a constant axis beside two random ones
    // gives kUpperOnly.
    if (allConstant)
        return kAllConstant;
    if (!allOptimized)
        return kExact;
    return allRandom ? kAllRandom : kUpperOnly;
}

Vector3f VelocityForceModuleBase::EvaluateAxes(int path, float t, const float (&r)[3]) const
{
    if (path == kUpperOnly)
    {
        // A random axis among plain ones takes its upper curve (a constant axis its scalar).
        return Vector3f(m_X.Evaluate(t, 1.0f), m_Y.Evaluate(t, 1.0f), m_Z.Evaluate(t, 1.0f));
    }
    return Vector3f(m_X.Evaluate(t, r[0]), m_Y.Evaluate(t, r[1]), m_Z.Evaluate(t, r[2]));
}

void VelocityForceModuleBase::CalculateProceduralBounds(MinMaxBounds& bounds, const Matrix4x4f& localToWorld,
                                                        float time, int order) const
{
    // Integrals run over normalised age, so each integration brings in one factor of time. A range
    // of 0 to 2 with time 3 becomes 0 to 6 for order 1 and 0 to 18 for order 2.
    const float scale = order == 1 ? time : time * time;
    const MinMaxCurve* axes[3] = {&m_X, &m_Y, &m_Z};
    Vector3f lo;
    Vector3f hi;
    for (int a = 0; a < 3; ++a)
    {
        const std::pair<float, float> range = CurveIntegrals(*axes[a], order).GetRange();
        lo[a] = range.first * scale;
        hi[a] = range.second * scale;
    }
    bounds = MinMaxBounds(lo, hi);
    if (m_InWorldSpace)
    {
        // The curves gave world-space values here, so the box goes through the inverse matrix to
        // reach emitter space.
        Matrix4x4f worldToLocal = Matrix4x4f::identity;
        InvertAffineMatrix(localToWorld, worldToLocal);
        AABB box;
        TransformAABBAffine(AABB::FromMinMaxBounds(bounds), worldToLocal, box);
        bounds = MinMaxBounds(box.GetMin(), box.GetMax());
    }
}

void VelocityForceModuleBase::ApplyClosedForm(ParticleSystemParticles& p, const ParticleModuleFrame& frame,
                                              std::int32_t seedOffset, bool force) const
{
    Matrix4x4f m;
    Matrix4x4f inverse;
    const bool transform = GetModuleSpaceMatrices(m, inverse, frame.systemInWorld, m_InWorldSpace, frame.localToWorld);
    const CurveIntegrals once[3] = {CurveIntegrals(m_X, 1), CurveIntegrals(m_Y, 1), CurveIntegrals(m_Z, 1)};
    const CurveIntegrals twice[3] = {CurveIntegrals(m_X, 2), CurveIntegrals(m_Y, 2), CurveIntegrals(m_Z, 2)};
    const MinMaxCurve* axes[3] = {&m_X, &m_Y, &m_Z};
    for (std::size_t i = 0; i < p.array_size(); ++i)
    {
        float r[3];
        ParticleRandoms(p.randomSeed[i], seedOffset, r);
        const float life = p.startLifetime[i];
        const float t = NormalizedAge(life, p.lifetime[i]);
        Vector3f first;
        for (int a = 0; a < 3; ++a)
            first[a] = once[a].Evaluate(t, r[a]);
        if (!force)
        {
            Vector3f now;
            for (int a = 0; a < 3; ++a)
                now[a] = axes[a]->Evaluate(t, r[a]);
            // Lifetime turns the integral over normalised age into distance. For a constant 2,
            // lifetime 5 and t 0.4 the integral is 0.8, and 0.8 × 5 = 4, the same as speed 2 for 2
            // seconds.
            p.position[i] += Convert(transform, m, first * life);
            p.animatedVelocity[i] += Convert(transform, m, now);
            continue;
        }
        Vector3f second;
        for (int a = 0; a < 3; ++a)
            second[a] = twice[a].Evaluate(t, r[a]);
        // Two integrations need lifetime squared: with the same numbers the double integral is
        // 0.16, and 0.16 × 25 = 4, which is half of 2 × 2².
        p.position[i] += Convert(transform, m, second * (life * life));
        p.velocity[i] += Convert(transform, m, first * life);
    }
}

void VelocityModule::Update(ParticleSystemParticles& p, const ParticleModuleFrame& frame, std::size_t first,
                            std::size_t end) const
{
    Matrix4x4f m;
    Matrix4x4f inverse;
    const bool transform = GetModuleSpaceMatrices(m, inverse, frame.systemInWorld, m_InWorldSpace, frame.localToWorld);
    const int path = ChoosePath();
    if (path == kAllConstant)
    {
        // One conversion serves the whole range and no randoms are drawn. The value is a velocity,
        // so no time step enters.
        const Vector3f v = Convert(transform, m, Vector3f(m_X.GetScalar(), m_Y.GetScalar(), m_Z.GetScalar()));
        for (std::size_t i = first; i < end; ++i)
            p.animatedVelocity[i] += v;
        return;
    }
    for (std::size_t i = first; i < end; ++i)
    {
        float r[3];
        // Seeding per particle makes the result independent of particle order and of how the range
        // is split.
        ParticleRandoms(p.randomSeed[i], kVelocitySeedOffset, r);
        const float t = NormalizedAge(p.startLifetime[i], p.lifetime[i]);
        p.animatedVelocity[i] += Convert(transform, m, EvaluateAxes(path, t, r));
    }
}

void VelocityModule::UpdateProcedural(ParticleSystemParticles& particles, const ParticleModuleFrame& frame) const
{
    ApplyClosedForm(particles, frame, kVelocitySeedOffset, false);
}

void ForceModule::Update(ParticleSystemParticles& p, const ParticleModuleFrame& frame, std::size_t first,
                         std::size_t end, float deltaTime)
{
    Matrix4x4f m;
    Matrix4x4f inverse;
    const bool transform = GetModuleSpaceMatrices(m, inverse, frame.systemInWorld, m_InWorldSpace, frame.localToWorld);
    if (m_RandomizePerFrame)
    {
        // Fresh randoms in particle order: equal runs need equal orders.
        for (std::size_t i = first; i < end; ++i)
        {
            // Braces fix the draw order as x, y, z. Three numbers are drawn even for constant
            // axes, so ten particles advance the generator by thirty.
            const float r[3] = {m_Random.GetFloat(), m_Random.GetFloat(), m_Random.GetFloat()};
            const float t = NormalizedAge(p.startLifetime[i], p.lifetime[i]);
            p.velocity[i] += Convert(transform, m, EvaluateAxes(kExact, t, r)) * deltaTime;
        }
        return;
    }
    const int path = ChoosePath();
    if (path == kAllConstant)
    {
        // An acceleration, so the step length scales it: 10 with a step of 0.02 adds 0.2 to the
        // velocity, and the gains add up over steps.
        const Vector3f f = Convert(transform, m, Vector3f(m_X.GetScalar(), m_Y.GetScalar(), m_Z.GetScalar()));
        for (std::size_t i = first; i < end; ++i)
            p.velocity[i] += f * deltaTime;
        return;
    }
    for (std::size_t i = first; i < end; ++i)
    {
        float r[3];
        ParticleRandoms(p.randomSeed[i], kForceSeedOffset, r);
        const float t = NormalizedAge(p.startLifetime[i], p.lifetime[i]);
        p.velocity[i] += Convert(transform, m, EvaluateAxes(path, t, r)) * deltaTime;
    }
}

void ForceModule::UpdateProcedural(ParticleSystemParticles& particles, const ParticleModuleFrame& frame) const
{
    // The flag selects the double integral for position and the single one for velocity, whereas
    // the stepped Update changes velocity alone.
    ApplyClosedForm(particles, frame, kForceSeedOffset, true);
}
