#pragma once

#include <cmath>
#include <limits>

// Scalar constants and helpers shared by the vector, matrix and geometry code.

inline constexpr float kPI = 3.14159265358979323846f;
inline constexpr float kTwoPI = 2.0f * kPI;
inline constexpr float kDeg2Rad = kPI / 180.0f;
inline constexpr float kRad2Deg = 180.0f / kPI;

// A length below this counts as zero.
inline constexpr float kVectorEpsilon = 0.00001f;
// Orthogonality and parallel-plane tests.
inline constexpr float kOrthoEpsilon = 0.000001f;
// Two unit vectors whose dot product exceeds this count as parallel.
inline constexpr float kParallelDotLimit = 1.0f - 0.00001f;

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

inline float Sqr(float x)
{
    return x * x;
}

inline float ClampFloat(float value, float minValue, float maxValue)
{
    if (minValue > value)
        return minValue;
    if (maxValue < value)
        return maxValue;
    return value;
}

inline float Clamp01(float value)
{
    return ClampFloat(value, 0.0f, 1.0f);
}

inline float LerpFloat(float from, float to, float t)
{
    return to * t + from * (1.0f - t);
}

inline bool CompareApproximately(float a, float b, float epsilon = kVectorEpsilon)
{
    return std::fabs(a - b) < epsilon;
}

// x + 0.5 rounded to single precision, then truncated toward zero: halves of
// non-negative values go up, negative values move toward zero. The sum is a
// float on purpose: the largest float below 0.5 gives 1.
inline int RoundFloatToInt(float x)
{
    const float sum = x + 0.5f;
    return static_cast<int>(sum);
}

// The arc sine and arc cosine computed in double and rounded to float, so the
// result does not depend on the float library's own approximation.
inline float AsinFloat(float x)
{
    return static_cast<float>(std::asin(static_cast<double>(x)));
}

inline float AcosFloat(float x)
{
    return static_cast<float>(std::acos(static_cast<double>(x)));
}

// 1/sqrt(x), keeping a zero (either sign) as it is.
inline float InvSqrtOrZero(float x)
{
    if (x == 0.0f)
        return x;
    const float root = std::sqrt(x);
    return 1.0f / root;
}
