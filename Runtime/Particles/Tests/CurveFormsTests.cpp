/*
 * Checks the two precomputed curve forms, PolynomialCurve and OptimizedCurve, against the full
 * AnimationCurve they are built from. The first tests cover the root finder and which key sets
 * fit; the random ones compare values, integrals, double integrals and ranges with NumericalCurve,
 * which sums the full curve on a grid. A form is built first and then integrated in place, and
 * each kind of evaluation needs a form integrated to match. The tests therefore copy a built form
 * before integrating it.
 */
#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/PolynomialCurve.h"
#include "Runtime/Particles/Tests/CurveTestKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// Needs a count of at least 2, as the spacing divides by count - 1. Values cycle through 0, 1, 2,
// and the slope flips from 1 to -1 at each key, which puts a kink there. Nine keys from 0 to 1 lie
// 0.125 apart, with the last exactly at 1.
std::vector<Keyframe> EvenKeys(int count, float first, float last)
{
    std::vector<Keyframe> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(Key(first + (last - first) * static_cast<float>(i) / static_cast<float>(count - 1),
                           static_cast<float>(i % 3), 1.0f, -1.0f));
    return keys;
}

// Reference values of scale × curve and its first and second integrals from 0, on a fine grid
// (trapezoids in double): the forms are checked against these, not against their own formulas.
struct NumericalCurve
{
    // Divisible by 40 and by 20, so the sample points of the tests fall exactly on grid entries.
    static constexpr int kSteps = 8000;
    std::vector<double> value, integral, doubleIntegral;

    NumericalCurve(const AnimationCurve& curve, float scale)
        : value(kSteps + 1), integral(kSteps + 1, 0.0), doubleIntegral(kSteps + 1, 0.0)
    {
        const double h = 1.0 / kSteps;
        for (int i = 0; i <= kSteps; ++i)
            value[i] = static_cast<double>(scale) * curve.Evaluate(static_cast<float>(i * h));
        // integral[i] must be ready before doubleIntegral[i] uses it. For a constant 2 the sums
        // end at 2 and 1, the values of 2t and t² at time 1.
        for (int i = 1; i <= kSteps; ++i)
        {
            integral[i] = integral[i - 1] + 0.5 * h * (value[i - 1] + value[i]);
            doubleIntegral[i] = doubleIntegral[i - 1] + 0.5 * h * (integral[i - 1] + integral[i]);
        }
    }
};

// Random keys of a curve: times at least 0.05 apart, values and slopes in [-5, 5].
std::vector<Keyframe> RandomKeys(std::mt19937& rng, int count, bool startAtZero, bool endAtOne)
{
    std::uniform_real_distribution<float> value(-5.0f, 5.0f);
    std::vector<float> times;
    while (static_cast<int>(times.size()) < count)
    {
        times.clear();
        std::uniform_real_distribution<float> time(0.0f, 1.0f);
        for (int i = 0; i < count; ++i)
            times.push_back(time(rng));
        // Set before the sort, which then carries the exact 0 to the front and the exact 1 to the
        // back.
        if (startAtZero)
            times[0] = 0.0f;
        if (endAtOne)
            times[count - 1] = 1.0f;
        std::sort(times.begin(), times.end());
        for (int i = 1; i < count; ++i)
            if (times[i] - times[i - 1] < 0.05f)
                times.clear();
    }
    std::vector<Keyframe> keys;
    for (float t : times)
        keys.push_back(Key(t, value(rng), value(rng), value(rng)));
    return keys;
}
} // namespace

