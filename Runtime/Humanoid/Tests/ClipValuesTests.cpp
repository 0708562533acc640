/*
 * Checks the path from sampled curves to animated values, root motion and human poses. CurveClip
 * collects curves, turns them into a two-frame dense clip in Finish and samples it; Finish has to
 * come after the last curve and before any sampling or evaluation. The value tests map curves into
 * a value array, beside a mask that records what the clip drives. The motion tests evaluate a clip
 * over the step from a previous to a current time. The last two blend ready-made motions and take
 * a motion back out of a bone's values.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/AnimatorBindings.h"
#include "Runtime/Humanoid/AvatarConstant.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/ClipValues.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/ValueArray.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

using namespace math;

namespace
{
constexpr float kTolerance = 1e-5f;

// A muscle clip of dense curves over two frames (t = 0 and t = 1, linear between), each curve
// optionally feeding a slot of the index table.
struct CurveClip
{
    // Holds the clip, its data and its memory, so these last as long as the fixture and no longer.
    BlobBlockAllocator arena;
    ClipMuscleConstant* clip = nullptr;
    // Curve i has its value at t = 0 in first[i] and its value at t = 1 in last[i], so both grow
    // together.
    std::vector<float> first, last;
    ClipMemory* memory = nullptr;

    CurveClip() { clip = NewBlobElements<ClipMuscleConstant>(&arena, 1); }
    // The curve's number.
    int Curve(int slot, float atStart, float atEnd)
    {
        // The size is read before the push, which makes it the number of the new curve. A negative
        // slot leaves the curve out of the index table, for a clip that is read through the maps
        // of a ClipSetEntry instead.
        if (slot >= 0)
            clip->m_IndexArray[slot] = int(first.size());
        first.push_back(atStart);
        last.push_back(atEnd);
        return int(first.size()) - 1;
    }
    // Seven curves of a transform slot group, translation then rotation.
    void Transform(int slot, const xform& atStart, const xform& atEnd)
    {
        // The transform is read as a run of floats: 0 to 2 are the translation, 3 is its w, which
        // gets no curve, and 4 to 7 are the rotation. The seven curves therefore fill slot to slot
        // + 6 without a gap.
        const float* a = &atStart.t.x;
        const float* b = &atEnd.t.x;
        for (int i = 0; i < 3; ++i)
            Curve(slot + i, a[i], b[i]);
        for (int i = 0; i < 4; ++i)
            Curve(slot + 3 + i, a[4 + i], b[4 + i]);
    }
    // Call it once, after the last Curve or Transform: counts and buffers are sized here, and a
    // curve added later would be in neither.
    void Finish()
    {
        Clip* curves = NewBlobElements<Clip>(&arena, 1);
        const std::uint32_t n = std::uint32_t(first.size());
        DenseClip& dense = curves->m_DenseClip;
        dense.m_FrameCount = 2;
        dense.m_CurveCount = n;
        dense.m_SampleRate = 1.0f;
        float* samples = AllocateBlobArray<float>(&arena, 2 * n, false);
        ValueDelta* deltas = AllocateBlobArray<ValueDelta>(&arena, n, false);
        for (std::uint32_t i = 0; i < n; ++i)
        {
            // One row per frame: the start values fill 0 .. n - 1 and the end values n .. 2 * n -
            // 1.
            samples[i] = first[i];
            samples[n + i] = last[i];
            // Start and stop of each curve, for the loop correction, which gets no clip memory to
            // sample with.
            deltas[i] = ValueDelta{first[i], last[i]};
        }
        dense.m_SampleArray.count = 2 * n;
        dense.m_SampleArray.data.Set(samples);
        clip->m_ValueArrayDelta.count = n;
        clip->m_ValueArrayDelta.data.Set(deltas);
        clip->m_Clip.Set(curves);
        memory = CreateClipMemory(*curves, n, arena);
        samples_.assign(n, 0.0f);
    }
    ClipOutput Sample(float time)
    {
        // The output points into samples_, so it holds its values until the next Sample on the
        // same fixture overwrites them.
        ClipOutput output{samples_.data(), std::uint32_t(samples_.size())};
        SampleClip(*clip->m_Clip, time, *memory, output);
        return output;
    }
    std::vector<float> samples_;
};

xform Translation(float x, float y, float z)
{
    xform r;
    r.t = float4(x, y, z, 0.0f);
    return r;
}

xform TurnY(float radians)
{
    xform r;
    // A quaternion holds half the angle, here in the order x, y, z, w: a turn of 1 radian about Y
    // is about (0, 0.479, 0, 0.878).
    r.q = float4(0.0f, std::sin(radians / 2), 0.0f, std::cos(radians / 2));
    return r;
}

void ExpectNear(const float4& actual, const float4& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, kTolerance) << what;
    EXPECT_NEAR(actual.w, expected.w, kTolerance) << what;
}

// q and -q are the same rotation.
void ExpectSameRotation(const float4& actual, const float4& expected, const char* what)
{
    // For unit quaternions the dot product is the cosine of half the angle between them, so the
    // tolerance of 1e-5 lets through a difference of about 0.009 radians.
    EXPECT_NEAR(std::fabs(Dot4(actual, expected).x), 1.0f, kTolerance) << what;
}

// Sets the two times alone; a test that needs a target or a mirrored state sets it on the result.
LeafTiming Timing(float previous, float current)
{
    LeafTiming timing;
    timing.m_PreviousTime = previous;
    timing.m_Time = current;
    return timing;
}
} // namespace

TEST(ClipValues, CurvesBecomeValuesAndWhatTheClipLacksComesFromTheDefaults)
{
    BlobBlockAllocator arena;
    const std::uint32_t types[] = {kValuePosition, kValuePosition, kValueQuaternion, kValueScale,
                                   kValueFloat,    kValueFloat,    kValueInt,        kValueInt};
    // Values are numbered within their own type: these eight give positions 0 and 1, one rotation,
    // one scale, floats 0 and 1 and ints 0 and 1.
    ValueArrayConstant* constant = CreateValueArrayConstantFromTypes(types, 8, arena);
    ValueArray* defaults = CreateValueArray(*constant, arena);
    ValueArray* values = CreateValueArray(*constant, arena);
    ValueArrayMask* mask = CreateValueArrayMask(*constant, arena);
    // Set for the values that lack a curve, either from the start or once the sampled output is
    // cut short further down.
    defaults->m_PositionValues[1] = float4(7, 8, 9, 0);
    defaults->m_ScaleValues[0] = float4(3, 3, 3, 1);
    defaults->m_FloatValues[1] = 42.0f;
    defaults->m_IntValues[0] = 99;

    // Curves: position 0..2, rotation 3..6, float 7, reference slot 8.
    float curves[] = {1, 2, 3, 0, 0.6f, 0, 0.8f, 0.25f, 1.6f};
    const ClipOutput sampled{curves, 9};
    // One map entry per value of the type, naming its first curve: 0 takes curves 0 to 2 for a
    // position, and 3 takes curves 3 to 6 for a rotation. -1 means that the clip has no curve for
    // that value.
    std::int16_t positionMap[] = {0, -1};
    std::int16_t rotationMap[] = {3};
    std::int16_t scaleMap[] = {-1};
    std::int16_t floatMap[] = {7, 8}; // the second is a float fed by curve 8
    std::int16_t intMap[] = {8, 6};   // curve 6 holds 0.8: rounds to table entry 1
    // An int fed by a reference curve takes the rounded sample as an index into this table and
    // stores the ID found there.
    const PPtr<Object> table[] = {PPtr<Object>(101), PPtr<Object>(202), PPtr<Object>(303)};
    ClipSetEntry entry;
    entry.positionMap = positionMap;
    entry.rotationMap = rotationMap;
    entry.scaleMap = scaleMap;
    entry.floatMap = floatMap;
    entry.intMap = intMap;
    entry.pptrCurveMapping = table;
    entry.pptrCurveMappingCount = 3;

    ClipOutputToValues(*defaults, entry, sampled, 4, *values, *mask);
    EXPECT_EQ(values->m_PositionValues[0], float4(1, 2, 3, 0));
    EXPECT_EQ(values->m_PositionValues[1], float4(7, 8, 9, 0));
    EXPECT_EQ(values->m_QuaternionValues[0], float4(0, 0.6f, 0, 0.8f));
    EXPECT_EQ(values->m_ScaleValues[0], float4(3, 3, 3, 1));
    EXPECT_EQ(values->m_FloatValues[0], 0.25f);
    // Curve 8 feeds two values: it arrives unrounded as a float here, and as table entry 2 in the
    // first int.
    EXPECT_EQ(values->m_FloatValues[1], 1.6f);
    EXPECT_EQ(values->m_IntValues[0], 303); // 1.6 rounds to entry 2
    EXPECT_EQ(values->m_IntValues[1], 202);
    EXPECT_EQ(std::vector<bool>(mask->m_PositionValues.begin(), mask->m_PositionValues.end()),
              (std::vector<bool>{true, false}));
    EXPECT_TRUE(mask->m_QuaternionValues[0]);
    EXPECT_FALSE(mask->m_ScaleValues[0]);
    EXPECT_TRUE(mask->m_IntValues[0]);

    // Damaged data: a map entry past the sampled curves is no curve; a reference index outside the
    // table is no object.
    const ClipOutput shorter{curves, 8};
    // Curve 6 is still sampled, but 17 lies outside the three table entries. The shorter output
    // ends at curve 7, so curve 8 is gone for both the float and the int it fed.
    curves[6] = 17.0f;
    ClipOutputToValues(*defaults, entry, shorter, 4, *values, *mask);
    EXPECT_EQ(values->m_FloatValues[1], 42.0f);
    EXPECT_FALSE(mask->m_FloatValues[1]);
    EXPECT_EQ(values->m_IntValues[0], 99);
    // A curve does drive this value, so it becomes 0 and stays marked in the mask. The int whose
    // curve is gone takes its default of 99 instead.
    EXPECT_EQ(values->m_IntValues[1], 0);
    EXPECT_TRUE(mask->m_IntValues[1]);
}

TEST(ClipValues, LoopedClipsMeetTheirStartThroughTheDeltaValues)
{
    CurveClip fixture;
    // Slot -1, because the curve is reached through the float map below and feeds no muscle slot.
    const int x = fixture.Curve(-1, 1.0f, 3.0f);
    fixture.Finish();
    BlobBlockAllocator arena;
    const std::uint32_t types[] = {kValueFloat};
    ValueArrayConstant* constant = CreateValueArrayConstantFromTypes(types, 1, arena);
    ValueArray* start = CreateValueArray(*constant, arena);
    ValueArray* stop = CreateValueArray(*constant, arena);
    ValueArray* values = CreateValueArray(*constant, arena);
    ValueArrayMask* mask = CreateValueArrayMask(*constant, arena);
    std::int16_t floatMap[] = {std::int16_t(x)};
    ClipSetEntry entry;
    entry.floatMap = floatMap;
    const ClipOutput sampled = fixture.Sample(0.75f);
    // The same array serves as defaults and as target, which makes no difference here because its
    // one value is driven by a curve.
    ClipOutputToValues(*values, entry, sampled, 4, *values, *mask);
    // Takes the mask filled by the call above, so the two calls cannot change places.
    ClipDeltaValues(*fixture.clip, entry, *mask, *start, *stop);
    EXPECT_EQ(start->m_FloatValues[0], 1.0f);
    EXPECT_EQ(stop->m_FloatValues[0], 3.0f);
    // At three quarters of the loop the value has moved three quarters of the way back to the start.
    ValueArrayAddWeightedDifference(*start, *stop, *values, 0.75f, *mask);
    // The sample is 1 + 0.75 * 2 = 2.5 and the correction is (1 - 3) * 0.75 = -1.5. At the end of
    // the loop the correction would be the full -2, which brings 3 back to the start value 1.
    EXPECT_NEAR(values->m_FloatValues[0], 2.5f - 1.5f, kTolerance);
}

// The expected motion is the share of the clip that the step covers. From 0.9 to 1.1 in a looping
// clip is a fifth of the clip across the seam, 0.2 * 2 = 0.4 forwards, and not a jump back from
// 0.9 to 0.1. From 0.1 to -0.1 is the same distance backwards.
TEST(ClipValues, GenericRootMotionFollowsTheMotionCurvesAcrossTheLoop)
{
    struct Case
    {
        const char* name;
        bool motionCurves;
        bool loop;
        bool loopBlendOrientation;
        float distance, angle; // over the whole clip, along x and about Y
        float previous, current;
        float moved, turned;
    } cases[] = {
        {"no motion curves", false, false, false, 2, 1, 0.25f, 0.5f, 0, 0},
        {"forwards", true, false, false, 2, 0, 0.25f, 0.5f, 0.5f, 0},
        {"standing still", true, false, false, 2, 1, 0.5f, 0.5f, 0, 0},
        {"wrapped forwards", true, true, false, 2, 0, 0.9f, 1.1f, 0.4f, 0},
        {"wrapped backwards", true, true, false, 2, 0, 0.1f, -0.1f, -0.4f, 0},
        {"turning", true, false, false, 0, 1, 0.25f, 0.5f, 0, 0.25f},
        {"turning across the loop", true, true, false, 0, 1, 0.9f, 1.1f, 0, 0.2f},
        {"orientation blended", true, true, true, 0, 1, 0.25f, 0.5f, 0, 0},
    };
    for (const Case& c : cases)
    {
        CurveClip fixture;
        xform end = TurnY(c.angle);
        end.t = float4(c.distance, 0, 0, 0);
        if (c.motionCurves)
            fixture.Transform(0, xform(), end);
        // Set even in the case without motion curves, where the last check expects the reported
        // stop to stay at the default transform.
        fixture.clip->m_MotionStopX = end;
        fixture.clip->m_LoopTime = c.loop;
        fixture.clip->m_LoopBlendOrientation = c.loopBlendOrientation;
        fixture.Finish();
        MotionOutput motion;
        // Reads its transforms from the clip through the memory, so no Sample call is needed
        // first.
        EvaluateGenericRootMotion(*fixture.clip, Timing(c.previous, c.current), motion, *fixture.memory);
        EXPECT_NEAR(motion.m_DX.t.x, c.moved, kTolerance) << c.name;
        EXPECT_NEAR(motion.m_DX.t.z, 0.0f, kTolerance) << c.name;
        // The curves blend quaternion components linearly, so the angle is close to, not exactly, linear.
        EXPECT_NEAR(2.0f * std::atan2(motion.m_DX.q.y, motion.m_DX.q.w), c.turned, 0.02f) << c.name;
        // Exact comparisons: a turn about Y must not pick up even a small part about X or Z.
        EXPECT_EQ(motion.m_DX.q.x, 0.0f) << c.name;
        EXPECT_EQ(motion.m_DX.q.z, 0.0f) << c.name;
        ExpectNear(motion.m_MotionStopX.t, c.motionCurves ? end.t : xform().t, c.name);
    }
}

TEST(ClipValues, GravityWeightComesFromItsCurveElseFromTheLoopBlendOfHeight)
{
    BlobBlockAllocator arena;
    const std::uint32_t types[] = {kValueFloat, kValueFloat};
    ValueArrayConstant* constant = CreateValueArrayConstantFromTypes(types, 2, arena);
    ValueArray* values = CreateValueArray(*constant, arena);
    ValueArrayMask* mask = CreateValueArrayMask(*constant, arena);
    // Differs from the 0 and 1 that the loop blend flag gives, so each result shows which source
    // it came from.
    values->m_FloatValues[1] = 0.3f;
    ControllerClipSet set;
    ClipMuscleConstant clip;
    clip.m_LoopBlendPositionY = true;
    EXPECT_EQ(ClipGravityWeight(set, clip, *values, *mask), 1.0f);
    set.gravityWeightIndex = 1;
    EXPECT_EQ(ClipGravityWeight(set, clip, *values, *mask), 1.0f); // the clip does not drive it
    // With the mask bit set the curve's 0.3 takes precedence over the 1 from the height blend.
    mask->m_FloatValues[1] = true;
    EXPECT_EQ(ClipGravityWeight(set, clip, *values, *mask), 0.3f);
    set.gravityWeightIndex = -1;
    clip.m_LoopBlendPositionY = false;
    EXPECT_EQ(ClipGravityWeight(set, clip, *values, *mask), 0.0f);
}

TEST(ClipValues, SlotNamesAreFoundByTheirHash)
{
    // Has to run before the table below, which already asks for a muscle name, and is paired with
    // the release at the end of the test.
    HumanTrait::InitHumanTraitNames();
    // Slots up to 41 come in groups of seven, translation then rotation, so each group's Q.w is
    // its last slot: 13 for the root, 20 for the left foot, 41 for the right hand. Muscles start
    // at 42, and the last slot is 133.
    struct Case
    {
        std::uint32_t slot;
        const char* name;
    } cases[] = {{0, "MotionT.x"},           {13, "RootQ.w"},
                 {20, "LeftFootQ.w"},        {41, "RightHandQ.w"},
                 {42, HumanTrait::MuscleName(0)}, {94, "LeftHand.Thumb.1 Stretched"},
                 {99, "LeftHand.Index.Spread"},    {133, "RightHand.Little.3 Stretched"}};
    for (const Case& c : cases)
    {
        EXPECT_STREQ(GetMuscleSlotName(c.slot), c.name);
        // Goes from the name through its hash back to the slot, so both lookups have to agree on
        // the numbering.
        EXPECT_EQ(FindMuscleSlot(Crc32OfString(c.name)), std::int32_t(c.slot)) << c.name;
    }
    // 134 is one past the last slot. The two lookups fail in different ways: null for a slot
    // without a name, -1 for an unknown hash.
    EXPECT_EQ(GetMuscleSlotName(134), nullptr);
    EXPECT_EQ(FindMuscleSlot(Crc32OfString("Nothing")), -1);
    HumanTrait::ReleaseHumanTraitNames();
}

namespace
{
struct HumanoidResult
{
    MotionOutput motion;
    HumanPose pose;
};

// Both evaluation steps write to the same motion, the previous frame first and the current one
// after it. The sample between them points into the fixture's buffer, so nothing may sample the
// fixture again before the second step has read it.
HumanoidResult EvaluateHumanoid(CurveClip& fixture, LeafTiming timing)
{
    HumanoidResult result;
    EvaluateHumanoidPrevious(*fixture.clip, timing, result.motion, *fixture.memory);
    const ClipOutput sampled = fixture.Sample(timing.m_Time);
    EvaluateHumanoidClip(*fixture.clip, timing, sampled, result.motion, result.pose, *fixture.memory);
    return result;
}

// A pitch about X, the part of a rotation that a heading about Y leaves out.
xform TurnX(float radians)
{
    xform r;
    r.q = float4(std::sin(radians / 2), 0.0f, 0.0f, std::cos(radians / 2));
    return r;
}
} // namespace

TEST(ClipValues, HumanoidMotionComesFromMotionCurvesWholeAndFromTheBodyAsAHeading)
{
    {
        // Motion curves: two units along x while pitching; the default target is the clip's end.
        CurveClip fixture;
        xform end = TurnX(1.0f);
        end.t = float4(2, 0, 0, 0);
        fixture.Transform(0, xform(), end);
        fixture.clip->m_MotionStopX = end;
        fixture.Finish();
        const HumanoidResult r = EvaluateHumanoid(fixture, Timing(0.0f, 0.25f));
        EXPECT_GT(std::fabs(r.motion.m_DX.q.x), 0.05f); // the whole rotation, not its heading
        EXPECT_NEAR(r.motion.m_DX.t.x, 0.5f, kTolerance);
        const xform C = GetClipMotionX(*fixture.clip, *fixture.memory, 0.25f);
        // The inverse of C times the end: the clip's end as seen from the frame at 0.25, so that C
        // followed by this transform arrives at the end.
        const xform toEnd = XformInvMulNoScale(end, C);
        ExpectNear(r.motion.m_TargetX.t, toEnd.t, "target: from the current frame to the end");
        ExpectSameRotation(r.motion.m_TargetX.q, toEnd.q, "target rotation");
        ExpectNear(r.motion.m_MotionX.t, C.t, "motion");
    }
    for (bool blendOrientation : {false, true})
    {
        // No motion curves: the body turns about Y while it pitches; only the heading moves the root.
        CurveClip fixture;
        xform end = XformMul(TurnY(1.0f), TurnX(0.5f));
        // Slots 7 to 13 hold the body's transform. The motion slots 0 to 6 stay without curves, so
        // the root motion has to come from the body.
        fixture.Transform(7, xform(), end);
        fixture.clip->m_LoopBlendOrientation = blendOrientation;
        fixture.Finish();
        const HumanoidResult r = EvaluateHumanoid(fixture, Timing(0.25f, 0.5f));
        // Exactly zero: the body's pitch has to be taken out entirely, not merely reduced.
        EXPECT_EQ(r.motion.m_DX.q.x, 0.0f);
        EXPECT_EQ(r.motion.m_DX.q.z, 0.0f);
        if (blendOrientation)
            ExpectNear(r.motion.m_DX.q, float4(0, 0, 0, 1), "orientation blended");
        else
            EXPECT_GT(r.motion.m_DX.q.y, 0.05f);
        EXPECT_EQ(r.motion.m_DX.s, float4(1, 1, 1, 1));
    }
}

TEST(ClipValues, AMirroredHumanoidClipExchangesItsSides)
{
    CurveClip fixture;
    // Start and end are equal for each curve, so the times chosen below have no influence on the
    // expected values.
    fixture.Transform(14, Translation(0.1f, 0, 0), Translation(0.1f, 0, 0));      // left foot
    fixture.Transform(21, Translation(-0.2f, 0, 0.3f), Translation(-0.2f, 0, 0.3f)); // right foot
    // The muscles begin at slot 42, so this one arrives in m_DoFArray[1].
    fixture.Curve(42 + 1, 0.4f, 0.4f);                                                // a spine muscle
    fixture.clip->m_Mirror = true;
    fixture.Finish();
    LeafTiming timing = Timing(0.25f, 0.5f);
    timing.m_TargetIndex = 2;
    const HumanoidResult r = EvaluateHumanoid(fixture, timing);
    // Mirroring negates x and exchanges the sides: the right foot at (-0.2, 0, 0.3) becomes the
    // left one at (0.2, 0, 0.3), and the left foot at 0.1 becomes the right one at -0.1.
    ExpectNear(r.motion.m_PrevLeftFootX.t, float4(0.2f, 0, 0.3f, 0), "previous left foot");
    ExpectNear(r.motion.m_PrevRightFootX.t, float4(-0.1f, 0, 0, 0), "previous right foot");
    ExpectNear(r.pose.m_GoalArray[0].m_X.t, float4(0.2f, 0, 0.3f, 0), "left foot goal");
    // A spine muscle has no counterpart to change places with, so its value changes sign instead.
    EXPECT_NEAR(r.pose.m_DoFArray[1], -0.4f, kTolerance);
    // Target 2 (the left foot) reads the clip's right foot, mirrored.
    ExpectNear(r.motion.m_TargetX.t, float4(0.2f, 0, 0.3f, 0), "target");

    // The same clip played mirrored by its state plays unmirrored.
    timing.m_Mirror = true;
    // The clip's own flag and the state's flag cancel out, so the left foot keeps its 0.1 and
    // target 2 reads the clip's left foot again.
    const HumanoidResult twice = EvaluateHumanoid(fixture, timing);
    ExpectNear(twice.motion.m_PrevLeftFootX.t, float4(0.1f, 0, 0, 0), "mirrored twice");
    ExpectNear(twice.motion.m_TargetX.t, float4(0.1f, 0, 0, 0), "target mirrored twice");
}

TEST(ClipValues, MotionBlendsTouchThePartsTheFlagsAndTheBodyMaskSelect)
{
    // The transforms are all moved to x = 1 while a fresh output has x = 0, so a nonzero x shows
    // which parts a call has written.
    MotionOutput input;
    for (xform* x : {&input.m_DX, &input.m_MotionX, &input.m_MotionStartX, &input.m_MotionStopX, &input.m_PrevRootX,
                     &input.m_PrevLeftFootX, &input.m_PrevRightFootX, &input.m_TargetX})
        *x = Translation(1, 0, 0);
    input.m_GravityWeight = 1.0f;
    HumanPoseMask full, legsOnly, rootOnly;
    // Bit 0 selects the root and bits 19 to 34 the legs; the full mask has 32 + 27 = 59 bits set.
    full.word0 = 0xFFFFFFFFu;
    full.word1 = 0x07FFFFFFu;
    legsOnly.word0 = 0xFFF80000u; // bits 19 .. 31
    legsOnly.word1 = 0x7u;        // bits 32 .. 34
    rootOnly.word0 = 1u;
    // The last four columns say which parts must arrive. The generic root works with an empty body
    // mask and brings the root and generic parts but no target. For a humanoid the target follows
    // the root bit, as the row with the legs alone shows.
    struct Case
    {
        const char* name;
        bool genericRoot, humanoid;
        HumanPoseMask mask;
        bool root, generic, legs, target;
    } cases[] = {
        {"generic root", true, false, HumanPoseMask(), true, true, false, false},
        {"humanoid, full mask", false, true, full, true, false, true, true},
        {"humanoid, legs only", false, true, legsOnly, false, false, true, false},
        {"humanoid, root only", false, true, rootOnly, true, false, false, true},
        {"neither", false, false, full, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        MotionOutput copied, blended;
        MotionOutputCopyMasked(copied, input, c.genericRoot, c.humanoid, c.mask);
        // A total weight below 1 tells the parts that are divided by the weight sum from those
        // that are not.
        const MotionOutput* inputs[] = {&input};
        const float half[] = {0.5f};
        MotionOutputBlend(blended, inputs, half, 1, c.genericRoot, c.humanoid, c.mask);
        auto moved = [](const xform& x) { return x.t.x != 0.0f; };
        EXPECT_EQ(moved(copied.m_DX), c.root) << c.name;
        EXPECT_EQ(copied.m_GravityWeight, c.root ? 1.0f : 0.0f) << c.name;
        EXPECT_EQ(moved(copied.m_MotionStopX), c.generic) << c.name;
        EXPECT_EQ(moved(copied.m_PrevRightFootX), c.legs) << c.name;
        EXPECT_EQ(moved(copied.m_TargetX), c.target) << c.name;
        // A lone input of weight one half: half the translation, the gravity weight divided back.
        EXPECT_EQ(blended.m_DX.t.x, c.root ? 0.5f : 0.0f) << c.name;
        EXPECT_EQ(blended.m_GravityWeight, c.root ? 1.0f : 0.0f) << c.name;
        EXPECT_EQ(blended.m_PrevLeftFootX.t.x, c.legs ? 0.5f : 0.0f) << c.name;
    }
    // Additive: the layer's motion weighted onto the output's.
    MotionOutput output;
    output.m_DX = Translation(0, 0, 2);
    // Adds 0.5 * 1 to x and leaves z at 2; the gravity weight goes from 0 to 0.5 * 1.
    MotionOutputAdditive(output, input, 0.5f, true, false, HumanPoseMask());
    ExpectNear(output.m_DX.t, float4(0.5f, 0, 2, 0), "additive");
    EXPECT_EQ(output.m_GravityWeight, 0.5f);
    // Starts from the result of the additive step, so the order matters: x goes halfway from 0.5
    // to 1, and z halfway from 2 to 0.
    MotionOutputLerp(output, input, 0.5f, true, false, HumanPoseMask());
    ExpectNear(output.m_DX.t, float4(0.75f, 0, 1, 0), "lerp");
}

TEST(ClipValues, TheRootMotionBoneIsMadeRelativeToTheMotion)
{
    BlobBlockAllocator arena;
    // Root-motion chain: node 0 the root, node 1 the bone (avatar nodes 0 and 1).
    AvatarConstant* avatar = NewBlobElements<AvatarConstant>(&arena, 1);
    Skeleton* chain = CreateSkeleton(2, 0, arena);
    chain->m_Node.Get()[1].m_ParentId = 0;
    avatar->m_RootMotionSkeleton.Set(chain);
    avatar->m_RootMotionSkeletonPose.Set(CreateSkeletonPose(*chain, arena));
    // Maps each node of the chain to its avatar node; the two numberings happen to agree in this
    // small chain.
    std::int32_t* toAvatar = AllocateBlobArray<std::int32_t>(&arena, 2, false);
    toAvatar[0] = 0;
    toAvatar[1] = 1;
    avatar->m_RootMotionSkeletonIndexArray.Set(toAvatar);
    avatar->m_RootMotionSkeletonIndexCount = 2;
    avatar->m_RootMotionBoneIndex = 1;

    // Two positions and one rotation: the root gets no rotation value, and neither node gets a
    // scale.
    const std::uint32_t types[] = {kValuePosition, kValuePosition, kValueQuaternion};
    ValueArrayConstant* layout = CreateValueArrayConstantFromTypes(types, 3, arena);
    ValueArray* values = CreateValueArray(*layout, arena);
    values->m_PositionValues[0] = float4(4, 4, 4, 0); // the root
    values->m_PositionValues[1] = float4(1, 0, 2, 0); // the bone
    values->m_QuaternionValues[0] = TurnY(0.5f).q;    // the bone
    // Three indices per avatar node, for position, rotation and scale, with -1 where the node has
    // no such value: {0, -1, -1} for the root and {1, 0, -1} for the bone.
    std::int32_t indices[] = {0, -1, -1, 1, 0, -1};
    BindingDefaults defaults;
    defaults.skeletonValueIndices = indices;
    defaults.skeletonNodeCount = 2;
    SkeletonPose* scratch = CreateSkeletonPose(*chain, arena);

    // The same turn as the bone's own, so the bone should be left without any rotation.
    xform motion = TurnY(0.5f);
    motion.t = float4(1, 0, 0, 0);
    // The bone at (1, 0, 2) less the motion's (1, 0, 0) leaves (0, 0, 2), and turning that back by
    // 0.5 gives about (-0.96, 0, 1.76). The root's old (4, 4, 4) has no part in this result.
    RootMotionBoneToMotion(*avatar, defaults, motion, *values, *scratch);
    // (0, 0, 2) from the motion's origin, seen from the motion's turned frame.
    ExpectNear(values->m_PositionValues[1], float4(-2.0f * std::sin(0.5f), 0, 2.0f * std::cos(0.5f), 0),
               "the bone, in the motion's frame");
    ExpectSameRotation(values->m_QuaternionValues[0], float4(0, 0, 0, 1), "the bone, without the motion's turn");
    EXPECT_EQ(values->m_PositionValues[0], float4(0, 0, 0, 0)); // the root becomes identity
}
