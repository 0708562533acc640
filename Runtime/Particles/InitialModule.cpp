/*
 * Gives new particles their start values and applies gravity once per step. Start fills particles
 * the caller has already added, while StartDelayed grows the arrays itself for a batch emitted in
 * the past and keeps just those still alive. Both go through DrawStartValues and then
 * WriteParticle, sharing one random generator, so the order and number of draws decide what every
 * later particle looks like.
 */
#include "Runtime/Particles/InitialModule.h"

#include "Runtime/Particles/ParticleSystemParticles.h"

#include <atomic>

namespace
{
std::atomic<std::uint32_t> gLastAutoRandomSeed{4919};
} // namespace

InitialModule::InitialModule() : ParticleSystemModule(true) {}

// fetch_add returns the value before the addition, so the first seed is 4919 + 1 = 4920. Being
// atomic, it hands concurrent callers different seeds.
std::uint32_t InitialModule::NextAutoRandomSeed() { return gLastAutoRandomSeed.fetch_add(1) + 1; }

void InitialModule::ResetSeed(std::uint32_t randomSeed)
{
    // A nonzero seed repeats the same sequence of particles after each reset; 0 gives a new one.
    m_Random.SetSeed(randomSeed != 0 ? randomSeed : NextAutoRandomSeed());
}

void InitialModule::CheckConsistency()
{
    const float lifetime = m_StartLifetime.GetScalar();
    // NaN fails both tests and takes the lower bound.
    m_StartLifetime.SetScalar(lifetime > 100000.0f ? 100000.0f : lifetime >= 0.05f ? lifetime : 0.05f);
    // Rebuilt after the scalar is limited, so the fast form does not keep the old value.
    m_StartLifetime.RebuildOptimized();
    m_StartSize.SetScalar(PositiveOrZero(m_StartSize.GetScalar()));
    m_StartSize.RebuildOptimized();
    if (m_MaxNumParticles < 1)
        m_MaxNumParticles = 0;
}

InitialModule::StartValues InitialModule::DrawStartValues(float normalisedTime)
{
    // One draw gives both randoms, so a long-lived particle of a random-between curve also gets the
    // matching size and rotation.
    const std::uint32_t v = m_Random.Next();
    const float f = static_cast<float>(v & 0x7FFFFFu) * (1.0f / 8388607.0f);
    // These are the top 8 of the 23 bits behind f, so the colour follows the same random position:
    // low bits of 0x400000 give f of about 0.5 and c = 128.
    const std::uint32_t c = (v >> 15) & 0xFFu;
    StartValues values;
    values.color = m_StartColor.Evaluate(normalisedTime, c);
    // Curves can evaluate below zero; size and lifetime are held at 0 or above, while rotation may
    // be negative.
    values.size = PositiveOrZero(m_StartSize.Evaluate(normalisedTime, f));
    values.lifetime = PositiveOrZero(m_StartLifetime.Evaluate(normalisedTime, f));
    values.rotation = m_StartRotation.Evaluate(normalisedTime, f);
    return values;
}

void InitialModule::WriteParticle(ParticleSystemParticles& particles, std::size_t i, const StartValues& values,
                                  const Matrix4x4f& emissionMatrix, float lifetime)
{
    particles.position[i] = emissionMatrix.GetPosition();
    // Only the emission direction is stored; the start speed is not applied here.
    particles.velocity[i] = emissionMatrix.GetAxisZ();
    particles.animatedVelocity[i] = Vector3f(0.0f, 0.0f, 0.0f);
    particles.lifetime[i] = lifetime;
    // The full drawn lifetime, while the line above holds what is left of it. They differ for
    // replayed particles, and the difference is the age.
    particles.startLifetime[i] = values.lifetime;
    particles.size[i] = values.size;
    particles.rotation[i] = values.rotation;
    if (particles.UsesRotationalSpeed())
        particles.rotationalSpeed[i] = 0.0f;
    particles.color[i] = values.color;
    particles.randomSeed[i] = m_Random.Next();
    if (particles.UsesAxisOfRotation())
        particles.axisOfRotation[i] = Vector3f(0.0f, 0.0f, 1.0f);
    for (int a = 0; a < particles.GetNumEmitAccumulators(); ++a)
        particles.emitAccumulator[a][i] = 0.0f;
}

