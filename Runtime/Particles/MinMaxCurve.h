#pragma once

#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Particles/PolynomialCurve.h"
#include "Runtime/Serialization/MathTransfer.h"

#include <cstdint>
#include <utility>

// One curve as two cubics (highest power first): segment A in t up to the split, segment B in
// t - split after it. Built only from curves of at most three keys that span [0, 1].
struct OptimizedCurve
{
    float segmentA[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float segmentB[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float split = 1.0f;
    // The integral of segment A over [0, split]; filled only by double integration.
    float integralAtSplit = 0.0f;

    // Fills the form from the curve times scale; false (the form unchanged) for a curve that does
    // not qualify.
    bool BuildFrom(const AnimationCurve& curve, float scale);

    // Turns the form into its integral from 0 (velocity to position, force to velocity).
    void Integrate();
    // Turns the form into its second integral from 0; records integralAtSplit first.
    void DoubleIntegrate();

    float Evaluate(float t) const
    {
        if (t > split)
        {
            const float u = t - split;
            return ((segmentB[0] * u + segmentB[1]) * u + segmentB[2]) * u + segmentB[3];
        }
        return ((segmentA[0] * t + segmentA[1]) * t + segmentA[2]) * t + segmentA[3];
    }
    // Value of an integrated form at t.
    float EvaluateIntegrated(float t) const
    {
        const float c = t < split ? t : split;
        const float u = t - split > 0.0f ? t - split : 0.0f;
        return (((segmentA[0] * c + segmentA[1]) * c + segmentA[2]) * c + segmentA[3]) * c +
               (((segmentB[0] * u + segmentB[1]) * u + segmentB[2]) * u + segmentB[3]) * u;
    }
    // Value of a double-integrated form at t.
    float EvaluateDoubleIntegrated(float t) const
    {
        const float c = t < split ? t : split;
        const float u = t - split > 0.0f ? t - split : 0.0f;
        return (((segmentA[0] * c + segmentA[1]) * c + segmentA[2]) * c + segmentA[3]) * c * c +
               (((segmentB[0] * u + segmentB[1]) * u + segmentB[2]) * u + segmentB[3]) * u * u +
               integralAtSplit * u;
    }
};

// The exact (min, max) of two integrated forms over [0, 1], 0 included (the integral starts there).
std::pair<float, float> GetIntegratedRange(const OptimizedCurve& maxForm, const OptimizedCurve& minForm);
// The (min, max) of two double-integrated forms sampled at 0.05, 0.10, .. 1.00, 0 included.
std::pair<float, float> GetDoubleIntegratedRange(const OptimizedCurve& maxForm, const OptimizedCurve& minForm);

// An animated quantity of a particle module: a constant, a curve, or a random pick between two
// curves or two constants, everything scaled by one scalar. The fast forms are derived data,
// rebuilt after every read and every change of the scalar.
class MinMaxCurve
{
public:
    enum State : std::int16_t
    {
        kConstant = 0,
        kCurve = 1,
        kRandomBetweenCurves = 2,
        kRandomBetweenConstants = 3,
    };

    // Scalar 1, constant state, curves (0, 1) -> (1, 1) and (0, 0) -> (1, 0), forms built but not
    // marked optimised.
    MinMaxCurve();

    // t normalised time, r in [0, 1] the random pick.
    float Evaluate(float t, float r) const;
    // (lower, upper) over the curves the state uses, times the scalar; ordered also for a negative
    // scalar. A curve without keys counts as 0, as it evaluates.
    std::pair<float, float> GetRange() const;

    float GetScalar() const { return m_Scalar; }
    // Stores the scalar and rebuilds both fast forms; whether they count as optimised stays.
    void SetScalar(float scalar);
    int GetState() const { return m_State; }
    void SetState(int state) { m_State = static_cast<std::int16_t>(state); }
    bool IsOptimized() const { return m_IsOptimized; }
    AnimationCurve& GetMaxCurve() { return m_MaxCurve; }
    AnimationCurve& GetMinCurve() { return m_MinCurve; }
    const AnimationCurve& GetMaxCurve() const { return m_MaxCurve; }
    const AnimationCurve& GetMinCurve() const { return m_MinCurve; }
    const OptimizedCurve& GetMaxOptimized() const { return m_MaxOptimized; }
    const OptimizedCurve& GetMinOptimized() const { return m_MinOptimized; }

    // Rebuilds both fast forms from the curves (call after editing them) and records whether both
    // builds succeeded.
    bool RebuildOptimized();
    // The eight-segment forms of the curves the state uses, times the scalar (the min form from
    // maxCurve unless the state is 2 or 3); false, both forms unchanged, unless both curves fit.
    bool BuildPolynomials(PolynomialCurve& maxForm, PolynomialCurve& minForm) const;

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
    static const char* GetTypeString() { return "MinMaxCurve"; }

private:
    OptimizedCurve m_MaxOptimized;
    OptimizedCurve m_MinOptimized;
    float m_Scalar = 1.0f;
    std::int16_t m_State = kConstant;
    bool m_IsOptimized = false;
    AnimationCurve m_MaxCurve;
    AnimationCurve m_MinCurve;
};

// Builds the max form from maxCurve and the min form from minCurve (states 2 and 3) or again from
// maxCurve; true when both builds succeed.
bool BuildOptimizedPair(OptimizedCurve& maxForm, OptimizedCurve& minForm, const AnimationCurve& maxCurve,
                        const AnimationCurve& minCurve, float scale, int state);

// Maps a value of the range onto [0, 1] as value × scale + offset.
void RangeToScaleOffset(std::pair<float, float> range, float& scale, float& offset);

template <typename TransferFunction>
void MinMaxCurve::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Scalar, "scalar");
    transfer.Transfer(m_MaxCurve, "maxCurve");
    transfer.Transfer(m_MinCurve, "minCurve");
    transfer.Transfer(m_State, "minMaxState");
    transfer.Align();
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        RebuildOptimized();
}
