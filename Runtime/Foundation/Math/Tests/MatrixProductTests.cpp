/*
 * Holds the SIMD matrix product to the same bits as the scalar one, with separate outputs, with
 * outputs that alias an input and in the array form. Calls that choose a path at run time are
 * repeated with the process-wide flag off and on, and MatrixProduct4x4 supplies the expected
 * result. The operand order and the affine shortcut are checked on small, readable transforms.
 */
#include "Runtime/Foundation/Hardware/CpuFeatures.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Tests/MathTestPrinters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
Matrix4x4f RandomMatrix(std::mt19937& rng)
{
    // A wide spread of magnitudes so that rounding differences would show.
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    // Elements stay below 2^20 in magnitude, so even a product of three such matrices is far
    // inside the float range and no infinity or NaN hides a difference. The compiler may choose
    // which of the two draws below comes first, so a seed need not give the same matrices in every
    // build.
    std::uniform_int_distribution<int> exponent(-20, 20);
    Matrix4x4f m;
    for (float& e : m.m_Data)
        e = std::ldexp(mantissa(rng), exponent(rng));
    return m;
}

bool BitIdentical(const Matrix4x4f& a, const Matrix4x4f& b)
{
    // Comparing bytes is stricter than comparing floats: 0 and -0 count as different.
    return std::memcmp(a.m_Data, b.m_Data, sizeof(a.m_Data)) == 0;
}

// Forces the scalar or SIMD choice of the process-wide flag for one test.
class ScopedSseFlag
{
public:
    explicit ScopedSseFlag(bool sse)
    {
        // Starting from the current features changes the one flag and leaves the others as
        // detected.
        CpuFeatures forced = GetCpuFeatures();
        forced.sse = sse;
        m_Previous = SetCpuFeatures(forced);
    }
    // An ASSERT that fails returns from the test function, and this destructor still runs, so
    // later tests see the earlier setting.
    ~ScopedSseFlag() { SetCpuFeatures(m_Previous); }

private:
    CpuFeatures m_Previous;
};

TEST(MatrixProduct, SimdAndScalarAreBitIdenticalOnRandomMatrices)
{
    std::mt19937 rng(1234);
    // Mismatches are counted and reported once, which avoids a flood of messages over 100000
    // rounds. One round can add two.
    int mismatches = 0;
    for (int i = 0; i < 100000; ++i)
    {
        const Matrix4x4f a = RandomMatrix(rng);
        const Matrix4x4f b = RandomMatrix(rng);
        Matrix4x4f scalar;
        Matrix4x4f simd;
        MatrixProduct4x4(a, b, scalar);
        MultiplyMatrices4x4Simd(a, b, simd);
        if (!BitIdentical(scalar, simd))
            ++mismatches;

        // Output aliasing either input.
        Matrix4x4f aliasA = a;
        // Writing part of the result before the inputs are fully read would spoil the rest of the
        // product.
        MultiplyMatrices4x4Simd(aliasA, b, aliasA);
        Matrix4x4f aliasB = b;
        MultiplyMatrices4x4Simd(a, aliasB, aliasB);
        if (!BitIdentical(scalar, aliasA) || !BitIdentical(scalar, aliasB))
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(MatrixProduct, SquaringInPlaceMatchesScalar)
{
    std::mt19937 rng(99);
    for (int i = 0; i < 1000; ++i)
    {
        Matrix4x4f m = RandomMatrix(rng);
        Matrix4x4f expected;
        MatrixProduct4x4(m, m, expected);
        MultiplyMatrices4x4Simd(m, m, m);
        ASSERT_TRUE(BitIdentical(expected, m));
    }
}

TEST(MatrixProduct, ProductAppliesRightOperandFirst)
{
    Matrix4x4f translate;
    translate.SetTranslate(Vector3f(1.0f, 2.0f, 3.0f));
    Matrix4x4f scale;
    scale.SetScale(Vector3f(2.0f, 2.0f, 2.0f));
    Matrix4x4f product;
    MatrixProduct4x4(translate, scale, product);
    // The point is scaled to (2, 2, 2) and then moved to (3, 4, 5). The other order would give (4,
    // 6, 8).
    const Vector3f p = product.TransformPoint(Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(p, Vector3f(3.0f, 4.0f, 5.0f));
}

TEST(MatrixProduct, MultiplyGivesTheSameResultOnBothPathsAndWorksInPlace)
{
    std::mt19937 rng(7);
    for (bool sse : {false, true})
    {
        ScopedSseFlag flag(sse);
        for (int i = 0; i < 100; ++i)
        {
            const Matrix4x4f a = RandomMatrix(rng);
            const Matrix4x4f b = RandomMatrix(rng);
            Matrix4x4f expected;
            MatrixProduct4x4(a, b, expected);
            Matrix4x4f m = a;
            m.Multiply(b);
            ASSERT_TRUE(BitIdentical(expected, m)) << "sse " << sse;

            Matrix4x4f square;
            MatrixProduct4x4(a, a, square);
            Matrix4x4f self = a;
            self.Multiply(self);
            ASSERT_TRUE(BitIdentical(square, self)) << "sse " << sse;
        }
    }
}

TEST(MatrixProduct, ArrayWithBaseMultipliesBaseFirstOnBothPaths)
{
    std::mt19937 rng(11);
    const Matrix4x4f base = RandomMatrix(rng);
    Matrix4x4f a[5];
    Matrix4x4f b[5];
    for (int i = 0; i < 5; ++i)
    {
        a[i] = RandomMatrix(rng);
        b[i] = RandomMatrix(rng);
    }
    for (bool sse : {false, true})
    {
        ScopedSseFlag flag(sse);
        Matrix4x4f out[5];
        MultiplyMatrixArrayWithBase4x4(base, a, b, out, 5);
        for (int i = 0; i < 5; ++i)
        {
            Matrix4x4f temp;
            Matrix4x4f expected;
            // The grouping has to be (base * a) * b, since float products grouped differently can
            // round to different bits.
            MatrixProduct4x4(base, a[i], temp);
            MatrixProduct4x4(temp, b[i], expected);
            EXPECT_TRUE(BitIdentical(expected, out[i])) << "sse " << sse << " index " << i;
        }
        Matrix4x4f untouched = base;
        // A count of zero must leave the output as it was.
        MultiplyMatrixArrayWithBase4x4(base, a, b, &untouched, 0);
        EXPECT_TRUE(BitIdentical(untouched, base));
    }
}

TEST(MatrixProduct, AffineProductMatchesFullProductOnAffineMatrices)
{
    Matrix4x4f a;
    a.SetTRS(Vector3f(1.0f, -2.0f, 3.0f), Quaternionf(0.0f, 0.6f, 0.0f, 0.8f), Vector3f(2.0f, 1.0f, 0.5f));
    Matrix4x4f b;
    b.SetTRS(Vector3f(-4.0f, 0.5f, 2.0f), Quaternionf(0.8f, 0.0f, 0.0f, 0.6f), Vector3f(1.0f, 3.0f, 1.0f));
    Matrix4x4f full;
    MatrixProduct4x4(a, b, full);
    Matrix4x4f affine;
    // Starting from zero shows that the affine product writes the last row's 1 itself.
    affine.SetZero();
    MatrixProductAffine(a, b, affine);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(full, affine, 1e-5f));
    EXPECT_EQ(affine.Get(3, 0), 0.0f);
    EXPECT_EQ(affine.Get(3, 3), 1.0f);
}
} // namespace
