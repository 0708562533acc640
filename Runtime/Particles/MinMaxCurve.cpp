/*
 * Evaluates a value that is a constant, a curve, or a random blend between two constants or two
 * curves. Curves with few keys are also kept as a pair of cubics (OptimizedCurve), which Evaluate
 * uses when m_IsOptimized is set. The scalar is multiplied into those cubics, so they must be
 * rebuilt whenever the scalar, the keys or the state change. The integration functions rewrite a
 * form's coefficients in place, and the range functions give bounds for the results.
 */
#include "Runtime/Particles/MinMaxCurve.h"

#include "Runtime/Foundation/Math/AnimationCurveRange.h"
#include "Runtime/Particles/CurveRangeSampling.h"

#include <cmath>

namespace
{
const float kEndTolerance = 0.0001f;

void CopySegment(float (&to)[4], const float (&from)[4])
{
    for (int i = 0; i < 4; ++i)
        to[i] = from[i];
}

// Keys at exactly 0 and 1 meet the end test in OptimizedCurve::BuildFrom, so this flat curve can
// be optimised.
AnimationCurve TwoKeyCurve(float value)
{
    AnimationCurve curve;
    const Keyframe keys[2] = {Keyframe(0.0f, value), Keyframe(1.0f, value)};
    curve.Assign(keys, keys + 2);
    return curve;
}
} // namespace

// Accepts at most three keys, and two or three of them must span 0 to 1. Both refusals come before
// the form is cleared, so a false result leaves the old coefficients in place.
bool OptimizedCurve::BuildFrom(const AnimationCurve& curve, float scale)
{
    const int count = curve.GetKeyCount();
    if (count > 3)
        return false;
    // The negated test also refuses NaN key times.
    if (count >= 2 && !(std::fabs(curve.GetKey(0).time) < kEndTolerance &&
                        std::fabs(curve.GetKey(count - 1).time - 1.0f) < kEndTolerance))
        return false;

    *this = OptimizedCurve();
    if (count == 0)
        return true;
    if (count == 1)
    {
        // Coefficients run from the cubic term to the constant, so a single key fills only index
        // 3. Its time does not matter.
        segmentA[3] = segmentB[3] = curve.GetKey(0).value * scale;
        return true;
    }
    AnimationCurve::Cache cache;
    curve.BuildSegmentCache(cache, 0, 1, 0.0f);
    CopySegment(segmentA, cache.coeff);
    if (count == 3)
    {
        curve.BuildSegmentCache(cache, 1, 2, 0.0f);
        CopySegment(segmentB, cache.coeff);
        // The middle key is where segment B takes over; B's cubic is in time since the split, not
        // since 0.
        split = curve.GetKey(1).time;
    }
    else
        CopySegment(segmentB, segmentA);
    // Scaling all four coefficients scales the whole cubic, so evaluation needs no further
    // multiplication.
    for (int i = 0; i < 4; ++i)
    {
        segmentA[i] *= scale;
        segmentB[i] *= scale;
    }
    return true;
}

// Turns a, b, c, d into a/4, b/3, c/2, d, which leaves one factor of x for evaluation: a constant
// 2 stays 2 and reaches 1 at x = 0.5. Call it once on a freshly built form, since a second call
// would divide again.
void OptimizedCurve::Integrate()
{
    for (float* segment : {segmentA, segmentB})
    {
        segment[0] *= 0.25f;
        segment[1] /= 3.0f;
        segment[2] *= 0.5f;
    }
}

void OptimizedCurve::DoubleIntegrate()
{
    // Segment B's second integral grows by the velocity reached at the split, times u.
    const float s = split;
    // Has to be computed before the loop overwrites segment A. A constant 3 with the split at 0.4
    // gives 1.2 here, and its last coefficient then becomes 1.5.
    integralAtSplit = (((segmentA[0] * 0.25f * s + segmentA[1] / 3.0f) * s + segmentA[2] * 0.5f) * s + segmentA[3]) * s;
    for (float* segment : {segmentA, segmentB})
    {
        segment[0] /= 20.0f;
        segment[1] /= 12.0f;
        segment[2] /= 6.0f;
        segment[3] *= 0.5f;
    }
}

namespace
{

// Expects a form after Integrate. An integral can peak only where the original curve is zero or at
// a segment's end, so those are the places tested.
void IncludeIntegratedRange(std::pair<float, float>& range, const OptimizedCurve& form)
{
    const float starts[2] = {0.0f, form.split};
    const float ends[2] = {form.split, 1.0f};
    const float* segments[2] = {form.segmentA, form.segmentB};
    for (int s = 0; s < 2; ++s)
    {
        const float* c = segments[s];
        const float length = ends[s] - starts[s];
        float roots[3];
        // The factors 4, 3 and 2 undo Integrate's divisions and give back the original cubic.
        const int rootCount = CubicRoots(4.0f * c[0], 3.0f * c[1], 2.0f * c[2], c[3], roots);
        for (int r = 0; r < rootCount; ++r)
            if (roots[r] >= 0.0f && roots[r] < length)
                IncludeInRange(range, form.EvaluateIntegrated(starts[s] + roots[r]));
        IncludeInRange(range, form.EvaluateIntegrated(ends[s]));
    }
}
} // namespace

std::pair<float, float> GetIntegratedRange(const OptimizedCurve& maxForm, const OptimizedCurve& minForm)
{
    // The integral is 0 at time 0, so 0 is always in the range. Constants 2 and -1 give (-1, 2).
    std::pair<float, float> range(0.0f, 0.0f);
    IncludeIntegratedRange(range, maxForm);
    IncludeIntegratedRange(range, minForm);
    return range;
}

