/*
 * Checks the 4x4 matrix, and briefly the 3x3 one, in two ways: single elements against values
 * worked out by hand, and whole operations against an equivalent route, such as a matrix times its
 * inverse or an array transform against the one-point call. Failure paths are checked as well,
 * including what they leave in the output. Each test builds its own matrices, and the random ones
 * come from fixed seeds, so the tests do not depend on their order. Comparisons are exact where
 * the arithmetic allows it and use a tolerance elsewhere.
 */
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Tests/MathTestPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>

namespace
{
// Element (row, column) by its serialized name e<row><column>.
float SerializedElement(const Matrix4x4f& m, int row, int column)
{
    // Columns are stored one after another, so e03 is at 3 * 4 + 0 = 12 and e30 at 0 * 4 + 3 = 3.
    return m.m_Data[column * 4 + row];
}

TEST(Matrix4x4, StorageIsColumnMajorWithTranslationInTheLastColumn)
{
    Matrix4x4f m;
    m.SetTranslate(Vector3f(1.0f, 2.0f, 3.0f));
    // Index 4 must be zero and index 12 must hold the x translation. A row-major layout would put
    // that translation at index 3 and fail here.
    EXPECT_EQ(SerializedElement(m, 0, 1), 0.0f); // e01
    EXPECT_EQ(SerializedElement(m, 0, 3), 1.0f); // e03
    EXPECT_EQ(m[12], 1.0f);
    EXPECT_EQ(m[13], 2.0f);
    EXPECT_EQ(m[14], 3.0f);
    EXPECT_EQ(m.Get(3, 3), 1.0f);
}

TEST(Matrix4x4, FrustumUsesTopBeforeBottomAndTheOpenGLClipConvention)
{
    Matrix4x4f m;
    // The third argument is the top and the fourth the bottom. Element (1, 1) is then 2 * 1 / (1 -
    // (-1)) = 1; with the two read the other way round it would be -1.
    m.SetFrustum(-1.0f, 1.0f, 1.0f, -1.0f, 1.0f, 10.0f);
    EXPECT_EQ(m.Get(0, 0), 1.0f);
    EXPECT_EQ(m.Get(1, 1), 1.0f);
    EXPECT_EQ(m.Get(1, 2), 0.0f);
    EXPECT_EQ(m.Get(0, 2), 0.0f);
    // With near 1 and far 10 the depth terms are -(10 + 1) / (10 - 1) and -2 * 10 * 1 / (10 - 1).
    EXPECT_FLOAT_EQ(m.Get(2, 2), -11.0f / 9.0f);
    EXPECT_FLOAT_EQ(m.Get(2, 3), -20.0f / 9.0f);
    EXPECT_EQ(m.Get(3, 2), -1.0f);
    EXPECT_EQ(m.Get(3, 3), 0.0f);

    // Near and far points on the axis land on clip z -1 and 1.
    Vector3f nearPoint, farPoint;
    // At z = -1, clip z is 11/9 - 20/9 = -1 and w is 1. At z = -10, clip z is 110/9 - 20/9 = 10
    // and w is 10, so the division gives 1.
    ASSERT_TRUE(m.ProjectPoint(Vector3f(0.0f, 0.0f, -1.0f), nearPoint));
    ASSERT_TRUE(m.ProjectPoint(Vector3f(0.0f, 0.0f, -10.0f), farPoint));
    EXPECT_FLOAT_EQ(nearPoint.z, -1.0f);
    EXPECT_FLOAT_EQ(farPoint.z, 1.0f);

    Matrix4x4f offCentre;
    // An off-centre window fills the third column: (2 + 0) / (2 - 0) = 1 for x and (3 + 1) / (3 -
    // 1) = 2 for y.
    offCentre.SetFrustum(0.0f, 2.0f, 3.0f, 1.0f, 1.0f, 10.0f);
    EXPECT_EQ(offCentre.Get(0, 2), 1.0f);
    EXPECT_EQ(offCentre.Get(1, 2), 2.0f);
}

TEST(Matrix4x4, PerspectiveMatchesCotangentFormAndMapsNearFar)
{
    Matrix4x4f m;
    m.SetPerspective(90.0f, 2.0f, 0.5f, 100.0f);
    // Half of the 90 degree field of view is 45 degrees, whose cotangent is 1. The aspect ratio of
    // 2 divides only the x element, giving 0.5.
    const float cot = std::cos(kPI / 4.0f) / std::sin(kPI / 4.0f);
    EXPECT_FLOAT_EQ(m.Get(0, 0), cot / 2.0f);
    EXPECT_FLOAT_EQ(m.Get(1, 1), cot);
    EXPECT_FLOAT_EQ(m.Get(2, 2), (0.5f + 100.0f) / (0.5f - 100.0f));
    EXPECT_FLOAT_EQ(m.Get(2, 3), 2.0f * 0.5f * 100.0f / (0.5f - 100.0f));
    EXPECT_EQ(m.Get(3, 2), -1.0f);
    EXPECT_EQ(m.Get(3, 3), 0.0f);
    EXPECT_EQ(m.Get(0, 1), 0.0f);
    Vector3f p;
    ASSERT_TRUE(m.ProjectPoint(Vector3f(0.0f, 0.0f, -0.5f), p));
    EXPECT_NEAR(p.z, -1.0f, 1e-6f);
    ASSERT_TRUE(m.ProjectPoint(Vector3f(0.0f, 0.0f, -100.0f), p));
    EXPECT_NEAR(p.z, 1.0f, 1e-5f);

    Matrix4x4f cotangent;
    // This form takes the cotangent directly and has no aspect ratio, so x and y get the same 3.
    // Near 1 and far 3 give (1 + 3) / (1 - 3) = -2 and 2 * 1 * 3 / (1 - 3) = -3.
    cotangent.SetPerspectiveCotangent(3.0f, 1.0f, 3.0f);
    EXPECT_EQ(cotangent.Get(0, 0), 3.0f);
    EXPECT_EQ(cotangent.Get(1, 1), 3.0f);
    EXPECT_EQ(cotangent.Get(2, 2), -2.0f);
    EXPECT_EQ(cotangent.Get(2, 3), -3.0f);
}

TEST(Matrix4x4, OrthoMapsTheBoxToTheClipCube)
{
    Matrix4x4f m;
    m.SetOrtho(0.0f, 800.0f, 0.0f, 600.0f, -1.0f, 100.0f);
    EXPECT_FLOAT_EQ(m.Get(0, 0), 2.0f / 800.0f);
    EXPECT_EQ(m.Get(0, 3), -1.0f);
    EXPECT_EQ(m.Get(1, 3), -1.0f);
    EXPECT_FLOAT_EQ(m.Get(2, 2), -2.0f / 101.0f);
    // The near value may be negative: -(100 + (-1)) / (100 - (-1)) = -99/101. The corner at z =
    // -100 then maps to 200/101 - 99/101 = 1.
    EXPECT_FLOAT_EQ(m.Get(2, 3), -99.0f / 101.0f);
    EXPECT_EQ(m.Get(3, 3), 1.0f);
    EXPECT_EQ(m.Get(3, 2), 0.0f);
    const Vector3f corner = m.TransformPoint(Vector3f(800.0f, 600.0f, -100.0f));
    EXPECT_FLOAT_EQ(corner.x, 1.0f);
    EXPECT_FLOAT_EQ(corner.y, 1.0f);
    EXPECT_FLOAT_EQ(corner.z, 1.0f);
}

TEST(Matrix4x4, ProjectPointRefusesTinyW)
{
    Matrix4x4f m;
    m.SetPerspectiveCotangent(1.0f, 1.0f, 10.0f);
    // For a perspective matrix w is -z, so a point at z = 0 has w = 0 and cannot be divided. The
    // fives show that a refused call still writes the output, as zeros.
    Vector3f out(5.0f, 5.0f, 5.0f);
    EXPECT_FALSE(m.ProjectPoint(Vector3f(1.0f, 1.0f, 0.0f), out));
    EXPECT_EQ(out, Vector3f(0.0f, 0.0f, 0.0f));
}

TEST(Matrix4x4, InvertGeneralHandlesIdentitySingularAndPivoting)
{
    Matrix4x4f inverse;
    ASSERT_TRUE(InvertMatrixGeneral(Matrix4x4f::identity, inverse));
    EXPECT_TRUE(inverse.IsIdentity(1e-7f));

    Matrix4x4f zeroRow = Matrix4x4f::identity;
    zeroRow.Get(2, 2) = 0.0f;
    // Filling the output with identity first means the zeros checked below must come from the
    // failing call, not from an earlier state.
    inverse.SetIdentity();
    EXPECT_FALSE(InvertMatrixGeneral(zeroRow, inverse));
    for (float e : inverse.m_Data)
        EXPECT_EQ(e, 0.0f);

    // A zero in the top-left forces a row swap.
    Matrix4x4f permutation;
    permutation.SetZero();
    permutation.Get(0, 1) = 1.0f;
    permutation.Get(1, 0) = 1.0f;
    permutation.Get(2, 2) = 2.0f;
    permutation.Get(3, 3) = 1.0f;
    // The matrix swaps x and y and doubles z, so the inverse swaps them back and has 0.5 at (2,
    // 2).
    ASSERT_TRUE(InvertMatrixGeneral(permutation, inverse));
    EXPECT_EQ(inverse.Get(0, 1), 1.0f);
    EXPECT_EQ(inverse.Get(1, 0), 1.0f);
    EXPECT_EQ(inverse.Get(2, 2), 0.5f);

    Matrix4x4f projection;
    projection.SetPerspective(60.0f, 1.5f, 0.3f, 1000.0f);
    ASSERT_TRUE(InvertMatrixGeneral(projection, inverse));
    Matrix4x4f product;
    // The looser tolerance leaves room for rounding, since near 0.3 and far 1000 give a projection
    // whose inverse has elements of very different sizes.
    MatrixProduct4x4(projection, inverse, product);
    EXPECT_TRUE(product.IsIdentity(1e-4f));
}

TEST(Matrix4x4, InvertAffineUndoesTRSAndRejectsFlatMatrices)
{
    Matrix4x4f m;
    // The quaternion already has unit length, since 0.36 + 0.64 = 1, so no normalising is needed
    // before it is used as a rotation.
    m.SetTRS(Vector3f(3.0f, -1.0f, 2.0f), Quaternionf(0.0f, 0.6f, 0.0f, 0.8f), Vector3f(2.0f, 0.5f, 4.0f));
    Matrix4x4f inverse;
    ASSERT_TRUE(InvertAffineMatrix(m, inverse));
    Matrix4x4f product;
    MatrixProduct4x4(inverse, m, product);
    EXPECT_TRUE(product.IsIdentity(1e-5f));

    Matrix4x4f flat;
    flat.SetScale(Vector3f(1.0f, 1e-13f, 1.0f)); // det squared below 1e-25
    inverse.SetIdentity();
    // On paper this matrix has an inverse, with 1e13 on the diagonal. It is refused by the
    // threshold, and the output is zeroed just as the general inverse does.
    EXPECT_FALSE(InvertAffineMatrix(flat, inverse));
    for (float e : inverse.m_Data)
        EXPECT_EQ(e, 0.0f);
}

TEST(Matrix4x4, InverseTRIsTheInverseOfTR)
{
    const Vector3f position(1.0f, 2.0f, 3.0f);
    // The raw squared length is 0.01 + 0.49 + 0.04 + 0.36 = 0.9, so the quaternion must be
    // normalised before it stands for a pure rotation.
    const Quaternionf rotation = Quaternionf::Normalize(Quaternionf(0.1f, 0.7f, -0.2f, 0.6f));
    Matrix4x4f tr, inverseTR, product;
    tr.SetTR(position, rotation);
    inverseTR.SetInverseTR(position, rotation);
    MatrixProduct4x4(inverseTR, tr, product);
    EXPECT_TRUE(product.IsIdentity(1e-5f));
}

TEST(Matrix4x4, DeterminantIsEvaluatedInDouble)
{
    Matrix4x4f m;
    m.SetScale(Vector3f(2.0f, 3.0f, 4.0f));
    EXPECT_EQ(m.Determinant(), 24.0);
    // The matrix stays upper triangular, so its determinant is still the diagonal product 2 * 3 *
    // 4.
    m.Get(0, 1) = 5.0f; // shear does not change it
    EXPECT_EQ(m.Determinant(), 24.0);
    Matrix4x4f swapped = Matrix4x4f::identity;
    // Exchanging two rows of the identity flips the sign, which a determinant built from lengths
    // alone would miss.
    swapped.Get(0, 0) = 0.0f;
    swapped.Get(1, 1) = 0.0f;
    swapped.Get(0, 1) = 1.0f;
    swapped.Get(1, 0) = 1.0f;
    EXPECT_EQ(swapped.Determinant(), -1.0);
    // 4097^3 needs 37 bits: exact in double, not in float.
    Matrix4x4f big;
    big.SetScale(Vector3f(4097.0f, 4097.0f, 4097.0f));
    EXPECT_EQ(big.Determinant(), 68769820673.0);
}

TEST(Matrix4x4, ComputeTransformTypeClassifiesColumnLengths)
{
    struct Case
    {
        const char* name;
        Vector3f scale;
        int expectedType;
        float expectedUniform;
    };
    const Case cases[] = {
        {"identity", Vector3f(1.0f, 1.0f, 1.0f), kNoScaleTransform, 1.0f},
        {"uniform", Vector3f(2.0f, 2.0f, 2.0f), kUniformScaleTransform, 2.0f},
        {"nonUniform", Vector3f(1.0f, 2.0f, 1.0f), kNonUniformScaleTransform, 1.0f},
        {"zeroColumn", Vector3f(1.0f, 0.0f, 1.0f), kNonUniformScaleTransform, 1.0f},
        {"withinTolerance", Vector3f(1.00001f, 0.99999f, 1.0f), kNoScaleTransform, 1.0f},
        // Lengths cannot see a mirror: the mirroring bit comes from the scale
        // class of the transform hierarchy, not from this classification.
        {"mirroredUnit", Vector3f(-1.0f, 1.0f, 1.0f), kNoScaleTransform, 1.0f},
        {"mirroredUniform", Vector3f(-3.0f, -3.0f, -3.0f), kUniformScaleTransform, 3.0f},
        {"mirroredNonUniform", Vector3f(-1.0f, 2.0f, 1.0f), kNonUniformScaleTransform, 1.0f},
    };
    for (const Case& c : cases)
    {
        Matrix4x4f m;
        // The rotation spreads the scale over several elements, so reading the diagonal would give
        // wrong answers and the column lengths are really needed. The translation must not count.
        m.SetTRS(Vector3f(5.0f, 6.0f, 7.0f), Quaternionf(0.0f, 0.6f, 0.0f, 0.8f), c.scale);
        // The call has to write this value for every class, and -1 would expose a path that does
        // not. The expected value is 1 except for the uniform class, where it is the column
        // length, 3 for a scale of -3.
        float uniform = -1.0f;
        EXPECT_EQ(ComputeTransformType(m, uniform, 0.0001f), c.expectedType) << c.name;
        EXPECT_NEAR(uniform, c.expectedUniform, 1e-5f) << c.name;
    }
}

TEST(Matrix4x4, IsIdentityIsStrictAgainstEpsilon)
{
    Matrix4x4f m = Matrix4x4f::identity;
    EXPECT_TRUE(m.IsIdentity(0.001f));
    // The deviation equals the epsilon exactly. It counts as different, and only a slightly larger
    // epsilon accepts it; CompareApproximately treats the limit the same way.
    m.Get(3, 2) = 0.001f;
    EXPECT_FALSE(m.IsIdentity(0.001f));
    EXPECT_TRUE(m.IsIdentity(0.0011f));
    EXPECT_FALSE(Matrix4x4f::CompareApproximately(m, Matrix4x4f::identity, 0.001f));
}

TEST(Matrix4x4, ScaleAndTranslatePostMultiply)
{
    Matrix4x4f m;
    // A quarter turn about z tells the two orders apart. Post-multiplying moves along the turned x
    // axis and ends at (1, 2, 0), while pre-multiplying would end at (3, 0, 0).
    m.SetTR(Vector3f(1.0f, 0.0f, 0.0f), Quaternionf(0.0f, 0.0f, 0.70710677f, 0.70710677f));
    Matrix4x4f expected;
    Matrix4x4f translate;
    translate.SetTranslate(Vector3f(2.0f, 0.0f, 0.0f));
    MatrixProduct4x4(m, translate, expected);
    Matrix4x4f viaTranslate = m;
    viaTranslate.Translate(Vector3f(2.0f, 0.0f, 0.0f));
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(expected, viaTranslate, 1e-6f));

