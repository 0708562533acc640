/*
 * Checks the quadratic and cubic root finders and the 2D gradient noise. The root finders are
 * tested on fixed cases with known answers, then on random equations, where the quadratic roots
 * are known in advance and the cubic root is put back into its equation. The noise is compared
 * with a table of expected values, then held to properties that need no table: symmetry, zeros at
 * integer points, repetition and bounded output for extreme coordinates.
 */
#include "Runtime/Foundation/Math/PerlinNoise.h"
#include "Runtime/Foundation/Math/Polynomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
// No expected root has this value, so finding it after a call proves that the root was not
// written.
const float kUnwritten = -777.0f;

TEST(SolveQuadratic, CountsAndRootsOfLinearAndQuadraticCases)
{
    struct Case
    {
        const char* name;
        float a, b, c;
        int count;
        float root0, root1; // kUnwritten: the root must stay as it was
    };
    // The roots come in formula order, with the positive square root first. For 1, 0, -4 that is 4
    // / 2 = 2 and then -2, while -1, 0, 4 divides by -2 and gives -2 first. A leading coefficient
    // of 0.000009 is under the 0.00001 limit and is dropped, leaving 2t - 4 = 0, and a slope equal
    // to that limit already counts as none. A NaN must end with no roots and nothing written.
    const Case cases[] = {
        {"constant: no root", 0.0f, 0.0f, 5.0f, 0, kUnwritten, kUnwritten},
        {"linear", 0.0f, 2.0f, -4.0f, 1, 2.0f, kUnwritten},
        {"a below the threshold counts as linear", 0.000009f, 2.0f, -4.0f, 1, 2.0f, kUnwritten},
        {"b at the threshold is no slope", 0.0f, 0.00001f, 1.0f, 0, kUnwritten, kUnwritten},
        {"two roots", 1.0f, 0.0f, -4.0f, 2, 2.0f, -2.0f},
        {"negative a swaps the order", -1.0f, 0.0f, 4.0f, 2, -2.0f, 2.0f},
        {"touching: two equal roots", 1.0f, -2.0f, 1.0f, 2, 1.0f, 1.0f},
        {"negative discriminant", 1.0f, 0.0f, 4.0f, 0, kUnwritten, kUnwritten},
        {"NaN coefficient", 1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0, kUnwritten, kUnwritten},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        float root0 = kUnwritten;
        float root1 = kUnwritten;
        EXPECT_EQ(SolveQuadratic(c.a, c.b, c.c, root0, root1), c.count);
        EXPECT_EQ(root0, c.root0);
        EXPECT_EQ(root1, c.root1);
    }
}

TEST(SolveQuadratic, RootsSatisfyRandomEquations)
{
    std::mt19937 rng(45);
    std::uniform_real_distribution<float> rootDistribution(-10.0f, 10.0f);
    std::uniform_real_distribution<float> scaleDistribution(0.5f, 4.0f);
    for (int i = 0; i < 200; ++i)
    {
        const float r0 = rootDistribution(rng), r1 = rootDistribution(rng), k = scaleDistribution(rng);
        // k (t - r0) (t - r1)
        float root0 = kUnwritten, root1 = kUnwritten;
        // Expanding k (t - r0) (t - r1) gives the coefficients k, -k (r0 + r1) and k r0 r1. Since
        // k is at least 0.5 and so positive, the larger root is expected first.
        ASSERT_EQ(SolveQuadratic(k, -k * (r0 + r1), k * r0 * r1, root0, root1), 2);
        const float high = std::fmax(r0, r1), low = std::fmin(r0, r1);
        EXPECT_NEAR(root0, high, 2e-3f);
        EXPECT_NEAR(root1, low, 2e-3f);
    }
}

TEST(SolveQuadratic, DoublePrecisionHoldsRootsWhoseSquaresOverflowAFloat)
{
    // (t - 1e20) (t - 2e20) and x² (x - 1e39): squares and roots past the float range.
    double root0 = 0.0, root1 = 0.0;
    // The discriminant is 9e40 - 8e40 = 1e40, whose root is 1e20, so the answers are (3e20 + 1e20)
    // / 2 and (3e20 - 1e20) / 2. Float stops near 3.4e38, so any step done in float would
    // overflow.
    ASSERT_EQ(SolveQuadratic(1.0, -3e20, 2e40, root0, root1), 2);
    EXPECT_NEAR(root0, 2e20, 1e6);
    EXPECT_NEAR(root1, 1e20, 1e6);
    EXPECT_NEAR(CubicRealRoot(-1e39, 0.0, 0.0), 1e39, 1e25);
}

