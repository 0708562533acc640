/*
 * Builds and combines 3x3 matrices and converts rotations between axis and angle, quaternion,
 * Euler angle, direction pair and matrix form. Storage is column-major, so raw indices step by 3
 * along a row, while Get takes row then column. Inversion widens to a 4x4 matrix, uses the general
 * inverse and narrows again. The conversions to quaternion and Euler angles take their input to be
 * a rotation and do not check it.
 */
#include "Runtime/Foundation/Math/Matrix3x3.h"

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"

#include <cmath>
#include <utility>

Matrix3x3f& Matrix3x3f::SetIdentity()
{
    SetZero();
    m_Data[0] = m_Data[4] = m_Data[8] = 1.0f;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetZero()
{
    for (float& e : m_Data)
        e = 0.0f;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetScale(const Vector3f& scale)
{
    SetZero();
    m_Data[0] = scale.x;
    m_Data[4] = scale.y;
    m_Data[8] = scale.z;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetRows(const Vector3f& r0, const Vector3f& r1, const Vector3f& r2)
{
    for (int c = 0; c < 3; ++c)
    {
        Get(0, c) = r0[c];
        Get(1, c) = r1[c];
        Get(2, c) = r2[c];
    }
    return *this;
}

Matrix3x3f& Matrix3x3f::FromMatrix4x4(const Matrix4x4f& m)
{
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            Get(r, c) = m.Get(r, c);
    }
    return *this;
}

Matrix3x3f& Matrix3x3f::Multiply(const Matrix3x3f& other)
{
    // Each element needs a whole row of the old matrix, so the result is gathered apart; this also
    // lets a matrix be multiplied by itself.
    Matrix3x3f product;
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            product.Get(r, c) = Get(r, 0) * other.Get(0, c) + Get(r, 1) * other.Get(1, c) + Get(r, 2) * other.Get(2, c);
    }
    *this = product;
    return *this;
}

Vector3f Matrix3x3f::MultiplyPoint(const Vector3f& v) const
{
    const float* m = m_Data;
    return Vector3f(m[0] * v.x + m[3] * v.y + m[6] * v.z,
                    m[1] * v.x + m[4] * v.y + m[7] * v.z,
                    m[2] * v.x + m[5] * v.y + m[8] * v.z);
}

Vector3f Matrix3x3f::MultiplyPointTranspose(const Vector3f& v) const
{
    // The columns are the rows of the transpose, so three dot products do without building it.
    return Vector3f(Vector3f::Dot(GetColumn(0), v), Vector3f::Dot(GetColumn(1), v), Vector3f::Dot(GetColumn(2), v));
}

Matrix3x3f& Matrix3x3f::Transpose()
{
    std::swap(Get(0, 1), Get(1, 0));
    std::swap(Get(0, 2), Get(2, 0));
    std::swap(Get(1, 2), Get(2, 1));
    return *this;
}

bool Matrix3x3f::Invert()
{
    Matrix4x4f wide;
    // Widened with a last row and column of 0, 0, 0, 1, the matrix has an inverse whose upper-left
    // part is the 3x3 inverse.
    wide.FromMatrix3x3(*this);
    Matrix4x4f inverse;
    const bool result = InvertMatrixGeneral(wide, inverse);
    // Copied back on failure too, so the old values are lost either way.
    FromMatrix4x4(inverse);
    return result;
}

bool Matrix3x3f::InvertTranspose()
{
    // Gives the matrix that carries normals: a scale of (2, 1, 1) becomes (0.5, 1, 1), which keeps
    // them perpendicular to the stretched surface.
    const bool result = Invert();
    Transpose();
    return result;
}

Matrix3x3f& Matrix3x3f::SetFromToRotation(const Vector3f& from, const Vector3f& to)
{
    // The function fills rows first while m_Data holds columns first; writing straight into m_Data
    // would give the transpose, which is the opposite rotation.
    float rows[3][3];
    FromToRotationMatrix(from, to, rows);
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            Get(r, c) = rows[r][c];
    }
    return *this;
}

Matrix3x3f Matrix3x3f::FromRows(const Vector3f& r0, const Vector3f& r1, const Vector3f& r2)
{
    Matrix3x3f m;
    m.SetRows(r0, r1, r2);
    return m;
}

Matrix3x3f Matrix3x3f::Identity()
{
    Matrix3x3f m;
    m.SetIdentity();
    return m;
}

