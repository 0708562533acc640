/*
 * Checks the matrix, frustum, overlap, distance and box-bounds helpers against small cases whose
 * answers can be worked out by hand. Matrices are stored row by row and multiply column vectors,
 * so an affine translation sits in elements 3, 7 and 11. The matrix tests build on one another's
 * helpers: products check inverses, and transformed points check the orthographic matrix. Exact
 * comparisons are used mostly where the inputs give whole numbers, and tolerances where division
 * or square roots round.
 */
#include "Runtime/Camera/Occlusion/OcclusionGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Occlusion;

namespace
{
// The box, segment, quad and bounds tests share this box, and their expected results depend on its
// extent of 0 to 2 on each axis.
const float kMin[3] = {0, 0, 0};
const float kMax[3] = {2, 2, 2};

void ExpectMatrixNear(const float* a, const float* b, float tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
}
} // namespace

TEST(OcclusionGeometry, MultiplyAppliesTheSecondAfterTheFirst)
{
    const float translate[16] = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    float m[16];
    // The point (1, 0, 0) moves to x = 6 and is then doubled to 12; the opposite order would give
    // 1 * 2 + 5 = 7.
    CopyMultiplyMatrix(m, translate, scale); // scale after translate
    const float p[3] = {1, 0, 0};
    float out[4];
    TransformPoint4(m, p, out);
    EXPECT_EQ(out[0], 12.0f);
    float t[16];
    std::memcpy(t, translate, sizeof(t));
    TransposeMatrix(t);
    EXPECT_EQ(t[12], 5.0f);
    EXPECT_EQ(t[3], 0.0f);
}

TEST(OcclusionGeometry, InversesAndDeterminants)
{
    const float affine[16] = {0, -2, 0, 1, 2, 0, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1};
    float inverse[16], product[16];
    InvertMatrix(inverse, affine);
    // The last row must be exactly 0, 0, 0, 1, with no rounding residue, so that an inverted
    // affine matrix stays affine.
    EXPECT_EQ(inverse[12], 0.0f);
    EXPECT_EQ(inverse[13], 0.0f);
    EXPECT_EQ(inverse[14], 0.0f);
    EXPECT_EQ(inverse[15], 1.0f);
    CopyMultiplyMatrix(product, affine, inverse);
    ExpectMatrixNear(product, kIdentityMatrix, 1e-6f);
    // The upper 3x3 block gives 4 * (0 * 0 - (-2) * 2) = 16; the translation has no effect.
    EXPECT_EQ(MatrixDeterminant(affine), 16.0f);

    // The last row copies z into w, so this inverse can't rely on the affine form used above.
    const float projective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.2f, -2.2f, 0, 0, 1, 0};
    InvertMatrix(inverse, projective);
    CopyMultiplyMatrix(product, projective, inverse);
    ExpectMatrixNear(product, kIdentityMatrix, 1e-5f);

    const float unit[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0}; // determinant exactly 1
    EXPECT_EQ(MatrixDeterminant(unit), 1.0f);
    InvertMatrix(inverse, unit);
    CopyMultiplyMatrix(product, unit, inverse);
    // Zero tolerance demands an exact identity, which is attainable because the entries are only
    // 0, 1 and -1.
    ExpectMatrixNear(product, kIdentityMatrix, 0.0f);
}

TEST(OcclusionGeometry, OrthoMatrixMapsTheBoxToTheClipCube)
{
    const float min[3] = {-3, 1, 2}, max[3] = {5, 4, 10};
    float m[16], out[4];
    // Depth runs from 0 to 1, unlike x and y, which run from -1 to 1. For x the scale is 2 / 8 =
    // 0.25 and the offset -0.25, so -3 maps to -1 and 5 to 1.
    OrthoMatrix(m, min, max);
    TransformPoint4(m, min, out);
    EXPECT_NEAR(out[0], -1.0f, 1e-6f);
    EXPECT_NEAR(out[1], -1.0f, 1e-6f);
    EXPECT_NEAR(out[2], 0.0f, 1e-6f);
    TransformPoint4(m, max, out);
    EXPECT_NEAR(out[0], 1.0f, 1e-6f);
    EXPECT_NEAR(out[1], 1.0f, 1e-6f);
    EXPECT_NEAR(out[2], 1.0f, 1e-6f);

    bool hasFar = false;
    float planes[6][4];
    FrustumPlanes(m, planes, &hasFar);
    EXPECT_TRUE(hasFar);
    float corners[8][3];
    // Corners recovered from the matrix must lead back to the box: corner 0 has its minimum x and
    // corner 7 its maximum z.
    FrustumCorners(corners, m);
    EXPECT_NEAR(corners[0][0], -3.0f, 1e-5f);
    EXPECT_NEAR(corners[7][2], 10.0f, 1e-5f);
    EXPECT_NEAR(PlaneDistance(planes[4], min), 0.0f, 1e-6f); // near plane through z min
}

