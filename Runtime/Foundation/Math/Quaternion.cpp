/*
 * Blends, measures and converts rotation quaternions, handing the matrix work to the 3x3 matrix
 * functions. Slerp turns its target onto the shorter arc and falls back to QuaternionNlerp for
 * nearly equal rotations. The Euler, from-to and look conversions build a rotation matrix first,
 * except the one from Euler angles, which multiplies three axis quaternions. Functions that blend
 * write out only after reading their inputs, so out may be one of them.
 */
#include "Runtime/Foundation/Math/Quaternion.h"

#include "Runtime/Foundation/Math/Matrix3x3.h"

#include <algorithm>
#include <cmath>

void QuaternionNormalizeSafe(Quaternionf& out, const Quaternionf& q)
{
    // The length is taken in double: components past about 1e19 (a peer's or a damaged file's
    // rotation) square past the float range, and dividing by an infinite length would give the
    // zero quaternion instead of the rotation they point along.
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double length = std::sqrt(x * x + y * y + z * z + w * w);
    if (length < kVectorEpsilon)
        out = Quaternionf::Identity();
    else
        out = Quaternionf(float(x / length), float(y / length), float(z / length), float(w / length));
}

void QuaternionNlerp(Quaternionf& out, const Quaternionf& q1, const Quaternionf& q2, float t)
{
    Quaternionf r;
    // q and -q are the same rotation, so a negative dot means q2 lies on the long way round and is
    // blended with its signs flipped.
    if (Quaternionf::Dot(q1, q2) < 0.0f)
    {
        for (int i = 0; i < 4; ++i)
            r[i] = q1[i] + t * (-q2[i] - q1[i]);
    }
    else
    {
        for (int i = 0; i < 4; ++i)
            r[i] = q1[i] + t * (q2[i] - q1[i]);
    }
    // For unit inputs and t in 0..1 the blend is at least about 0.707 long, so the unguarded
    // division holds.
    out = Quaternionf::Normalize(r);
}

void Slerp(Quaternionf& out, const Quaternionf& q1, const Quaternionf& q2, float t)
{
    float dot = Quaternionf::Dot(q1, q2);
    Quaternionf target = q2;
    if (dot < 0.0f)
    {
        dot = -dot;
        target = -q2;
    }
    // The weights are divided by sin(angle), which goes to zero as the inputs meet; at 0.95 it is
    // still about 0.31.
    if (dot < 0.95f)
    {
        const float angle = std::acos(dot);
        const float sinAngle = std::sin(angle);
        const float w1 = std::sin(angle * (1.0f - t));
        const float w2 = std::sin(angle * t);
        Quaternionf r;
        for (int i = 0; i < 4; ++i)
            r[i] = (q1[i] * w1 + target[i] * w2) / sinAngle;
        out = r;
    }
    else
    {
        QuaternionNlerp(out, q1, target, t);
    }
}

float QuaternionAngle(const Quaternionf& q1, const Quaternionf& q2)
{
    // The dot is the cosine of half the angle, and its sign is dropped because q and -q are one
    // rotation.
    const float dot = std::fabs(Quaternionf::Dot(q1, q2));
    // Rounding can lift the dot of equal rotations just above 1, where acos would give NaN.
    return 2.0f * std::acos(std::min(dot, 1.0f));
}

void QuaternionFromEulerRad(Quaternionf& out, const Vector3f& euler)
{
    const Vector3f half = euler * 0.5f;
    const Quaternionf qX(std::sin(half.x), 0.0f, 0.0f, std::cos(half.x));
    const Quaternionf qY(0.0f, std::sin(half.y), 0.0f, std::cos(half.y));
    const Quaternionf qZ(0.0f, 0.0f, std::sin(half.z), std::cos(half.z));
    Quaternionf yx;
    QuaternionMultiply(yx, qY, qX);
    QuaternionMultiply(out, yx, qZ);
}

void QuaternionToEulerRad(Vector3f& out, const Quaternionf& q)
{
    out = Vector3f(0.0f, 0.0f, 0.0f);
    Matrix3x3f m;
    QuaternionToRotationMatrix(q, m);
    MatrixToEuler(m, out);
}

void FromToQuaternion(Quaternionf& out, const Vector3f& from, const Vector3f& to)
{
    const float fromLength = Vector3f::Magnitude(from);
    const float toLength = Vector3f::Magnitude(to);
    if (fromLength < kVectorEpsilon || toLength < kVectorEpsilon)
    {
        out = Quaternionf::Identity();
        return;
    }
    Matrix3x3f m;
    m.SetFromToRotation(from / fromLength, to / toLength);
    MatrixToQuaternion(m, out);
}

bool LookRotationToQuaternion(const Vector3f& forward, const Vector3f& up, Quaternionf& out)
{
    Matrix3x3f m;
    const bool result = LookRotationToMatrix(forward, up, m);
    if (result)
        MatrixToQuaternion(m, out);
    return result;
}