TEST(CurveForms, CubicRootsFindEveryRealRoot)
{
    struct Case
    {
        const char* name;
        float c3, c2, c1, c0;
        std::vector<float> roots;
    };
    // The tiny leading coefficient has to be dropped: kept, it would add a third root near -20000
    // to the roots 1 and 2 of x² - 3x + 2.
    const Case cases[] = {
        {"three roots", 1.0f, -6.0f, 11.0f, -6.0f, {1.0f, 2.0f, 3.0f}},
        {"three roots, scaled and negative", -2.0f, 0.0f, 2.0f, 0.0f, {-1.0f, 0.0f, 1.0f}},
        {"one real root", 1.0f, 0.0f, 1.0f, -2.0f, {1.0f}},
        {"tiny leading coefficient is a quadratic", 0.00005f, 1.0f, -3.0f, 2.0f, {1.0f, 2.0f}},
        {"quadratic without real roots", 0.0f, 1.0f, 0.0f, 1.0f, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        float roots[3];
        const int count = CubicRoots(c.c3, c.c2, c.c1, c.c0, roots);
        std::vector<float> found(roots, roots + count);
        std::sort(found.begin(), found.end());
        // A double root may be reported twice; compare the distinct values.
        found.erase(std::unique(found.begin(), found.end(), [](float a, float b) { return std::fabs(a - b) < 1e-3f; }),
                    found.end());
        ASSERT_EQ(found.size(), c.roots.size());
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR(found[i], c.roots[i], 1e-4f);
    }
}

TEST(CurveForms, PolynomialFormHoldsAtMostEightSegments)
{
    struct Case
    {
        const char* name;
        std::vector<Keyframe> keys;
        int segments; // -1: does not fit
    };
    // Two or more keys make one segment fewer than their count, plus one for a gap before the
    // first key and one for a gap after the last. Seven keys from 0.1 to 0.9 need 6 + 2 = 8 and
    // fit, eight need 7 + 2 = 9 and do not, while eight from 0 to 0.9 need 7 + 1 = 8. A single key
    // counts as one segment wherever it lies.
    const Case cases[] = {
        {"no keys", {}, 1},
        {"one key", {Key(0.3f, 2.0f)}, 1},
        {"nine keys from 0 to 1", EvenKeys(9, 0.0f, 1.0f), 8},
        {"ten keys from 0 to 1", EvenKeys(10, 0.0f, 1.0f), -1},
        {"eight keys from 0.1 to 0.9", EvenKeys(8, 0.1f, 0.9f), -1},
        {"seven keys from 0.1 to 0.9", EvenKeys(7, 0.1f, 0.9f), 8},
        {"eight keys from 0 to 0.9", EvenKeys(8, 0.0f, 0.9f), 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimationCurve curve;
        SetKeys(curve, c.keys);
        EXPECT_EQ(PolynomialCurve::IsValidCurve(curve), c.segments > 0);
        PolynomialCurve form;
        form.segmentCount = 5;
        EXPECT_EQ(form.BuildFrom(curve, 2.0f), c.segments > 0);
        if (c.segments < 0)
        {
            EXPECT_EQ(form.segmentCount, 5) << "a failed build leaves the form as it was";
            continue;
        }
        EXPECT_EQ(form.segmentCount, c.segments);
        // The last segment ends a little past 1, so time 1 still lies inside it.
        EXPECT_EQ(form.timeValue[form.segmentCount - 1], 1.01f);
        for (float t : {0.0f, 0.05f, 0.2f, 0.5f, 0.93f, 1.0f})
            EXPECT_NEAR(form.Evaluate(t), 2.0f * curve.Evaluate(t), 1e-4f) << t;
    }
}

TEST(CurveForms, BuildPolynomialsUsesTheCurvesOfTheState)
{
    MinMaxCurve curve;
    SetKeys(curve.GetMaxCurve(), EvenKeys(9, 0.0f, 1.0f));
    SetKeys(curve.GetMinCurve(), EvenKeys(10, 0.0f, 1.0f));
    curve.SetScalar(3.0f);
    curve.SetState(MinMaxCurve::kCurve);
    PolynomialCurve maxForm, minForm;
    ASSERT_TRUE(curve.BuildPolynomials(maxForm, minForm)) << "state 1 leaves the ten-key min curve out";
    // With one curve in use the min form is built from the max curve as well, so the two forms are
    // usable as a pair in this state too.
    EXPECT_FLOAT_EQ(minForm.Evaluate(0.3f), 3.0f * curve.GetMaxCurve().Evaluate(0.3f));

    curve.SetState(MinMaxCurve::kRandomBetweenCurves);
    // A marker value: the pair fails because the ten-key min curve needs nine segments, and the
    // min form must keep what it held.
    minForm.segmentCount = 2;
    EXPECT_FALSE(curve.BuildPolynomials(maxForm, minForm));
    EXPECT_EQ(minForm.segmentCount, 2);
}

// Random qualifying curves: every form against the numerical reference. Tolerance 2e-3 plus 1e-4
// of the value: single-precision cubics in local time against the Hermite evaluation and
// trapezoids on a 1/8000 grid.
TEST(CurveForms, FormsAgreeWithNumericalEvaluationOfTheFullCurve)
{
    // The fixed seed repeats the same curves on each run of a build, so the round number in the
    // trace leads back to a failing one.
    std::mt19937 rng(4646);
    std::uniform_real_distribution<float> scale(-3.0f, 3.0f);
    auto near = [](double expected) { return 2e-3 + 1e-4 * std::fabs(expected); };
    for (int i = 0; i < 120; ++i)
    {
        SCOPED_TRACE(i);
        const bool fast = i % 2 == 0;
        const bool startAtZero = fast || i % 3 != 0;
        const bool endAtOne = fast || i % 5 != 0;
        // Even rounds take two keys at 0 and 1, which suit the fast form. Odd rounds take 2 to 7
        // keys plus one for each pinned end; an unpinned end costs a gap segment instead, so the
        // total is 3 to 8 segments and fits the polynomial form. The fast form must refuse odd
        // rounds: with both ends pinned there are at least 4 keys, and otherwise the keys do not
        // span 0 to 1.
        const int keyCount = fast ? 2 + i % 2 : 2 + static_cast<int>(rng() % 6) + (startAtZero ? 1 : 0) + (endAtOne ? 1 : 0);
        AnimationCurve curve;
        SetKeys(curve, RandomKeys(rng, keyCount, startAtZero, endAtOne));
        const float s = scale(rng);
        const NumericalCurve reference(curve, s);

        PolynomialCurve polynomial;
        ASSERT_TRUE(polynomial.BuildFrom(curve, s));
        PolynomialCurve polynomialIntegrated = polynomial, polynomialDouble = polynomial;
        polynomialIntegrated.Integrate();
        polynomialDouble.DoubleIntegrate();
        OptimizedCurve optimized;
        ASSERT_EQ(optimized.BuildFrom(curve, s), fast);
        OptimizedCurve optimizedIntegrated = optimized, optimizedDouble = optimized;
        optimizedIntegrated.Integrate();
        optimizedDouble.DoubleIntegrate();

        for (int k = 0; k <= 40; ++k)
        {
            const int grid = k * NumericalCurve::kSteps / 40;
            const float t = static_cast<float>(k) / 40.0f;
            const double v = reference.value[grid], v1 = reference.integral[grid], v2 = reference.doubleIntegral[grid];
            ASSERT_NEAR(polynomial.Evaluate(t), v, near(v)) << "polynomial at " << t;
            ASSERT_NEAR(polynomialIntegrated.EvaluateIntegrated(t), v1, near(v1)) << "integrated polynomial at " << t;
            ASSERT_NEAR(polynomialDouble.EvaluateDoubleIntegrated(t), v2, near(v2)) << "double polynomial at " << t;
            if (!fast)
                continue;
            ASSERT_NEAR(optimized.Evaluate(t), v, near(v)) << "fast form at " << t;
            ASSERT_NEAR(optimizedIntegrated.EvaluateIntegrated(t), v1, near(v1)) << "integrated fast form at " << t;
            ASSERT_NEAR(optimizedDouble.EvaluateDoubleIntegrated(t), v2, near(v2)) << "double fast form at " << t;
        }
    }
}

// The ranges of integrated forms hold every value of the reference integral; the exact range of
// the fast form is also tight (an extreme between keys that the root search missed shows here).
TEST(CurveForms, IntegratedRangesContainEverySampledValue)
{
    std::mt19937 rng(46);
    std::uniform_real_distribution<float> scale(-3.0f, 3.0f);
    for (int i = 0; i < 100; ++i)
    {
        SCOPED_TRACE(i);
        MinMaxCurve curve;
        curve.SetState(MinMaxCurve::kRandomBetweenCurves);
        SetKeys(curve.GetMaxCurve(), RandomKeys(rng, 3, true, true));
        // Takes 2 to 8 keys. The gap before the first key in odd rounds adds a segment, so eight
        // keys come to at most 8 segments and the polynomial build below can be asserted.
        SetKeys(curve.GetMinCurve(), RandomKeys(rng, 2 + i % 7, i % 2 == 0, true));
        curve.SetScalar(scale(rng));
        // The names follow the max and min curve, not their height: random keys and a negative
        // scale let them cross.
        const NumericalCurve upper(curve.GetMaxCurve(), curve.GetScalar());
        const NumericalCurve lower(curve.GetMinCurve(), curve.GetScalar());

        PolynomialCurve maxPolynomial, minPolynomial;
        ASSERT_TRUE(curve.BuildPolynomials(maxPolynomial, minPolynomial));
        PolynomialCurve maxDouble = maxPolynomial, minDouble = minPolynomial;
        maxPolynomial.Integrate();
        minPolynomial.Integrate();
        maxDouble.DoubleIntegrate();
        minDouble.DoubleIntegrate();
        const std::pair<float, float> polynomialRange = GetIntegratedRange(maxPolynomial, minPolynomial);
        const std::pair<float, float> doubleRange = GetDoubleIntegratedRange(maxDouble, minDouble);

        OptimizedCurve fast = curve.GetMaxOptimized(), fastDouble = fast;
        // Built explicitly because RebuildOptimized is not called on this curve; fastDouble is
        // copied again afterwards, before Integrate changes fast.
        ASSERT_TRUE(fast.BuildFrom(curve.GetMaxCurve(), curve.GetScalar()));
        fastDouble = fast;
        fast.Integrate();
        fastDouble.DoubleIntegrate();
        const std::pair<float, float> fastRange = GetIntegratedRange(fast, fast);
        const std::pair<float, float> fastDoubleRange = GetDoubleIntegratedRange(fastDouble, fastDouble);

        const double slack = 2e-3;
        // Starting at 0 is right because the integral itself begins at 0.
        double fastLow = 0.0, fastHigh = 0.0;
        for (int k = 0; k <= NumericalCurve::kSteps; ++k)
        {
            for (const NumericalCurve* reference : {&upper, &lower})
            {
                ASSERT_GE(reference->integral[k], polynomialRange.first - slack) << k;
                ASSERT_LE(reference->integral[k], polynomialRange.second + slack) << k;
            }
            ASSERT_GE(upper.integral[k], fastRange.first - slack) << k;
            ASSERT_LE(upper.integral[k], fastRange.second + slack) << k;
            fastLow = std::min(fastLow, upper.integral[k]);
            fastHigh = std::max(fastHigh, upper.integral[k]);
            if (k % (NumericalCurve::kSteps / 20) == 0)
            {
                for (const NumericalCurve* reference : {&upper, &lower})
                {
                    ASSERT_GE(reference->doubleIntegral[k], doubleRange.first - slack) << k;
                    ASSERT_LE(reference->doubleIntegral[k], doubleRange.second + slack) << k;
                }
                ASSERT_GE(upper.doubleIntegral[k], fastDoubleRange.first - slack) << k;
                ASSERT_LE(upper.doubleIntegral[k], fastDoubleRange.second + slack) << k;
            }
        }
        // Containment alone would accept a range that is far too wide, so the ends of the fast
        // form's range must also meet the sampled extremes; the polynomial range is only required
        // to contain the samples.
        EXPECT_NEAR(fastRange.first, fastLow, slack);
        EXPECT_NEAR(fastRange.second, fastHigh, slack);
    }
}
