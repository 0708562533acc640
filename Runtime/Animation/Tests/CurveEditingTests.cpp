#include "Runtime/Animation/CurveEditing.h"
#include "Runtime/Foundation/Log/LogCapture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace
{
AnimationCurve LinearCurve(std::vector<std::pair<float, float>> points)
{
    AnimationCurve curve;
    for (const auto& p : points)
        curve.AddKey(Keyframe(p.first, p.second));
    for (int i = 0; i < curve.GetKeyCount(); ++i)
        SmoothTangents(curve, i, 0.0f);
    return curve;
}

std::vector<float> Times(const AnimationCurve& curve)
{
    std::vector<float> times;
    for (int i = 0; i < curve.GetKeyCount(); ++i)
        times.push_back(curve.GetKey(i).time);
    return times;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST(CurveEditing, AddKeySmoothTangentsGivesTheLinesSlopeAndRefusesTakenTimes)
{
    AnimationCurve curve;
    EXPECT_EQ(AddKeySmoothTangents(curve, 1.0f, 2.0f), 0);
    EXPECT_EQ(curve.GetKey(0).inSlope, 0.0f);
    EXPECT_EQ(curve.GetKey(0).outSlope, 0.0f);
    EXPECT_EQ(AddKeySmoothTangents(curve, 3.0f, 6.0f), 1);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_FLOAT_EQ(curve.GetKey(i).inSlope, 2.0f);
        EXPECT_FLOAT_EQ(curve.GetKey(i).outSlope, 2.0f);
    }
    EXPECT_EQ(AddKeySmoothTangents(curve, 3.0f, 100.0f), -1);
    EXPECT_EQ(AddKeySmoothTangents(curve, kNaN, 100.0f), -1);
    EXPECT_EQ(Times(curve), (std::vector<float>{1.0f, 3.0f}));
    EXPECT_EQ(curve.GetKey(1).value, 6.0f);
}

TEST(CurveEditing, EndKeysAtOneTimeGetAFiniteSlope)
{
    // Two keys that differ by less than the divide guard: the end slopes stay finite.
    AnimationCurve curve;
    curve.AddKey(Keyframe(1.0f, 0.0f));
    curve.AddKey(Keyframe(1.000001f, 5.0f));
    SmoothTangents(curve, 0, 0.0f);
    SmoothTangents(curve, 1, 0.0f);
    EXPECT_EQ(curve.GetKey(0).outSlope, 0.0f);
    EXPECT_EQ(curve.GetKey(1).inSlope, 0.0f);
    // Indexes outside the keys change nothing.
    SmoothTangents(curve, -1, 0.0f);
    SmoothTangents(curve, 2, 0.0f);
}

TEST(CurveEditing, MoveCurveKeyKeepsTheOldTimeNearANeighbourAndNeverLosesTheKey)
{
    AnimationCurve curve = LinearCurve({{0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 2.0f}, {3.0f, 3.0f}});
    Keyframe key(2.000005f, 9.0f);
    key.inSlope = key.outSlope = 4.0f;
    // Key 1 moved next to key 2: it stays at 1 with the new value and slopes.
    EXPECT_EQ(MoveCurveKey(curve, 1, key), 1);
    EXPECT_EQ(Times(curve), (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(curve.GetKey(1).value, 9.0f);
    EXPECT_EQ(curve.GetKey(1).outSlope, 4.0f);
    // A real move.
    EXPECT_EQ(MoveCurveKey(curve, 1, Keyframe(2.5f, 7.0f)), 2);
    EXPECT_EQ(Times(curve), (std::vector<float>{0.0f, 2.0f, 2.5f, 3.0f}));
    // Onto a taken time or a time that is not a number: -1, and the key is back where it was.
    EXPECT_EQ(MoveCurveKey(curve, 2, Keyframe(3.0f, -1.0f)), -1);
    EXPECT_EQ(MoveCurveKey(curve, 2, Keyframe(kNaN, -1.0f)), -1);
    EXPECT_EQ(Times(curve), (std::vector<float>{0.0f, 2.0f, 2.5f, 3.0f}));
    EXPECT_EQ(curve.GetKey(2).value, 7.0f);
    EXPECT_EQ(MoveCurveKey(curve, 4, Keyframe(1.0f, 0.0f)), -1);
    EXPECT_EQ(curve.GetKeyCount(), 4);
}

// Curves as stored data may hold them (a script field's curve): two keys at one time, or a key at a
// time that is not a number. A move that is refused leaves every key where and as it was.
TEST(CurveEditing, RefusedMoveOfAStoredCurvesKeyLeavesEveryKeyInPlace)
{
    struct Case
    {
        const char* name;
        std::vector<Keyframe> keys;
        int index;
        float to;
    };
    const Case cases[] = {
        {"key at a shared time onto a taken time", {Keyframe(0.0f, 0.0f), Keyframe(0.5f, 1.0f), Keyframe(0.5f, 2.0f), Keyframe(1.0f, 3.0f)}, 1, 1.0f},
        {"key at a shared time onto no number", {Keyframe(0.0f, 0.0f), Keyframe(0.5f, 1.0f), Keyframe(0.5f, 2.0f), Keyframe(1.0f, 3.0f)}, 2, kNaN},
        {"key at no number onto a taken time", {Keyframe(0.0f, 0.0f), Keyframe(0.5f, 1.0f), Keyframe(kNaN, 2.0f), Keyframe(1.0f, 3.0f)}, 2, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimationCurve curve;
        curve.Assign(c.keys.data(), c.keys.data() + c.keys.size());
        LogCapture log;
        EXPECT_EQ(MoveCurveKey(curve, c.index, Keyframe(c.to, 9.0f)), -1);
        EXPECT_EQ(curve.GetKeyCount(), static_cast<int>(c.keys.size()));
        for (int i = 0; i < std::min(curve.GetKeyCount(), static_cast<int>(c.keys.size())); ++i)
        {
            EXPECT_EQ(curve.GetKey(i).value, c.keys[i].value) << i;
            EXPECT_EQ(std::isnan(curve.GetKey(i).time), std::isnan(c.keys[i].time)) << i;
        }
    }
}

// A key at a time that is not a number never enters a curve through the calls scripts reach:
// adding or moving one is refused with an error that names the call, setting all keys drops such
// keys with a warning. The curve keeps keys 0, 1, 2 and evaluates without NaN.
TEST(CurveEditing, KeysAtATimeThatIsNotANumberNeverEnterACurve)
{
    const Keyframe given[] = {Keyframe(2.0f, 2.0f), Keyframe(kNaN, 7.0f), Keyframe(0.0f, 0.0f), Keyframe(kNaN, 9.0f),
                              Keyframe(1.0f, 1.0f)};
    const struct
    {
        const char* name;
        std::function<void(AnimationCurve&)> call;
        const char* message;
    } cases[] = {
        {"AddKey smoothed", [](AnimationCurve& c) { EXPECT_EQ(AddKeySmoothTangents(c, kNaN, 5.0f), -1); },
         "AnimationCurve.AddKey: the key's time is not a number; the key is not added."},
        {"AddKey", [](AnimationCurve& c) { EXPECT_EQ(AddCurveKey(c, Keyframe(kNaN, 5.0f)), -1); },
         "AnimationCurve.AddKey: the key's time is not a number; the key is not added."},
        {"MoveKey", [](AnimationCurve& c) { EXPECT_EQ(MoveCurveKey(c, 1, Keyframe(kNaN, 5.0f)), -1); },
         "AnimationCurve.MoveKey: the key's time is not a number; the key is not added."},
        {"keys", [&](AnimationCurve& c) { AssignCurveKeysInTimeOrder(c, given, 5); },
         "AnimationCurve.keys: keys at a time that is not a number were dropped (2)."},
    };
    for (const auto& c : cases)
    {
        AnimationCurve curve = LinearCurve({{0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 2.0f}});
        LogCapture log;
        c.call(curve);
        EXPECT_EQ(log.CountContaining(c.message), 1) << c.name;
        EXPECT_EQ(Times(curve), (std::vector<float>{0.0f, 1.0f, 2.0f})) << c.name;
        EXPECT_FLOAT_EQ(curve.Evaluate(1.5f), 1.5f) << c.name;
    }
}

TEST(CurveEditing, KeyOnSegmentOfLinearSteppedAndOutsideSegments)
{
    AnimationCurve line = LinearCurve({{0.0f, 0.0f}, {2.0f, 4.0f}});
    const Keyframe mid = KeyOnSegment(line.GetKey(0), line.GetKey(1), 1.0f);
    EXPECT_FLOAT_EQ(mid.value, 2.0f);
    EXPECT_FLOAT_EQ(mid.inSlope, 2.0f);
    EXPECT_FLOAT_EQ(mid.outSlope, 2.0f);

    Keyframe left(0.0f, 1.0f), right(1.0f, 5.0f);
    left.outSlope = kInfinity;
    const Keyframe stepped = KeyOnSegment(left, right, 0.5f);
    EXPECT_EQ(stepped.value, 1.0f);
    EXPECT_EQ(stepped.outSlope, kInfinity);

    const Keyframe after = KeyOnSegment(line.GetKey(0), line.GetKey(1), 3.0f);
    EXPECT_EQ(after.value, 4.0f);
    EXPECT_EQ(after.outSlope, 0.0f);

    // Per component for vector keys: only the stepped component keeps the left value.
    KeyframeTpl<Vector3f> a(0.0f, Vector3f(0.0f, 0.0f, 0.0f)), b(1.0f, Vector3f(2.0f, 2.0f, 2.0f));
    a.outSlope = Vector3f(2.0f, kInfinity, 2.0f);
    b.inSlope = Vector3f(2.0f, 2.0f, 2.0f);
    const KeyframeTpl<Vector3f> v = KeyOnSegment(a, b, 0.5f);
    EXPECT_FLOAT_EQ(v.value.x, 1.0f);
    EXPECT_EQ(v.value.y, 0.0f);
    EXPECT_EQ(v.outSlope.y, kInfinity);
    EXPECT_FLOAT_EQ(v.value.z, 1.0f);
}

TEST(CurveEditing, LoopedSmoothingAndLoopFrameWrapAcrossTheEnds)
{
    // Keys 0:0, 1:1, 2:0; the loop key at 3 repeats key 0.
    AnimationCurve curve = LinearCurve({{0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 0.0f}});
    AddLoopFrame(curve, 3.0f);
    ASSERT_EQ(Times(curve), (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(curve.GetKey(3).value, 0.0f);
    // Key 0: previous is key 2 (time difference -2 across the wrap: (0-0)/-2 = 0), next key 1
    // (slope 1): mean 0.5. The last key: previous key 2 (slope 0), next key 1 ((1-0)/(1-3) = -0.5).
    EXPECT_FLOAT_EQ(curve.GetKey(0).outSlope, 0.5f);
    EXPECT_FLOAT_EQ(curve.GetKey(3).inSlope, -0.25f);
    // A time that already has a key inserts nothing.
    AddLoopFrame(curve, 3.0f);
    EXPECT_EQ(curve.GetKeyCount(), 4);
    AnimationCurve single = LinearCurve({{0.0f, 1.0f}});
    AddLoopFrame(single, 1.0f);
    EXPECT_EQ(single.GetKeyCount(), 1);
}

TEST(CurveEditing, FindNearestKeyTiesGiveTheEarlierKey)
{
    AnimationCurve curve = LinearCurve({{0.0f, 0.0f}, {1.0f, 0.0f}, {2.0f, 0.0f}});
    const std::pair<float, int> cases[] = {{0.5f, 0}, {0.51f, 1}, {-3.0f, 0}, {1.5f, 1}, {9.0f, 2}, {kNaN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FindNearestKey(curve, c.first), c.second) << c.first;
    EXPECT_EQ(FindNearestKey(AnimationCurve(), 1.0f), -1);
}

TEST(CurveEditing, CutCurveTakesTheRangeAndShiftsByA)
{
    AnimationCurve source = LinearCurve({{0.0f, 0.0f}, {1.0f, 2.0f}, {2.0f, 0.0f}});
    AnimationCurve cut;
    ASSERT_TRUE(CutCurve(source, cut, 0.5f, 1.5f));
    EXPECT_EQ(Times(cut), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_FLOAT_EQ(cut.GetKey(0).value, source.Evaluate(0.5f));
    EXPECT_FLOAT_EQ(cut.GetKey(1).value, 2.0f);
    EXPECT_FLOAT_EQ(cut.GetKey(2).value, source.Evaluate(1.5f));

    // a before the first key: the first key starts the cut, times still move by -a.
    ASSERT_TRUE(CutCurve(source, cut, -1.0f, 1.0f));
    EXPECT_EQ(Times(cut), (std::vector<float>{1.0f, 2.0f}));

    // Refused: too short, a bound that is not a number, a source of one key. Nothing changes.
    const std::vector<float> before = Times(cut);
    EXPECT_FALSE(CutCurve(source, cut, 1.0f, 1.0005f));
    EXPECT_FALSE(CutCurve(source, cut, kNaN, 1.0f));
    EXPECT_FALSE(CutCurve(source, cut, 0.0f, kNaN));
    EXPECT_FALSE(CutCurve(LinearCurve({{0.0f, 1.0f}}), cut, 0.0f, 1.0f));
    EXPECT_EQ(Times(cut), before);
}

TEST(CurveEditing, QuaternionContinuityFlipsIntoOneHemisphere)
{
    AnimationCurveQuat curve;
    const Quaternionf q(0.0f, 0.6f, 0.0f, 0.8f);
    curve.AddKey(KeyframeTpl<Quaternionf>(0.0f, q));
    curve.AddKey(KeyframeTpl<Quaternionf>(1.0f, Quaternionf(-0.0f, -0.6f, -0.0f, -0.8f)));
    EnsureQuaternionContinuity(curve);
    // The first key is compared with the last as it was (dot -1): it flips; the second then
    // follows the first and flips too. Both keys are one rotation with zero slopes.
    EXPECT_EQ(curve.GetKey(0).value.y, curve.GetKey(1).value.y);
    EXPECT_EQ(curve.GetKey(0).value.w, curve.GetKey(1).value.w);
    EXPECT_EQ(curve.GetKey(0).outSlope.w, 0.0f);
    EXPECT_EQ(curve.GetKey(1).inSlope.y, 0.0f);

    AnimationCurveQuat last;
    last.AddKey(KeyframeTpl<Quaternionf>(0.0f, q));
    last.AddKey(KeyframeTpl<Quaternionf>(1.0f, Quaternionf(-0.0f, -0.6f, -0.0f, -0.8f)));
    EnsureLastKeyContinuity(last);
    EXPECT_EQ(last.GetKey(1).value.w, 0.8f);

    AnimationCurveQuat one;
    one.AddKey(KeyframeTpl<Quaternionf>(0.0f, Quaternionf(0.0f, -0.6f, 0.0f, -0.8f)));
    EnsureQuaternionContinuity(one);
    EXPECT_EQ(one.GetKey(0).value.w, -0.8f);
}
