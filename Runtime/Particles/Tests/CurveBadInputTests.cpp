/*
 * Feeds curves with broken or absent keys through the reading, evaluation, range and integration
 * code. The first test writes each bad curve, reads it back and runs it through ExerciseEveryPath,
 * which discards the computed values because the aim is to catch reads outside the key array. The
 * second test does check values: a curve without keys has to behave as the constant 0, whichever
 * form evaluates it.
 */
#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/PolynomialCurve.h"
#include "Runtime/Particles/Tests/CurveTestKeys.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct CurveHolder
{
    MinMaxCurve curve;
    static const char* GetTypeString() { return "CurveHolder"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(curve, "m_Curve");
    }
};

// Every path that reads a curve: evaluation in each state, the range, both fast forms and their
// integrals. Under the sanitizers a read outside the keys fails the test.
void ExerciseEveryPath(MinMaxCurve& curve)
{
    // The curve is left in the last of these states with its forms rebuilt, so a caller checks
    // what loading produced before calling this.
    for (int state : {MinMaxCurve::kCurve, MinMaxCurve::kRandomBetweenCurves, MinMaxCurve::kRandomBetweenConstants})
    {
        curve.SetState(state);
        // Follows SetState so that the evaluations below do not run on a form built for the
        // previous state.
        curve.RebuildOptimized();
        for (float t : {-1.0f, 0.0f, 0.3f, 0.5f, 1.0f, 2.0f, kNaN, kInf, -kInf})
            for (float r : {0.0f, 0.5f, 1.0f})
                static_cast<void>(curve.Evaluate(t, r));
        static_cast<void>(curve.GetRange());
        PolynomialCurve maxForm, minForm;
        if (curve.BuildPolynomials(maxForm, minForm))
        {
            // Integration rewrites a form in place, so the double integral starts from copies
            // taken before Integrate.
            PolynomialCurve doubleMax = maxForm, doubleMin = minForm;
            maxForm.Integrate();
            minForm.Integrate();
            doubleMax.DoubleIntegrate();
            doubleMin.DoubleIntegrate();
            static_cast<void>(GetIntegratedRange(maxForm, minForm));
            static_cast<void>(GetDoubleIntegratedRange(doubleMax, doubleMin));
            for (float t : {0.0f, 0.5f, 1.0f, 5.0f, kNaN})
                static_cast<void>(maxForm.EvaluateIntegrated(t) + doubleMax.EvaluateDoubleIntegrated(t));
        }
        // Taken even when the rebuild found the keys unfit, so integration also has to cope with
        // whatever the form then holds.
        OptimizedCurve fast = curve.GetMaxOptimized();
        fast.DoubleIntegrate();
        static_cast<void>(GetDoubleIntegratedRange(fast, fast));
    }
}
} // namespace