TEST(OcclusionGeometry, BasisFromDirectionIsOrthonormal)
{
    // Axis-aligned directions are included because a helper axis parallel to the input would make
    // a cross product vanish; the differing lengths check normalisation.
    const float directions[][3] = {{0, 0, 3}, {1, 0, 0}, {0, -2, 0}, {1, 2, 3}, {-4, 1, 0.5f}};
    for (const auto& d : directions)
    {
        float m[16];
        BasisFromDirection(m, d);
        float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // The normalised direction becomes the third column, hence the stride of 4.
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(m[a * 4 + 2], d[a] / length, 1e-6f);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                // Dot product of columns i and j: 1 for a column with itself, 0 for two different
                // ones.
                float dot = m[0 + i] * m[0 + j] + m[4 + i] * m[4 + j] + m[8 + i] * m[8 + j];
                EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-5f);
            }
        float n[3];
        NormalizedRow2(m, n);
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-6f);
    }
}

TEST(OcclusionGeometry, BoxAgainstPlanesIsInclusive)
{
    struct Case
    {
        const char* name;
        float plane[4];
        bool inside;
    };
    // A box is rejected only when even its corner farthest along the plane's normal has a negative
    // distance. For the diagonal cut, corner (2, 2) gives 2 + 2 - 3 = 1, so the box passes
    // although the origin gives -3.
    const Case cases[] = {
        {"wholly inside", {1, 0, 0, 1}, true},
        {"touching at max x", {-1, 0, 0, 2}, true},  // p-vertex distance exactly 0
        {"touching at min x", {1, 0, 0, 0}, true},
        {"just outside", {-1, 0, 0, -0.001f}, false},
        {"cutting diagonally", {1, 1, 0, -3}, true},
        {"outside diagonally", {-1, -1, -1, -0.5f}, false},
    };
    for (const Case& c : cases)
    {
        const float planes[1][4] = {{c.plane[0], c.plane[1], c.plane[2], c.plane[3]}};
        // The plane-set test and the masked single-plane test must agree on every case.
        EXPECT_EQ(BoxInPlaneSet({planes, 1}, kMin, kMax), c.inside) << c.name;
        EXPECT_EQ(BoxInFrontOfPlane(MakeMaskedPlane(c.plane), kMin, kMax), c.inside) << c.name;
    }
    // An empty set has no plane that could reject the box.
    EXPECT_TRUE(BoxInPlaneSet({nullptr, 0}, kMin, kMax));
}

TEST(OcclusionGeometry, SegmentsAndQuadsAgainstABox)
{
    struct SegmentCase
    {
        const char* name;
        float p0[3], p1[3];
        bool overlaps;
    };
    // Touching counts as overlap. The diagonal case lies on x + y = 5 while the box reaches only
    // 4, so it misses even though the segment's own bounds overlap the box.
    const SegmentCase segments[] = {
        {"through the middle", {-1, 1, 1}, {3, 1, 1}, true},
        {"along a face", {0, -1, 1}, {0, 3, 1}, true},
        {"along an edge", {-1, 2, 2}, {3, 2, 2}, true},
        {"beside it", {-1, 3, 1}, {3, 3, 1}, false},
        {"diagonal past a corner", {1.5f, 3.5f, 1}, {3.5f, 1.5f, 1}, false},
        {"inside", {0.5f, 0.5f, 0.5f}, {1, 1, 1}, true},
    };
    for (const SegmentCase& c : segments)
        EXPECT_EQ(SegmentOverlapsBox(kMin, kMax, c.p0, c.p1), c.overlaps) << c.name;

    struct QuadCase
    {
        const char* name;
        float quad[4][3];
        bool overlaps;
    };
    // The slicing quad has no corner in the box and no edge through it, so only testing the quad's
    // interior finds the overlap.
    const QuadCase quads[] = {
        {"corner inside", {{1, 1, 1}, {5, 1, 1}, {5, 5, 1}, {1, 5, 1}}, true},
        {"all beyond max x", {{3, 0, 0}, {4, 0, 0}, {4, 2, 2}, {3, 2, 2}}, false},
        {"edge through the box", {{-1, 1, -5}, {3, 1, -5}, {3, 1, 1}, {-1, 1, 1}}, true},
        {"large quad slicing the box", {{-10, -10, 1}, {10, -10, 1}, {10, 10, 1}, {-10, 10, 1}}, true},
        {"large quad beside the box", {{-10, -10, 3}, {10, -10, 3}, {10, 10, 3}, {-10, 10, 3}}, false},
        {"tilted quad missing the box", {{-10, 3, -10}, {10, 3, -10}, {10, 13, 10}, {-10, 13, 10}}, false},
    };
    for (const QuadCase& c : quads)
        EXPECT_EQ(QuadOverlapsBox(kMin, kMax, c.quad), c.overlaps) << c.name;

    const float a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {2, 2, 0}, d[3] = {0, 2, 0};
    const float p[3] = {1, 1, -1}, q[3] = {1, 1, 1}, r[3] = {3, 1, 1}, s[3] = {3, 1, -1};
    EXPECT_TRUE(SegmentCrossesQuad(p, q, a, b, c, d));
    EXPECT_FALSE(SegmentCrossesQuad(s, r, a, b, c, d));
    // A segment of zero length crosses nothing.
    EXPECT_FALSE(SegmentCrossesQuad(q, q, a, b, c, d));
}