TEST(CubicRealRoot, FindsARootOfEveryCubic)
{
    struct Case
    {
        const char* name;
        float a, b, c;
        float root;
    };
    // The coefficients belong to x^3 + a x^2 + b x + c, with the leading 1 left out. For example,
    // (x + 2)^3 gives 6, 12, 8.
    const Case cases[] = {
        {"three real roots 1, 2, 3: the largest", -6.0f, 11.0f, -6.0f, 3.0f},
        {"a cube root", 0.0f, 0.0f, -8.0f, 2.0f},
        {"a triple root", 6.0f, 12.0f, 8.0f, -2.0f},
        {"one real root of x^3 + x + 1", 0.0f, 1.0f, 1.0f, -0.6823278f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(CubicRealRoot(c.a, c.b, c.c), c.root, 1e-4f);
    }
    std::mt19937 rng(46);
    std::uniform_real_distribution<float> distribution(-20.0f, 20.0f);
    for (int i = 0; i < 500; ++i)
    {
        const float a = distribution(rng), b = distribution(rng), c = distribution(rng);
        const double x = CubicRealRoot(a, b, c);
        // The cubic is evaluated in double, so the check adds little rounding of its own to the
        // float root it judges.
        const double value = ((x + a) * x + b) * x + c;
        // Relative to the size of the terms at x: float inputs, float answer.
        const double scale = std::fabs(x * x * x) + std::fabs(a * x * x) + std::fabs(b * x) + std::fabs(c) + 1.0;
        // Dividing by the size of the terms makes the limit relative, as large terms cancel near a
        // root. The 1 added to the scale keeps the divisor away from zero when the terms are tiny.
        EXPECT_LT(std::fabs(value) / scale, 1e-5) << a << " " << b << " " << c << " -> " << x;
    }
}

// Rows written by gradient_noise_table.py, an independent transcription of the reference noise
// algorithm; a CTest entry checks that the rows still agree with it. Columns: x, y, noise.
struct NoiseRow
{
    // The coordinates are floats because the function must receive exactly these inputs, while the
    // expected result keeps double precision.
    float x, y;
    double noise;
};
// The rows take turns between coordinates of a few units, of hundreds and of tens of thousands. At
// the largest size neighbouring floats are several thousandths apart, so dropping digits from a
// coordinate could select a different input.
const NoiseRow kNoiseRows[] = {
    // noise-table-begin
    {-3.26377034f, -1.26275456f, 0.249675912},
    {228.894974f, -156.859756f, 0.139636778},
    {64287.9922f, 25950.3535f, 0.260628926},
    {-1.60521173f, 0.436567128f, 0.251363700},
    {90.9464569f, -284.917542f, 0.086851060},
    {-53527.0039f, 15940.334f, -0.264389788},
    {1.78677154f, 0.57548666f, 0.166491659},
    {10.5459919f, -189.460495f, 0.064148656},
    {-60760.1484f, -55201.5547f, -0.097715182},
    {-3.75530648f, 2.2783947f, 0.196361770},
    {290.815582f, 181.532227f, 0.414442420},
    {-61351.2539f, 66466.1562f, 0.351715751},
    {-2.27207541f, -2.40608764f, -0.377823532},
    {81.4705734f, -111.55896f, 0.154382092},
    {55390.9414f, 15707.5547f, -0.510313203},
    {-2.27967501f, -2.5154798f, -0.261009916},
    {88.5092392f, -267.672485f, -0.231028831},
    {-27453.1816f, 51533.6523f, 0.083697554},
    {-2.338727f, 1.50384283f, -0.205560189},
    {-98.2373886f, -195.810013f, -0.162639333},
    {-41961.1445f, 28232.875f, 0.142195328},
    {-0.769632697f, 2.07981062f, -0.213258120},
    {-225.391525f, -142.73233f, -0.347975532},
    {-50288.8398f, -19635.7168f, -0.283873012},
    {0.894858956f, 1.02690542f, -0.068373533},
    {82.2624893f, 132.655197f, -0.395129830},
    {5188.31982f, -22489.9238f, -0.201462018},
    {-1.10043466f, -3.2752142f, -0.255719660},
    {-295.466705f, -105.38591f, -0.316393515},
    {21724.1172f, 12651.0117f, -0.011402563},
    {-1.90603507f, -2.16658235f, -0.066369070},
    {147.01181f, 51.837471f, -0.196319787},
    {40517.3984f, -57313.9883f, 0.004351987},
    {3.44930315f, 1.13011742f, 0.336307189},
    {-143.850784f, 65.4647675f, -0.551982783},
    {-34332.6172f, 48034.0859f, 0.441260626},
    {3.41034913f, 2.31974697f, 0.450615332},
    {124.989136f, -15.4632206f, 0.501102476},
    {-4980.8418f, -36336.7148f, 0.191692304},
    {-1.64432263f, -1.58028996f, 0.432491570},
    {-68.8657761f, 290.878357f, -0.041911885},
    {-31291.8398f, -6288.01807f, -0.154420934},
    {-0.462165684f, 0.601457119f, -0.240196992},
    {-136.137543f, 67.2937698f, -0.446024371},
    {-27483.7324f, -34100.4531f, -0.094477010},
    {0.781109452f, -0.525369108f, -0.405286839},
    {229.456528f, -95.1544571f, -0.478786526},
    {-33397.625f, -47433.0625f, -0.382535664},
    // noise-table-end
};

TEST(PerlinNoise2D, AgreesWithTheReferenceTranscription)
{
    for (const NoiseRow& row : kNoiseRows)
    {
        SCOPED_TRACE(::testing::Message() << "(" << row.x << ", " << row.y << ")");
        EXPECT_NEAR(PerlinNoise2D(row.x, row.y), row.noise, 1e-6);
    }
}

TEST(PerlinNoise2D, MirrorSymmetricAndZeroAtIntegerPoints)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> distribution(-500.0f, 500.0f);
    for (int i = 0; i < 200; ++i)
    {
        const float x = distribution(rng), y = distribution(rng);
        const float value = PerlinNoise2D(x, y);
        // Equality is exact, so a coordinate's sign must have no effect on the result, not even on
        // its rounding.
        EXPECT_EQ(PerlinNoise2D(-x, y), value);
        EXPECT_EQ(PerlinNoise2D(x, -y), value);
        EXPECT_EQ(PerlinNoise2D(-x, -y), value);
    }
    // Both sides of zero and the values around the 256-unit repeat are included, and the two loops
    // try every pairing.
    const float integers[] = {0.0f, 1.0f, -1.0f, 7.0f, 255.0f, 256.0f, -1000.0f, 123456.0f};
    for (float x : integers)
        for (float y : integers)
        {
            EXPECT_EQ(PerlinNoise2D(x, y), 0.0f) << x << ", " << y;
            // The script version is shifted: where the raw noise is zero it returns about 0.465.
            EXPECT_FLOAT_EQ(ScriptPerlinNoise(x, y), 0.69f / 1.483f);
        }
    // Between lattice points the value moves: the noise is no constant.
    EXPECT_NE(PerlinNoise2D(0.5f, 0.25f), 0.0f);
}

