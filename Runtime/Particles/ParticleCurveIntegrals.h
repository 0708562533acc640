#pragma once

#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/PolynomialCurve.h"

#include <utility>

// The first and second integrals over normalised age of one MinMaxCurve, for the closed-form
// fast-forward and the analytic bounds: constants in closed form, curves through the two-segment
// fast form when the curve has one, else through the eight-segment form built for this pass. A
// curve that fits neither integrates to 0 (systems with such curves never fast-forward).
class CurveIntegrals
{
public:
    // order 1 integrates once, 2 twice.
    CurveIntegrals(const MinMaxCurve& curve, int order);

    // The integral from 0 to t, lower and upper mixed by r.
    float Evaluate(float t, float r) const;
    // (min, max) of the integral over [0, 1] of either curve, 0 included.
    std::pair<float, float> GetRange() const;

private:
    enum Path
    {
        kConstants,
        kFastForm,
        kPolynomial,
        kNone,
    };
    Path m_Path = kNone;
    int m_Order = 1;
    float m_Lower = 0.0f;
    float m_Upper = 0.0f;
    OptimizedCurve m_FastUpper;
    OptimizedCurve m_FastLower;
    PolynomialCurve m_PolyUpper;
    PolynomialCurve m_PolyLower;
};
