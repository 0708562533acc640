/*
 * Checks keyframe curves of floats, vectors and quaternions, and the value range computed from a
 * float curve. Small helpers build curves from literal keys or from a seeded generator, and the
 * tests then compare cached, clamped and direct evaluation with hand-worked values or with each
 * other. Several tests also look into the caches, where a start time of kInfinity means nothing is
 * cached. Such tests evaluate first to fill the cache, so that the order of calls matters.
 */
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/AnimationCurveRange.h"
#include "Runtime/Foundation/Math/Tests/MathTestPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace
{
// With both slopes left at zero, a pair of keys from 0 to 1 follows 3t² - 2t³, which is where
// expected values such as 0.84375 at t = 0.75 come from.
Keyframe Key(float time, float value, float inSlope = 0.0f, float outSlope = 0.0f)
{
    Keyframe key(time, value);
    key.inSlope = inSlope;
    key.outSlope = outSlope;
    return key;
}

// The result of AddKey is dropped, so a key repeating an earlier time would vanish silently;
// curves with shared times have to be built with Assign. The wrap modes are script numbers, not
// stored ones.
AnimationCurve MakeCurve(std::initializer_list<Keyframe> keys, int preScript = 8, int postScript = 8)
{
    AnimationCurve curve;
    for (const Keyframe& key : keys)
        curve.AddKey(key);
    curve.SetPreInfinity(preScript);
    curve.SetPostInfinity(postScript);
    return curve;
}

// Script-side wrap numbers, which the setters translate to the stored kCurveWrap values and the
// getters translate back.
constexpr int kScriptLoop = 2;
constexpr int kScriptPingPong = 4;
constexpr int kScriptClamp = 8;

TEST(AnimationCurve, EmptyAndSingleKeyCurvesForEveryWrapMode)
{
    // With no key there is no value to hold and the answer is 0; with one key its value holds at
    // every time, before and after it alike, so the wrap mode must make no difference.
    for (int mode : {kScriptLoop, kScriptPingPong, kScriptClamp})
    {
        AnimationCurve empty = MakeCurve({}, mode, mode);
        AnimationCurve single = MakeCurve({Key(1.0f, 7.0f)}, mode, mode);
        for (float t : {-10.0f, 0.0f, 1.0f, 2.5f, 100.0f})
        {
            EXPECT_EQ(empty.Evaluate(t), 0.0f) << "mode " << mode << " t " << t;
            EXPECT_EQ(single.Evaluate(t), 7.0f) << "mode " << mode << " t " << t;
            EXPECT_EQ(single.EvaluateClamp(t), 7.0f) << "mode " << mode << " t " << t;
        }
        // Fewer than two keys never fills the wrap cache.
        EXPECT_EQ(single.GetCache().time, kInfinity);
        EXPECT_EQ(empty.EvaluateClamp(3.0f), 0.0f);
    }
}

TEST(AnimationCurve, LinearPairAtMiddleAndEndByPostMode)
{
    struct Case
    {
        const char* name;
        int post;
        float time;
        float expected;
    };
    // Times are folded into 0..1 before the cubic is evaluated. A repeat at exactly 1.0 has
    // already started over, hence 0, while clamp still gives the last key. Ping-pong takes 1.25
    // back to 0.75, giving 0.84375, and 2.25 to 0.25, giving 0.15625.
    const Case cases[] = {
        {"middle", kScriptClamp, 0.5f, 0.5f},
        {"endClamp", kScriptClamp, 1.0f, 1.0f},
        {"endRepeat", kScriptLoop, 1.0f, 0.0f},
        {"pastClamp", kScriptClamp, 7.0f, 1.0f},
        {"repeatPhase", kScriptLoop, 2.5f, 0.5f},
        {"pingPongMirror", kScriptPingPong, 1.25f, 0.84375f},
        {"pingPongSecondCycle", kScriptPingPong, 2.25f, 0.15625f},
    };
    for (const Case& c : cases)
    {
        AnimationCurve curve = MakeCurve({Key(0.0f, 0.0f), Key(1.0f, 1.0f)}, kScriptClamp, c.post);
        EXPECT_FLOAT_EQ(curve.Evaluate(c.time), c.expected) << c.name;
    }
}

TEST(AnimationCurve, PingPongEvaluationLeavesTheCacheUntouched)
{
    AnimationCurve curve = MakeCurve({Key(0.0f, 0.0f), Key(1.0f, 1.0f)}, kScriptPingPong, kScriptPingPong);
    EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 0.5f);
    // A copy, not a reference, so that the comparisons below see the state from before the
    // mirrored evaluations.
    const AnimationCurve::Cache before = curve.GetCache();
    EXPECT_EQ(before.time, 0.0f);
    EXPECT_EQ(before.timeEnd, 1.0f);

    // 1.25 folds to 0.75 and -0.25 to 0.25. Both lie outside the cached span 0..1 as given, and
    // neither may replace the cached segment.
    EXPECT_FLOAT_EQ(curve.Evaluate(1.25f), 0.84375f);
    EXPECT_FLOAT_EQ(curve.Evaluate(-0.25f), 0.15625f);
    EXPECT_EQ(curve.GetCache().index, before.index);
    EXPECT_EQ(curve.GetCache().time, before.time);
    EXPECT_EQ(curve.GetCache().timeEnd, before.timeEnd);
    EXPECT_EQ(curve.GetCache().coeff[3], before.coeff[3]);
}

