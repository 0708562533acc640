/*
 * Implements the longer vector operations: normalising, stepping and turning one vector toward
 * another, and building perpendicular frames. Slerp and RotateTowards share one pattern: they
 * split length from direction, turn the unit start vector with an axis-angle matrix, then scale it
 * by a length worked out separately. Both leave that path for straight-line movement when a vector
 * is too short or the two are nearly parallel, because the cross product then gives no usable
 * axis. For nearly opposite vectors OrthoNormalVectorFast supplies the axis.
 */
#include "Runtime/Foundation/Math/Vector3.h"

#include "Runtime/Foundation/Math/Matrix3x3.h"

#include <algorithm>
#include <cmath>

Vector3f Vector3f::NormalizeOrZero(const Vector3f& v)
{
    // The squares summed in double and rounded once.
    const double sum = static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y +
                       static_cast<double>(v.z) * v.z;
    // The narrowing decides the edge cases: for (1e20, 0, 0) the sum 1e40 becomes infinity as a
    // float and k ends as 0, while for (1e-23, 0, 0) it rounds to 0 and the division is skipped.
    const float sqrLength = static_cast<float>(sum);
    float k = 0.0f;
    if (sqrLength != 0.0f)
    {
        const float length = std::sqrt(sqrLength);
        k = 1.0f / length;
    }
    return Vector3f(v.x * k, v.y * k, v.z * k);
}

// A step that would reach or pass the target returns target itself, so repeated calls settle on it
// exactly. From the origin toward (10, 0, 0) with maxDistance 3, 100 > 9 leads to (3, 0, 0).
Vector3f Vector3f::MoveTowards(const Vector3f& current, const Vector3f& target, float maxDistance)
{
    const Vector3f delta = target - current;
    const float sqrDistance = SqrMagnitude(delta);
    const float sqrMax = maxDistance * maxDistance;
    if (sqrDistance <= sqrMax)
        return target;
    const float distance = std::sqrt(sqrDistance);
    if (distance <= kVectorEpsilon)
        return current;
    return current + delta / distance * maxDistance;
}

Vector3f Vector3f::Slerp(const Vector3f& a, const Vector3f& b, float t)
{
    const float lengthA = Magnitude(a);
    const float lengthB = Magnitude(b);
    if (lengthA < kVectorEpsilon || lengthB < kVectorEpsilon)
        return a + (b - a) * t;

    // Length is blended apart from direction: a = (2, 0, 0), b = (0, 4, 0), t = 0.5 give length 3
    // and a 45 degree turn about z, about (2.12, 2.12, 0).
    const float length = lengthA * (1.0f - t) + lengthB * t;
    const float dot = Dot(a, b) / (lengthA * lengthB);
    if (dot > kParallelDotLimit)
        return a + (b - a) * t;

    const Vector3f aNormalized = a / lengthA;
    Vector3f axis;
    float angle;
    if (dot < -kParallelDotLimit)
    {
        // Opposite vectors have a cross product near zero, so any perpendicular axis serves for
        // the half turn.
        axis = OrthoNormalVectorFast(aNormalized);
        angle = t * kPI;
    }
    else
    {
        axis = Normalize(Cross(a, b));
        angle = std::acos(dot) * t;
    }
    Matrix3x3f rotation;
    AxisAngleToMatrix(rotation, axis, angle);
    return rotation.MultiplyPoint(aNormalized) * length;
}

// Drops one component, swaps the other two and negates one, which makes the dot product with n
// zero: (0, 0, 1) gives (0, -1, 0). n must be of about unit length; the branch then keeps the sum
// under the root at about 0.5 or more.
Vector3f OrthoNormalVectorFast(const Vector3f& n)
{
    const float kHalfSqrt2 = 0.70710677f;
    if (std::fabs(n.z) > kHalfSqrt2)
    {
        const float k = 1.0f / std::sqrt(n.y * n.y + n.z * n.z);
        return Vector3f(0.0f, -n.z * k, n.y * k);
    }
    const float k = 1.0f / std::sqrt(n.x * n.x + n.y * n.y);
    return Vector3f(-n.y * k, n.x * k, 0.0f);
}

namespace
{
void NormalizeOrX(Vector3f& normal)
{
    const float length = Vector3f::Magnitude(normal);
    if (length > kVectorEpsilon)
        normal /= length;
    else
        normal = Vector3f(1.0f, 0.0f, 0.0f);
}

void OrthogonaliseTangent(const Vector3f& normal, Vector3f& tangent)
{
    tangent -= normal * Vector3f::Dot(normal, tangent);
    const float length = Vector3f::Magnitude(tangent);
    if (length < kVectorEpsilon)
        tangent = OrthoNormalVectorFast(normal);
    else
        tangent /= length;
}
} // namespace

