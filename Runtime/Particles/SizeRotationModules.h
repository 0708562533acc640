#pragma once

#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/ParticleSystemModule.h"
#include "Runtime/Serialization/MathTransfer.h"

#include <cstddef>

class ParticleSystemParticles;

// The layout of the size and rotation modules: one curve over normalised age, and for the
// by-speed variants the speeds that map to curve times 0 and 1.
class CurveModuleBase : public ParticleSystemModule
{
public:
    CurveModuleBase() : ParticleSystemModule(false) {}

    MinMaxCurve& GetCurve() { return m_Curve; }
    const MinMaxCurve& GetCurve() const { return m_Curve; }

protected:
    template <typename TransferFunction>
    void TransferCurve(TransferFunction& transfer)
    {
        TransferBase(transfer);
        transfer.Transfer(m_Curve, "curve");
    }
    // The curve's value for particle i at time t (its random drawn with the module's offset).
    float Value(const ParticleSystemParticles& particles, std::size_t i, float t, std::int32_t seedOffset) const;

    MinMaxCurve m_Curve;
};

class SpeedCurveModuleBase : public CurveModuleBase
{
public:
    Vector2f& GetRange() { return m_Range; }

protected:
    template <typename TransferFunction>
    void TransferCurveAndRange(TransferFunction& transfer)
    {
        TransferCurve(transfer);
        transfer.Transfer(m_Range, "range");
    }
    // Calls apply(i, t) for particles [first, end) with t the particle's speed mapped by the range.
    template <typename Apply>
    void ForEachBySpeed(const ParticleSystemParticles& particles, std::size_t first, std::size_t end,
                        Apply apply) const;

    Vector2f m_Range{0.0f, 1.0f};
};

// Scales the drawn size over normalised age; a value at or below 0 draws size 0.
class SizeModule : public CurveModuleBase
{
public:
    void CheckConsistency() {}
    void Update(const ParticleSystemParticles& particles, float* sizes, std::size_t first, std::size_t end) const;

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferCurve(transfer);
    }
    static const char* GetTypeString() { return "SizeModule"; }
};

// Adds an angular speed (radians per second) over normalised age; the initial module clears the
// speed every step.
class RotationModule : public CurveModuleBase
{
public:
    void CheckConsistency() {}
    void Update(ParticleSystemParticles& particles, std::size_t first, std::size_t end) const;
    // Closed form for the whole storage: rotation += start lifetime × the integral of the curve.
    void UpdateProcedural(ParticleSystemParticles& particles) const;
    // The curve fits the eight-segment form, so the closed form can run.
    bool CurveFitsClosedForm() const;

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferCurve(transfer);
    }
    static const char* GetTypeString() { return "RotationModule"; }
};

class SizeBySpeedModule : public SpeedCurveModuleBase
{
public:
    // range.x at most range.y - 0.001.
    void CheckConsistency();
    void Update(const ParticleSystemParticles& particles, float* sizes, std::size_t first, std::size_t end) const;

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferCurveAndRange(transfer);
    }
    static const char* GetTypeString() { return "SizeBySpeedModule"; }
};

class RotationBySpeedModule : public SpeedCurveModuleBase
{
public:
    // range.y at least range.x + 0.001.
    void CheckConsistency();
    void Update(ParticleSystemParticles& particles, std::size_t first, std::size_t end) const;

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferCurveAndRange(transfer);
    }
    static const char* GetTypeString() { return "RotationBySpeedModule"; }
};
