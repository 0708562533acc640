/*
 * Inverts 4x4 matrices by two routes, classifies the scale in a matrix's axis columns, and runs
 * arrays of points or directions through a matrix. The affine route works from cofactors of the
 * upper-left 3x3, the general one by elimination over all four rows. Both finish their arithmetic
 * in local storage before writing the result, so source and destination may be the same matrix.
 * The four array functions share one template, which takes byte strides and a flag for the
 * translation.
 */
#include "Runtime/Foundation/Math/Matrix4x4.h"

#include <cmath>
#include <cstring>
#include <utility>

// Divides the transposed cofactors of the 3x3 part by its determinant. The last row of src is not
// read, so a projection matrix needs InvertMatrixGeneral instead.
bool InvertAffineMatrix(const Matrix4x4f& src, Matrix4x4f& dst)
{
    const float m00 = src.Get(0, 0), m01 = src.Get(0, 1), m02 = src.Get(0, 2);
    const float m10 = src.Get(1, 0), m11 = src.Get(1, 1), m12 = src.Get(1, 2);
    const float m20 = src.Get(2, 0), m21 = src.Get(2, 1), m22 = src.Get(2, 2);

    // Positive and negative products summed apart to limit cancellation.
    float positive = 0.0f;
    float negative = 0.0f;
    const float terms[6] = {m00 * m11 * m22, m10 * m21 * m02, m01 * m12 * m20,
                            -m02 * m11 * m20, -m10 * m01 * m22, -m00 * m12 * m21};
    for (float t : terms)
    {
        if (t >= 0.0f)
            positive += t;
        else
            negative += t;
    }
    const float det = positive + negative;
    // Squaring drops the sign, so magnitudes below about 3.2e-13 are refused. A uniform scale has
    // its cube as determinant: 1e-4 gives 1e-12, squared 1e-24, and is inverted; 5e-5 gives
    // 1.25e-13, squared about 1.6e-26, and is refused.
    if (det * det < 1e-25f)
    {
        dst.SetZero();
        return false;
    }

    const float invDet = 1.0f / det;
    Matrix4x4f inv;
    inv.Get(0, 0) = (m11 * m22 - m21 * m12) * invDet;
    inv.Get(1, 0) = -(m10 * m22 - m20 * m12) * invDet;
    inv.Get(2, 0) = (m10 * m21 - m20 * m11) * invDet;
    inv.Get(0, 1) = -(m01 * m22 - m21 * m02) * invDet;
    inv.Get(1, 1) = (m00 * m22 - m20 * m02) * invDet;
    inv.Get(2, 1) = -(m00 * m21 - m20 * m01) * invDet;
    inv.Get(0, 2) = (m01 * m12 - m11 * m02) * invDet;
    inv.Get(1, 2) = -(m00 * m12 - m10 * m02) * invDet;
    inv.Get(2, 2) = (m00 * m11 - m10 * m01) * invDet;

    // Solving y = R*x + t for x gives a translation of minus inverse(R)*t, so the inverted 3x3
    // must be ready first. Scale 2 with translation 6 along x yields 0.5 and -(0.5 * 6) = -3.
    const float tx = src.Get(0, 3), ty = src.Get(1, 3), tz = src.Get(2, 3);
    for (int r = 0; r < 3; ++r)
        inv.Get(r, 3) = -(inv.Get(r, 0) * tx + inv.Get(r, 1) * ty + inv.Get(r, 2) * tz);
    inv.Get(3, 0) = inv.Get(3, 1) = inv.Get(3, 2) = 0.0f;
    inv.Get(3, 3) = 1.0f;
    dst = inv;
    return true;
}