// The normal keeps its direction and the tangent gives way: (0, 0, 2) and (1, 0, 1) become (0, 0,
// 1) and (1, 0, 0).
void OrthoNormalize(Vector3f& normal, Vector3f& tangent)
{
    NormalizeOrX(normal);
    OrthogonaliseTangent(normal, tangent);
}

void OrthoNormalize3(Vector3f& normal, Vector3f& tangent, Vector3f& binormal)
{
    NormalizeOrX(normal);
    tangent -= normal * Vector3f::Dot(normal, tangent);
    const float tangentLength = Vector3f::Magnitude(tangent);
    if (tangentLength > kVectorEpsilon)
        tangent /= tangentLength;
    else
        tangent = OrthoNormalVectorFast(normal);

    const float dotNormal = Vector3f::Dot(normal, binormal);
    const float dotTangent = Vector3f::Dot(tangent, binormal);
    // Normal and tangent are already unit and perpendicular, so both projections can be removed in
    // one step. The binormal stays on its original side, so the frame may be left- or
    // right-handed.
    binormal -= normal * dotNormal + tangent * dotTangent;
    const float binormalLength = Vector3f::Magnitude(binormal);
    if (binormalLength > kVectorEpsilon)
        binormal /= binormalLength;
    else
        binormal = Vector3f::Cross(normal, tangent);
}

float ClampedMove(float current, float target, float maxDelta)
{
    const float delta = target - current;
    if (delta > 0.0f)
        return current + std::min(delta, maxDelta);
    return current - std::min(-delta, maxDelta);
}

Vector3f RotateTowards(const Vector3f& current, const Vector3f& target, float maxRadiansDelta, float maxMagnitudeDelta)
{
    const float lengthCurrent = Vector3f::Magnitude(current);
    const float lengthTarget = Vector3f::Magnitude(target);
    // Written as a negated test so that a NaN length also takes this branch.
    if (!(lengthCurrent > kVectorEpsilon && lengthTarget > kVectorEpsilon))
        return Vector3f::MoveTowards(current, target, maxMagnitudeDelta);

    const Vector3f currentNormalized = current / lengthCurrent;
    const Vector3f targetNormalized = target / lengthTarget;
    const float dot = Vector3f::Dot(currentNormalized, targetNormalized);
    if (dot > kParallelDotLimit)
        return Vector3f::MoveTowards(current, target, maxMagnitudeDelta);

    Vector3f axis;
    float angle;
    if (dot < -kParallelDotLimit)
    {
        axis = OrthoNormalVectorFast(currentNormalized);
        angle = maxRadiansDelta;
    }
    else
    {
        // The cap stops the turn at the target direction. From (1, 0, 0) toward (0, 3, 0) with
        // limits 0.5 and 1, the angle is 0.5 and the length 2, about (1.76, 0.96, 0).
        angle = std::min(std::acos(dot), maxRadiansDelta);
        axis = Vector3f::Normalize(Vector3f::Cross(currentNormalized, targetNormalized));
    }
    Matrix3x3f rotation;
    AxisAngleToMatrix(rotation, axis, angle);
    const Vector3f rotated = rotation.MultiplyPoint(currentNormalized);
    return rotated * ClampedMove(lengthCurrent, lengthTarget, maxMagnitudeDelta);
}

Vector3f NormalizeRobust(const Vector3f& v, float& inverseLength)
{
    Vector3f c = v;
    for (int i = 0; i < 3; ++i)
    {
        if (std::fabs(c[i]) < kVectorEpsilon)
            c[i] = 0.0f;
    }
    int largest = 0;
    for (int i = 1; i < 3; ++i)
    {
        if (std::fabs(c[i]) > std::fabs(c[largest]))
            largest = i;
    }
    const float m = std::fabs(c[largest]);
    if (m == 0.0f)
    {
        inverseLength = 0.0f;
        return Vector3f(0.0f, 1.0f, 0.0f);
    }
    // Dividing by the largest component keeps both ratios within 1, so their squares cannot
    // overflow. (3e20, 0, 4e20) has m = 4e20, ratios 0.75 and 0, s = 0.8, giving (0.6, 0, 0.8) and
    // an inverse length of 2e-21.
    const float a = c[(largest + 1) % 3] / m;
    const float b = c[(largest + 2) % 3] / m;
    const float s = 1.0f / std::sqrt(1.0f + a * a + b * b);
    inverseLength = s / m;
    return Vector3f(c.x / m * s, c.y / m * s, c.z / m * s);
}