std::pair<float, float> GetDoubleIntegratedRange(const OptimizedCurve& maxForm, const OptimizedCurve& minForm)
{
    return SampleDoubleIntegratedRange(maxForm, minForm);
}

bool BuildOptimizedPair(OptimizedCurve& maxForm, OptimizedCurve& minForm, const AnimationCurve& maxCurve,
                        const AnimationCurve& minCurve, float scale, int state)
{
    // With a single curve both forms come from the maximum curve, so Evaluate's blend gives the
    // same value for any r.
    const bool usesMin = state == MinMaxCurve::kRandomBetweenCurves || state == MinMaxCurve::kRandomBetweenConstants;
    const bool maxBuilt = maxForm.BuildFrom(maxCurve, scale);
    const bool minBuilt = minForm.BuildFrom(usesMin ? minCurve : maxCurve, scale);
    return maxBuilt && minBuilt;
}

MinMaxCurve::MinMaxCurve() : m_MaxCurve(TwoKeyCurve(1.0f)), m_MinCurve(TwoKeyCurve(0.0f))
{
    BuildOptimizedPair(m_MaxOptimized, m_MinOptimized, m_MaxCurve, m_MinCurve, m_Scalar, m_State);
}

float MinMaxCurve::Evaluate(float t, float r) const
{
    if (m_State == kConstant)
        return m_Scalar;
    if (m_State == kRandomBetweenConstants)
    {
        // The constants live in the curves' first keys; a curve without keys holds 0.
        const float lo = (m_MinCurve.GetKeyCount() > 0 ? m_MinCurve.GetKey(0).value : 0.0f) * m_Scalar;
        const float hi = (m_MaxCurve.GetKeyCount() > 0 ? m_MaxCurve.GetKey(0).value : 0.0f) * m_Scalar;
        // r = 0 gives the minimum and r = 1 the maximum: constants 2 and 4 with scalar 1 and r
        // 0.25 give 2.5.
        return lo * (1.0f - r) + hi * r;
    }
    // Curves that did not fit the cubics are evaluated directly, and here the scalar has to be
    // applied.
    if (!m_IsOptimized)
    {
        const float v = (m_MaxCurve.GetKeyCount() > 0 ? m_MaxCurve.Evaluate(t) : 0.0f) * m_Scalar;
        if (m_State == kRandomBetweenCurves)
        {
            const float m = (m_MinCurve.GetKeyCount() > 0 ? m_MinCurve.Evaluate(t) : 0.0f) * m_Scalar;
            return m * (1.0f - r) + v * r;
        }
        return v;
    }
    return r * m_MaxOptimized.Evaluate(t) + (1.0f - r) * m_MinOptimized.Evaluate(t);
}

namespace
{
// A curve without keys evaluates to 0 here, so 0 is its range (not the empty range that would
// turn into (-infinity, +infinity) once scaled and ordered).
std::pair<float, float> EvaluatedRange(const AnimationCurve& curve)
{
    return curve.GetKeyCount() == 0 ? std::make_pair(0.0f, 0.0f) : GetCurveValueRange(curve);
}
} // namespace

std::pair<float, float> MinMaxCurve::GetRange() const
{
    std::pair<float, float> range = EvaluatedRange(m_MaxCurve);
    if (m_State == kRandomBetweenCurves || m_State == kRandomBetweenConstants)
    {
        const std::pair<float, float> lower = EvaluatedRange(m_MinCurve);
        range.first = std::fmin(range.first, lower.first);
        range.second = std::fmax(range.second, lower.second);
    }
    // Range (1, 3) with scalar -2 gives a = -2 and b = -6, returned as (-6, -2).
    const float a = m_Scalar * range.first;
    const float b = m_Scalar * range.second;
    // A negative scalar swaps the ends; callers use the pair as bounds.
    return a <= b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// m_IsOptimized can stay as it is, because whether the curves fit depends on their keys and not on
// the scale.
void MinMaxCurve::SetScalar(float scalar)
{
    m_Scalar = scalar;
    BuildOptimizedPair(m_MaxOptimized, m_MinOptimized, m_MaxCurve, m_MinCurve, m_Scalar, m_State);
}

// Call this after changing keys or state; the result decides which path Evaluate takes.
bool MinMaxCurve::RebuildOptimized()
{
    m_IsOptimized = BuildOptimizedPair(m_MaxOptimized, m_MinOptimized, m_MaxCurve, m_MinCurve, m_Scalar, m_State);
    return m_IsOptimized;
}

bool MinMaxCurve::BuildPolynomials(PolynomialCurve& maxForm, PolynomialCurve& minForm) const
{
    const bool usesMin = m_State == kRandomBetweenCurves || m_State == kRandomBetweenConstants;
    const AnimationCurve& lower = usesMin ? m_MinCurve : m_MaxCurve;
    // Both curves are checked before either form is written, so on failure the outputs are
    // untouched.
    if (!PolynomialCurve::IsValidCurve(m_MaxCurve) || !PolynomialCurve::IsValidCurve(lower))
        return false;
    maxForm.BuildFrom(m_MaxCurve, m_Scalar);
    minForm.BuildFrom(lower, m_Scalar);
    return true;
}

// Gives the mapping x * scale + offset that takes the range to 0..1: (2, 6) gives scale 0.25 and
// offset -0.5, so 4 maps to 0.5. The two ends must differ.
void RangeToScaleOffset(std::pair<float, float> range, float& scale, float& offset)
{
    scale = 1.0f / (range.second - range.first);
    offset = -range.first * scale;
}