TEST(AnimationCurve, PreClampCachesAThousandBeforeAndRebuildsBeyond)
{
    AnimationCurve curve = MakeCurve({Key(0.0f, 3.0f), Key(1.0f, 1.0f)});
    EXPECT_EQ(curve.Evaluate(-5.0f), 3.0f);
    // The constant span before the first key starts 1000 before the requested time, -5 - 1000 =
    // -1005, and ends at the first key.
    EXPECT_EQ(curve.GetCache().time, -1005.0f);
    EXPECT_EQ(curve.GetCache().timeEnd, 0.0f);
    // Inside the cached span: answered from the cache as it stands.
    EXPECT_EQ(curve.Evaluate(-900.0f), 3.0f);
    EXPECT_EQ(curve.GetCache().time, -1005.0f);

    // -2000 lies before the cached start of -1005, so the span is built anew from this time: -2000
    // - 1000 = -3000.
    EXPECT_EQ(curve.Evaluate(-2000.0f), 3.0f);
    EXPECT_EQ(curve.GetCache().time, -3000.0f);

    // The clamp cache is strict at the end and covers [end, +infinity).
    EXPECT_EQ(curve.EvaluateClamp(1.5f), 1.0f);
    EXPECT_EQ(curve.GetClampCache().time, 1.0f);
    EXPECT_EQ(curve.GetClampCache().timeEnd, kInfinity);
}

TEST(AnimationCurve, InfiniteOutSlopeMakesTheFollowingSegmentConstant)
{
    AnimationCurve curve =
        MakeCurve({Key(0.0f, 2.0f, 0.0f, kInfinity), Key(1.0f, 5.0f), Key(2.0f, 9.0f, 1.0f, 1.0f)});
    // The step holds the left value right up to the next key, so 0.999 still gives 2 and only 1.0
    // gives 5. All three evaluation paths have to agree exactly, since no interpolation takes
    // place.
    for (float t : {0.0f, 0.3f, 0.999f})
    {
        EXPECT_EQ(curve.Evaluate(t), 2.0f) << t;
        EXPECT_EQ(curve.EvaluateClamp(t), 2.0f) << t;
        float direct = 0.0f;
        curve.EvaluateWithoutCache(t, direct);
        EXPECT_EQ(direct, 2.0f) << t;
    }
    EXPECT_EQ(curve.Evaluate(1.0f), 5.0f);
    // The step ends with its own segment: the next one is a normal cubic from 5 to 9, which is 7 -
    // 1/8 = 6.875 at its middle.
    EXPECT_GT(curve.Evaluate(1.5f), 5.0f);
    // An infinite in-slope of the right key steps the segment before it.
    AnimationCurve inStep = MakeCurve({Key(0.0f, 2.0f), Key(1.0f, 5.0f, kInfinity, 0.0f)});
    EXPECT_EQ(inStep.Evaluate(0.7f), 2.0f);
}