    Matrix4x4f scale;
    scale.SetScale(Vector3f(2.0f, 3.0f, 4.0f));
    MatrixProduct4x4(m, scale, expected);
    Matrix4x4f viaScale = m;
    viaScale.Scale(Vector3f(2.0f, 3.0f, 4.0f));
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(expected, viaScale, 1e-6f));
}

TEST(Matrix4x4, RowsAxesAndTransposeAgree)
{
    Matrix4x4f rows;
    rows.SetRows(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(4.0f, 5.0f, 6.0f), Vector3f(7.0f, 8.0f, 9.0f));
    EXPECT_EQ(rows.Get(0, 1), 2.0f);
    EXPECT_EQ(rows.Get(2, 0), 7.0f);
    Matrix4x4f axes;
    // The axes are the columns of the matrix whose rows were set above, so (1, 4, 7) is the first
    // column. The position is then cleared because SetRows was given no translation.
    axes.SetPositionAndAxes(Vector3f(10.0f, 11.0f, 12.0f), Vector3f(1.0f, 4.0f, 7.0f), Vector3f(2.0f, 5.0f, 8.0f),
                            Vector3f(3.0f, 6.0f, 9.0f));
    axes.SetPosition(Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(rows, axes, 1e-9f));
    Matrix4x4f transposed;
    TransposeMatrix4x4(rows, transposed);
    EXPECT_EQ(transposed.Get(0, 1), 4.0f);
    rows.Transpose();
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(rows, transposed, 1e-9f));
}

