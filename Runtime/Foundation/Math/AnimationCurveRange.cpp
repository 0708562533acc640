/*
 * Finds the lowest and highest value of a curve from its keys and the turning points of each cubic
 * segment, without sampling. Every candidate value goes through one lambda that widens the running
 * range.
 */
#include "Runtime/Foundation/Math/AnimationCurveRange.h"

#include "Runtime/Foundation/Math/Polynomial.h"

#include <cmath>

std::pair<float, float> GetCurveValueRange(const AnimationCurve& curve)
{
    // The inverted start lets the first included value set both ends.
    std::pair<float, float> range(kInfinity, -kInfinity);
    const int count = curve.GetKeyCount();
    if (count == 0)
        return range;
    auto include = [&range](float value) {
        range.first = std::fmin(range.first, value);
        range.second = std::fmax(range.second, value);
    };
    include(curve.GetKey(0).value);
    AnimationCurve::Cache cache;
    for (int i = 0; i + 1 < count; ++i)
    {
        // The segment's cubic in local time, highest power first; its extremes lie where the
        // derivative is zero or at the segment's end.
        curve.BuildSegmentCache(cache, i, i + 1, 0.0f);
        const float* k = cache.coeff;
        auto valueAt = [k](float t) { return ((k[0] * t + k[1]) * t + k[2]) * t + k[3]; };
        const float length = curve.GetKey(i + 1).time - curve.GetKey(i).time;
        float roots[2];
        const int rootCount = SolveQuadratic(3.0f * k[0], 2.0f * k[1], k[2], roots[0], roots[1]);
        // A root at length itself is left out, since the end value is included below. The
        // segment's start was included by the previous segment or as key 0.
        for (int r = 0; r < rootCount; ++r)
            if (roots[r] >= 0.0f && roots[r] < length)
                include(valueAt(roots[r]));
        include(valueAt(length));
    }
    return range;
}