TEST(CurveBadInput, CurvesReadWithNaNInfiniteOrUnorderedKeysStayInsideTheirKeys)
{
    struct Case
    {
        const char* name;
        std::vector<Keyframe> keys;
        bool optimized; // state 1
    };
    // In these cases the flag depends on the end times and the key count, not on what lies
    // between: a NaN in the middle or in a value still qualifies, while five keys that start at 0
    // and end at 1 are too many for the fast form.
    const Case cases[] = {
        {"NaN first time", {Key(kNaN, 1.0f), Key(1.0f, 2.0f)}, false},
        {"NaN last time", {Key(0.0f, 1.0f), Key(kNaN, 2.0f)}, false},
        {"NaN middle time", {Key(0.0f, 1.0f), Key(kNaN, 3.0f), Key(1.0f, 2.0f)}, true},
        {"NaN values and slopes", {Key(0.0f, kNaN, kNaN, kNaN), Key(0.5f, 1.0f), Key(1.0f, kNaN)}, true},
        {"infinite times", {Key(-kInf, 1.0f), Key(0.5f, 2.0f), Key(kInf, 3.0f)}, false},
        {"infinite slopes (stepped)", {Key(0.0f, 1.0f, 0.0f, kInf), Key(1.0f, 2.0f, kInf, 0.0f)}, true},
        {"unordered keys", {Key(0.0f, 1.0f), Key(0.8f, 2.0f), Key(0.2f, 3.0f), Key(0.6f, 4.0f), Key(1.0f, 0.0f)}, false},
        {"descending keys", {Key(1.0f, 1.0f), Key(0.5f, 2.0f), Key(0.0f, 3.0f)}, false},
        {"every key at one time", {Key(0.5f, 1.0f), Key(0.5f, 2.0f), Key(0.5f, 3.0f)}, false},
        {"ten keys", std::vector<Keyframe>(10, Key(0.5f, 1.0f)), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CurveHolder source;
        source.curve.SetState(MinMaxCurve::kCurve);
        SetKeys(source.curve.GetMaxCurve(), c.keys);
        SetKeys(source.curve.GetMinCurve(), c.keys);
        CurveHolder read;
        ASSERT_FALSE(ReadValue<false>(read, WriteValue(source)).failed);
        // Bad keys are kept, neither dropped nor reported as a read failure, so evaluation itself
        // has to cope with them.
        ASSERT_EQ(read.curve.GetMaxCurve().GetKeyCount(), static_cast<int>(c.keys.size()));
        EXPECT_EQ(read.curve.IsOptimized(), c.optimized) << "only keys spanning [0, 1] take the fast form";
        ExerciseEveryPath(read.curve);
    }
}

TEST(CurveBadInput, EmptyCurvesEvaluateToZero)
{
    MinMaxCurve curve;
    SetKeys(curve.GetMaxCurve(), {});
    SetKeys(curve.GetMinCurve(), {});
    // A scale other than 0 shows that the zeros come from the missing keys.
    curve.SetScalar(3.0f);
    for (int state : {MinMaxCurve::kCurve, MinMaxCurve::kRandomBetweenCurves, MinMaxCurve::kRandomBetweenConstants})
    {
        SCOPED_TRACE(state);
        curve.SetState(state);
        EXPECT_TRUE(curve.RebuildOptimized()) << "no keys is the constant 0 in fast form";
        for (float t : {0.0f, 0.5f, 1.0f})
            EXPECT_EQ(curve.Evaluate(t, 0.7f), 0.0f);
        EXPECT_EQ(curve.GetRange(), std::make_pair(0.0f, 0.0f));
        PolynomialCurve maxForm, minForm;
        ASSERT_TRUE(curve.BuildPolynomials(maxForm, minForm));
        EXPECT_EQ(maxForm.Evaluate(0.5f), 0.0f);
        EXPECT_EQ(GetIntegratedRange(maxForm, minForm), std::make_pair(0.0f, 0.0f));
    }
    // The full-curve path (a form that is not marked optimised) reads no key either.
    MinMaxCurve unoptimised;
    SetKeys(unoptimised.GetMaxCurve(), {});
    SetKeys(unoptimised.GetMinCurve(), {});
    // RebuildOptimized is left out here: it succeeds for curves without keys and would move
    // evaluation to the fast form.
    unoptimised.SetState(MinMaxCurve::kRandomBetweenCurves);
    EXPECT_EQ(unoptimised.Evaluate(0.5f, 0.5f), 0.0f);

    // One empty curve among two: its 0 joins the other curve's range.
    SetKeys(curve.GetMaxCurve(), {Key(0.0f, 2.0f), Key(1.0f, 4.0f)});
    curve.SetState(MinMaxCurve::kRandomBetweenCurves);
    // The scale is still 3, so keys 2 and 4 span 6 to 12, and the empty curve's 0 lowers the start
    // to 0.
    EXPECT_EQ(curve.GetRange(), std::make_pair(0.0f, 12.0f));
}
