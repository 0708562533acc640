/*
 * Turns an animation curve into piecewise cubics and integrates them once or twice in place, so
 * that a value at time t costs one segment search and one cubic. BuildFrom comes first, then at
 * most one of Integrate and DoubleIntegrate, because both overwrite the coefficients; after that
 * the evaluator must match the integration done. The integrators leave a factor d or d² out of the
 * stored cubics, and the evaluators and the range search multiply it back in.
 */
#include "Runtime/Particles/PolynomialCurve.h"

#include "Runtime/Foundation/Math/Polynomial.h"
#include "Runtime/Particles/CurveRangeSampling.h"

#include <cmath>

namespace
{
// Value of c3·d³ + c2·d² + c1·d + c0 (highest power first).
float Cubic(const float (&c)[4], float d)
{
    return ((c[0] * d + c[1]) * d + c[2]) * d + c[3];
}

} // namespace

int CubicRoots(float c3, float c2, float c1, float c0, float (&roots)[3])
{
    // A tiny c3 would blow up the divisions below. This path never writes roots[2], so callers may
    // read no more entries than the returned count.
    if (std::fabs(c3) < 0.0001f)
        return SolveQuadratic(c2, c1, c0, roots[0], roots[1]);
    const float a = c2 / c3;
    const float b = c1 / c3;
    const float c = c0 / c3;
    // For x³ - 6x² + 11x - 6, if this finds 1, linear becomes -5 and the constant term 11 - 5 = 6;
    // x² - 5x + 6 then gives 2 and 3.
    const float root = CubicRealRoot(a, b, c);
    roots[0] = root;
    // Dividing out (x - root) leaves x² + (a + root)·x + (b + root·(a + root)) for the other two.
    const float linear = a + root;
    return 1 + SolveQuadratic(1.0f, linear, b + root * linear, roots[1], roots[2]);
}

int PolynomialCurve::SegmentCountFor(const AnimationCurve& curve)
{
    // Keys at 0.2, 0.5 and 1 need 2 + 1 + 0 = 3 segments.
    const int count = curve.GetKeyCount();
    if (count == 0)
        return 1;
    // Written as "not equal" so that a NaN end time also asks for its end segment.
    return count - 1 + (curve.GetKey(0).time != 0.0f ? 1 : 0) + (curve.GetKey(count - 1).time != 1.0f ? 1 : 0);
}

bool PolynomialCurve::BuildFrom(const AnimationCurve& curve, float scale)
{
    // Testing before the reset keeps the old form on failure, and bounds the segment index used
    // below.
    if (!IsValidCurve(curve))
        return false;
    *this = PolynomialCurve();
    segmentCount = 1;
    timeValue[0] = kLastSegmentEnd;
    const int count = curve.GetKeyCount();
    if (count == 0)
        return true;
    if (count == 1)
    {
        // Only the constant term is set, so the value holds for any t. The scale is applied here
        // because this return skips the scaling loop.
        segments[0][3] = curve.GetKey(0).value * scale;
        return true;
    }

    int segment = 0;
    const Keyframe& first = curve.GetKey(0);
    if (first.time != 0.0f)
    {
        // Before the first key the curve holds its value.
        segments[segment][3] = first.value;
        timeValue[segment++] = first.time;
    }
    AnimationCurve::Cache cache;
    for (int i = 0; i + 1 < count; ++i)
    {
        curve.BuildSegmentCache(cache, i, i + 1, 0.0f);
        for (int c = 0; c < 4; ++c)
            segments[segment][c] = cache.coeff[c];
        timeValue[segment++] = curve.GetKey(i + 1).time;
    }
    const Keyframe& last = curve.GetKey(count - 1);
    if (last.time != 1.0f)
        segments[segment++][3] = last.value;
    // Overwrites a last key's time of 1, or fills in the end of the added hold segment. Keys at 0
    // and 0.6 give the ends 0.6 and 1.01.
    timeValue[segment - 1] = kLastSegmentEnd;
    segmentCount = segment;

    for (int s = 0; s < segmentCount; ++s)
        for (int c = 0; c < 4; ++c)
            segments[s][c] *= scale;
    return true;
}

int PolynomialCurve::FindSegment(float t, float& start) const
{
    float begin = 0.0f;
    for (int i = 0; i < segmentCount; ++i)
    {
        // A time on a boundary belongs to the earlier segment: with ends 0.5 and 1.01, t = 0.5
        // gives segment 0 with start 0, and t = 0.7 gives segment 1 with start 0.5.
        if (timeValue[i] >= t)
        {
            start = begin;
            return i;
        }
        begin = timeValue[i];
    }
    // A form with no segments answers index 0, whose zero coefficients are still readable.
    const int last = segmentCount > 0 ? segmentCount - 1 : 0;
    start = last > 0 ? timeValue[last - 1] : 0.0f;
    return last;
}