void InitialModule::Start(ParticleSystemParticles& particles, const Matrix4x4f& emissionMatrix,
                          std::size_t firstIndex, float normalisedTime)
{
    const std::size_t count = particles.array_size();
    for (std::size_t i = firstIndex; i < count; ++i)
    {
        const StartValues values = DrawStartValues(normalisedTime);
        WriteParticle(particles, i, values, emissionMatrix, values.lifetime);
    }
}

void InitialModule::StartDelayed(ParticleSystemParticles& particles, const Matrix4x4f& emissionMatrix,
                                 float lengthInSec, const EmissionReplayRecord& record)
{
    if (record.particleCount <= 0)
        return;
    const float normalisedTime = record.time / lengthInSec;
    // Room for the whole batch at once, given back for the particles already dead.
    const std::size_t first = particles.array_size();
    // Leaves before any draw when the arrays cannot grow, so the generator does not advance for a
    // failed batch.
    if (!particles.ArrayResize(first + static_cast<std::size_t>(record.particleCount)))
        return;
    std::size_t written = first;
    for (int k = 0; k < record.particleCount; ++k)
    {
        const StartValues values = DrawStartValues(normalisedTime);
        // With offset 0.25 and step 0.01, particle 2 was born 0.0225 s before the step's end.
        // Given a lifetime of 1 and a record age of 0.5, 0.4775 s remain.
        const float delay = k < record.spreadCount ? (static_cast<float>(k) + record.offset) * record.step : 0.0f;
        const float remaining = values.lifetime - record.age - delay;
        // A dead particle costs one draw and a living one two, because WriteParticle makes the
        // second. Exactly 0 remaining still counts as alive.
        if (remaining < 0.0f)
            continue;
        WriteParticle(particles, written++, values, emissionMatrix, remaining);
    }
    // Survivors were packed from the first new slot on, so cutting the end removes only unused
    // room.
    particles.ArrayResize(written);
}

Vector3f InitialModule::GetGravity(const Vector3f* physicsGravity, bool localSpace,
                                   const Matrix4x4f& localToWorld) const
{
    if (physicsGravity == nullptr)
        return Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f g = *physicsGravity * m_GravityModifier;
    if (localSpace)
    {
        // The matrix carries no scale, so this only turns gravity into the emitter's frame.
        Matrix4x4f worldToLocal;
        // If the matrix cannot be inverted, gravity keeps its world direction.
        if (InvertAffineMatrix(localToWorld, worldToLocal))
            g = worldToLocal.TransformDirection(g);
    }
    return g;
}

void InitialModule::Update(ParticleSystemParticles& particles, std::size_t first, std::size_t end,
                           const Vector3f& gravity, float deltaTime) const
{
    const Vector3f step = gravity * deltaTime;
    // Tests the whole step, not gravity alone: 9.81 over 0.00001 s is 0.0000981 and is skipped.
    if (Vector3f::Magnitude(step) >= 0.0001f)
        for (std::size_t i = first; i < end; ++i)
            particles.velocity[i] += step;
    // Cleared even when gravity is skipped, otherwise the previous step's contributions would add
    // up. It must run before the modules that rebuild these values.
    for (std::size_t i = first; i < end; ++i)
        particles.animatedVelocity[i] = Vector3f(0.0f, 0.0f, 0.0f);
    if (particles.UsesRotationalSpeed())
        for (std::size_t i = first; i < end; ++i)
            particles.rotationalSpeed[i] = 0.0f;
}