TEST(AnimationCurve, NearlyCoincidentKeysUseTheMinimumSegmentLength)
{
    AnimationCurve curve = MakeCurve({Key(0.0f, 0.0f), Key(0.00001f, 1.0f)});
    // Called for its side effect, which is to fill the clamp cache read below.
    curve.EvaluateClamp(0.000005f);
    const AnimationCurve::Cache& cache = curve.GetClampCache();
    // The keys are 0.00001 apart, but the coefficients must be those of a segment 0.0001 long; the
    // true distance would make the cubic term a thousand times larger.
    const double dx = 0.0001f;
    // coeff runs from the cubic term down to the constant. A rise of 1 with flat ends gives -2/dx³
    // and 3/dx², here about -2e12 and 3e8, so the ratio to the expected value is compared instead
    // of the difference.
    EXPECT_NEAR(cache.coeff[0] / (-2.0 / (dx * dx * dx)), 1.0, 1e-5);
    EXPECT_NEAR(cache.coeff[1] / (3.0 / (dx * dx)), 1.0, 1e-5);
    EXPECT_EQ(cache.coeff[2], 0.0f);
    EXPECT_EQ(cache.coeff[3], 0.0f);
    EXPECT_TRUE(std::isfinite(curve.EvaluateClamp(0.000005f)));
}

TEST(AnimationCurve, KeysThatShareOneTimeHoldTheirEndValuesInEveryWrapMode)
{
    // Stored or script-given keys may share a time (AddKey alone refuses that): nothing to repeat
    // or bounce over, so every mode answers as clamp does.
    const Keyframe keys[] = {Key(1.0f, 3.0f), Key(1.0f, 5.0f)};
    for (int mode : {kScriptLoop, kScriptPingPong, kScriptClamp})
    {
        AnimationCurve curve;
        curve.Assign(keys, keys + 2);
        curve.SetPreInfinity(mode);
        curve.SetPostInfinity(mode);
        // Times before the shared time take the first key's value; the shared time itself and
        // later ones take the last key's.
        for (const auto& [time, expected] : {std::pair{-2.0f, 3.0f}, {1.0f, 5.0f}, {4.5f, 5.0f}})
        {
            EXPECT_EQ(curve.Evaluate(time), expected) << "mode " << mode << " t " << time;
            float direct = 0.0f;
            curve.EvaluateWithoutCache(time, direct);
            // The direct path is held only to a finite result here, which a division by the
            // zero-length range would break.
            EXPECT_TRUE(std::isfinite(direct)) << "mode " << mode << " t " << time;
            // With a range of zero length, every time wraps to the one time the keys share.
            EXPECT_EQ(curve.WrapTime(time), 1.0f) << "mode " << mode << " t " << time;
        }
    }
}

TEST(AnimationCurve, AddKeyRefusesDuplicateTimesAndInsertsInOrder)
{
    AnimationCurve curve = MakeCurve({Key(0.0f, 0.0f), Key(2.0f, 2.0f)});
    // Fills the cache, so that finding it empty after the insertions proves that they reset it.
    curve.Evaluate(1.0f);
    // A refused key returns -1 and leaves the existing one as it was, value 2 and not 9. An
    // accepted key returns the index at which it was inserted.
    EXPECT_EQ(curve.AddKey(Key(2.0f, 9.0f)), -1);
    EXPECT_EQ(curve.GetKeyCount(), 2);
    EXPECT_EQ(curve.GetKey(1).value, 2.0f);
    EXPECT_EQ(curve.AddKey(Key(1.0f, 5.0f)), 1);
    EXPECT_EQ(curve.AddKey(Key(-1.0f, 5.0f)), 0);
    EXPECT_EQ(curve.AddKey(Key(3.0f, 5.0f)), 4);
    ASSERT_EQ(curve.GetKeyCount(), 5);
    EXPECT_EQ(curve.GetKey(2).time, 1.0f);
    // The cache was reset: the new key shows.
    EXPECT_EQ(curve.GetCache().time, kInfinity);
    EXPECT_EQ(curve.Evaluate(1.0f), 5.0f);

    // The end index is exclusive: of the times -1, 0, 1, 2, 3 this removes 0 and 1, which puts
    // time 2 at index 1.
    curve.RemoveKeys(1, 3);
    ASSERT_EQ(curve.GetKeyCount(), 3);
    EXPECT_EQ(curve.GetKey(1).time, 2.0f);
    EXPECT_EQ(curve.GetCache().time, kInfinity);
    // An end past the last key is cut to the key count, so only the key at index 2 goes.
    curve.RemoveKeys(2, 99);
    EXPECT_EQ(curve.GetKeyCount(), 2);
}