TEST(Matrix4x4, PointArrayTransformsMatchElementwiseIncludingRemainderAndStrides)
{
    Matrix4x4f m;
    m.SetTRS(Vector3f(1.0f, 2.0f, 3.0f), Quaternionf::Normalize(Quaternionf(0.3f, -0.2f, 0.5f, 0.8f)),
             Vector3f(1.5f, 2.0f, 0.5f));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-10.0f, 10.0f);
    // Seven is not a multiple of four, so a loop that takes four points at a time has three left
    // over to handle on its own.
    Vector3f in[7];
    for (Vector3f& v : in)
        v = Vector3f(value(rng), value(rng), value(rng));

    Vector3f points[7], directions[7];
    TransformPoints3x4(m, in, points, 7);
    TransformPoints3x3(m, in, directions, 7);
    for (int i = 0; i < 7; ++i)
    {
        // No tolerance is given, so the array versions have to round as the one-point calls do.
        EXPECT_EQ(points[i], m.TransformPoint(in[i])) << i;
        EXPECT_EQ(directions[i], m.TransformDirection(in[i])) << i;
    }

    // An interleaved vertex (position, then a colour word) as the source and
    // a tightly packed array as the destination.
    struct Vertex
    {
        Vector3f position;
        unsigned color;
    };
    Vertex vertices[7];
    for (int i = 0; i < 7; ++i)
        vertices[i] = Vertex{in[i], 0xdeadbeefu};
    Vector3f strided[7];
    TransformPoints3x4Strided(m, vertices, sizeof(Vertex), strided, sizeof(Vector3f), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(strided[i], points[i]) << i;
    // Source and destination are the same interleaved array. A store that writes four floats for
    // each point would run over the colour word, which the check below would show.
    TransformPoints3x3Strided(m, vertices, sizeof(Vertex), vertices, sizeof(Vertex), 7);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(vertices[i].position, directions[i]) << i;
        EXPECT_EQ(vertices[i].color, 0xdeadbeefu);
    }

    Vector3f inPlace[7];
    std::copy(in, in + 7, inPlace);
    // In-place use requires that a point's three inputs are read before its first output is
    // written.
    TransformPoints3x4(m, inPlace, inPlace, 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(inPlace[i], points[i]) << i;
}