namespace
{
// One row of the augmented matrix: the source row, then the identity row.
struct AugmentedRow
{
    float e[8];
};

void SwapIfLarger(AugmentedRow*& upper, AugmentedRow*& lower, int column)
{
    if (std::fabs(lower->e[column]) > std::fabs(upper->e[column]))
        std::swap(upper, lower);
}

// row -= multiplier * pivotRow from column first on; in the identity half a
// column is only touched where the pivot row is non-zero.
void EliminateBelow(AugmentedRow& row, const AugmentedRow& pivotRow, float multiplier, int first)
{
    for (int j = first; j < 4; ++j)
        row.e[j] -= multiplier * pivotRow.e[j];
    for (int j = 4; j < 8; ++j)
    {
        const float s = pivotRow.e[j];
        if (s != 0.0f)
            row.e[j] -= multiplier * s;
    }
}

// row = (row - m * lower) / pivot over the identity half.
void SubstituteBack(AugmentedRow& row, const AugmentedRow& lower, float m, float pivot)
{
    const float s = 1.0f / pivot;
    for (int j = 4; j < 8; ++j)
        row.e[j] = s * (row.e[j] - lower.e[j] * m);
}

void RemoveRow(AugmentedRow& row, const AugmentedRow& lower, float m)
{
    for (int j = 4; j < 8; ++j)
        row.e[j] -= lower.e[j] * m;
}
} // namespace

// Works on a copy of src beside an identity matrix: elimination downwards makes the left half
// upper triangular, then substitution upwards turns the right half into the inverse.
bool InvertMatrixGeneral(const Matrix4x4f& src, Matrix4x4f& dst)
{
    AugmentedRow rows[4];
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            rows[r].e[c] = src.Get(r, c);
            rows[r].e[4 + c] = r == c ? 1.0f : 0.0f;
        }
    }
    AugmentedRow* r0 = &rows[0];
    AugmentedRow* r1 = &rows[1];
    AugmentedRow* r2 = &rows[2];
    AugmentedRow* r3 = &rows[3];

    // Column 0: the largest magnitude bubbles up to row 0.
    SwapIfLarger(r2, r3, 0);
    SwapIfLarger(r1, r2, 0);
    SwapIfLarger(r0, r1, 0);
    // The pivot now has the largest magnitude in its column, so zero means the whole column is
    // zero. Otherwise the multipliers below stay within -1 to 1. Only an exact zero counts as
    // singular.
    bool singular = r0->e[0] == 0.0f;
    if (!singular)
    {
        const float m1 = r1->e[0] / r0->e[0];
        const float m2 = r2->e[0] / r0->e[0];
        const float m3 = r3->e[0] / r0->e[0];
        // Column 0 of the lower rows is not cleared, because nothing reads it again; elimination
        // starts at column 1.
        EliminateBelow(*r1, *r0, m1, 1);
        EliminateBelow(*r2, *r0, m2, 1);
        EliminateBelow(*r3, *r0, m3, 1);

        SwapIfLarger(r2, r3, 1);
        SwapIfLarger(r1, r2, 1);
        singular = r1->e[1] == 0.0f;
    }
    if (!singular)
    {
        const float m2 = r2->e[1] / r1->e[1];
        const float m3 = r3->e[1] / r1->e[1];
        EliminateBelow(*r2, *r1, m2, 2);
        EliminateBelow(*r3, *r1, m3, 2);

        SwapIfLarger(r2, r3, 2);
        singular = r2->e[2] == 0.0f;
    }
    if (!singular)
    {
        const float m3 = r3->e[2] / r2->e[2];
        EliminateBelow(*r3, *r2, m3, 3);
        singular = r3->e[3] == 0.0f;
    }
    if (singular)
    {
        dst.SetZero();
        return false;
    }

    const float s3 = 1.0f / r3->e[3];
    for (int j = 4; j < 8; ++j)
        r3->e[j] *= s3;

    // Each row's right half must be final before it is subtracted from the rows above. The
    // multipliers come from the left halves, which these helpers leave unchanged.
    SubstituteBack(*r2, *r3, r2->e[3], r2->e[2]);
    RemoveRow(*r1, *r3, r1->e[3]);
    RemoveRow(*r0, *r3, r0->e[3]);

    SubstituteBack(*r1, *r2, r1->e[2], r1->e[1]);
    RemoveRow(*r0, *r2, r0->e[2]);

    SubstituteBack(*r0, *r1, r0->e[1], r0->e[0]);

    // The swaps moved only pointers, so rows itself is still in source order; reading it directly
    // would permute the inverse.
    const AugmentedRow* ordered[4] = {r0, r1, r2, r3};
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
            dst.Get(r, c) = ordered[r]->e[4 + c];
    }
    return true;
}

