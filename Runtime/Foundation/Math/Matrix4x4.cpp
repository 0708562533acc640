/*
 * Builds, multiplies, compares and projects through 4x4 transforms that act on column vectors.
 * Storage is column-major, with the translation in elements 12 to 14 and the bottom row in 3, 7,
 * 11 and 15. The Set functions defined here overwrite the whole matrix, while Scale and Translate
 * multiply on the right and so act on a point before the transform already held. Quaternions pass
 * through the 3x3 conversion and are then widened. Multiply and the array product choose between
 * an SSE kernel and MatrixProduct4x4 by asking CpuHasSSE.
 */
#include "Runtime/Foundation/Math/Matrix4x4.h"

#include "Runtime/Foundation/Hardware/CpuFeatures.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"

#include <cmath>
#include <cstring>
#include <utility>

Matrix4x4f& Matrix4x4f::SetIdentity()
{
    *this = identity;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetZero()
{
    for (float& e : m_Data)
        e = 0.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::FromMatrix3x3(const Matrix3x3f& m)
{
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            Get(r, c) = m.Get(r, c);
        Get(3, c) = 0.0f;
    }
    // Clears the translation too, so callers that want one must set it afterwards.
    m_Data[12] = m_Data[13] = m_Data[14] = 0.0f;
    m_Data[15] = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetRows(const Vector3f& r0, const Vector3f& r1, const Vector3f& r2)
{
    const Vector3f* rows[3] = {&r0, &r1, &r2};
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            Get(r, c) = (*rows[r])[c];
        Get(r, 3) = 0.0f;
    }
    m_Data[3] = m_Data[7] = m_Data[11] = 0.0f;
    m_Data[15] = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPositionAndAxes(const Vector3f& position, const Vector3f& x, const Vector3f& y,
                                           const Vector3f& z)
{
    const Vector3f* columns[4] = {&x, &y, &z, &position};
    for (int c = 0; c < 4; ++c)
    {
        for (int r = 0; r < 3; ++r)
            Get(r, c) = (*columns[c])[r];
        Get(3, c) = 0.0f;
    }
    // Must follow the loop, which writes 0 here when it handles the position column.
    m_Data[15] = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetScale(const Vector3f& scale)
{
    SetZero();
    m_Data[0] = scale.x;
    m_Data[5] = scale.y;
    m_Data[10] = scale.z;
    m_Data[15] = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTranslate(const Vector3f& translation)
{
    *this = identity;
    SetPosition(translation);
    return *this;
}

Matrix4x4f& Matrix4x4f::Scale(const Vector3f& s)
{
    // Scales the three axis columns, bottom row included, and leaves the translation alone: the
    // scale applies in the matrix's own space.
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 4; ++r)
            m_Data[c * 4 + r] *= s[c];
    }
    return *this;
}

Matrix4x4f& Matrix4x4f::Translate(const Vector3f& t)
{
    // The offset is taken along the matrix's own axes. With a scale of 2 and a translation x of 1,
    // t = (3, 0, 0) gives 2 * 3 + 1 = 7. Each pass reads one row and writes its last element, so
    // no later pass sees a changed value.
    for (int r = 0; r < 4; ++r)
        m_Data[12 + r] = m_Data[r] * t.x + m_Data[4 + r] * t.y + m_Data[8 + r] * t.z + m_Data[12 + r];
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTR(const Vector3f& position, const Quaternionf& rotation)
{
    QuaternionToMatrix4x4(rotation, *this);
    // Has to come after the rotation, which resets the translation to zero.
    SetPosition(position);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    QuaternionToMatrix4x4(rotation, *this);
    // Scaling the rotation's columns gives translation * rotation * scale, so points are scaled
    // first. The bottom row is zero in these columns and can be skipped.
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            m_Data[c * 4 + r] *= scale[c];
    }
    SetPosition(position);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetInverseTR(const Vector3f& position, const Quaternionf& rotation)
{
    // The inverse of translation * rotation is the inverse rotation times the opposite
    // translation, in that order. The conjugate is the inverse only for a unit quaternion.
    QuaternionToMatrix4x4(Quaternionf::Conjugate(rotation), *this);
    Translate(-position);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    SetZero();
    const float width = right - left;
    const float height = top - bottom;
    const float depth = zFar - zNear;
    // Maps each range to -1..1: left 0 and right 10 give 0.2 and -1, so x = 0 goes to -1 and x =
    // 10 to 1. The view looks down negative z, with z = -zNear going to -1 and z = -zFar to 1.
    // Equal bounds would divide by zero.
    Get(0, 0) = 2.0f / width;
    Get(0, 3) = -(right + left) / width;
    Get(1, 1) = 2.0f / height;
    Get(1, 3) = -(top + bottom) / height;
    Get(2, 2) = -2.0f / depth;
    Get(2, 3) = -(zFar + zNear) / depth;
    Get(3, 3) = 1.0f;
    return *this;
}

// Takes top before bottom, the reverse of SetOrtho.
Matrix4x4f& Matrix4x4f::SetFrustum(float left, float right, float top, float bottom, float zNear, float zFar)
{
    SetZero();
    const float width = right - left;
    const float height = top - bottom;
    const float depth = zFar - zNear;
    Get(0, 0) = 2.0f * zNear / width;
    Get(0, 2) = (right + left) / width;
    Get(1, 1) = 2.0f * zNear / height;
    Get(1, 2) = (top + bottom) / height;
    // Depth reaches -1..1 after the division by w, which the -1 below makes equal to -z. For zNear
    // 1 and zFar 3 the terms are -2 and -3: z = -1 gives -1 / 1 = -1 and z = -3 gives 3 / 3 = 1.
    Get(2, 2) = -(zFar + zNear) / depth;
    Get(2, 3) = -2.0f * zFar * zNear / depth;
    Get(3, 2) = -1.0f;
    Get(3, 3) = 0.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPerspective(float fovYDegrees, float aspect, float zNear, float zFar)
{
    // Halves the angle and converts it to radians in one step: 90 degrees becomes pi / 4, whose
    // cotangent is 1.
    const float halfAngle = fovYDegrees * kPI / 360.0f;
    const float cotangent = std::cos(halfAngle) / std::sin(halfAngle);
    SetPerspectiveCotangent(cotangent, zNear, zFar);
    // Replaces the x scale the call above set equal to the y scale, so it must come second.
    Get(0, 0) = cotangent / aspect;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPerspectiveCotangent(float cotangent, float zNear, float zFar)
{
    SetZero();
    // Near minus far is negative for the usual order, which gives the same depth terms as
    // SetFrustum without the minus signs.
    const float deltaZ = zNear - zFar;
    Get(0, 0) = cotangent;
    Get(1, 1) = cotangent;
    Get(2, 2) = (zNear + zFar) / deltaZ;
    Get(2, 3) = 2.0f * zNear * zFar / deltaZ;
    Get(3, 2) = -1.0f;
    Get(3, 3) = 0.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::Transpose()
{
    for (int r = 0; r < 4; ++r)
    {
        // Starting above the diagonal swaps each pair once; a full loop would swap it back.
        for (int c = r + 1; c < 4; ++c)
            std::swap(Get(r, c), Get(c, r));
    }
    return *this;
}

Matrix4x4f& Matrix4x4f::Multiply(const Matrix4x4f& other)
{
    // A separate result keeps both factors intact while they are read, also when other is this
    // matrix.
    Matrix4x4f product;
    if (CpuHasSSE())
        MultiplyMatrices4x4Simd(*this, other, product);
    else
        MatrixProduct4x4(*this, other, product);
    *this = product;
    return *this;
}

double Matrix4x4f::Determinant() const
{
    // Cofactor expansion along row 0 with 2x2 minors of rows 2 and 3.
    const auto e = [this](int r, int c) { return static_cast<double>(Get(r, c)); };
    // The digits after m23_ name the two columns of the minor. Doubles keep more of the digits
    // that these differences cancel.
    const double m23_01 = e(2, 0) * e(3, 1) - e(2, 1) * e(3, 0);
    const double m23_02 = e(2, 0) * e(3, 2) - e(2, 2) * e(3, 0);
    const double m23_03 = e(2, 0) * e(3, 3) - e(2, 3) * e(3, 0);
    const double m23_12 = e(2, 1) * e(3, 2) - e(2, 2) * e(3, 1);
    const double m23_13 = e(2, 1) * e(3, 3) - e(2, 3) * e(3, 1);
    const double m23_23 = e(2, 2) * e(3, 3) - e(2, 3) * e(3, 2);
    const double c0 = e(1, 1) * m23_23 - e(1, 2) * m23_13 + e(1, 3) * m23_12;
    const double c1 = e(1, 0) * m23_23 - e(1, 2) * m23_03 + e(1, 3) * m23_02;
    const double c2 = e(1, 0) * m23_13 - e(1, 1) * m23_03 + e(1, 3) * m23_01;
    const double c3 = e(1, 0) * m23_12 - e(1, 1) * m23_02 + e(1, 2) * m23_01;
    // Signs alternate along the row. For a scale of (2, 3, 4), c0 is 3 * 4 = 12 and the result 2 *
    // 12 = 24.
    return e(0, 0) * c0 - e(0, 1) * c1 + e(0, 2) * c2 - e(0, 3) * c3;
}

bool Matrix4x4f::IsIdentity(float epsilon) const
{
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            // The negated comparison makes NaN count as different. It is strict, so an epsilon of
            // 0 fails even for an exact identity.
            if (!(std::fabs(Get(r, c) - identity.Get(r, c)) < epsilon))
                return false;
        }
    }
    return true;
}

bool Matrix4x4f::CompareApproximately(const Matrix4x4f& a, const Matrix4x4f& b, float epsilon)
{
    for (int i = 0; i < 16; ++i)
    {
        // Strict and NaN-rejecting like IsIdentity; the tolerance is absolute, so large elements
        // get no extra slack.
        if (!(std::fabs(a.m_Data[i] - b.m_Data[i]) < epsilon))
            return false;
    }
    return true;
}

bool Matrix4x4f::ProjectPoint(const Vector3f& p, Vector3f& out) const
{
    const float* m = m_Data;
    const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    // Tests the magnitude, so a point with negative w, behind the viewer of a perspective matrix,
    // is still projected and returns true.
    if (std::fabs(w) > 1.0e-7f)
    {
        out = TransformPoint(p) / w;
        return true;
    }
    out = Vector3f(0.0f, 0.0f, 0.0f);
    return false;
}

void QuaternionToMatrix4x4(const Quaternionf& q, Matrix4x4f& out)
{
    Matrix3x3f rotation;
    QuaternionToRotationMatrix(q, rotation);
    out.FromMatrix3x3(rotation);
}

void TransposeMatrix4x4(const Matrix4x4f& src, Matrix4x4f& dst)
{
    // The copy lets src and dst be the same matrix; writing in place would read elements already
    // replaced.
    const Matrix4x4f copy = src;
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
            dst.Get(r, c) = copy.Get(c, r);
    }
}

void CopyMatrix4x4(const Matrix4x4f& src, Matrix4x4f& dst)
{
    // memmove permits copying a matrix onto itself.
    std::memmove(dst.m_Data, src.m_Data, sizeof(src.m_Data));
}

void MatrixProduct4x4(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    // Summed left to right per element, the same order as the SIMD kernel's
    // column accumulation, so both give bit-identical products.
    const float* pa = a.m_Data;
    const float* pb = b.m_Data;
    float* po = out.m_Data;
    for (int c = 0; c < 4; ++c)
    {
        // Column c of b is read before column c of out is written, so out may be b. It must not be
        // a, whose columns are all needed again for the next c.
        const float b0 = pb[c * 4], b1 = pb[c * 4 + 1], b2 = pb[c * 4 + 2], b3 = pb[c * 4 + 3];
        po[c * 4 + 0] = pa[0] * b0 + pa[4] * b1 + pa[8] * b2 + pa[12] * b3;
        po[c * 4 + 1] = pa[1] * b0 + pa[5] * b1 + pa[9] * b2 + pa[13] * b3;
        po[c * 4 + 2] = pa[2] * b0 + pa[6] * b1 + pa[10] * b2 + pa[14] * b3;
        po[c * 4 + 3] = pa[3] * b0 + pa[7] * b1 + pa[11] * b2 + pa[15] * b3;
    }
}

void MatrixProductAffine(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    // Takes both bottom rows as 0, 0, 0, 1 without reading them, which saves 28 of the 64
    // multiplications but rules out projection matrices. out must be neither a nor b, since their
    // elements are still read after the first writes.
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out.Get(r, c) = a.Get(r, 0) * b.Get(0, c) + a.Get(r, 1) * b.Get(1, c) + a.Get(r, 2) * b.Get(2, c);
        out.Get(r, 3) = a.Get(r, 0) * b.Get(0, 3) + a.Get(r, 1) * b.Get(1, 3) + a.Get(r, 2) * b.Get(2, 3) + a.Get(r, 3);
    }
    out.m_Data[3] = out.m_Data[7] = out.m_Data[11] = 0.0f;
    out.m_Data[15] = 1.0f;
}

void MultiplyMatrixArrayWithBase4x4(const Matrix4x4f& base, const Matrix4x4f* a, const Matrix4x4f* b,
                                    Matrix4x4f* out, std::size_t count)
{
    // Asked once, so the whole array goes through the same kernel.
    const bool simd = CpuHasSSE();
    for (std::size_t i = 0; i < count; ++i)
    {
        Matrix4x4f temp;
        if (simd)
        {
            // out[i] = base * a[i] * b[i], so a point passes through b[i] first and base last.
            // temp holds the first product, which leaves base unchanged for the next element.
            MultiplyMatrices4x4Simd(base, a[i], temp);
            MultiplyMatrices4x4Simd(temp, b[i], out[i]);
        }
        else
        {
            MatrixProduct4x4(base, a[i], temp);
            MatrixProduct4x4(temp, b[i], out[i]);
        }
    }
}