TEST(Matrix3x3, InvertThroughTheGeneralInverseAndInvertTranspose)
{
    Matrix3x3f m = Matrix3x3f::FromRows(Vector3f(2.0f, 0.0f, 0.0f), Vector3f(0.0f, 4.0f, 1.0f), Vector3f(0.0f, 0.0f, 0.5f));
    Matrix3x3f inverse = m;
    ASSERT_TRUE(inverse.Invert());
    Matrix3x3f product = m;
    product.Multiply(inverse);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(product.Get(r, c), r == c ? 1.0f : 0.0f, 1e-6f);

    Matrix3x3f inverseTranspose = m;
    ASSERT_TRUE(inverseTranspose.InvertTranspose());
    // The element is off the diagonal to catch a missing transpose: inverse (1, 2) is -1 / (4 *
    // 0.5) = -0.5, and it must turn up at (2, 1).
    EXPECT_FLOAT_EQ(inverseTranspose.Get(2, 1), inverse.Get(1, 2));

    Matrix3x3f singular;
    singular.SetScale(Vector3f(1.0f, 0.0f, 1.0f));
    // Invert works in place, so a failure replaces the original matrix with zeros. A caller that
    // still needs the matrix has to keep a copy.
    EXPECT_FALSE(singular.Invert());
    for (float e : singular.m_Data)
        EXPECT_EQ(e, 0.0f);
}
} // namespace

