#pragma once

// The value rules every 2D physics setter shares: values that are not finite never reach the
// solver (the setter logs and keeps the old value), the others are clamped.

#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Physics2D/Solver/Core/SolverMath.h"

namespace Physics2DValues
{
constexpr float kMinimumSize = 0.0001f;
constexpr float kMaximumValue = 1000000.0f;
constexpr float kDegreesToRadians = 0.01745329238474369f;
constexpr float kRadiansToDegrees = 57.295780181884766f;

// Logs "<what> must be a finite number" and answers true when value is NaN or infinite.
bool RefuseNonFinite(float value, const char* what);
bool RefuseNonFinite(const Vector2f& value, const char* what);
// A stored value: not finite gives fallback, else clamped to [low, high].
float ClampStored(float value, float low, float high, float fallback);
} // namespace Physics2DValues

inline p2Vec2 ToSolver(const Vector2f& v)
{
    return p2Vec2(v.x, v.y);
}

inline Vector2f FromSolver(const p2Vec2& v)
{
    return Vector2f(v.x, v.y);
}
