#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/MinMaxGradient.h"
#include "Runtime/Particles/ParticleSystemModule.h"
#include "Runtime/Particles/ParticleSystemParticles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>


// One emission batch recorded while a system fast-forwards: its particles are born with the first
// part of their life already in the past.
struct EmissionReplayRecord
{
    float time = 0.0f;     // within the cycle, at the end of the emitting step
    float age = 0.0f;      // since then
    float offset = 0.0f;   // the emission state's remainder
    float step = 0.0f;     // stepFraction × delta time: seconds between consecutive particles
    int particleCount = 0;
    int spreadCount = 0;   // the first this many are spread back over the step
    int reserved = 0;
};

// The start values of every new particle (lifetime, colour, size, rotation, position, direction)
// and gravity once per step. The one module a system always runs. Its curves are evaluated at the
// system's normalised time, never at a particle's age.
class InitialModule : public ParticleSystemModule
{
public:
    InitialModule();

    // Lifetime scalar into [0.05, 100000], size scalar at least 0, capacity below 1 to 0; the fast
    // forms of lifetime and size rebuilt. Run after every read.
    void CheckConsistency();

    // Seeds the generator from the system's seed; 0 takes the next automatic seed.
    void ResetSeed(std::uint32_t randomSeed);
    // The process-wide automatic seeds: 4920, 4921, ...
    static std::uint32_t NextAutoRandomSeed();

    // Fills the start values of particles [firstIndex, size) that the caller has just added,
    // emitted at normalisedTime with the emission matrix (its translation the position, its third
    // column the direction). Two draws of the generator per particle.
    void Start(ParticleSystemParticles& particles, const Matrix4x4f& emissionMatrix, std::size_t firstIndex,
               float normalisedTime);

    // Appends the particles of one replayed batch emitted at record.time / lengthInSec; a particle
    // already dead by now is skipped, its draw spent. The matrix is the identity for a local-space
    // system, else the emitter's local-to-world matrix.
    void StartDelayed(ParticleSystemParticles& particles, const Matrix4x4f& emissionMatrix, float lengthInSec,
                      const EmissionReplayRecord& record);

    // Gravity in simulation space: the physics gravity (null without 3D physics) times the
    // modifier, rotated into the emitter's frame for a local-space system.
    Vector3f GetGravity(const Vector3f* physicsGravity, bool localSpace, const Matrix4x4f& localToWorld) const;
    // Adds the step's gravity (gravity × deltaTime) to particles [first, end) and clears what the
    // velocity and rotation modules rebuild every step.
    void Update(ParticleSystemParticles& particles, std::size_t first, std::size_t end, const Vector3f& gravity,
                float deltaTime) const;

    MinMaxCurve& GetStartLifetime() { return m_StartLifetime; }
    MinMaxCurve& GetStartSpeed() { return m_StartSpeed; }
    MinMaxGradient& GetStartColor() { return m_StartColor; }
    MinMaxCurve& GetStartSize() { return m_StartSize; }
    MinMaxCurve& GetStartRotation() { return m_StartRotation; }
    const MinMaxCurve& GetStartLifetime() const { return m_StartLifetime; }
    const MinMaxCurve& GetStartSpeed() const { return m_StartSpeed; }
    const MinMaxGradient& GetStartColor() const { return m_StartColor; }
    const MinMaxCurve& GetStartSize() const { return m_StartSize; }
    const MinMaxCurve& GetStartRotation() const { return m_StartRotation; }
    float GetGravityModifier() const { return m_GravityModifier; }
    void SetGravityModifier(float modifier) { m_GravityModifier = modifier; }
    float GetInheritVelocity() const { return m_InheritVelocity; }
    void SetInheritVelocity(float fraction) { m_InheritVelocity = fraction; }
    int GetMaxNumParticles() const { return m_MaxNumParticles; }
    void SetMaxNumParticles(int count) { m_MaxNumParticles = count; }
    // What emission may fill: maxNumParticles (0 when negative), at most what the storage holds.
    std::size_t GetParticleCapacity() const
    {
        return std::min(static_cast<std::size_t>(std::max(m_MaxNumParticles, 0)),
                        ParticleSystemParticles::kMaxParticleCount);
    }
    const Rand& GetRandom() const { return m_Random; }

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
    static const char* GetTypeString() { return "InitialModule"; }

private:
    struct StartValues
    {
        ColorRGBA8 color;
        float size;
        float lifetime;
        float rotation;
    };
    // The first draw of a new particle and what it decides.
    StartValues DrawStartValues(float normalisedTime);
    // Writes particle i; the second draw gives its seed.
    void WriteParticle(ParticleSystemParticles& particles, std::size_t i, const StartValues& values,
                       const Matrix4x4f& emissionMatrix, float lifetime);

    MinMaxCurve m_StartLifetime;
    MinMaxCurve m_StartSpeed;
    MinMaxGradient m_StartColor;
    MinMaxCurve m_StartSize;
    MinMaxCurve m_StartRotation;
    float m_GravityModifier = 0.0f;
    float m_InheritVelocity = 0.0f;
    int m_MaxNumParticles = 1000;
    Rand m_Random{0};
};

template <typename TransferFunction>
void InitialModule::Transfer(TransferFunction& transfer)
{
    // The module cannot be switched off: it is always stored, and read, as enabled.
    SetEnabled(true);
    TransferBase(transfer);
    transfer.Transfer(m_StartLifetime, "startLifetime");
    transfer.Transfer(m_StartSpeed, "startSpeed");
    transfer.Transfer(m_StartColor, "startColor");
    transfer.Transfer(m_StartSize, "startSize");
    transfer.Transfer(m_StartRotation, "startRotation");
    transfer.Transfer(m_GravityModifier, "gravityModifier");
    transfer.Transfer(m_InheritVelocity, "inheritVelocity");
    transfer.Transfer(m_MaxNumParticles, "maxNumParticles");
}