namespace
{
TEST(Matrix4x4, InvertGeneralRoundTripsRandomWellConditionedMatrices)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int i = 0; i < 2000; ++i)
    {
        // Diagonally dominant, so the inverse is well conditioned; the row
        // order is shuffled by a permutation to exercise every pivot swap.
        Matrix4x4f m;
        for (float& e : m.m_Data)
            e = value(rng);
        // Moving away from zero according to sign keeps each diagonal element at 4 or more in
        // magnitude, above the sum of the other three in its row, which is at most 3.
        for (int d = 0; d < 4; ++d)
            m.Get(d, d) += (m.Get(d, d) < 0.0f ? -4.0f : 4.0f);
        int order[4] = {0, 1, 2, 3};
        std::shuffle(order, order + 4, rng);
        Matrix4x4f shuffled;
        // Row r of the result is row order[r] of m. Reordering rows moves the large elements off
        // the diagonal without making the matrix harder to invert.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                shuffled.Get(r, c) = m.Get(order[r], c);

        Matrix4x4f inverse;
        ASSERT_TRUE(InvertMatrixGeneral(shuffled, inverse));
        Matrix4x4f product;
        MatrixProduct4x4(shuffled, inverse, product);
        ASSERT_TRUE(product.IsIdentity(1e-5f)) << "matrix " << i;
    }
}
} // namespace
