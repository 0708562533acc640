#pragma once

#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/ParticleModuleSpace.h"
#include "Runtime/Particles/ParticleSystemModule.h"

#include <cstddef>

class ParticleSystemParticles;

// Pulls particles faster than a limit (over normalised age) back toward it: the speed, or each
// axis on its own. dampen is the share of the excess removed per step. Runs after the velocity
// and force modules, so it limits the total motion.
class ClampVelocityModule : public ParticleSystemModule
{
public:
    ClampVelocityModule() : ParticleSystemModule(false) {}

    // dampen into [0, 1] (NaN 0); every limit's scalar 0 unless positive; fast forms rebuilt.
    void CheckConsistency();

    void Update(ParticleSystemParticles& particles, const ParticleModuleFrame& frame, std::size_t first,
                std::size_t end) const;

    MinMaxCurve& GetX() { return m_X; }
    MinMaxCurve& GetY() { return m_Y; }
    MinMaxCurve& GetZ() { return m_Z; }
    MinMaxCurve& GetMagnitude() { return m_Magnitude; }
    bool GetSeparateAxis() const { return m_SeparateAxis; }
    void SetSeparateAxis(bool separate) { m_SeparateAxis = separate; }
    bool GetInWorldSpace() const { return m_InWorldSpace; }
    void SetInWorldSpace(bool world) { m_InWorldSpace = world; }
    float GetDampen() const { return m_Dampen; }
    void SetDampen(float dampen) { m_Dampen = dampen; }

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBase(transfer);
        transfer.Transfer(m_X, "x");
        transfer.Transfer(m_Y, "y");
        transfer.Transfer(m_Z, "z");
        transfer.Transfer(m_Magnitude, "magnitude");
        transfer.Transfer(m_SeparateAxis, "separateAxis");
        transfer.Transfer(m_InWorldSpace, "inWorldSpace");
        transfer.Align();
        transfer.Transfer(m_Dampen, "dampen");
    }
    static const char* GetTypeString() { return "ClampVelocityModule"; }

private:
    void UpdateSeparateAxes(ParticleSystemParticles& particles, const ParticleModuleFrame& frame, std::size_t first,
                            std::size_t end) const;

    MinMaxCurve m_X;
    MinMaxCurve m_Y;
    MinMaxCurve m_Z;
    MinMaxCurve m_Magnitude;
    bool m_SeparateAxis = false;
    bool m_InWorldSpace = false;
    float m_Dampen = 1.0f;
};