float PolynomialCurve::Evaluate(float t) const
{
    float start = 0.0f;
    const int i = FindSegment(t, start);
    return Cubic(segments[i], t - start);
}

float PolynomialCurve::EvaluateIntegrated(float t) const
{
    float start = 0.0f;
    const int i = FindSegment(t, start);
    const float d = t - start;
    return integrationCache[i] + d * Cubic(segments[i], d);
}

float PolynomialCurve::EvaluateDoubleIntegrated(float t) const
{
    float start = 0.0f;
    const int i = FindSegment(t, start);
    const float d = t - start;
    return d * d * Cubic(segments[i], d) + doubleIntegrationCache[i] + integrationCache[i] * d;
}

void PolynomialCurve::Integrate()
{
    // The integral of c0·d³ is c0/4·d⁴, stored as c0/4 with one d left out; the constant term
    // needs no change for the same reason.
    for (int s = 0; s < segmentCount; ++s)
    {
        segments[s][0] *= 0.25f;
        segments[s][1] /= 3.0f;
        segments[s][2] *= 0.5f;
    }
    integrationCache[0] = 0.0f;
    float start = 0.0f;
    // Needs the coefficients already divided above. A constant 2 up to 0.5 gives the next segment
    // the offset 0.5 · 2 = 1.
    for (int s = 1; s < segmentCount; ++s)
    {
        const float length = timeValue[s - 1] - start;
        integrationCache[s] = integrationCache[s - 1] + length * Cubic(segments[s - 1], length);
        start = timeValue[s - 1];
    }
}

void PolynomialCurve::DoubleIntegrate()
{
    // The single integral's offsets come from the once-integrated coefficients.
    PolynomialCurve integrated = *this;
    // Integrating a copy keeps this form's own coefficients raw, as the divisions below expect.
    integrated.Integrate();
    for (int s = 0; s < kMaxSegments; ++s)
        integrationCache[s] = integrated.integrationCache[s];
    // Two integrations turn d³ into d⁵/20, d² into d⁴/12, d into d³/6 and 1 into d²/2, with d²
    // left out of the stored cubic.
    for (int s = 0; s < segmentCount; ++s)
    {
        segments[s][0] /= 20.0f;
        segments[s][1] /= 12.0f;
        segments[s][2] /= 6.0f;
        segments[s][3] *= 0.5f;
    }
    doubleIntegrationCache[0] = 0.0f;
    float start = 0.0f;
    for (int s = 1; s < segmentCount; ++s)
    {
        const float length = timeValue[s - 1] - start;
        // The first integral does not restart at zero in each segment: its offset at the segment's
        // start adds offset · length on top of the segment's own part.
        doubleIntegrationCache[s] = doubleIntegrationCache[s - 1] + length * length * Cubic(segments[s - 1], length) +
                                    integrationCache[s - 1] * length;
        start = timeValue[s - 1];
    }
}

namespace
{
void IncludeIntegratedRange(std::pair<float, float>& range, const PolynomialCurve& form)
{
    float start = 0.0f;
    for (int s = 0; s < form.segmentCount; ++s)
    {
        const float(&c)[4] = form.segments[s];
        const float length = form.timeValue[s] - start;
        auto valueAt = [&](float d) { return form.integrationCache[s] + d * Cubic(c, d); };
        // The integrated segment's derivative is the curve's own cubic again.
        float roots[3];
        // The factors 4, 3 and 2 undo the divisions made by Integrate, so the form must have been
        // integrated exactly once.
        const int rootCount = CubicRoots(4.0f * c[0], 3.0f * c[1], 2.0f * c[2], c[3], roots);
        for (int r = 0; r < rootCount; ++r)
            if (roots[r] >= 0.0f && roots[r] < length)
                IncludeInRange(range, valueAt(roots[r]));
        // Covers segments without an inner extreme. A segment's start needs no test: it is the
        // previous segment's end, or the 0 the range begins with.
        IncludeInRange(range, valueAt(length));
        start = form.timeValue[s];
    }
}
} // namespace

std::pair<float, float> GetIntegratedRange(const PolynomialCurve& maxForm, const PolynomialCurve& minForm)
{
    std::pair<float, float> range(0.0f, 0.0f);
    IncludeIntegratedRange(range, maxForm);
    IncludeIntegratedRange(range, minForm);
    return range;
}

std::pair<float, float> GetDoubleIntegratedRange(const PolynomialCurve& maxForm, const PolynomialCurve& minForm)
{
    return SampleDoubleIntegratedRange(maxForm, minForm);
}
