#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/ParticleModuleSpace.h"
#include "Runtime/Particles/ParticleSystemModule.h"

#include <cstddef>

class ParticleSystemParticles;

// The layout the velocity and force modules share: a curve per axis over normalised age and the
// space the values are given in. Disabled by default.
class VelocityForceModuleBase : public ParticleSystemModule
{
public:
    VelocityForceModuleBase() : ParticleSystemModule(false) {}

    MinMaxCurve& GetX() { return m_X; }
    MinMaxCurve& GetY() { return m_Y; }
    MinMaxCurve& GetZ() { return m_Z; }
    const MinMaxCurve& GetX() const { return m_X; }
    const MinMaxCurve& GetY() const { return m_Y; }
    const MinMaxCurve& GetZ() const { return m_Z; }
    bool GetInWorldSpace() const { return m_InWorldSpace; }
    void SetInWorldSpace(bool world) { m_InWorldSpace = world; }

    void CheckConsistency() {}
    // Every axis fits the eight-segment form, so the closed forms can run.
    bool CurvesFitClosedForm() const;

    // The displacement box over a lifetime of the given length (order 1: velocity, the integral
    // times time; order 2: force, the double integral times time squared), in emitter space.
    void CalculateProceduralBounds(MinMaxBounds& bounds, const Matrix4x4f& localToWorld, float time,
                                   int order) const;

protected:
    // The pass's value of each axis for particle i (t its normalised age, r its randoms).
    Vector3f EvaluateAxes(int path, float t, const float (&r)[3]) const;
    // Which evaluation a pass takes, from the three curves' states.
    int ChoosePath() const;
    // The closed-form pass: order-1 integrals go to position (velocity) or to velocity (force).
    void ApplyClosedForm(ParticleSystemParticles& particles, const ParticleModuleFrame& frame,
                         std::int32_t seedOffset, bool force) const;

    template <typename TransferFunction>
    void TransferAxes(TransferFunction& transfer)
    {
        TransferBase(transfer);
        transfer.Transfer(m_X, "x");
        transfer.Transfer(m_Y, "y");
        transfer.Transfer(m_Z, "z");
        transfer.Transfer(m_InWorldSpace, "inWorldSpace");
    }

    MinMaxCurve m_X;
    MinMaxCurve m_Y;
    MinMaxCurve m_Z;
    bool m_InWorldSpace = false;
};

// Adds a velocity rebuilt every step (the initial module clears animatedVelocity first).
class VelocityModule : public VelocityForceModuleBase
{
public:
    void Update(ParticleSystemParticles& particles, const ParticleModuleFrame& frame, std::size_t first,
                std::size_t end) const;
    // Closed form for the whole storage: position += lifetime × the integral, animatedVelocity
    // += the value at the particle's age.
    void UpdateProcedural(ParticleSystemParticles& particles, const ParticleModuleFrame& frame) const;

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferAxes(transfer);
        transfer.Align();
    }
    static const char* GetTypeString() { return "VelocityModule"; }
};

// Accelerates the particle's own velocity. With randomizePerFrame the module's own generator
// (never reseeded) gives fresh randoms for every particle of every step.
class ForceModule : public VelocityForceModuleBase
{
public:
    void Update(ParticleSystemParticles& particles, const ParticleModuleFrame& frame, std::size_t first,
                std::size_t end, float deltaTime);
    // Closed form for the whole storage: position += lifetime² × the double integral, velocity
    // += lifetime × the integral.
    void UpdateProcedural(ParticleSystemParticles& particles, const ParticleModuleFrame& frame) const;

    bool GetRandomizePerFrame() const { return m_RandomizePerFrame; }
    void SetRandomizePerFrame(bool randomize) { m_RandomizePerFrame = randomize; }

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferAxes(transfer);
        transfer.Transfer(m_RandomizePerFrame, "randomizePerFrame");
        transfer.Align();
    }
    static const char* GetTypeString() { return "ForceModule"; }

private:
    bool m_RandomizePerFrame = false;
    Rand m_Random{0};
};

// The normalised age of a particle: 0 at birth, 1 at death. A script's particle of start lifetime
// 0 (NaN here) counts as newborn, so no curve is ever evaluated at NaN.
inline float NormalizedAge(float startLifetime, float lifetime)
{
    const float t = (startLifetime - lifetime) / startLifetime;
    return t >= 0.0f ? (t <= 1.0f ? t : 1.0f) : 0.0f;
}