TEST(OcclusionGeometry, PointTriangleDistanceByRegion)
{
    const float a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, c[3] = {0, 0, 0};
    struct Case
    {
        const char* name;
        float p[3];
        float expected;
    };
    // Expected values are squared distances. Beside the hypotenuse, the nearest point to (1, 1) is
    // (0.5, 0.5), giving 0.25 + 0.25 = 0.5.
    const Case cases[] = {
        {"above the inside", {0.25f, 0.25f, 2}, 4.0f},
        {"at vertex a", {1, 0, 0}, 0.0f},
        {"beyond vertex a", {2, 0, 0}, 1.0f},
        {"beyond vertex b", {0, 3, 0}, 4.0f},
        {"beyond vertex c", {-1, -1, 0}, 2.0f},
        {"beside edge ca", {0.5f, -1, 0}, 1.0f},
        {"beside edge cb", {-2, 0.5f, 0}, 4.0f},
        {"beside the hypotenuse", {1, 1, 0}, 0.5f},
    };
    for (const Case& k : cases)
        EXPECT_NEAR(PointTriangleDistanceSq(a, b, c, k.p), k.expected, 1e-5f) << k.name;
    const float degenerate[3] = {2, 0, 0};
    // These three vertices lie on one line; a triangle without area answers the largest distance,
    // so it can't win a nearest-triangle comparison.
    EXPECT_EQ(PointTriangleDistanceSq(a, degenerate, c, cases[0].p), kOcclusionFloatMax);
}

TEST(OcclusionGeometry, BoundsOfTransformedBoxes)
{
    // Maps x to 10 - y, y to x and z to 2z. The negative coefficient swaps the ends: y = 2 yields
    // the minimum x of 8.
    const float m[16] = {0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    float min[3], max[3];
    TransformBoxBounds(min, max, m, kMin, kMax);
    EXPECT_EQ(min[0], 8.0f);
    EXPECT_EQ(max[0], 10.0f);
    EXPECT_EQ(max[2], 4.0f);
    // The last row keeps w at 1, so projecting must give the same bounds as the affine path.
    ProjectBoxBounds(min, max, m, kMin, kMax);
    EXPECT_EQ(min[0], 8.0f);
    EXPECT_EQ(max[2], 4.0f);

    // Three minimum values, then three maximum values, each a fraction of the parent's extent in
    // steps of 1/65535. The value 32768 falls just past the middle, about 4.00006 of 8, hence the
    // tolerance below.
    const uint16_t q[6] = {0, 65535, 32768, 65535, 65535, 65535};
    const float parentMin[3] = {-1, 2, 0}, parentMax[3] = {1, 4, 8};
    DequantizeBox(q, parentMin, parentMax, min, max);
    EXPECT_EQ(min[0], -1.0f);
    EXPECT_EQ(min[1], 4.0f);
    EXPECT_NEAR(min[2], 4.0f, 1e-3f);
    EXPECT_EQ(max[0], 1.0f);

    float faces[4][3];
    // Corner bits 0, 1 and 2 select the maximum x, y and z. The order walks round the face's
    // outline, so consecutive corners share an edge.
    BoxFaceCorners(kMin, kMax, 3, faces); // x max: corners 1, 3, 7, 5
    EXPECT_EQ(faces[0][0], 2.0f);
    EXPECT_EQ(faces[1][1], 2.0f);
    EXPECT_EQ(faces[2][2], 2.0f);
    EXPECT_EQ(faces[3][1], 0.0f);
}