// Lengths carry no sign, so a mirrored matrix is classed like its unmirrored twin and
// kOddNegativeScaleTransform is not returned. uniformScale stays 1 except in the uniform case.
int ComputeTransformType(const Matrix4x4f& matrix, float& uniformScale, float tolerance)
{
    const float sx = Vector3f::Magnitude(matrix.GetAxisX());
    const float sy = Vector3f::Magnitude(matrix.GetAxisY());
    const float sz = Vector3f::Magnitude(matrix.GetAxisZ());
    const float minScale = std::fmin(sx, std::fmin(sy, sz));
    const float maxScale = std::fmax(sx, std::fmax(sy, sz));

    uniformScale = 1.0f;
    if (minScale >= 1.0f - tolerance && maxScale <= 1.0f + tolerance)
        return kNoScaleTransform;
    if (minScale == 0.0f)
        return kNonUniformScaleTransform;
    // With tolerance 0.001, lengths 2, 2.001 and 2 give the ratio 1.0005: uniform, with the
    // smallest length, 2, as the scale. The zero test above keeps this division defined.
    if (maxScale / minScale < 1.0f + tolerance)
    {
        uniformScale = minScale;
        return kUniformScaleTransform;
    }
    return kNonUniformScaleTransform;
}

namespace
{
inline Vector3f LoadPoint(const void* base, std::size_t stride, std::size_t i)
{
    Vector3f v;
    // The stride counts bytes, and memcpy puts no alignment demand on the buffer.
    std::memcpy(&v, static_cast<const char*>(base) + stride * i, sizeof(v));
    return v;
}

inline void StorePoint(void* base, std::size_t stride, std::size_t i, const Vector3f& v)
{
    std::memcpy(static_cast<char*>(base) + stride * i, &v, sizeof(v));
}

// Four points per iteration, the remainder one by one. All four inputs are
// read before any output is written, so in and out may be the same array.
template <bool kWithTranslation>
void TransformPointsStrided(const Matrix4x4f& m, const void* in, std::size_t inStride, void* out,
                            std::size_t outStride, std::size_t count)
{
    const auto transform = [&m](const Vector3f& p) {
        return kWithTranslation ? m.TransformPoint(p) : m.TransformDirection(p);
    };
    std::size_t i = 0;
    // Ten points take two rounds of four and leave i at 8 for the loop below.
    for (; i + 4 <= count; i += 4)
    {
        const Vector3f p0 = LoadPoint(in, inStride, i);
        const Vector3f p1 = LoadPoint(in, inStride, i + 1);
        const Vector3f p2 = LoadPoint(in, inStride, i + 2);
        const Vector3f p3 = LoadPoint(in, inStride, i + 3);
        StorePoint(out, outStride, i, transform(p0));
        StorePoint(out, outStride, i + 1, transform(p1));
        StorePoint(out, outStride, i + 2, transform(p2));
        StorePoint(out, outStride, i + 3, transform(p3));
    }
    for (; i < count; ++i)
        StorePoint(out, outStride, i, transform(LoadPoint(in, inStride, i)));
}
} // namespace

void TransformPoints3x4(const Matrix4x4f& matrix, const Vector3f* in, Vector3f* out, std::size_t count)
{
    TransformPointsStrided<true>(matrix, in, sizeof(Vector3f), out, sizeof(Vector3f), count);
}

void TransformPoints3x4Strided(const Matrix4x4f& matrix, const void* in, std::size_t inStride, void* out,
                               std::size_t outStride, std::size_t count)
{
    TransformPointsStrided<true>(matrix, in, inStride, out, outStride, count);
}

void TransformPoints3x3(const Matrix4x4f& matrix, const Vector3f* in, Vector3f* out, std::size_t count)
{
    TransformPointsStrided<false>(matrix, in, sizeof(Vector3f), out, sizeof(Vector3f), count);
}

void TransformPoints3x3Strided(const Matrix4x4f& matrix, const void* in, std::size_t inStride, void* out,
                               std::size_t outStride, std::size_t count)
{
    TransformPointsStrided<false>(matrix, in, inStride, out, outStride, count);
}