void AxisAngleToMatrix(Matrix3x3f& out, const Vector3f& axis, float angle)
{
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    // Rodrigues' formula: cosine on the diagonal, t times the products of the axis, and sine terms
    // of opposite sign across the diagonal. A quarter turn about (0, 0, 1) has s = 1, c = 0, t =
    // 1, so (1, 0) is 1, (0, 1) is -1, and x turns to y.
    const float t = 1.0f - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    out.Get(0, 0) = c + t * x * x;
    out.Get(1, 1) = c + t * y * y;
    out.Get(2, 2) = c + t * z * z;
    out.Get(0, 1) = t * x * y - s * z;
    out.Get(1, 0) = t * x * y + s * z;
    out.Get(1, 2) = t * y * z - s * x;
    out.Get(2, 1) = t * y * z + s * x;
    out.Get(2, 0) = t * z * x - s * y;
    out.Get(0, 2) = t * z * x + s * y;
}

void QuaternionToRotationMatrix(const Quaternionf& q, Matrix3x3f& out)
{
    // Expects a unit quaternion. With z = w = sqrt(0.5), element (1, 0) is 2 * 0.5 = 1, a quarter
    // turn about z.
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    out.Get(0, 0) = 1.0f - 2.0f * (y * y + z * z);
    out.Get(1, 0) = 2.0f * (x * y + w * z);
    out.Get(2, 0) = 2.0f * (x * z - w * y);
    out.Get(0, 1) = 2.0f * (x * y - w * z);
    out.Get(1, 1) = 1.0f - 2.0f * (x * x + z * z);
    out.Get(2, 1) = 2.0f * (y * z + w * x);
    out.Get(0, 2) = 2.0f * (x * z + w * y);
    out.Get(1, 2) = 2.0f * (y * z - w * x);
    out.Get(2, 2) = 1.0f - 2.0f * (x * x + y * y);
}

void MatrixToQuaternion(const Matrix3x3f& m, Quaternionf& out)
{
    const float trace = m.Get(0, 0) + m.Get(1, 1) + m.Get(2, 2);
    // For a rotation the trace is 4w² - 1, so this branch has |w| above 0.5 and r = 2|w| is well
    // away from zero for the division. The identity has trace 3, r = 2 and w = 1.
    if (trace > 0.0f)
    {
        float r = std::sqrt(trace + 1.0f);
        out.w = 0.5f * r;
        r = 0.5f / r;
        out.x = (m.Get(2, 1) - m.Get(1, 2)) * r;
        out.y = (m.Get(0, 2) - m.Get(2, 0)) * r;
        out.z = (m.Get(1, 0) - m.Get(0, 1)) * r;
    }
    else
    {
        // Here w may be near zero, so the largest diagonal element picks the largest of x, y, z to
        // divide by instead. A half turn about x has diagonal 1, -1, -1: i = 0, r = sqrt(4) = 2, x
        // = 1 and the rest 0. The cyclic order of j and k keeps the sign of w right for each i.
        static const int kNext[3] = {1, 2, 0};
        int i = 0;
        if (m.Get(1, 1) > m.Get(0, 0))
            i = 1;
        if (m.Get(2, 2) > m.Get(i, i))
            i = 2;
        const int j = kNext[i];
        const int k = kNext[j];
        float r = std::sqrt(m.Get(i, i) - m.Get(j, j) - m.Get(k, k) + 1.0f);
        float* q[3] = {&out.x, &out.y, &out.z};
        *q[i] = 0.5f * r;
        r = 0.5f / r;
        out.w = (m.Get(k, j) - m.Get(j, k)) * r;
        *q[j] = (m.Get(j, i) + m.Get(i, j)) * r;
        *q[k] = (m.Get(k, i) + m.Get(i, k)) * r;
    }
    out = Quaternionf::Normalize(out);
}

void MakeEulerPositive(Vector3f& euler)
{
    // A rounding error such as -0.00005 stays as it is instead of jumping to almost a full turn.
    // One correction is enough for the asin and atan2 results of MatrixToEuler, which lie within
    // half a turn of zero.
    const float negativeFlip = -0.0001f;
    const float positiveFlip = kTwoPI - 0.0001f;
    for (int i = 0; i < 3; ++i)
    {
        if (euler[i] < negativeFlip)
            euler[i] += kTwoPI;
        else if (euler[i] > positiveFlip)
            euler[i] -= kTwoPI;
    }
}