TEST(AnimationCurve, WrapModesMapBetweenScriptAndStoredNumbers)
{
    struct Case
    {
        const char* name;
        int script;
        int stored;
        int readBack;
    };
    // Only loop and ping-pong keep their own number. Once, default, clamp forever and unknown
    // numbers are all stored as clamp, so they read back as 8 and the round trip loses which one
    // was set.
    const Case cases[] = {
        {"loop", 2, kCurveWrapRepeat, 2},      {"pingPong", 4, kCurveWrapPingPong, 4},
        {"once", 1, kCurveWrapClamp, 8},       {"default", 0, kCurveWrapClamp, 8},
        {"clampForever", 8, kCurveWrapClamp, 8}, {"unknown", 77, kCurveWrapClamp, 8},
    };
    for (const Case& c : cases)
    {
        AnimationCurve curve = MakeCurve({Key(0.0f, 0.0f), Key(1.0f, 1.0f)});
        // Changing a wrap mode must drop cached segments, and that shows only if the cache was
        // filled before.
        curve.Evaluate(0.5f);
        curve.SetPreInfinity(c.script);
        EXPECT_EQ(curve.GetCache().time, kInfinity) << c.name;
        curve.SetPostInfinity(c.script);
        EXPECT_EQ(curve.GetPreInfinityInternal(), c.stored) << c.name;
        EXPECT_EQ(curve.GetPostInfinityInternal(), c.stored) << c.name;
        EXPECT_EQ(curve.GetPreInfinity(), c.readBack) << c.name;
        EXPECT_EQ(curve.GetPostInfinity(), c.readBack) << c.name;
    }
}

TEST(AnimationCurve, ScaleTimeDividesSlopes)
{
    AnimationCurve curve = MakeCurve({Key(1.0f, 0.0f, 1.0f, 1.0f), Key(2.0f, 1.0f, 1.0f, 1.0f)});
    curve.Evaluate(1.5f);
    // Doubling the times spreads the same rise over twice the distance, so slopes of 1 become 0.5
    // while the values stay.
    curve.ScaleTime(2.0f);
    EXPECT_EQ(curve.GetKey(0).time, 2.0f);
    EXPECT_EQ(curve.GetKey(1).time, 4.0f);
    EXPECT_EQ(curve.GetKey(0).inSlope, 0.5f);
    EXPECT_EQ(curve.GetKey(1).outSlope, 0.5f);
    EXPECT_EQ(curve.GetCache().time, kInfinity);
    EXPECT_EQ(curve.GetRange(), std::make_pair(2.0f, 4.0f));
    // The range of an empty curve is inverted, from +infinity to -infinity, which sets it apart
    // from any real range.
    EXPECT_EQ(AnimationCurve().GetRange(), std::make_pair(kInfinity, -kInfinity));
}