// Script coordinates of any value: nothing reaches an undefined float-to-integer conversion
// (the sanitizer build checks that), finite input gives finite output, the lattice repeats every
// 256 units, and non-finite input gives 0.
TEST(PerlinNoise2D, ExtremeCoordinates)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float max = std::numeric_limits<float>::max();
    // One bad coordinate is enough for a result of 0, whichever of the two it is and whatever the
    // other holds.
    const float nonFinite[][2] = {{nan, 0.5f}, {0.5f, nan}, {inf, 0.5f}, {0.5f, -inf}, {nan, inf}};
    for (const auto& p : nonFinite)
        EXPECT_EQ(PerlinNoise2D(p[0], p[1]), 0.0f);

    // 3e9 and 2^31 are past the range of a 32-bit signed integer, and the largest float is far
    // past 64 bits as well. 16777217 has no float of its own and rounds to 2^24. The last pair is
    // at the other end, with a subnormal y.
    const float large[][2] = {{3e9f, 0.5f},       {0.5f, -3e9f},  {max, max},      {-max, 0.25f},
                              {2147483648.0f, 1.5f}, {1e20f, 1e-30f}, {16777217.0f, 3.5f}, {1e-38f, 1e-45f}};
    for (const auto& p : large)
    {
        const float value = PerlinNoise2D(p[0], p[1]);
        EXPECT_TRUE(std::isfinite(value)) << p[0] << ", " << p[1];
        EXPECT_LE(std::fabs(value), 1.0f);
    }
    // From 2^24 up every float is an integer; 2^24 + 512 falls on the same lattice point as 2^24.
    EXPECT_EQ(PerlinNoise2D(16777216.0f + 512.0f, 3.25f), PerlinNoise2D(16777216.0f, 3.25f));
    // 256.5 is exact in float and lies one whole period from 0.5 with the same fraction, so the
    // two results must be equal, not just close.
    EXPECT_EQ(PerlinNoise2D(256.5f, 3.25f), PerlinNoise2D(0.5f, 3.25f));
}
} // namespace
