#pragma once

#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Particles/MinMaxGradient.h"
#include "Runtime/Particles/ParticleSystemModule.h"
#include "Runtime/Serialization/MathTransfer.h"

#include <cstddef>

class ParticleSystemParticles;

// Tints the colours a system draws by a gradient over normalised age. The stored colour of a
// particle never changes; the render pass multiplies into its copy.
class ColorModule : public ParticleSystemModule
{
public:
    ColorModule() : ParticleSystemModule(false) {}

    void CheckConsistency() {}
    void Update(const ParticleSystemParticles& particles, ColorRGBA8* colors, std::size_t first, std::size_t end) const;

    MinMaxGradient& GetGradient() { return m_Gradient; }

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBase(transfer);
        transfer.Transfer(m_Gradient, "gradient");
    }
    static const char* GetTypeString() { return "ColorModule"; }

private:
    MinMaxGradient m_Gradient;
};

// Tints by a gradient over speed: range.x maps to time 0, range.y to time 1.
class ColorBySpeedModule : public ParticleSystemModule
{
public:
    ColorBySpeedModule() : ParticleSystemModule(false) {}

    // range.x at most range.y - 0.001, so the mapping never divides by zero.
    void CheckConsistency();
    void Update(const ParticleSystemParticles& particles, ColorRGBA8* colors, std::size_t first, std::size_t end) const;

    MinMaxGradient& GetGradient() { return m_Gradient; }
    Vector2f& GetRange() { return m_Range; }

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBase(transfer);
        transfer.Transfer(m_Gradient, "gradient");
        transfer.Transfer(m_Range, "range");
    }
    static const char* GetTypeString() { return "ColorBySpeedModule"; }

private:
    MinMaxGradient m_Gradient;
    Vector2f m_Range{0.0f, 1.0f};
};

// Speed ranges of the by-speed modules. A non-finite end takes its default (0 or 1); then the
// lower end is pulled below the upper (or the upper pushed above the lower) by 0.001.
void LowerSpeedRangeStart(Vector2f& range);
void RaiseSpeedRangeEnd(Vector2f& range);
// The curve time of a speed in the range: clamped to [0, 1], NaN to 0.
float SpeedRangeTime(float speed, float scale, float offset);
// The total speed of particle i.
float ParticleSpeed(const ParticleSystemParticles& particles, std::size_t i);