TEST(AnimationCurve, FindIndexIsStrictAtTheEnds)
{
    AnimationCurve curve = MakeCurve({Key(0.0f, 0.0f), Key(1.0f, 0.0f), Key(2.0f, 0.0f), Key(3.0f, 0.0f)});
    struct Case
    {
        const char* name;
        float time;
        int expected;
    };
    // A time on an inner key belongs to the segment that ends there, so 1.0 gives 0 and not 1. The
    // first and last key times themselves give -1, as do times outside them.
    const Case cases[] = {
        {"first", 0.0f, -1}, {"last", 3.0f, -1},   {"before", -1.0f, -1}, {"inFirst", 0.5f, 0},
        {"onKey", 1.0f, 0},  {"inMiddle", 1.5f, 1}, {"inLast", 2.9f, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(curve.FindIndex(c.time), c.expected) << c.name;
}

// A random curve of n keys with random slopes (a few stepped) at strictly rising times.
AnimationCurve RandomCurve(std::mt19937& rng, int n, int pre, int post)
{
    std::uniform_real_distribution<float> gap(0.05f, 1.0f);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    AnimationCurve curve;
    float t = value(rng);
    for (int i = 0; i < n; ++i)
    {
        // About one key in ten gets an infinite out slope, so stepped segments are mixed in with
        // smooth ones.
        const bool stepped = rng() % 10 == 0;
        curve.AddKey(Key(t, value(rng), value(rng), stepped ? kInfinity : value(rng)));
        // Each gap is at least 0.05, so the times keep rising and AddKey refuses none of the keys.
        t += gap(rng);
    }
    curve.SetPreInfinity(pre);
    curve.SetPostInfinity(post);
    return curve;
}

TEST(AnimationCurve, FindIndexWithHintAgreesWithTheSearchForAnyHint)
{
    std::mt19937 rng(11);
    AnimationCurve curve = RandomCurve(rng, 20, kScriptClamp, kScriptClamp);
    const std::pair<float, float> range = curve.GetRange();
    std::uniform_real_distribution<float> time(range.first, range.second);
    for (int i = 0; i < 2000; ++i)
    {
        const float t = time(rng);
        // Hints run from -1 to 20 while the keys are 0 to 19, so a missing hint and one past the
        // last key are tried as well.
        const int hint = static_cast<int>(rng() % 22) - 1;
        // Used only to skip times that lie in no segment; the index found with the hint is not
        // required to equal it.
        const int expected = curve.FindIndex(t);
        if (expected < 0)
            continue;
        const int found = curve.FindIndexWithHint(hint, t);
        // The hinted search may stop at the left key of an exact key hit one segment later.
        EXPECT_LE(curve.GetKey(found).time, t) << "hint " << hint;
        EXPECT_LE(t, curve.GetKey(found + 1).time) << "hint " << hint;
    }
}

// Cached evaluation must agree with the direct evaluation over any order of times: forward, back,
// random, and across the ends.
TEST(AnimationCurve, CachedEvaluationAgreesWithDirectEvaluation)
{
    std::mt19937 rng(5);
    // Ping-pong is not among the modes, since its evaluation leaves the cache alone.
    const int modes[] = {kScriptClamp, kScriptLoop};
    for (int pre : modes)
        for (int post : modes)
        {
            AnimationCurve curve = RandomCurve(rng, 12, pre, post);
            const std::pair<float, float> range = curve.GetRange();
            const float span = range.second - range.first;
            // Random times reach two whole ranges past either end, so a repeat has to fold over
            // more than one cycle.
            std::uniform_real_distribution<float> time(range.first - 2.0f * span, range.second + 2.0f * span);
            std::vector<float> times;
            for (int i = 0; i < 400; ++i)
                times.push_back(range.first + span * static_cast<float>(i) / 400.0f);
            // The last key's time itself is left out: the cached path counts it as past the end
            // (a repeat starts over there), the direct path as the last key.
            for (int i = 1; i < 400; ++i)
                times.push_back(range.second - span * static_cast<float>(i) / 400.0f);
            for (int i = 0; i < 400; ++i)
                times.push_back(time(rng));
            // One curve object serves all the times, so each evaluation starts from the cache left
            // by the one before. The forward and backward runs move between neighbouring segments,
            // and the random run jumps.
            for (float t : times)
            {
                float direct = 0.0f;
                curve.EvaluateWithoutCache(t, direct);
                // The tolerance grows with the value, because the cached polynomial and the direct
                // formula round differently.
                EXPECT_NEAR(curve.Evaluate(t), direct, 2e-3f * (1.0f + std::fabs(direct)))
                    << "pre " << pre << " post " << post << " t " << t;
                // EvaluateClamp holds the end values whatever the wrap modes are, so beyond the
                // ends it can match the direct result only when both sides clamp.
                if (pre == kScriptClamp && post == kScriptClamp)
                {
                    EXPECT_NEAR(curve.EvaluateClamp(t), direct, 2e-3f * (1.0f + std::fabs(direct))) << t;
                }
            }
        }
}

TEST(AnimationCurve, HermiteAndTimeFolding)
{
    // The arguments are t, left value, left slope, right slope, right value. In the second case
    // the values average to 1 and the slopes add (2 - (-2)) / 8 = 0.5.
    EXPECT_FLOAT_EQ(HermiteInterpolate(0.75f, 0.0f, 0.0f, 0.0f, 1.0f), 0.84375f);
    EXPECT_FLOAT_EQ(HermiteInterpolate(0.5f, 1.0f, 2.0f, -2.0f, 1.0f), 1.5f);
    EXPECT_FLOAT_EQ(PingPongTime(2.5f, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ(PingPongTime(1.5f, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ(PingPongTime(-0.25f, 1.0f), 0.25f);
    // The range 1..3 is 2 long: 5.5 is 4.5 past its start, which leaves 0.5 and so 1.5. A time
    // before the start must fold upward, so -0.5 also gives 1.5.
    EXPECT_FLOAT_EQ(RepeatTime(5.5f, 1.0f, 3.0f), 1.5f);
    EXPECT_FLOAT_EQ(RepeatTime(-0.5f, 1.0f, 3.0f), 1.5f);
    // 3.5 is 0.5 past the end and is mirrored to 0.5 before it, 2.5.
    EXPECT_FLOAT_EQ(PingPongTimeBetween(3.5f, 1.0f, 3.0f), 2.5f);
}

TEST(AnimationCurveVec3, EvaluatesClampedPerComponentWithPerComponentSteps)
{
    KeyframeTpl<Vector3f> a(0.0f, Vector3f(0.0f, 10.0f, -1.0f));
    KeyframeTpl<Vector3f> b(1.0f, Vector3f(1.0f, 20.0f, 1.0f));
    // One infinite slope, in x alone: x has to hold its left value while y and z go on
    // interpolating in the same segment.
    a.outSlope = Vector3f(kInfinity, 0.0f, 2.0f);
    AnimationCurveVec3 curve;
    curve.AddKey(a);
    curve.AddKey(b);
    const Vector3f mid = curve.Evaluate(0.5f);
    EXPECT_EQ(mid.x, 0.0f);
    EXPECT_FLOAT_EQ(mid.y, 15.0f);
    // The z component against a float curve with the same keys.
    AnimationCurve z = MakeCurve({Key(0.0f, -1.0f, 0.0f, 2.0f), Key(1.0f, 1.0f)});
    EXPECT_FLOAT_EQ(mid.z, z.Evaluate(0.5f));
    EXPECT_EQ(curve.Evaluate(-3.0f), a.value);
    EXPECT_EQ(curve.Evaluate(3.0f), b.value);
    EXPECT_EQ(curve.GetCache().time, kInfinity) << "vector curves use the clamp cache only";

    Vector3f value(5.0f, 5.0f, 5.0f);
    // Only the stepped component is replaced by the left key's value; the other two keep what was
    // passed in. The tangent version marks the stepped component with infinity instead.
    HandleSteppedCurve(a, b, value);
    EXPECT_EQ(value, Vector3f(0.0f, 5.0f, 5.0f));
    Vector3f tangent(1.0f, 1.0f, 1.0f);
    HandleSteppedTangent(a, b, tangent);
    EXPECT_EQ(tangent, Vector3f(kInfinity, 1.0f, 1.0f));
}

TEST(AnimationCurveQuat, AnySteppedComponentStepsTheWholeValue)
{
    KeyframeTpl<Quaternionf> a(0.0f, Quaternionf(0.0f, 0.0f, 0.0f, 1.0f));
    KeyframeTpl<Quaternionf> b(1.0f, Quaternionf(1.0f, 0.0f, 0.0f, 0.0f));
    AnimationCurveQuat smooth;
    smooth.AddKey(a);
    smooth.AddKey(b);
    // The halfway value is the plain component blend (0.5, 0, 0, 0.5), which is not of unit
    // length: the curve does not normalize its result.
    const Quaternionf half = smooth.Evaluate(0.5f);
    EXPECT_FLOAT_EQ(half.x, 0.5f);
    EXPECT_FLOAT_EQ(half.w, 0.5f);

    // A single infinite component, here an in slope on the right key, holds all four components of
    // the left key, unlike the vector curve, where each steps alone.
    b.inSlope.z = kInfinity;
    AnimationCurveQuat stepped;
    stepped.AddKey(a);
    stepped.AddKey(b);
    EXPECT_EQ(stepped.Evaluate(0.5f), a.value);
    EXPECT_EQ(stepped.Evaluate(1.0f), b.value);

    Quaternionf value(9.0f, 9.0f, 9.0f, 9.0f);
    HandleSteppedCurve(a, b, value);
    EXPECT_EQ(value, a.value);
    Quaternionf tangent(1.0f, 1.0f, 1.0f, 1.0f);
    // The tangent is still marked per component: z alone becomes infinite although the whole value
    // steps.
    HandleSteppedTangent(a, b, tangent);
    EXPECT_EQ(tangent, Quaternionf(1.0f, 1.0f, kInfinity, 1.0f));
}

TEST(AnimationCurve, ACacheIndexPastTheKeysIsNoHint)
{
    AnimationCurve curve = MakeCurve({Key(0.0f, 0.0f), Key(1.0f, 1.0f), Key(2.0f, 0.0f), Key(3.0f, 1.0f)});
    curve.Evaluate(2.5f);
    ASSERT_EQ(curve.GetCache().index, 2);
    // An in-place edit without a reset, as the header warns against; the search must stay inside.
    AnimationCurve::Cache stale = curve.GetCache();
    // Index 40 is far past the four keys. Only this copy is changed, and the curve's own cache
    // keeps index 2.
    stale.index = 40;
    int lhs = -1;
    int rhs = -1;
    curve.FindSegment(stale, 1.5f, lhs, rhs);
    EXPECT_EQ(lhs, 1);
    EXPECT_EQ(rhs, 2);
    // At the last key there is no segment to the right, so both sides name that key.
    curve.FindSegment(stale, 3.0f, lhs, rhs);
    EXPECT_EQ(lhs, 3);
    EXPECT_EQ(rhs, 3);
}
} // namespace

TEST(AnimationCurve, ValueRangeCoversEverySampleAndReachesTheExtremes)
{
    EXPECT_EQ(GetCurveValueRange(AnimationCurve()), std::make_pair(kInfinity, -kInfinity));
    AnimationCurve single;
    single.AddKey(Keyframe(0.3f, -2.5f));
    EXPECT_EQ(GetCurveValueRange(single), std::make_pair(-2.5f, -2.5f));

    auto key = [](float time, float value, float inSlope, float outSlope) {
        Keyframe k(time, value);
        k.inSlope = inSlope;
        k.outSlope = outSlope;
        return k;
    };
    struct Case
    {
        const char* name;
        std::vector<Keyframe> keys;
    };
    // The extremes need not lie on keys. In the second case both keys are 0, yet slopes of 6 carry
    // the curve to about +0.577 and -0.577 between them. In the stepped case the value jumps from
    // 3 to -3 and passes through nothing in between.
    const Case cases[] = {
        {"flat ramp", {key(0.0f, 0.0f, 0.0f, 0.0f), key(1.0f, 1.0f, 0.0f, 0.0f)}},
        {"overshooting both ways", {key(0.0f, 0.0f, 0.0f, 6.0f), key(1.0f, 0.0f, 6.0f, 0.0f)}},
        {"three keys, a bump inside the second", {key(0.0f, 1.0f, 0.0f, 0.0f), key(0.4f, 2.0f, 0.0f, 9.0f), key(1.0f, -1.0f, -2.0f, 0.0f)}},
        {"stepped segment", {key(0.0f, 3.0f, 0.0f, kInfinity), key(0.5f, -3.0f, 0.0f, 0.0f), key(1.0f, 0.0f, 0.0f, 0.0f)}},
        {"late start, negative values", {key(0.25f, -1.0f, 0.0f, -5.0f), key(2.0f, -4.0f, 1.0f, 0.0f)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimationCurve curve;
        curve.Assign(c.keys.data(), c.keys.data() + c.keys.size());
        const std::pair<float, float> range = GetCurveValueRange(curve);
        const float begin = c.keys.front().time, end = c.keys.back().time;
        float lowest = kInfinity, highest = -kInfinity;
        // Dense sampling stands in for the exact extremes: with 20000 steps the samples come close
        // enough to a peak for the tolerances below.
        for (int i = 0; i <= 20000; ++i)
        {
            const float value = curve.Evaluate(begin + (end - begin) * static_cast<float>(i) / 20000.0f);
            lowest = std::fmin(lowest, value);
            highest = std::fmax(highest, value);
        }
        // The first two checks require the range to contain every sample; the last two keep it
        // tight, so a range that is merely large enough fails.
        EXPECT_LE(range.first, lowest + 1e-4f);
        EXPECT_GE(range.second, highest - 1e-4f);
        EXPECT_NEAR(range.first, lowest, 1e-3f);
        EXPECT_NEAR(range.second, highest, 1e-3f);
    }
}
