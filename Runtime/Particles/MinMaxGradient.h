#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Serialization/MathTransfer.h"

#include <cstdint>

// The colour of a flat gradient table at time 0..1 (clamped to its first and last entry), mixed
// between the two entries around it; opaque white with fewer than two entries.
ColorRGBA8 EvaluateOptimizedGradient(const OptimizedGradient& table, float time);

// A colour of a particle module: one colour, one gradient, or a random pick between two colours or
// two gradients. Evaluation belongs to the colour modules; this holds the data and its fast tables.
class MinMaxGradient
{
public:
    enum State : std::int16_t
    {
        kColor = 0,
        kGradient = 1,
        kRandomBetweenColors = 2,
        kRandomBetweenGradients = 3,
    };

    // Both colours opaque white, both gradients the default white one, state 0.
    MinMaxGradient() = default;

    // The flat table of maxGradient, and of minGradient only in state 3 (minTable is left alone
    // otherwise); the colour modules call it before evaluating.
    void BuildOptimized(OptimizedGradient& maxTable, OptimizedGradient& minTable) const;

    // The colour at normalised time t for the colour random c (0..255): the upper colour, the upper
    // gradient, or the lower colour or gradient blended toward the upper one by c.
    ColorRGBA8 Evaluate(float t, std::uint32_t c) const;

    int GetState() const { return m_State; }
    void SetState(int state) { m_State = static_cast<std::int16_t>(state); }
    Gradient& GetMaxGradient() { return m_MaxGradient; }
    Gradient& GetMinGradient() { return m_MinGradient; }
    const Gradient& GetMaxGradient() const { return m_MaxGradient; }
    const Gradient& GetMinGradient() const { return m_MinGradient; }
    ColorRGBA8& GetMinColor() { return m_MinColor; }
    ColorRGBA8& GetMaxColor() { return m_MaxColor; }
    const ColorRGBA8& GetMinColor() const { return m_MinColor; }
    const ColorRGBA8& GetMaxColor() const { return m_MaxColor; }

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_MaxGradient, "maxGradient");
        transfer.Transfer(m_MinGradient, "minGradient");
        transfer.Transfer(m_MinColor, "minColor");
        transfer.Transfer(m_MaxColor, "maxColor");
        transfer.Transfer(m_State, "minMaxState");
        transfer.Align();
    }
    static const char* GetTypeString() { return "MinMaxGradient"; }

private:
    Gradient m_MaxGradient;
    Gradient m_MinGradient;
    ColorRGBA8 m_MinColor{255, 255, 255, 255};
    ColorRGBA8 m_MaxColor{255, 255, 255, 255};
    std::int16_t m_State = kColor;
};