bool MatrixToEuler(const Matrix3x3f& m, Vector3f& out)
{
    // Element (1, 2) is -sin(x). Both atan2 calls below take pairs that share the factor cos(x),
    // which cancels while it is clearly above zero.
    const float m12 = m.Get(1, 2);
    if (m12 < 0.999f && m12 > -0.999f)
    {
        out.x = std::asin(-m12);
        out.y = std::atan2(m.Get(0, 2), m.Get(2, 2));
        out.z = std::atan2(m.Get(1, 0), m.Get(1, 1));
        MakeEulerPositive(out);
        return true;
    }
    // With x at a quarter turn, y and z turn about the same axis and only their combination can be
    // recovered. z becomes 0 and y takes it all: y = 50 and z = 20 degrees come back as y = 30
    // here, and as y = 70 in the branch below.
    if (m12 <= -0.999f)
    {
        out.x = kPI * 0.5f;
        out.y = std::atan2(m.Get(0, 1), m.Get(0, 0));
    }
    else
    {
        out.x = -kPI * 0.5f;
        out.y = std::atan2(-m.Get(0, 1), m.Get(0, 0));
    }
    out.z = 0.0f;
    MakeEulerPositive(out);
    return false;
}

void FromToRotationMatrix(const Vector3f& from, const Vector3f& to, float out[3][3])
{
    const float e = Vector3f::Dot(from, to);
    // Nearly equal directions have a cross product close to zero, which the division for h further
    // down could not take.
    if (e > 0.999999f)
    {
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                out[r][c] = r == c ? 1.0f : 0.0f;
        }
        return;
    }
    if (e < -0.999999f)
    {
        // Nearly opposite: a half turn about an axis perpendicular to from.
        Vector3f left(0.0f, from.z, -from.y);
        // The first choice vanishes when from lies along x; this one is then (0, 0, 1) for from =
        // (1, 0, 0).
        if (Vector3f::Dot(left, left) < kOrthoEpsilon)
            left = Vector3f(-from.z, 0.0f, from.x);
        left = Vector3f::Normalize(left);
        // Keeping up while negating from and left is a half turn about up. For from = (1, 0, 0) it
        // gives the diagonal -1, 1, -1.
        const Vector3f up = Vector3f::Cross(left, from);
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                out[r][c] = up[r] * up[c] - from[r] * from[c] - left[r] * left[c];
        }
        return;
    }
    const Vector3f v = Vector3f::Cross(from, to);
    // For unit vectors this equals 1 / (1 + e). Taking x to y gives e = 0, v = (0, 0, 1) and h =
    // 1, hence -1 at (0, 1) and 1 at (1, 0).
    const float h = (1.0f - e) / Vector3f::Dot(v, v);
    const float hvx = h * v.x;
    const float hvz = h * v.z;
    const float hvxy = hvx * v.y;
    const float hvxz = hvx * v.z;
    const float hvyz = h * v.y * v.z;
    out[0][0] = e + hvx * v.x;
    out[0][1] = hvxy - v.z;
    out[0][2] = hvxz + v.y;
    out[1][0] = hvxy + v.z;
    out[1][1] = e + h * v.y * v.y;
    out[1][2] = hvyz - v.x;
    out[2][0] = hvxz - v.y;
    out[2][1] = hvyz + v.x;
    out[2][2] = e + hvz * v.z;
}

bool LookRotationToMatrix(const Vector3f& forward, const Vector3f& up, Matrix3x3f& out)
{
    const float length = Vector3f::Magnitude(forward);
    if (length < kVectorEpsilon)
    {
        out.SetIdentity();
        return false;
    }
    const Vector3f z = forward / length;
    // Since x is normalised below, up need not be unit length or perpendicular to forward.
    Vector3f x = Vector3f::Cross(up, z);
    const float lengthX = Vector3f::Magnitude(x);
    if (lengthX < kVectorEpsilon)
    {
        out.SetIdentity();
        return false;
    }
    x /= lengthX;
    const Vector3f y = Vector3f::Cross(z, x);
    // Written as a negated less-than so that NaN fails as well; it stands before the writes so
    // that out keeps its old value.
    if (!(std::fabs(Vector3f::SqrMagnitude(y) - 1.0f) < kOrthoEpsilon))
        return false;
    out.SetColumn(0, x);
    out.SetColumn(1, y);
    out.SetColumn(2, z);
    return true;
}

Vector3f TransformExtents(const Vector3f& extent, const Matrix3x3f& m)
{
    // Absolute values add up the worst case over the corners: extent (1, 1, 0) turned 45 degrees
    // about z gives 0.707 + 0.707 = 1.414 along x and y.
    Matrix3x3f absolute;
    for (int i = 0; i < 9; ++i)
        absolute[i] = std::fabs(m[i]);
    return absolute.MultiplyPoint(extent);
}
