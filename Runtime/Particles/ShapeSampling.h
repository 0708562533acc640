#pragma once

#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cmath>
#include <cstdint>

// Random points and weights drawn from one generator, in a fixed order of draws, for the shape
// module's placement and for the script random functions.
namespace ShapeSampling
{
constexpr float kTwoPi = 6.28318530718f;

// (1 - u) × b + u × a: a at u = 1, b at u = 0.
inline float RandomRangeFloat(Rand& rand, float a, float b)
{
    const float u = rand.GetFloat();
    return (1.0f - u) * b + u * a;
}

// An integer from a up to b, never b itself; a when they are equal; counting down from a when
// a > b.
inline int RandomRangeInt(Rand& rand, int a, int b)
{
    if (a < b)
        return static_cast<int>(static_cast<std::int64_t>(a) +
                                rand.Next() % static_cast<std::uint32_t>(static_cast<std::int64_t>(b) - a));
    if (a > b)
        return static_cast<int>(static_cast<std::int64_t>(a) -
                                rand.Next() % static_cast<std::uint32_t>(static_cast<std::int64_t>(a) - b));
    return a;
}

inline Vector3f RandomOnUnitSphere(Rand& rand)
{
    const float z = 1.0f - 2.0f * rand.GetFloat();
    const float phi = (1.0f - rand.GetFloat()) * kTwoPi;
    const float r = std::sqrt(std::fmax(1.0f - z * z, 0.0f));
    return Vector3f(r * std::cos(phi), r * std::sin(phi), z);
}

inline Vector3f RandomInsideUnitSphere(Rand& rand)
{
    const Vector3f onSphere = RandomOnUnitSphere(rand);
    return onSphere * std::cbrt(rand.GetFloat());
}

inline Vector2f RandomOnUnitCircle(Rand& rand)
{
    const float phi = (1.0f - rand.GetFloat()) * kTwoPi;
    return Vector2f(std::cos(phi), std::sin(phi));
}

inline Vector2f RandomInsideUnitCircle(Rand& rand)
{
    const Vector2f onCircle = RandomOnUnitCircle(rand);
    const float r = std::sqrt(1.0f - rand.GetFloat());
    return Vector2f(onCircle.x * r, onCircle.y * r);
}

// The first draw goes to z.
inline Vector3f RandomInsideBox(Rand& rand, const Vector3f& halfExtents)
{
    const float z = halfExtents.z - 2.0f * rand.GetFloat() * halfExtents.z;
    const float y = halfExtents.y - 2.0f * rand.GetFloat() * halfExtents.y;
    const float x = halfExtents.x - 2.0f * rand.GetFloat() * halfExtents.x;
    return Vector3f(x, y, z);
}

inline Vector3f RandomBarycentric(Rand& rand)
{
    float a = rand.GetFloat();
    float b = rand.GetFloat();
    if (a + b > 1.0f)
    {
        a = 1.0f - a;
        b = 1.0f - b;
    }
    return Vector3f(a, b, 1.0f - a - b);
}

// Weights of a point on one edge (drawn uniformly) of a triangle: one weight is 0.
inline Vector3f RandomBarycentricOnEdge(Rand& rand)
{
    const Vector3f w = RandomBarycentric(rand);
    const float a = w.x;
    const float b = w.y;
    const float c = w.z;
    switch (RandomRangeInt(rand, 0, 3))
    {
    case 0:
        return Vector3f(0.0f, b + a * 0.5f, c + a * 0.5f);
    case 1:
        return Vector3f(a + b * 0.5f, 0.0f, c + b * 0.5f);
    default:
        return Vector3f(a + c * 0.5f, b + c * 0.5f, 0.0f);
    }
}

inline Vector3f ReflectVector(const Vector3f& v, const Vector3f& n)
{
    return v - n * (2.0f * Vector3f::Dot(v, n));
}
} // namespace ShapeSampling
