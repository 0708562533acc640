#pragma once

#include "Runtime/Foundation/Math/AnimationCurve.h"

#include <utility>

// One curve as up to eight cubics (highest power first, each in its segment's local time
// d = t - end of the previous segment), for the paths that integrate curves of more keys than the
// two-segment form holds. The last segment ends at 1.01 so that t = 1 always finds a segment.
struct PolynomialCurve
{
    static constexpr int kMaxSegments = 8;
    static constexpr float kLastSegmentEnd = 1.01f;

    float segments[kMaxSegments][4] = {};
    // Integral from 0 to each segment's start; filled by integration.
    float integrationCache[kMaxSegments] = {};
    // Second integral from 0 to each segment's start; filled by double integration.
    float doubleIntegrationCache[kMaxSegments] = {};
    float timeValue[kMaxSegments] = {};
    int segmentCount = 0;

    // Segments the curve needs: one per key pair, plus a constant one before a first key that is
    // not at 0 and one after a last key that is not at 1.
    static int SegmentCountFor(const AnimationCurve& curve);
    static bool IsValidCurve(const AnimationCurve& curve) { return SegmentCountFor(curve) <= kMaxSegments; }

    // Fills the form from the curve times scale; false (the form unchanged) for a curve that needs
    // more than eight segments.
    bool BuildFrom(const AnimationCurve& curve, float scale);
    void Integrate();
    void DoubleIntegrate();

    // The segment holding t: the first whose end is not below t, else the last (t past the end or
    // NaN); start receives the segment's start time.
    int FindSegment(float t, float& start) const;
    float Evaluate(float t) const;
    float EvaluateIntegrated(float t) const;
    float EvaluateDoubleIntegrated(float t) const;
};

// The exact (min, max) of two integrated forms over their segments, 0 included.
std::pair<float, float> GetIntegratedRange(const PolynomialCurve& maxForm, const PolynomialCurve& minForm);
// The (min, max) of two double-integrated forms sampled at 0.05, 0.10, .. 1.00, 0 included.
std::pair<float, float> GetDoubleIntegratedRange(const PolynomialCurve& maxForm, const PolynomialCurve& minForm);

// The real roots of c3·x³ + c2·x² + c1·x + c0 (up to three); a leading coefficient below 0.0001 in
// size counts as a quadratic. Answers the number written.
int CubicRoots(float c3, float c2, float c1, float c0, float (&roots)[3]);
